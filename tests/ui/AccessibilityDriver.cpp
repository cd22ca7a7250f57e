#include "tests/ui/AccessibilityDriver.hpp"

#include <algorithm>
#include <atomic>
#include <atspi/atspi.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dbus/dbus.h>
#include <functional>
#include <mutex>
#include <span>
#include <sstream>
#include <string_view>
#include <unistd.h>

namespace nuvel::test {

namespace {

AtspiAccessible* raw(const std::shared_ptr<void>& object) {
    return static_cast<AtspiAccessible*>(object.get());
}

std::shared_ptr<void> adopt(AtspiAccessible* accessible) {
    return std::shared_ptr<void>(accessible, [](void* p) {
        if (p != nullptr)
            g_object_unref(p);
    });
}

// Takes a GLib string, frees it, and drops any error.
std::string taken(gchar* text, GError*& error) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    g_clear_error(&error);
    return result;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (states == nullptr)
        return false;
    const bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

bool matches(const AccessibleElement& element, const AccessibleQuery& query) {
    if (!query.role.empty() && element.role() != query.role)
        return false;
    if (!query.name.empty()) {
        const std::string name = element.name();
        if (query.prefix ? name.rfind(query.name, 0) != 0 : name != query.name)
            return false;
    }
    return query.hiddenToo || element.showing();
}

void collect(const AccessibleElement& element, const AccessibleQuery& query, bool firstOnly, int depth,
             std::vector<AccessibleElement>& found) {
    if (depth > 40)
        return;
    // A hidden element hides its whole subtree.
    if (!query.hiddenToo && depth > 0 && !element.showing())
        return;
    if (matches(element, query)) {
        found.push_back(element);
        if (firstOnly)
            return;
    }
    for (const AccessibleElement& child : element.children()) {
        collect(child, query, firstOnly, depth + 1, found);
        if (firstOnly && !found.empty())
            return;
    }
}

void describeInto(const AccessibleElement& element, int depth, std::ostringstream& out) {
    if (depth > 40)
        return;
    out << std::string(std::size_t(depth) * 2, ' ') << '[' << element.role() << "] \"" << element.name()
        << '"';
    if (!element.showing())
        out << " (hidden)";
    if (!element.enabled())
        out << " (disabled)";
    for (const std::string& action : element.actions())
        out << " " << action;
    out << '\n';
    for (const AccessibleElement& child : element.children())
        describeInto(child, depth + 1, out);
}

// Whether the edit `call` makes of the element's editable text is done.
bool edit(AtspiAccessible* element, const std::function<gboolean(AtspiEditableText*, GError**)>& call) {
    AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(element);
    if (editable == nullptr)
        return false;
    GError* error = nullptr;
    const bool done = call(editable, &error) && error == nullptr;
    g_clear_error(&error);
    g_object_unref(editable);
    return done;
}

} // namespace

std::string AccessibleElement::name() const {
    GError* error = nullptr;
    return taken(atspi_accessible_get_name(raw(object_), &error), error);
}

std::string AccessibleElement::description() const {
    GError* error = nullptr;
    return taken(atspi_accessible_get_description(raw(object_), &error), error);
}

std::string AccessibleElement::role() const {
    GError* error = nullptr;
    return taken(atspi_accessible_get_role_name(raw(object_), &error), error);
}

std::string AccessibleElement::text() const {
    AtspiText* text = atspi_accessible_get_text_iface(raw(object_));
    if (text == nullptr)
        return name();
    GError* error = nullptr;
    std::string result = taken(atspi_text_get_text(text, 0, -1, &error), error);
    g_object_unref(text);
    return result;
}

int AccessibleElement::characterCount() const {
    AtspiText* text = atspi_accessible_get_text_iface(raw(object_));
    if (text == nullptr)
        return -1;
    GError* error = nullptr;
    const int count = atspi_text_get_character_count(text, &error);
    const bool failed = error != nullptr;
    g_clear_error(&error);
    g_object_unref(text);
    return failed ? -1 : count;
}

std::string AccessibleElement::selectedText() const {
    AtspiText* text = atspi_accessible_get_text_iface(raw(object_));
    if (text == nullptr)
        return {};
    GError* error = nullptr;
    std::string result;
    if (atspi_text_get_n_selections(text, &error) > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, &error);
        if (range != nullptr) {
            result = taken(atspi_text_get_text(text, range->start_offset, range->end_offset, &error), error);
            g_free(range);
        }
    }
    g_clear_error(&error);
    g_object_unref(text);
    return result;
}

bool AccessibleElement::showing() const {
    return hasState(raw(object_), ATSPI_STATE_SHOWING);
}

bool AccessibleElement::enabled() const {
    return hasState(raw(object_), ATSPI_STATE_ENABLED);
}

bool AccessibleElement::pressed() const {
    return hasState(raw(object_), ATSPI_STATE_PRESSED);
}

bool AccessibleElement::focused() const {
    return hasState(raw(object_), ATSPI_STATE_FOCUSED);
}

bool AccessibleElement::focusable() const {
    return hasState(raw(object_), ATSPI_STATE_FOCUSABLE);
}

bool AccessibleElement::checked() const {
    return hasState(raw(object_), ATSPI_STATE_CHECKED);
}

bool AccessibleElement::selected() const {
    return hasState(raw(object_), ATSPI_STATE_SELECTED);
}

bool AccessibleElement::readOnly() const {
    return hasState(raw(object_), ATSPI_STATE_READ_ONLY);
}

bool AccessibleElement::hasText() const {
    AtspiText* text = atspi_accessible_get_text_iface(raw(object_));
    if (text == nullptr)
        return false;
    g_object_unref(text);
    return true;
}

std::optional<std::array<int, 4>> AccessibleElement::characterBox(int offset) const {
    AtspiText* text = atspi_accessible_get_text_iface(raw(object_));
    if (text == nullptr)
        return std::nullopt;
    GError* error = nullptr;
    AtspiRect* extents = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(text);
    const bool failed = error != nullptr || extents == nullptr || extents->width <= 0 || extents->height <= 0;
    g_clear_error(&error);
    std::optional<std::array<int, 4>> found;
    if (!failed)
        found = std::array<int, 4>{extents->x, extents->y, extents->width, extents->height};
    if (extents != nullptr)
        g_boxed_free(ATSPI_TYPE_RECT, extents);
    return found;
}

std::optional<std::array<int, 4>> AccessibleElement::rangeBox(int start, int end) const {
    AtspiText* text = atspi_accessible_get_text_iface(raw(object_));
    if (text == nullptr)
        return std::nullopt;
    GError* error = nullptr;
    AtspiRect* extents = atspi_text_get_range_extents(text, start, end, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(text);
    const bool failed = error != nullptr || extents == nullptr;
    g_clear_error(&error);
    std::optional<std::array<int, 4>> found;
    if (!failed)
        found = std::array<int, 4>{extents->x, extents->y, extents->width, extents->height};
    if (extents != nullptr)
        g_boxed_free(ATSPI_TYPE_RECT, extents);
    return found;
}

int AccessibleElement::offsetAt(int x, int y) const {
    AtspiText* text = atspi_accessible_get_text_iface(raw(object_));
    if (text == nullptr)
        return -1;
    GError* error = nullptr;
    const gint offset = atspi_text_get_offset_at_point(text, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(text);
    const bool failed = error != nullptr;
    g_clear_error(&error);
    return failed ? -1 : offset;
}

std::optional<std::array<int, 4>> AccessibleElement::box() const {
    AtspiComponent* component = atspi_accessible_get_component_iface(raw(object_));
    if (component == nullptr)
        return std::nullopt;
    GError* error = nullptr;
    AtspiRect* extents = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    const bool failed = error != nullptr || extents == nullptr || extents->width <= 0 || extents->height <= 0;
    g_clear_error(&error);
    std::optional<std::array<int, 4>> found;
    if (!failed)
        found = std::array<int, 4>{extents->x, extents->y, extents->width, extents->height};
    g_free(extents);
    return found;
}

std::optional<std::pair<int, int>> AccessibleElement::centre() const {
    const std::optional<std::array<int, 4>> extents = box();
    if (!extents)
        return std::nullopt;
    return std::pair{(*extents)[0] + (*extents)[2] / 2, (*extents)[1] + (*extents)[3] / 2};
}

int AccessibleElement::processID() const {
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(raw(object_), &error);
    const bool failed = error != nullptr;
    g_clear_error(&error);
    return failed ? -1 : int(pid);
}

std::vector<AccessibleElement> AccessibleElement::children() const {
    std::vector<AccessibleElement> result;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(raw(object_), &error);
    g_clear_error(&error);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(raw(object_), i, &error);
        g_clear_error(&error);
        if (child != nullptr)
            result.emplace_back(adopt(child));
    }
    return result;
}

std::optional<AccessibleElement> AccessibleElement::parent() const {
    GError* error = nullptr;
    AtspiAccessible* parent = atspi_accessible_get_parent(raw(object_), &error);
    g_clear_error(&error);
    if (parent == nullptr)
        return std::nullopt;
    return AccessibleElement(adopt(parent));
}

std::optional<AccessibleElement> AccessibleElement::find(const AccessibleQuery& query) const {
    std::vector<AccessibleElement> found;
    collect(*this, query, true, 0, found);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

std::vector<AccessibleElement> AccessibleElement::findAll(const AccessibleQuery& query) const {
    std::vector<AccessibleElement> found;
    collect(*this, query, false, 0, found);
    return found;
}

std::vector<std::string> AccessibleElement::actions() const {
    std::vector<std::string> names;
    AtspiAction* actions = atspi_accessible_get_action_iface(raw(object_));
    if (actions == nullptr)
        return names;
    GError* error = nullptr;
    const gint count = atspi_action_get_n_actions(actions, &error);
    g_clear_error(&error);
    for (gint i = 0; i < count; ++i)
        names.push_back(taken(atspi_action_get_action_name(actions, i, &error), error));
    g_object_unref(actions);
    return names;
}

// The call libatspi makes (Action.DoAction) for the action named, or none where there is no such action.
static DBusMessage* doAction(AtspiAccessible* element, const std::vector<std::string>& names,
                             const std::string& action) {
    const auto found = std::find(names.begin(), names.end(), action);
    if (found == names.end())
        return nullptr;
    const auto index = dbus_int32_t(found - names.begin());
    const AtspiObject* object = ATSPI_OBJECT(element);
    DBusMessage* message = dbus_message_new_method_call(object->app->bus_name, object->path,
                                                        "org.a11y.atspi.Action", "DoAction");
    if (message != nullptr)
        dbus_message_append_args(message, DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
    return message;
}

bool AccessibleElement::perform(const std::string& action) const {
    // Sent without waiting for its reply.
    DBusMessage* message = doAction(raw(object_), actions(), action);
    if (message == nullptr)
        return false;
    dbus_message_set_no_reply(message, TRUE);
    DBusConnection* bus = ATSPI_OBJECT(raw(object_))->app->bus;
    const bool sent = dbus_connection_send(bus, message, nullptr);
    dbus_connection_flush(bus);
    dbus_message_unref(message);
    return sent;
}

bool AccessibleElement::performAnswered(const std::string& action, int milliseconds) const {
    DBusMessage* message = doAction(raw(object_), actions(), action);
    if (message == nullptr)
        return false;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(ATSPI_OBJECT(raw(object_))->app->bus,
                                                                   message, milliseconds, &error);
    dbus_message_unref(message);
    const bool answered = reply != nullptr && !dbus_error_is_set(&error);
    if (reply != nullptr)
        dbus_message_unref(reply);
    dbus_error_free(&error);
    return answered;
}

bool AccessibleElement::setText(const std::string& text) const {
    return edit(raw(object_), [&](AtspiEditableText* editable, GError** error) {
        return atspi_editable_text_set_text_contents(editable, text.c_str(), error);
    });
}

bool AccessibleElement::insertText(int position, const std::string& text, int length) const {
    return edit(raw(object_), [&](AtspiEditableText* editable, GError** error) {
        return atspi_editable_text_insert_text(editable, position, text.c_str(), length, error);
    });
}

std::string AccessibleElement::describe() const {
    std::ostringstream out;
    describeInto(*this, 0, out);
    return out.str();
}

AccessibilityBus::AccessibilityBus() {
    connected_ = atspi_init() <= 1; // 1: already initialised
}

AccessibilityBus::~AccessibilityBus() {
    if (connected_)
        atspi_exit();
}

namespace {

constexpr const char* stateChanges = "object:state-changed";
constexpr std::array<const char*, 3> followed = {"object:text-caret-moved", "object:text-selection-changed",
                                                 "object:text-changed:insert"};
// Told apart among the changes of property, which are all heard.
constexpr std::string_view valueChange = "object:property-change:accessible-value";
constexpr std::string_view nameChange = "object:property-change:accessible-name";
// Heard only to be counted, as a screen reader hears them too.
constexpr std::array<const char*, 5> counted = {"object:property-change", "object:children-changed",
                                                "object:text-changed:delete", "object:selection-changed",
                                                "object:value-changed"};

struct Heard {
    std::vector<std::string>* shown;
    std::vector<std::string>* heard;
    std::vector<ShowingEvents::Event>* events;
};

void noteStateChange(AtspiEvent* event, void* data) {
    auto* shown = static_cast<Heard*>(data)->shown;
    auto* heard = static_cast<Heard*>(data)->heard;
    auto* events = static_cast<Heard*>(data)->events;
    if (event->source != nullptr) {
        GError* error = nullptr;
        // Where the element sits among its parent's children and its states, which a screen
        // reader asks of every element it hears of, to tell a live one from one that is gone.
        atspi_accessible_get_index_in_parent(event->source, &error);
        bool gone = error != nullptr;
        g_clear_error(&error);
        if (!gone) {
            AtspiStateSet* states = atspi_accessible_get_state_set(event->source);
            GArray* all = states != nullptr ? atspi_state_set_get_states(states) : nullptr;
            gone = all == nullptr || all->len == 0 || atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
            if (all != nullptr)
                g_array_free(all, TRUE);
            if (states != nullptr)
                g_object_unref(states);
        }
        events->push_back({event->type, ShowingEvents::now(), gone, event->detail1});
        // The calls below may hand this listener other events before they return.
        const std::size_t mine = events->size() - 1;
        const std::string_view eventType = event->type;
        if (eventType != valueChange && eventType != nameChange &&
            std::any_of(counted.begin(), counted.end(),
                        [&](const char* type) { return eventType.starts_with(type); })) {
            g_boxed_free(ATSPI_TYPE_EVENT, event);
            return;
        }
        if (event->detail1 == 1 && std::string_view(event->type) == "object:state-changed:showing") {
            const std::string role = taken(atspi_accessible_get_role_name(event->source, &error), error);
            const std::string name = taken(atspi_accessible_get_name(event->source, &error), error);
            shown->push_back("[" + role + "] " + name);
            (*events)[mine].shown = "[" + role + "] " + name;
        }
        const std::string_view type = event->type;
        const char* kind = type == "object:state-changed:focused" && event->detail1 == 1    ? "focus"
                           : type == "object:state-changed:selected" && event->detail1 == 1 ? "selected"
                           : type == followed[0]                                            ? "caret"
                           : type == followed[1]                                            ? "selection"
                           : type.starts_with(followed[2])                                  ? "inserted"
                           : type == valueChange                                            ? "value"
                           : type == nameChange                                             ? "named"
                                                                                            : nullptr;
        if (kind != nullptr) {
            const std::string role = taken(atspi_accessible_get_role_name(event->source, &error), error);
            const std::string name = taken(atspi_accessible_get_name(event->source, &error), error);
            std::string line = std::string(kind) + " [" + role + "] " + name;
            if (G_VALUE_HOLDS_STRING(&event->any_data) && g_value_get_string(&event->any_data) != nullptr) {
                line += std::string(": ") + g_value_get_string(&event->any_data);
            } else if (type == valueChange) {
                // The new value as a screen reader reads it: the text, asked as the change is heard.
                if (AtspiText* text = atspi_accessible_get_text_iface(event->source)) {
                    line += ": " + taken(atspi_text_get_text(text, 0, -1, &error), error);
                    g_object_unref(text);
                }
            }
            heard->push_back(line);
        }
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

} // namespace

long long ShowingEvents::now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ShowingEvents::ShowingEvents() {
    AtspiEventListener* listener =
        atspi_event_listener_new(noteStateChange, new Heard{&shown_, &heard_, &events_},
                                 [](void* data) { delete static_cast<Heard*>(data); });
    GError* error = nullptr;
    bool registered = atspi_event_listener_register(listener, stateChanges, &error) && error == nullptr;
    for (const auto& types : {std::span<const char* const>(followed), std::span<const char* const>(counted)})
        for (const char* type : types)
            registered =
                registered && atspi_event_listener_register(listener, type, &error) && error == nullptr;
    if (registered)
        listener_ = listener;
    else
        g_object_unref(listener);
    g_clear_error(&error);
}

ShowingEvents::~ShowingEvents() {
    if (listener_ == nullptr)
        return;
    auto* listener = static_cast<AtspiEventListener*>(listener_);
    GError* error = nullptr;
    atspi_event_listener_deregister(listener, stateChanges, &error);
    g_clear_error(&error);
    for (const auto& types : {std::span<const char* const>(followed), std::span<const char* const>(counted)})
        for (const char* type : types) {
            atspi_event_listener_deregister(listener, type, &error);
            g_clear_error(&error);
        }
    g_object_unref(listener);
}

namespace {

constexpr AtspiKeyEventMask pressesAndReleases =
    (1 << ATSPI_KEY_PRESSED_EVENT) | (1 << ATSPI_KEY_RELEASED_EVENT);
constexpr AtspiKeyListenerSyncType consuming =
    AtspiKeyListenerSyncType(ATSPI_KEYLISTENER_SYNCHRONOUS | ATSPI_KEYLISTENER_CANCONSUME);

} // namespace

ScreenReaderKeys::ScreenReaderKeys(std::vector<unsigned> kept) : kept_(std::move(kept)) {
    AtspiDeviceListener* listener = atspi_device_listener_new(
        [](AtspiDeviceEvent* stroke, void* data) -> gboolean {
            auto* self = static_cast<ScreenReaderKeys*>(data);
            const auto keysym = unsigned(stroke->id);
            if (stroke->type == ATSPI_KEY_PRESSED_EVENT)
                self->pressed_.push_back(keysym);
            const bool keep = std::find(self->kept_.begin(), self->kept_.end(), keysym) != self->kept_.end();
            g_boxed_free(ATSPI_TYPE_DEVICE_EVENT, stroke);
            return keep;
        },
        this, nullptr);
    GError* error = nullptr;
    // The keys pressed without a modifier. The call answers false here (libatspi 2.46) even when
    // the listener is registered: only an error says it failed.
    atspi_register_keystroke_listener(listener, nullptr, 0, pressesAndReleases, consuming, &error);
    const bool registered = error == nullptr;
    g_clear_error(&error);
    if (registered)
        listener_ = listener;
    else
        g_object_unref(listener);
}

ScreenReaderKeys::~ScreenReaderKeys() {
    if (listener_ == nullptr)
        return;
    auto* listener = static_cast<AtspiDeviceListener*>(listener_);
    GError* error = nullptr;
    atspi_deregister_keystroke_listener(listener, nullptr, 0, pressesAndReleases, &error);
    g_clear_error(&error);
    g_object_unref(listener);
}

std::optional<AccessibleElement> AccessibilityBus::application(int pid) const {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr)
        return std::nullopt;
    const AccessibleElement root(adopt(desktop));
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
        g_clear_error(&error);
        if (application == nullptr)
            continue;
        AccessibleElement element(adopt(application));
        if (element.processID() != pid)
            continue;
        // Nothing cached: every question goes to the program, which changes under the test.
        atspi_accessible_set_cache_mask(application, ATSPI_CACHE_NONE);
        atspi_accessible_clear_cache(application);
        return element;
    }
    return std::nullopt;
}

struct AnswerWatch::State {
    std::string program; // its name on the accessibility bus
    int processID = 0;
    std::mutex lock;
    std::condition_variable woken;
    bool stopping = false;
    std::atomic<bool> reached{false};
    std::atomic<long long> longest{0};
    std::atomic<long long> asked{0}; // when the question now waiting went; 0: none waits
    std::atomic<long long> askedBusy{0};
    std::atomic<long long> longestBusy{0};
    std::atomic<long long> answers{0};
};

namespace {

// The address of the session's accessibility bus, as libatspi finds it.
std::string accessibilityBusAddress() {
    if (const char* given = std::getenv("AT_SPI_BUS_ADDRESS"); given != nullptr && *given != '\0')
        return given;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* session = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    std::string address;
    if (session != nullptr) {
        dbus_connection_set_exit_on_disconnect(session, FALSE);
        DBusMessage* message =
            dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(session, message, 10000, &error);
        const char* text = nullptr;
        if (reply != nullptr &&
            dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID))
            address = text;
        if (reply != nullptr)
            dbus_message_unref(reply);
        dbus_message_unref(message);
        dbus_connection_close(session);
        dbus_connection_unref(session);
    }
    dbus_error_free(&error);
    return address;
}

// The processor time the main thread of the process has taken so far, in milliseconds; 0 when
// it cannot be read.
long long mainThreadBusy(int processID) {
    const std::string path =
        "/proc/" + std::to_string(processID) + "/task/" + std::to_string(processID) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return 0;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // After the command's name in parentheses: the state, then utime and stime as fields 14 and 15.
    const char* after = read ? std::strrchr(line, ')') : nullptr;
    unsigned long long user = 0, system = 0;
    if (after == nullptr ||
        std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return 0;
    return (long long)((user + system) * 1000 / (unsigned long long)sysconf(_SC_CLK_TCK));
}

} // namespace

void AnswerWatch::askAgainAndAgain(const std::shared_ptr<State>& state) {
    DBusError error;
    dbus_error_init(&error);
    const std::string address = accessibilityBusAddress();
    DBusConnection* bus = address.empty() ? nullptr : dbus_connection_open_private(address.c_str(), &error);
    if (bus != nullptr && !dbus_bus_register(bus, &error)) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }
    dbus_error_free(&error);
    if (bus == nullptr)
        return;
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    for (;;) {
        {
            std::unique_lock<std::mutex> held(state->lock);
            if (state->woken.wait_for(held, std::chrono::milliseconds(20), [&] { return state->stopping; }))
                break;
        }
        DBusMessage* question =
            dbus_message_new_method_call(state->program.c_str(), "/org/a11y/atspi/accessible/root",
                                         "org.a11y.atspi.Accessible", "GetRole");
        const long long asked = ShowingEvents::now();
        state->askedBusy = mainThreadBusy(state->processID);
        state->asked = asked;
        dbus_error_init(&error);
        // Long enough for any hold a test may see; the test ends it sooner by ending the program.
        DBusMessage* answer = dbus_connection_send_with_reply_and_block(bus, question, 600000, &error);
        const long long took = ShowingEvents::now() - asked;
        const long long busy = mainThreadBusy(state->processID) - state->askedBusy;
        state->asked = 0;
        dbus_message_unref(question);
        const bool answered = answer != nullptr && !dbus_error_is_set(&error);
        if (answer != nullptr)
            dbus_message_unref(answer);
        dbus_error_free(&error);
        if (!answered)
            continue;
        state->reached = true;
        ++state->answers;
        state->longest = std::max(state->longest.load(), took);
        state->longestBusy = std::max(state->longestBusy.load(), busy);
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
}

AnswerWatch::AnswerWatch(const AccessibleElement& application) : state_(std::make_shared<State>()) {
    state_->program = ATSPI_OBJECT(raw(application.object_))->app->bus_name;
    state_->processID = application.processID();
    asker_ = std::thread([state = state_] { askAgainAndAgain(state); });
}

AnswerWatch::~AnswerWatch() {
    {
        std::lock_guard<std::mutex> held(state_->lock);
        state_->stopping = true;
    }
    state_->woken.notify_all();
    asker_.join();
}

bool AnswerWatch::watching() const {
    return state_->reached;
}

long long AnswerWatch::longestWait() const {
    const long long asked = state_->asked;
    return std::max(state_->longest.load(), asked != 0 ? ShowingEvents::now() - asked : 0);
}

long long AnswerWatch::longestBusy() const {
    const long long waiting = state_->asked != 0 ? mainThreadBusy(state_->processID) - state_->askedBusy : 0;
    return std::max(state_->longestBusy.load(), waiting);
}

long long AnswerWatch::answered() const {
    return state_->answers;
}

} // namespace nuvel::test
