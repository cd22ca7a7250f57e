/*
 * Walks a running program's accessible element tree over AT-SPI and the session bus. Each element
 * is asked every request its interfaces offer, with edge-case arguments, and a HuntTally records
 * whether any request ended the program's process or left it without an answer. A Hunter wraps
 * each request: it times it, counts it, checks the process through /proc, and stops the walk at
 * the first crash or hang. Methods that get no reply from a program that still answers go into a
 * set shared across hunts and are skipped from then on. The huntX functions each take one
 * interface; huntShapes and huntPropertyShapes also send hand-built D-Bus messages whose shapes
 * differ from what introspection describes, and note any answered without error.
 * AccessibleHunt::hunt walks the tree and keeps what it met, reask asks those kept elements again
 * later, flood sends made-up method names and measures memory growth, and ask runs one named
 * request across the whole tree.
 */
#include "tests/ui/AccessibleHunt.hpp"

#include <algorithm>
#include <atspi/atspi.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dbus/dbus.h>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace nuvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Longer than this, a request is a hang: the program's window no longer answers either.
constexpr double hangMs = 1000;
// The time libatspi gives a request outside the hunt: its own defaults.
constexpr int usualTimeoutMs = 800;
constexpr int usualStartupMs = 15000;
// 1048576: far past any count an element holds here, yet small enough that far + 1 in huntText's
// ranges stays inside int.
constexpr int far = 1 << 20;
// The ends of the numbers a request takes: a toolkit that walks up to a number it is given, or
// makes something that long, does not answer at them.
constexpr int highest = std::numeric_limits<int>::max();
constexpr int lowest = std::numeric_limits<int>::min();

// An argument and the label it has in a request's name, so a tally reads "Action.GetName(count+1)"
// rather than a bare number.
struct Arg {
    int value;
    std::string label;
};

// The arguments a hunt asks an index into `count` things with: -1, 0, the last, the count,
// one past it, far out, and the ends of the numbers. `name` names the count ("count", "length",
// "rows", "columns").
std::vector<Arg> edges(int count, const std::string& name) {
    // For count 3 the list is -1, 0, 2, 3, 4, far, 2^31-1 and -2^31; for count 0 it is -1, 0, 1
    // and the far ones.
    std::vector<Arg> args = {{-1, "-1"}, {0, "0"}};
    // The last index is added only above one, and the count only above zero, so neither repeats
    // the 0 already in the list.
    if (count > 1)
        args.push_back({count - 1, name + "-1"});
    if (count > 0)
        args.push_back({count, name});
    args.push_back({count + 1, name + "+1"});
    args.push_back({far, "far"});
    args.push_back({highest, "2^31-1"});
    args.push_back({lowest, "-2^31"});
    return args;
}

// Only the arguments that name nothing there: what a request that changes something is asked with.
std::vector<Arg> outside(int count, const std::string& name) {
    // Unlike edges, 0 and count-1 are left out, since both name a real thing when count is above
    // zero: for count 3 the list is -1, 3, 4, far, 2^31-1 and -2^31.
    return {{-1, "-1"},   {count, name},       {count + 1, name + "+1"},
            {far, "far"}, {highest, "2^31-1"}, {lowest, "-2^31"}};
}

// Each free helper accepts null, which the lambdas pass on unchecked whenever a read returns
// nothing.
void unref(gpointer object) {
    if (object != nullptr)
        g_object_unref(object);
}

void freeHash(GHashTable* table) {
    if (table != nullptr)
        g_hash_table_unref(table);
}

void freeArray(GArray* array) {
    if (array != nullptr)
        g_array_unref(array);
}

void freeCells(GPtrArray* cells) {
    if (cells != nullptr)
        g_ptr_array_unref(cells);
}

// A text range is a boxed type, so it is freed through its GType rather than with g_free.
void freeRange(AtspiTextRange* range) {
    if (range != nullptr)
        g_boxed_free(ATSPI_TYPE_TEXT_RANGE, range);
}

// Built from the proxy's own fields with no request to the program, so it still works once the
// program has exited; a missing bus name or path becomes empty.
std::string pathOf(AtspiAccessible* accessible) {
    const AtspiObject* object = ATSPI_OBJECT(accessible);
    return std::string(object->app != nullptr && object->app->bus_name != nullptr ? object->app->bus_name
                                                                                  : "") +
           (object->path != nullptr ? object->path : "");
}

// Makes two requests, role name and name, and drops their errors, so an element that does not
// answer still yields "[?] """; both returned strings are freed here.
std::string describe(AtspiAccessible* accessible) {
    GError* error = nullptr;
    gchar* role = atspi_accessible_get_role_name(accessible, &error);
    g_clear_error(&error);
    gchar* name = atspi_accessible_get_name(accessible, &error);
    g_clear_error(&error);
    std::string text = "[" + std::string(role != nullptr ? role : "?") + "] \"" +
                       std::string(name != nullptr ? name : "") + "\"";
    g_free(role);
    g_free(name);
    return text;
}

// Each boundary type paired with the label put in request names; huntText asks three offset
// requests per pair.
const std::pair<AtspiTextBoundaryType, const char*> boundaries[] = {
    {ATSPI_TEXT_BOUNDARY_CHAR, "CHAR"},
    {ATSPI_TEXT_BOUNDARY_WORD_START, "WORD_START"},
    {ATSPI_TEXT_BOUNDARY_WORD_END, "WORD_END"},
    {ATSPI_TEXT_BOUNDARY_SENTENCE_START, "SENTENCE_START"},
    {ATSPI_TEXT_BOUNDARY_SENTENCE_END, "SENTENCE_END"},
    {ATSPI_TEXT_BOUNDARY_LINE_START, "LINE_START"},
    {ATSPI_TEXT_BOUNDARY_LINE_END, "LINE_END"},
};

// Each granularity paired with its label, for GetStringAtOffset.
const std::pair<AtspiTextGranularity, const char*> granularities[] = {
    {ATSPI_TEXT_GRANULARITY_CHAR, "CHAR"},           {ATSPI_TEXT_GRANULARITY_WORD, "WORD"},
    {ATSPI_TEXT_GRANULARITY_SENTENCE, "SENTENCE"},   {ATSPI_TEXT_GRANULARITY_LINE, "LINE"},
    {ATSPI_TEXT_GRANULARITY_PARAGRAPH, "PARAGRAPH"},
};

} // namespace

// An element as it was when last hunted.
struct AccessibleHunt::Kept {
    // Holds a reference to the AtspiAccessible, so reask can still query it after the walk, even
    // once the element's window has closed.
    std::shared_ptr<void> object;
    // What it was: "[role] name".
    std::string what;
    int children = 0;
    // -1 means the count was never read: the element lacks that interface or readInt's read
    // failed; reask asks about rows and characters only when they are 0 or more.
    int rows = -1;
    int columns = -1;
    int characters = -1;
};

namespace {

// One hunt: counts its requests, times them, and stops at the first that kills or freezes the
// program.
class Hunter {
public:
    // `only`, when not null, names the single request to let through. `unanswered` belongs to the
    // AccessibleHunt and outlives this Hunter, so methods found silent stay skipped in later
    // hunts.
    Hunter(int pid, HuntTally& tally, const std::string* only, std::set<std::string>& unanswered)
        : pid_(pid), tally_(tally), only_(only), unanswered_(unanswered) {}

    bool stopped() const { return stopped_; }
    // How a fault names the element: as it was when it was met.
    void know(AtspiAccessible* element, const std::string& what) {
        // This primes describeOnce's cache: while faults concern this element, its name comes from
        // `what` and the program is not asked again, which matters in reask where it may be gone.
        described_ = element;
        description_ = what;
    }

    // Asks `request` of `element`: `call` makes it, with the error to fill. Whether it was asked.
    bool ask(AtspiAccessible* element, const std::string& request,
             const std::function<void(GError**)>& call) {
        // Requests are compared whole, arguments included, so only "Text.GetText(0,length)"
        // matches that string; a skipped request returns false and is neither sent nor counted.
        if (stopped_ || (only_ != nullptr && *only_ != request))
            return false;
        // The method is the name up to the first '(': "Action.GetName(count+1)" gives
        // "Action.GetName", so one silent method drops every argument variant of it.
        const std::string method = request.substr(0, request.find('('));
        if (unanswered_.contains(method))
            return false;
        GError* error = nullptr;
        // Only the call is timed; the liveness and answer checks that follow are not part of the
        // request's milliseconds.
        const auto began = Clock::now();
        call(&error);
        // Kept for refuse, which reads it right after this call returns; the next ask overwrites
        // it.
        erred_ = error != nullptr;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        ++tally_.requests;
        // The slowest request across the hunt, named with its element, e.g. "Text.GetText(0,-1) on
        // [text] "x"".
        if (ms > tally_.slowestMs) {
            tally_.slowestMs = ms;
            tally_.slowest = request + " on " + describeOnce(element);
        }
        // libatspi and send both report a timeout only as text in the message; "imeout" matches
        // both "Timeout" and "timeout".
        const bool timedOut =
            error != nullptr && (std::string(error->message).find("NoReply") != std::string::npos ||
                                 std::string(error->message).find("imeout") != std::string::npos ||
                                 std::string(error->message).find("timed out") != std::string::npos);
        g_clear_error(&error);
        // A dead process is looked for first, since it also fails to answer and must count as a
        // crash, not as a hang or a silent method.
        if (!alivePid(pid_)) {
            ++tally_.crashes;
            tally_.fault = request + " on " + describeOnce(element) + " ended the program";
            stopped_ = true;
        } else if ((timedOut || ms >= hangMs) && answersAtOnce(element)) {
            // The bus adaptor sends no answer to a method it does not offer, and the program
            // goes on: the method is left out from then on.
            unanswered_.insert(method);
            tally_.unanswered.insert(method);
        } else if (timedOut || ms >= hangMs) {
            ++tally_.hangs;
            tally_.fault = request + " on " + describeOnce(element) + " had no answer within a second";
            stopped_ = true;
        }
        // True whenever the request was sent, whether it failed, crashed or hung.
        return true;
    }

    // Asks `request`, of a form the element does not describe: it is to be refused with an error.
    void refuse(AtspiAccessible* element, const std::string& request,
                const std::function<void(GError**)>& call) {
        // A request is admitted only when it was sent, got no error and did not stop the hunt;
        // try_emplace keeps the first element it was answered on.
        if (ask(element, request, call) && !erred_ && !stopped_)
            tally_.admitted.try_emplace(request, describeOnce(element));
    }

    static bool alivePid(int pid) {
        // A process with no readable /proc entry counts as not alive.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return false;
        // The state follows ") " after the command name, which may itself hold ')', hence the last
        // one: in "1234 (a) b) S 1" the state is 'S'; the size check keeps that index inside the
        // line.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size())
            return false;
        // Z (zombie) and X (dead) are processes that have ended but still appear in /proc.
        const char state = line[close + 2];
        return state != 'Z' && state != 'X';
    }

private:
    // Whether the program answers a plain question about the element within a second.
    static bool answersAtOnce(AtspiAccessible* element) {
        GError* error = nullptr;
        const auto began = Clock::now();
        atspi_accessible_get_role(element, &error);
        // Only a NoReply error counts as no answer; any other error still shows the program
        // replied. The read must also finish under hangMs.
        const bool failed =
            error != nullptr && std::string(error->message).find("NoReply") != std::string::npos;
        g_clear_error(&error);
        return !failed && std::chrono::duration<double, std::milli>(Clock::now() - began).count() < hangMs;
    }

    // A new element costs two uncounted requests to describe; the same element again reuses the
    // text, so a dead program is asked nothing.
    std::string describeOnce(AtspiAccessible* element) {
        // The program may be gone: what it was, as last read.
        if (element != described_) {
            described_ = element;
            description_ = alivePid(pid_) ? describe(element) : pathOf(element);
        }
        return description_;
    }

    int pid_;
    HuntTally& tally_;
    const std::string* only_;
    std::set<std::string>& unanswered_;
    // Once set, every later ask and refuse returns at once, and the walks check stopped() to end
    // their loops.
    bool stopped_ = false;
    bool erred_ = false;
    // Compared by pointer only, never dereferenced through this field.
    AtspiAccessible* described_ = nullptr;
    std::string description_;
};

// Reads a count outside the Hunter, uncounted and untimed, to size the argument lists; any error
// gives -1, which edges and outside then take as the count.
int readInt(const std::function<int(GError**)>& read) {
    GError* error = nullptr;
    const int value = read(&error);
    const bool failed = error != nullptr;
    g_clear_error(&error);
    return failed ? -1 : value;
}

// Sends a request of its own making (below).
std::string send(AtspiAccessible* e, const char* interface, const char* method,
                 const std::vector<std::string>& strings, GError** err, std::string_view types = {},
                 double real = 0);

// Asks each request of the base Accessible interface once, and GetChildAtIndex at each edge of
// `children`, the count the caller read before.
void huntAccessible(Hunter& h, AtspiAccessible* e, int children) {
    h.ask(e, "Accessible.ChildCount", [&](GError** err) { atspi_accessible_get_child_count(e, err); });
    for (const Arg& i : edges(children, "count"))
        h.ask(e, "Accessible.GetChildAtIndex(" + i.label + ")",
              [&](GError** err) { unref(atspi_accessible_get_child_at_index(e, i.value, err)); });
    h.ask(e, "Accessible.GetIndexInParent",
          [&](GError** err) { atspi_accessible_get_index_in_parent(e, err); });
    h.ask(e, "Accessible.Parent", [&](GError** err) { unref(atspi_accessible_get_parent(e, err)); });
    h.ask(e, "Accessible.Name", [&](GError** err) { g_free(atspi_accessible_get_name(e, err)); });
    h.ask(e, "Accessible.Description",
          [&](GError** err) { g_free(atspi_accessible_get_description(e, err)); });
    h.ask(e, "Accessible.GetRole", [&](GError** err) { atspi_accessible_get_role(e, err); });
    h.ask(e, "Accessible.GetRoleName", [&](GError** err) { g_free(atspi_accessible_get_role_name(e, err)); });
    h.ask(e, "Accessible.GetLocalizedRoleName",
          [&](GError** err) { g_free(atspi_accessible_get_localized_role_name(e, err)); });
    // get_state_set takes no error, so this request can only show as slow, crashed or hung, never
    // as failed.
    h.ask(e, "Accessible.GetState", [&](GError**) { unref(atspi_accessible_get_state_set(e)); });
    h.ask(e, "Accessible.GetAttributes",
          [&](GError** err) { freeHash(atspi_accessible_get_attributes(e, err)); });
    h.ask(e, "Accessible.GetRelationSet", [&](GError** err) {
        // Each relation in the array holds its own reference, released before the array is freed.
        if (GArray* relations = atspi_accessible_get_relation_set(e, err)) {
            for (guint i = 0; i < relations->len; ++i)
                unref(g_array_index(relations, AtspiRelation*, i));
            g_array_free(relations, TRUE);
        }
    });
    h.ask(e, "Accessible.Locale", [&](GError** err) { atspi_accessible_get_object_locale(e, err); });
    h.ask(e, "Accessible.AccessibleId",
          [&](GError** err) { g_free(atspi_accessible_get_accessible_id(e, err)); });
}

void huntComponent(Hunter& h, AtspiAccessible* e) {
    // The interface proxy is a new reference: elements without it are skipped, and it is released
    // after its requests.
    AtspiComponent* c = atspi_accessible_get_component_iface(e);
    if (c == nullptr)
        return;
    h.ask(e, "Component.GetSize", [&](GError** err) { g_free(atspi_component_get_size(c, err)); });
    h.ask(e, "Component.GetLayer", [&](GError** err) { atspi_component_get_layer(c, err); });
    h.ask(e, "Component.GetMDIZOrder", [&](GError** err) { atspi_component_get_mdi_z_order(c, err); });
    h.ask(e, "Component.GetAlpha", [&](GError** err) { atspi_component_get_alpha(c, err); });
    unref(c);
}

void huntAction(Hunter& h, AtspiAccessible* e) {
    AtspiAction* a = atspi_accessible_get_action_iface(e);
    if (a == nullptr)
        return;
    // The count is read once, unasked, to build the argument lists, then asked through the Hunter
    // so that request too is timed and checked.
    const int count = readInt([&](GError** err) { return atspi_action_get_n_actions(a, err); });
    h.ask(e, "Action.NActions", [&](GError** err) { atspi_action_get_n_actions(a, err); });
    for (const Arg& i : edges(count, "count")) {
        h.ask(e, "Action.GetName(" + i.label + ")",
              [&](GError** err) { g_free(atspi_action_get_action_name(a, i.value, err)); });
        h.ask(e, "Action.GetLocalizedName(" + i.label + ")",
              [&](GError** err) { g_free(atspi_action_get_localized_name(a, i.value, err)); });
        h.ask(e, "Action.GetDescription(" + i.label + ")",
              [&](GError** err) { g_free(atspi_action_get_action_description(a, i.value, err)); });
        h.ask(e, "Action.GetKeyBinding(" + i.label + ")",
              [&](GError** err) { g_free(atspi_action_get_key_binding(a, i.value, err)); });
    }
    // Performed, an action would change what the walk goes through: only those that are not there.
    for (const Arg& i : outside(count, "count"))
        h.ask(e, "Action.DoAction(" + i.label + ")",
              [&](GError** err) { atspi_action_do_action(a, i.value, err); });
    unref(a);
}

void huntValue(Hunter& h, AtspiAccessible* e) {
    AtspiValue* v = atspi_accessible_get_value_iface(e);
    if (v == nullptr)
        return;
    h.ask(e, "Value.MinimumValue", [&](GError** err) { atspi_value_get_minimum_value(v, err); });
    h.ask(e, "Value.MaximumValue", [&](GError** err) { atspi_value_get_maximum_value(v, err); });
    h.ask(e, "Value.MinimumIncrement", [&](GError** err) { atspi_value_get_minimum_increment(v, err); });
    h.ask(e, "Value.Text", [&](GError** err) { g_free(atspi_value_get_text(v, err)); });
    // The value read here is the one written back by both set requests below.
    double now = 0;
    h.ask(e, "Value.CurrentValue", [&](GError** err) { now = atspi_value_get_current_value(v, err); });
    // Set to what it is, it stays: as the property, and by the method of its name.
    h.ask(e, "Value.SetCurrentValue(current)",
          [&](GError** err) { atspi_value_set_current_value(v, now, err); });
    // send builds this call by hand with a single "d" argument holding `now`, instead of going
    // through libatspi.
    h.ask(e, "Value.SetCurrentValue(current, as its method)",
          [&](GError** err) { send(e, "org.a11y.atspi.Value", "SetCurrentValue", {}, err, "d", now); });
    unref(v);
}

void huntImage(Hunter& h, AtspiAccessible* e) {
    AtspiImage* i = atspi_accessible_get_image_iface(e);
    if (i == nullptr)
        return;
    h.ask(e, "Image.ImageDescription",
          [&](GError** err) { g_free(atspi_image_get_image_description(i, err)); });
    h.ask(e, "Image.ImageLocale", [&](GError** err) { g_free(atspi_image_get_image_locale(i, err)); });
    h.ask(e, "Image.GetImageSize", [&](GError** err) { g_free(atspi_image_get_image_size(i, err)); });
    unref(i);
}

// Every request that takes a coordinate type, on the screen and in the window: the element's
// box and place, the points of its centre, -1 and far out, its moves to where it is already, its
// text's first character, whole range and the ranges in its box, and its image. Elements kept
// from before their window closed are asked again: their window is then gone.
void huntPlaces(Hunter& h, AtspiAccessible* e, int length) {
    // Any of the three interfaces may be null; each block below runs only for those present, and
    // all three are released at the end.
    AtspiComponent* c = atspi_accessible_get_component_iface(e);
    AtspiText* t = atspi_accessible_get_text_iface(e);
    AtspiImage* i = atspi_accessible_get_image_iface(e);
    const std::pair<AtspiCoordType, const char*> coords[] = {{ATSPI_COORD_TYPE_SCREEN, "SCREEN"},
                                                             {ATSPI_COORD_TYPE_WINDOW, "WINDOW"}};
    for (const auto& [type, typeName] : coords) {
        // The label closes the request name, as in "Component.Contains(centre,SCREEN)".
        const std::string in = std::string(typeName) + ")";
        // Stays all zero when there is no component or its extents read fails or is skipped, so
        // the centre is then 0,0.
        AtspiRect box{};
        if (c != nullptr)
            h.ask(e, "Component.GetExtents(" + in, [&](GError** err) {
                if (AtspiRect* read = atspi_component_get_extents(c, type, err)) {
                    box = *read;
                    g_free(read);
                }
            });
        // A box at 100,50 sized 40 by 20 has its centre at 120,60.
        const int x = box.x + box.width / 2, y = box.y + box.height / 2;
        const std::tuple<int, int, std::string> points[] = {
            {x, y, "centre,"}, {-1, -1, "-1,"}, {far, far, "far,"}};
        if (c != nullptr) {
            h.ask(e, "Component.GetPosition(" + in,
                  [&](GError** err) { g_free(atspi_component_get_position(c, type, err)); });
            for (const auto& [px, py, label] : points) {
                h.ask(e, "Component.Contains(" + label + in,
                      [&](GError** err) { atspi_component_contains(c, px, py, type, err); });
                h.ask(e, "Component.GetAccessibleAtPoint(" + label + in, [&](GError** err) {
                    unref(atspi_component_get_accessible_at_point(c, px, py, type, err));
                });
            }
            // Setting the extents and position to the box just read, and scrolling to its corner,
            // asks the toolkit to move the element to where it already is.
            h.ask(e, "Component.SetExtents(own," + in, [&](GError** err) {
                atspi_component_set_extents(c, box.x, box.y, box.width, box.height, type, err);
            });
            h.ask(e, "Component.SetPosition(own," + in,
                  [&](GError** err) { atspi_component_set_position(c, box.x, box.y, type, err); });
            h.ask(e, "Component.ScrollToPoint(own," + in,
                  [&](GError** err) { atspi_component_scroll_to_point(c, type, box.x, box.y, err); });
        }
        if (t != nullptr) {
            for (const auto& [px, py, label] : points)
                h.ask(e, "Text.GetOffsetAtPoint(" + label + in,
                      [&](GError** err) { atspi_text_get_offset_at_point(t, px, py, type, err); });
            // Offset 0 and the range 0..length: the first character and the whole text, with
            // `length` as huntText counted it earlier in huntAll.
            h.ask(e, "Text.GetCharacterExtents(0," + in,
                  [&](GError** err) { g_free(atspi_text_get_character_extents(t, 0, type, err)); });
            h.ask(e, "Text.GetRangeExtents(0,length," + in,
                  [&](GError** err) { g_free(atspi_text_get_range_extents(t, 0, length, type, err)); });
            h.ask(e, "Text.GetBoundedRanges(box," + in, [&](GError** err) {
                // Each range in the array is a separately boxed value, freed before the array.
                if (GArray* ranges =
                        atspi_text_get_bounded_ranges(t, box.x, box.y, box.width, box.height, type,
                                                      ATSPI_TEXT_CLIP_NONE, ATSPI_TEXT_CLIP_NONE, err)) {
                    for (guint r = 0; r < ranges->len; ++r)
                        freeRange(g_array_index(ranges, AtspiTextRange*, r));
                    g_array_free(ranges, TRUE);
                }
            });
            // An empty substring at 0 scrolled to the box's corner.
            h.ask(e, "Text.ScrollSubstringToPoint(0,0,own," + in, [&](GError** err) {
                atspi_text_scroll_substring_to_point(t, 0, 0, type, box.x, box.y, err);
            });
        }
        if (i != nullptr) {
            h.ask(e, "Image.GetImageExtents(" + in,
                  [&](GError** err) { g_free(atspi_image_get_image_extents(i, type, err)); });
            h.ask(e, "Image.GetImagePosition(" + in,
                  [&](GError** err) { g_free(atspi_image_get_image_position(i, type, err)); });
        }
    }
    unref(c);
    unref(t);
    unref(i);
}

// Appends a value of each type of `types`, basic types and structures of them: 0 (false), `real`
// for a double, 1 for an unsigned number (a coordinate type: the window's), "x" for a text.
void appendValues(DBusMessageIter* to, std::string_view types, double real) {
    // Types "(ss)u" append a structure of "x" and "x", then the window coordinate type as a
    // uint32; a structure's end is the first ')' after its '('.
    for (std::size_t at = 0; at < types.size(); ++at) {
        const char type = types[at];
        // The value is taken by copy, so append_basic reads a local of the right type: a const
        // char* for 's', a double for 'd'.
        const auto basic = [&](auto value) { dbus_message_iter_append_basic(to, type, &value); };
        DBusMessageIter inner;
        if (type == '(') {
            const std::size_t end = types.find(')', at);
            dbus_message_iter_open_container(to, DBUS_TYPE_STRUCT, nullptr, &inner);
            appendValues(&inner, types.substr(at + 1, end - at - 1), real);
            dbus_message_iter_close_container(to, &inner);
            // The loop's own increment then moves past the ')'.
            at = end;
        } else if (type == 's') {
            basic("x");
        } else if (type == 'd') {
            basic(real);
        } else {
            // Any other basic type gets a 32-bit 0, or for 'u' the window coordinate type.
            basic(dbus_uint32_t(type == 'u' ? ATSPI_COORD_TYPE_WINDOW : 0));
        }
    }
}

// The request `method` of `interface`, sent to the element over its bus as libatspi sends one,
// with `strings` for its first arguments and a value of each of `types` after them, waiting for
// the answer as long as the hunt does; the answer's first string.
std::string send(AtspiAccessible* e, const char* interface, const char* method,
                 const std::vector<std::string>& strings, GError** err, std::string_view types, double real) {
    // Talks to libdbus directly on the element's application connection, outside libatspi, so
    // messages of any shape can be sent.
    const AtspiObject* object = ATSPI_OBJECT(e);
    DBusMessage* message =
        dbus_message_new_method_call(object->app->bus_name, object->path, interface, method);
    if (message == nullptr)
        return {};
    // Each string is its own argument, in order, before the typed values: Properties.Get with
    // {interface, property} gets the two strings it takes.
    for (const std::string& text : strings) {
        const char* chars = text.c_str();
        dbus_message_append_args(message, DBUS_TYPE_STRING, &chars, DBUS_TYPE_INVALID);
    }
    DBusMessageIter values;
    // An iterator opened for appending starts after the arguments already in the message.
    dbus_message_iter_init_append(message, &values);
    appendValues(&values, types, real);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(object->app->bus, message, int(hangMs) + 200, &error);
    dbus_message_unref(message);
    std::string answer;
    // Only a first argument of string type is read, as Introspect returns; any other reply gives
    // an empty answer.
    if (reply != nullptr) {
        DBusMessageIter arguments;
        if (dbus_message_iter_init(reply, &arguments) &&
            dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_STRING) {
            const char* text = nullptr;
            dbus_message_iter_get_basic(&arguments, &text);
            answer = text != nullptr ? text : "";
        }
        dbus_message_unref(reply);
    }
    // A D-Bus error becomes a GError whose message starts with the error's name, so a reply
    // timeout carries "NoReply" and Hunter::ask sees it as one.
    if (dbus_error_is_set(&error)) {
        g_set_error(err, g_quark_from_static_string("dbus"), 0, "%s: %s", error.name, error.message);
        dbus_error_free(&error);
    }
    return answer;
}

const char* const propertiesInterface = "org.freedesktop.DBus.Properties";

// An interface of an element's introspection, "org.a11y.atspi.Text", as a hunt names it: "Text".
std::string shortName(const std::string& interface) {
    // What follows the last dot; with no dot, npos + 1 wraps to 0 and the whole name is kept.
    return interface.substr(interface.rfind('.') + 1);
}

} // namespace

// What introspection describes: interfaces, each method with the types of the values it takes,
// and each property. A hunt keeps what every element it met described.
struct AccessibleHunt::Description {
    std::map<std::string, std::map<std::string, std::string>> methods; // interface: method, types
    std::map<std::string, std::set<std::string>> properties;           // interface: properties
    // Parser state for describedIn: the interface and method being read, and the input types of
    // that method so far.
    std::string interface;
    std::string method;
    std::string types;
};

namespace {

using Description = AccessibleHunt::Description;

// Parses introspection XML with GMarkup into interfaces, methods with their input types joined,
// and properties. Parse errors are dropped, so empty or malformed text gives whatever was read
// before, possibly nothing.
Description describedIn(const std::string& xml) {
    Description found;
    GMarkupParser parser{};
    parser.start_element = [](GMarkupParseContext*, const gchar* element, const gchar** names,
                              const gchar** values, gpointer data, GError**) {
        auto& d = *static_cast<Description*>(data);
        const auto attribute = [&](const char* wanted) -> std::string {
            for (int i = 0; names[i] != nullptr; ++i)
                if (std::strcmp(names[i], wanted) == 0)
                    return values[i];
            return {};
        };
        if (std::strcmp(element, "interface") == 0) {
            d.interface = attribute("name");
            // An interface is entered even with no methods, so huntShapes counts it as described.
            d.methods[d.interface];
        } else if (std::strcmp(element, "method") == 0) {
            d.method = attribute("name");
            d.types.clear();
        } else if (std::strcmp(element, "arg") == 0 && !d.method.empty() && attribute("direction") != "out") {
            d.types += attribute("type");
        } else if (std::strcmp(element, "property") == 0) {
            d.properties[d.interface].insert(attribute("name"));
        }
    };
    parser.end_element = [](GMarkupParseContext*, const gchar* element, gpointer data, GError**) {
        auto& d = *static_cast<Description*>(data);
        if (std::strcmp(element, "method") == 0) {
            // A method is stored when its element closes, with all its types; one with no inputs
            // maps to an empty string.
            d.methods[d.interface][d.method] = d.types;
            d.method.clear();
        }
    };
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &found, nullptr);
    g_markup_parse_context_parse(context, xml.c_str(), gssize(xml.size()), nullptr);
    g_markup_parse_context_free(context);
    return found;
}

// If the request is skipped or fails, the XML is empty and the description has no interfaces.
Description introspect(Hunter& h, AtspiAccessible* e) {
    std::string xml;
    h.ask(e, "Introspectable.Introspect",
          [&](GError** err) { xml = send(e, "org.freedesktop.DBus.Introspectable", "Introspect", {}, err); });
    return describedIn(xml);
}

// A method that reads and changes nothing, as its name says.
bool reads(const std::string& method) {
    // Judged by name alone: any method starting with Get or Is, and Contains.
    return method.starts_with("Get") || method.starts_with("Is") || method == "Contains";
}

// Property requests of other shapes than a property's, each refused: one with a value after it,
// the two names in one structure, every property at once, and each method that reads named as a
// property, alone and with the values of its arguments past the first two, where the toolkit's
// adaptor read them (it took Get of "OffsetAtPoint" for the method GetOffsetAtPoint, and read
// the coordinate type third).
void huntPropertyShapes(Hunter& h, AtspiAccessible* e, const Description& described) {
    const auto get = [&](const std::string& request, const std::vector<std::string>& names,
                         const std::string& types) {
        h.refuse(e, request, [&](GError** err) { send(e, propertiesInterface, "Get", names, err, types); });
    };
    get("Properties.Get(packed)", {}, "(ss)");
    for (const auto& [interface, methods] : described.methods) {
        const std::string named = "Properties.Get " + shortName(interface) + ".";
        // Property sets are sorted, so the first is the alphabetically first; an interface is
        // found here only once a property was inserted, so its set is never empty.
        if (const auto properties = described.properties.find(interface);
            properties != described.properties.end())
            get(named + *properties->second.begin() + "(one more)", {interface, *properties->second.begin()},
                "u");
        // GetOffsetAtPoint with types "iiu" becomes Get of "OffsetAtPoint" with no values, then
        // with "u", the part past the two coordinates: the window coordinate type.
        for (const auto& [method, types] : methods)
            if (method.starts_with("Get") && !types.empty()) {
                get(named + method.substr(3) + "()", {interface, method.substr(3)}, "");
                if (types.size() > 2)
                    get(named + method.substr(3) + "(arguments)", {interface, method.substr(3)},
                        types.substr(2));
            }
        // Every interface described is also asked for all its properties at once.
        h.refuse(e, "Properties.GetAll(" + shortName(interface) + ")",
                 [&](GError** err) { send(e, propertiesInterface, "GetAll", {interface}, err); });
    }
}

// Requests of other shapes than their method's, as a client of the bus alone may send them, each
// refused: each method the element describes without its arguments, and each that reads with its
// arguments in one structure, as text and with one more; each method that reads and each property
// of an interface another element described and this one does not.
void huntShapes(Hunter& h, AtspiAccessible* e, Description& known) {
    // Each element is introspected afresh, one counted request, before its shapes are built.
    const Description described = introspect(h, e);
    const auto refuse = [&](const std::string& interface, const std::string& method, const std::string& shape,
                            const std::string& types) {
        h.refuse(e, shortName(interface) + "." + method + "(" + shape + ")",
                 [&](GError** err) { send(e, interface.c_str(), method.c_str(), {}, err, types); });
    };
    for (const auto& [interface, methods] : described.methods)
        for (const auto& [method, types] : methods) {
            // Every method that takes arguments is sent with none.
            if (!types.empty())
                refuse(interface, method, "nothing", "");
            // The further shapes go only to methods reads() accepts and to InsertText; other
            // methods get just the empty shape.
            if (types.empty() || (!reads(method) && method != "InsertText"))
                continue;
            refuse(interface, method, "packed", "(" + types + ")");
            // Types "iu" are sent as "ss", two "x" strings; a method that takes only strings
            // already skips this.
            if (types.find_first_not_of('s') != std::string::npos)
                refuse(interface, method, "as text", std::string(types.size(), 's'));
            // The correct values with a window coordinate type after them.
            refuse(interface, method, "one more", types + "u");
        }
    huntPropertyShapes(h, e, described);
    // Interfaces other elements described but this one does not: each reading method is sent with
    // its correct types, and each property read, to an element that offers neither.
    for (const auto& [interface, methods] : known.methods) {
        if (described.methods.contains(interface))
            continue;
        for (const auto& [method, types] : methods)
            if (reads(method))
                refuse(interface, method, "not its own", types);
        for (const std::string& property : known.properties[interface])
            h.refuse(e, "Properties.Get " + shortName(interface) + "." + property + "(not its own)",
                     [&](GError** err) {
                         send(e, propertiesInterface, "Get", {interface, property}, err);
                     });
    }
    // known is merged only after the checks, so an element's own interfaces never count as foreign
    // to it; known_ belongs to AccessibleHunt and grows over every hunt.
    for (const auto& [interface, methods] : described.methods)
        known.methods[interface].insert(methods.begin(), methods.end());
    for (const auto& [interface, properties] : described.properties)
        known.properties[interface].insert(properties.begin(), properties.end());
}

void huntSelection(Hunter& h, AtspiAccessible* e, int children) {
    AtspiSelection* s = atspi_accessible_get_selection_iface(e);
    if (s == nullptr)
        return;
    // Read unasked to size GetSelectedChild's and DeselectSelectedChild's arguments, then asked
    // through the Hunter.
    const int selected =
        readInt([&](GError** err) { return atspi_selection_get_n_selected_children(s, err); });
    h.ask(e, "Selection.NSelectedChildren",
          [&](GError** err) { atspi_selection_get_n_selected_children(s, err); });
    for (const Arg& i : edges(selected, "selected"))
        h.ask(e, "Selection.GetSelectedChild(" + i.label + ")",
              [&](GError** err) { unref(atspi_selection_get_selected_child(s, i.value, err)); });
    for (const Arg& i : edges(children, "count"))
        h.ask(e, "Selection.IsChildSelected(" + i.label + ")",
              [&](GError** err) { atspi_selection_is_child_selected(s, i.value, err); });
    // Select and deselect get only indices outside the children, and DeselectSelectedChild only
    // ones outside the selected count, so no real selection changes.
    for (const Arg& i : outside(children, "count")) {
        h.ask(e, "Selection.SelectChild(" + i.label + ")",
              [&](GError** err) { atspi_selection_select_child(s, i.value, err); });
        h.ask(e, "Selection.DeselectChild(" + i.label + ")",
              [&](GError** err) { atspi_selection_deselect_child(s, i.value, err); });
    }
    for (const Arg& i : outside(selected, "selected"))
        h.ask(e, "Selection.DeselectSelectedChild(" + i.label + ")",
              [&](GError** err) { atspi_selection_deselect_selected_child(s, i.value, err); });
    unref(s);
}

void huntTable(Hunter& h, AtspiAccessible* e, int& rowsOut, int& columnsOut) {
    AtspiTable* t = atspi_accessible_get_table_iface(e);
    if (t == nullptr)
        return;
    // The counts are also written to the caller's Kept for reask; with no table both stay at
    // Kept's -1.
    const int rows = rowsOut = readInt([&](GError** err) { return atspi_table_get_n_rows(t, err); });
    const int columns = columnsOut = readInt([&](GError** err) { return atspi_table_get_n_columns(t, err); });
    h.ask(e, "Table.NRows", [&](GError** err) { atspi_table_get_n_rows(t, err); });
    h.ask(e, "Table.NColumns", [&](GError** err) { atspi_table_get_n_columns(t, err); });
    h.ask(e, "Table.Caption", [&](GError** err) { unref(atspi_table_get_caption(t, err)); });
    h.ask(e, "Table.Summary", [&](GError** err) { unref(atspi_table_get_summary(t, err)); });
    h.ask(e, "Table.NSelectedRows", [&](GError** err) { atspi_table_get_n_selected_rows(t, err); });
    h.ask(e, "Table.NSelectedColumns", [&](GError** err) { atspi_table_get_n_selected_columns(t, err); });
    h.ask(e, "Table.GetSelectedRows",
          [&](GError** err) { freeArray(atspi_table_get_selected_rows(t, err)); });
    h.ask(e, "Table.GetSelectedColumns",
          [&](GError** err) { freeArray(atspi_table_get_selected_columns(t, err)); });
    std::vector<Arg> rowArgs = edges(rows, "rows");
    rowArgs.push_back({500, "500"});
    const std::vector<Arg> columnArgs = edges(columns, "columns");
    // Every row argument meets every column argument: 3 rows and 4 columns give 9 row values (with
    // 500) by 8 column values, 72 pairs, each asked five requests.
    for (const Arg& r : rowArgs) {
        const std::string rl = r.label;
        h.ask(e, "Table.GetRowDescription(" + rl + ")",
              [&](GError** err) { g_free(atspi_table_get_row_description(t, r.value, err)); });
        h.ask(e, "Table.GetRowHeader(" + rl + ")",
              [&](GError** err) { unref(atspi_table_get_row_header(t, r.value, err)); });
        h.ask(e, "Table.IsRowSelected(" + rl + ")",
              [&](GError** err) { atspi_table_is_row_selected(t, r.value, err); });
        for (const Arg& c : columnArgs) {
            const std::string at = "(" + rl + "," + c.label + ")";
            h.ask(e, "Table.GetAccessibleAt" + at,
                  [&](GError** err) { unref(atspi_table_get_accessible_at(t, r.value, c.value, err)); });
            h.ask(e, "Table.GetIndexAt" + at,
                  [&](GError** err) { atspi_table_get_index_at(t, r.value, c.value, err); });
            h.ask(e, "Table.GetRowExtentAt" + at,
                  [&](GError** err) { atspi_table_get_row_extent_at(t, r.value, c.value, err); });
            h.ask(e, "Table.GetColumnExtentAt" + at,
                  [&](GError** err) { atspi_table_get_column_extent_at(t, r.value, c.value, err); });
            h.ask(e, "Table.IsSelected" + at,
                  [&](GError** err) { atspi_table_is_selected(t, r.value, c.value, err); });
        }
    }
    for (const Arg& c : columnArgs) {
        h.ask(e, "Table.GetColumnDescription(" + c.label + ")",
              [&](GError** err) { g_free(atspi_table_get_column_description(t, c.value, err)); });
        h.ask(e, "Table.GetColumnHeader(" + c.label + ")",
              [&](GError** err) { unref(atspi_table_get_column_header(t, c.value, err)); });
        h.ask(e, "Table.IsColumnSelected(" + c.label + ")",
              [&](GError** err) { atspi_table_is_column_selected(t, c.value, err); });
    }
    // Cell indices run over rows times columns, a failed count of -1 taken as 0: 3 rows by 4
    // columns end with 11, 12 and 13.
    for (const Arg& i : edges(std::max(0, rows) * std::max(0, columns), "cells")) {
        h.ask(e, "Table.GetRowAtIndex(" + i.label + ")",
              [&](GError** err) { atspi_table_get_row_at_index(t, i.value, err); });
        h.ask(e, "Table.GetColumnAtIndex(" + i.label + ")",
              [&](GError** err) { atspi_table_get_column_at_index(t, i.value, err); });
        h.ask(e, "Table.GetRowColumnExtentsAtIndex(" + i.label + ")", [&](GError** err) {
            // The out values land in locals and are dropped; only the request's outcome matters.
            gint row = 0, column = 0, rowExtent = 0, columnExtent = 0;
            gboolean selected = FALSE;
            atspi_table_get_row_column_extents_at_index(t, i.value, &row, &column, &rowExtent, &columnExtent,
                                                        &selected, err);
        });
    }
    // Changing a selection changes what the walk shows: only rows and columns that are not there.
    for (const Arg& r : outside(rows, "rows")) {
        h.ask(e, "Table.AddRowSelection(" + r.label + ")",
              [&](GError** err) { atspi_table_add_row_selection(t, r.value, err); });
        h.ask(e, "Table.RemoveRowSelection(" + r.label + ")",
              [&](GError** err) { atspi_table_remove_row_selection(t, r.value, err); });
    }
    for (const Arg& c : outside(columns, "columns")) {
        h.ask(e, "Table.AddColumnSelection(" + c.label + ")",
              [&](GError** err) { atspi_table_add_column_selection(t, c.value, err); });
        h.ask(e, "Table.RemoveColumnSelection(" + c.label + ")",
              [&](GError** err) { atspi_table_remove_column_selection(t, c.value, err); });
    }
    unref(t);
}

void huntTableCell(Hunter& h, AtspiAccessible* e) {
    // A new reference to the cell interface, released after its requests; elements without one are
    // skipped.
    AtspiTableCell* c = atspi_accessible_get_table_cell(e);
    if (c == nullptr)
        return;
    h.ask(e, "TableCell.ColumnSpan", [&](GError** err) { atspi_table_cell_get_column_span(c, err); });
    h.ask(e, "TableCell.RowSpan", [&](GError** err) { atspi_table_cell_get_row_span(c, err); });
    h.ask(e, "TableCell.Position", [&](GError** err) {
        gint row = 0, column = 0;
        atspi_table_cell_get_position(c, &row, &column, err);
    });
    h.ask(e, "TableCell.GetRowColumnSpan", [&](GError** err) {
        gint row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        atspi_table_cell_get_row_column_span(c, &row, &column, &rowSpan, &columnSpan, err);
    });
    h.ask(e, "TableCell.Table", [&](GError** err) { unref(atspi_table_cell_get_table(c, err)); });
    h.ask(e, "TableCell.GetColumnHeaderCells",
          [&](GError** err) { freeCells(atspi_table_cell_get_column_header_cells(c, err)); });
    h.ask(e, "TableCell.GetRowHeaderCells",
          [&](GError** err) { freeCells(atspi_table_cell_get_row_header_cells(c, err)); });
    unref(c);
}

void huntText(Hunter& h, AtspiAccessible* e, int& charactersOut) {
    AtspiText* t = atspi_accessible_get_text_iface(e);
    if (t == nullptr)
        return;
    // Stored in the caller's Kept before anything is asked, for huntPlaces and reask.
    const int length = charactersOut =
        readInt([&](GError** err) { return atspi_text_get_character_count(t, err); });
    std::vector<Arg> offsets = edges(length, "length");
    // A length above 2 adds a middle offset: length 10 gives 5.
    if (length > 2)
        offsets.push_back({length / 2, "middle"});
    h.ask(e, "Text.CharacterCount", [&](GError** err) { atspi_text_get_character_count(t, err); });
    h.ask(e, "Text.CaretOffset", [&](GError** err) { atspi_text_get_caret_offset(t, err); });
    h.ask(e, "Text.GetDefaultAttributes",
          [&](GError** err) { freeHash(atspi_text_get_default_attributes(t, err)); });
    // Start and end pairs: reversed, the whole text, past both ends, empty at the end, far out,
    // and the ends of int in both orders.
    const std::pair<Arg, Arg> ranges[] = {
        {{0, "0"}, {-1, "-1"}},
        {{0, "0"}, {length, "length"}},
        {{-1, "-1"}, {length + 1, "length+1"}},
        {{length, "length"}, {0, "0"}},
        {{length, "length"}, {length + 1, "length+1"}},
        {{far, "far"}, {far + 1, "far+1"}},
        {{0, "0"}, {highest, "2^31-1"}},
        {{lowest, "-2^31"}, {0, "0"}},
        {{lowest, "-2^31"}, {highest, "2^31-1"}},
        {{highest, "2^31-1"}, {lowest, "-2^31"}},
    };
    for (const auto& [from, to] : ranges) {
        const std::string span = "(" + from.label + "," + to.label + ")";
        h.ask(e, "Text.GetText" + span,
              [&](GError** err) { g_free(atspi_text_get_text(t, from.value, to.value, err)); });
        h.ask(e, "Text.GetRangeExtents" + span, [&](GError** err) {
            g_free(atspi_text_get_range_extents(t, from.value, to.value, ATSPI_COORD_TYPE_SCREEN, err));
        });
    }
    for (const Arg& o : offsets) {
        const std::string at = o.label;
        h.ask(e, "Text.GetCharacterAtOffset(" + at + ")",
              [&](GError** err) { atspi_text_get_character_at_offset(t, o.value, err); });
        h.ask(e, "Text.GetCharacterExtents(" + at + ")", [&](GError** err) {
            g_free(atspi_text_get_character_extents(t, o.value, ATSPI_COORD_TYPE_SCREEN, err));
        });
        h.ask(e, "Text.GetAttributes(" + at + ")", [&](GError** err) {
            gint start = 0, end = 0;
            freeHash(atspi_text_get_text_attributes(t, o.value, &start, &end, err));
        });
        h.ask(e, "Text.GetAttributeRun(" + at + ")", [&](GError** err) {
            gint start = 0, end = 0;
            freeHash(atspi_text_get_attribute_run(t, o.value, TRUE, &start, &end, err));
        });
        // Each offset gets 7 boundaries times 3 requests plus 5 granularities: 26 requests.
        for (const auto& [type, typeName] : boundaries) {
            const std::string args = "(" + at + "," + typeName + ")";
            h.ask(e, "Text.GetTextAtOffset" + args,
                  [&](GError** err) { freeRange(atspi_text_get_text_at_offset(t, o.value, type, err)); });
            h.ask(e, "Text.GetTextBeforeOffset" + args,
                  [&](GError** err) { freeRange(atspi_text_get_text_before_offset(t, o.value, type, err)); });
            h.ask(e, "Text.GetTextAfterOffset" + args,
                  [&](GError** err) { freeRange(atspi_text_get_text_after_offset(t, o.value, type, err)); });
        }
        for (const auto& [granularity, granularityName] : granularities)
            h.ask(e, "Text.GetStringAtOffset(" + at + "," + granularityName + ")", [&](GError** err) {
                freeRange(atspi_text_get_string_at_offset(t, o.value, granularity, err));
            });
    }
    // Read unasked to build GetSelection's and RemoveSelection's arguments, then asked through the
    // Hunter.
    const int selections = readInt([&](GError** err) { return atspi_text_get_n_selections(t, err); });
    h.ask(e, "Text.NSelections", [&](GError** err) { atspi_text_get_n_selections(t, err); });
    for (const Arg& i : edges(selections, "selections"))
        h.ask(e, "Text.GetSelection(" + i.label + ")",
              [&](GError** err) { g_free(atspi_text_get_selection(t, i.value, err)); });
    // What changes the caret or the selection, only where there is no text.
    for (const Arg& o : outside(length, "length")) {
        // outside() includes the length itself, the end of the text and so a real caret place; it
        // is skipped, leaving -1, length+1, far and the ends of int.
        if (o.value == length)
            continue;
        h.ask(e, "Text.SetCaretOffset(" + o.label + ")",
              [&](GError** err) { atspi_text_set_caret_offset(t, o.value, err); });
        h.ask(e, "Text.AddSelection(" + o.label + ",far)",
              [&](GError** err) { atspi_text_add_selection(t, o.value, far, err); });
        h.ask(e, "Text.SetSelection(0," + o.label + ",far)",
              [&](GError** err) { atspi_text_set_selection(t, 0, o.value, far, err); });
        h.ask(e, "Text.ScrollSubstringTo(" + o.label + ",far)", [&](GError** err) {
            atspi_text_scroll_substring_to(t, o.value, far, ATSPI_SCROLL_ANYWHERE, err);
        });
    }
    for (const Arg& i : outside(selections, "selections")) {
        h.ask(e, "Text.RemoveSelection(" + i.label + ")",
              [&](GError** err) { atspi_text_remove_selection(t, i.value, err); });
        h.ask(e, "Text.SetSelection(" + i.label + ",0,0)",
              [&](GError** err) { atspi_text_set_selection(t, i.value, 0, 0, err); });
    }
    unref(t);

    // Taken only after Text's proxy is released; an element without Text returned earlier and is
    // never asked for editing.
    AtspiEditableText* edit = atspi_accessible_get_editable_text_iface(e);
    if (edit == nullptr)
        return;
    for (const Arg& o : outside(length, "length")) {
        if (o.value == length)
            continue;
        h.ask(e, "EditableText.InsertText(" + o.label + ")",
              [&](GError** err) { atspi_editable_text_insert_text(edit, o.value, "x", 1, err); });
        // One past 2^31-1 would overflow int, so that case deletes the empty range at 2^31-1
        // itself.
        h.ask(e, "EditableText.DeleteText(" + o.label + "," + o.label + "+1)", [&](GError** err) {
            atspi_editable_text_delete_text(edit, o.value, o.value == highest ? o.value : o.value + 1, err);
        });
        h.ask(e, "EditableText.CopyText(" + o.label + ",far)",
              [&](GError** err) { atspi_editable_text_copy_text(edit, o.value, far, err); });
        h.ask(e, "EditableText.PasteText(" + o.label + ")",
              [&](GError** err) { atspi_editable_text_paste_text(edit, o.value, err); });
    }
    // A reversed range, from the end back to 0.
    h.ask(e, "EditableText.DeleteText(length,0)",
          [&](GError** err) { atspi_editable_text_delete_text(edit, length, 0, err); });
    // Nothing inserted at the end, with a length that is not its own: the toolkit made a text as
    // long as the length.
    for (const Arg& l : {Arg{highest, "2^31-1"}, Arg{lowest, "-2^31"}})
        h.ask(e, "EditableText.InsertText(length,nothing," + l.label + ")",
              [&](GError** err) { atspi_editable_text_insert_text(edit, length, "", l.value, err); });
    unref(edit);
}

} // namespace

// Counts and times add, the slowest request is taken if slower, a fault only when this tally has
// none, and the sets join, admitted keeping this tally's element for a request both hold.
HuntTally& HuntTally::operator+=(const HuntTally& other) {
    elements += other.elements;
    requests += other.requests;
    seconds += other.seconds;
    crashes += other.crashes;
    hangs += other.hangs;
    leftOut += other.leftOut;
    if (other.slowestMs > slowestMs) {
        slowestMs = other.slowestMs;
        slowest = other.slowest;
    }
    if (fault.empty())
        fault = other.fault;
    unanswered.insert(other.unanswered.begin(), other.unanswered.end());
    admitted.insert(other.admitted.begin(), other.admitted.end());
    grownKiB += other.grownKiB;
    return *this;
}

// Begins like "120 requests to 4 elements, 0 crashes, 0 hangs, slowest 12.3 ms (...), 1.5 s"; the
// optional parts follow only when non-empty or non-zero, and the fault comes last after a
// semicolon.
std::string HuntTally::summary() const {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", slowestMs);
    std::string text = std::to_string(requests) + " requests to " + std::to_string(elements) + " elements, " +
                       std::to_string(crashes) + " crashes, " + std::to_string(hangs) + " hangs, slowest " +
                       ms + " ms (" + slowest + ")";
    char took[32];
    std::snprintf(took, sizeof took, "%.1f", seconds);
    text += ", " + std::string(took) + " s";
    if (!unanswered.empty()) {
        text += ", never answered:";
        for (const std::string& method : unanswered)
            text += " " + method;
    }
    if (leftOut > 0)
        text += ", " + std::to_string(leftOut) + " elements left out of time";
    if (grownKiB != 0)
        text += ", memory grew " + std::to_string(grownKiB) + " KiB";
    for (const auto& [request, element] : admitted)
        text += ", answered though not of a form described: " + request + " on " + element;
    if (!fault.empty())
        text += "; " + fault;
    return text;
}

AccessibleHunt::AccessibleHunt(int pid, int budgetMs)
    : pid_(pid), budgetMs_(budgetMs), known_(std::make_unique<Description>()) {}

// Defaulted here, where Description is a complete type.
AccessibleHunt::~AccessibleHunt() = default;

bool AccessibleHunt::alive() const {
    return Hunter::alivePid(pid_);
}

namespace {

// Adds the time from here to the end of the scope to the tally.
struct Timing {
    // Destroyed when its entry point returns, so the time covers the walk and the final checks.
    explicit Timing(HuntTally& tally) : tally_(tally) {}
    ~Timing() { tally_.seconds += std::chrono::duration<double>(Clock::now() - began_).count(); }
    HuntTally& tally_;
    Clock::time_point began_ = Clock::now();
};

// A request that takes longer than a hang is one: libatspi gives up on it a little later.
struct HuntTimeout {
    // Both libatspi timeouts, the usual and the startup one, become 1200 ms during a hunt and go
    // back to 800 and 15000 ms however the scope is left.
    HuntTimeout() { atspi_set_timeout(int(hangMs) + 200, int(hangMs) + 200); }
    ~HuntTimeout() { atspi_set_timeout(usualTimeoutMs, usualStartupMs); }
};

// Order matters: huntTable and huntText fill kept's rows, columns and characters before huntPlaces
// reads kept.characters as the text length, and huntShapes, last, merges this element's
// description into `known`.
void huntAll(Hunter& h, AtspiAccessible* e, int children, AccessibleHunt::Kept& kept, Description& known) {
    huntAccessible(h, e, children);
    huntComponent(h, e);
    huntAction(h, e);
    huntValue(h, e);
    huntImage(h, e);
    huntSelection(h, e, children);
    huntTable(h, e, kept.rows, kept.columns);
    huntTableCell(h, e);
    huntText(h, e, kept.characters);
    huntPlaces(h, e, kept.characters);
    huntShapes(h, e, known);
}

} // namespace

HuntTally AccessibleHunt::hunt(const AccessibleElement& root) {
    const HuntTimeout timeout;
    HuntTally tally;
    const Timing timing(tally);
    Hunter h(pid_, tally, nullptr, unanswered_);
    // kept_ is rebuilt for reask on each hunt; hunted_ and known_ are not cleared and carry over
    // to later hunts.
    kept_.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs_);
    // A stack walk: children are pushed last to first, so index 0 is popped next and the order is
    // depth first.
    std::vector<std::pair<std::shared_ptr<void>, int>> pending = {{root.object_, 0}};
    while (!pending.empty() && !h.stopped()) {
        auto [object, depth] = std::move(pending.back());
        pending.pop_back();
        // Past the budget, each element still on the stack is popped and counted as left out
        // without being asked; its children are never pushed, so they are not counted.
        if (Clock::now() > deadline) {
            ++tally.leftOut;
            continue;
        }
        auto* e = static_cast<AtspiAccessible*>(object.get());
        Kept kept{object};
        kept.children = readInt([&](GError** err) { return atspi_accessible_get_child_count(e, err); });
        ++tally.elements;
        // What it holds now: its counts, read as a reader reads them first.
        std::string signature = pathOf(e) + "|" + std::to_string(kept.children);
        if (AtspiTable* table = atspi_accessible_get_table_iface(e)) {
            signature += "|" + std::to_string(
                                   readInt([&](GError** err) { return atspi_table_get_n_rows(table, err); }));
            unref(table);
        }
        if (AtspiText* text = atspi_accessible_get_text_iface(e)) {
            signature += "|" + std::to_string(readInt(
                                   [&](GError** err) { return atspi_text_get_character_count(text, err); }));
            unref(text);
        }
        // hunted_ persists across hunts, so an element unchanged since any earlier hunt only gets
        // the four requests below, one of them a child index one past the end.
        if (hunted_.insert(signature).second) {
            huntAll(h, e, kept.children, kept, *known_);
        } else {
            // Met again as it was, it is read as a reader going through the window reads it.
            h.ask(e, "Accessible.Name", [&](GError** err) { g_free(atspi_accessible_get_name(e, err)); });
            h.ask(e, "Accessible.GetRole", [&](GError** err) { atspi_accessible_get_role(e, err); });
            h.ask(e, "Accessible.GetState", [&](GError**) { unref(atspi_accessible_get_state_set(e)); });
            h.ask(e, "Accessible.GetChildAtIndex(count)",
                  [&](GError** err) { unref(atspi_accessible_get_child_at_index(e, kept.children, err)); });
        }
        // Described after its requests, so if the program has just exited the reads fail and the
        // text is "[?] """.
        kept.what = describe(e);
        kept_.push_back(kept);
        // Elements at depth 40 are hunted, but their children are not pushed.
        if (depth >= 40)
            continue;
        // Children are fetched uncounted with errors dropped and nulls skipped; each shared_ptr
        // takes over the reference get_child_at_index returned.
        for (int i = kept.children - 1; i >= 0; --i) {
            GError* error = nullptr;
            AtspiAccessible* child = atspi_accessible_get_child_at_index(e, i, &error);
            g_clear_error(&error);
            if (child != nullptr)
                pending.emplace_back(std::shared_ptr<void>(child, [](void* p) { g_object_unref(p); }),
                                     depth + 1);
        }
    }
    // A program that exits after the last request, unnoticed by every check, still counts as a
    // crash.
    if (!h.stopped() && !alive()) {
        ++tally.crashes;
        tally.fault = "the program was gone after the hunt";
    }
    return tally;
}

HuntTally AccessibleHunt::reask() {
    const HuntTimeout timeout;
    HuntTally tally;
    const Timing timing(tally);
    Hunter h(pid_, tally, nullptr, unanswered_);
    // Goes through kept_ in the order hunt met the elements; the kept references reach elements
    // whose window may since have closed.
    for (const Kept& kept : kept_) {
        if (h.stopped())
            break;
        auto* e = static_cast<AtspiAccessible*>(kept.object.get());
        h.know(e, kept.what);
        ++tally.elements;
        // The last child and one past it by the count kept at hunt time, which may now be out of
        // range if children went away.
        for (const Arg& i : {Arg{kept.children - 1, "kept count-1"}, Arg{kept.children, "kept count"}})
            h.ask(e, "Accessible.GetChildAtIndex(" + i.label + ")",
                  [&](GError** err) { unref(atspi_accessible_get_child_at_index(e, i.value, err)); });
        h.ask(e, "Accessible.GetIndexInParent",
              [&](GError** err) { atspi_accessible_get_index_in_parent(e, err); });
        h.ask(e, "Accessible.Name", [&](GError** err) { g_free(atspi_accessible_get_name(e, err)); });
        h.ask(e, "Accessible.GetState", [&](GError**) { unref(atspi_accessible_get_state_set(e)); });
        // Asked only when a table's row count was read during the hunt.
        if (kept.rows >= 0)
            if (AtspiTable* t = atspi_accessible_get_table_iface(e)) {
                for (const Arg& r : {Arg{kept.rows - 1, "kept rows-1"}, Arg{kept.rows, "kept rows"}}) {
                    h.ask(e, "Table.IsSelected(" + r.label + ",0)",
                          [&](GError** err) { atspi_table_is_selected(t, r.value, 0, err); });
                    h.ask(e, "Table.GetRowExtentAt(" + r.label + ",0)",
                          [&](GError** err) { atspi_table_get_row_extent_at(t, r.value, 0, err); });
                }
                unref(t);
            }
        // Once it no longer shows (its window closed, or it is gone), where it is in that window
        // and on the screen.
        AtspiStateSet* states = atspi_accessible_get_state_set(e);
        // The state set is read uncounted; a null set counts as not showing.
        const bool showing = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        unref(states);
        if (!showing) {
            huntPlaces(h, e, kept.characters);
            // The introspection here is a counted request, and property shapes are built from what
            // the element now describes.
            huntPropertyShapes(h, e, introspect(h, e));
        }
        // Text at and up to the kept length, which may now be past the end.
        if (kept.characters >= 0)
            if (AtspiText* t = atspi_accessible_get_text_iface(e)) {
                h.ask(e, "Text.GetTextAtOffset(kept length,WORD_START)", [&](GError** err) {
                    freeRange(atspi_text_get_text_at_offset(t, kept.characters,
                                                            ATSPI_TEXT_BOUNDARY_WORD_START, err));
                });
                h.ask(e, "Text.GetText(0,kept length)",
                      [&](GError** err) { g_free(atspi_text_get_text(t, 0, kept.characters, err)); });
                unref(t);
            }
    }
    return tally;
}

HuntTally AccessibleHunt::flood(const AccessibleElement& element, int names) {
    const HuntTimeout timeout;
    HuntTally tally;
    const Timing timing(tally);
    Hunter h(pid_, tally, nullptr, unanswered_);
    auto* e = static_cast<AtspiAccessible*>(element.object_.get());
    // Pages in memory, the second number of statm.
    const auto resident = [&] {
        long pages = 0;
        std::ifstream("/proc/" + std::to_string(pid_) + "/statm") >> pages >> pages;
        return pages * (sysconf(_SC_PAGESIZE) / 1024);
    };
    const long before = resident();
    // Each message sent counts as one request in the loop header, and checks through h.ask add
    // their own; with names 1000, checks run after 250, 500, 750 and 1000 messages.
    for (int sent = 1; sent <= names && !h.stopped(); ++sent, ++tally.requests) {
        // Names "Made1Up", "Made2Up" and on, each distinct, sent with no reply expected and
        // without waiting.
        DBusMessage* message = dbus_message_new_method_call(
            ATSPI_OBJECT(e)->app->bus_name, ATSPI_OBJECT(e)->path, "org.a11y.atspi.Accessible",
            ("Made" + std::to_string(sent) + "Up").c_str());
        dbus_message_set_no_reply(message, TRUE);
        dbus_connection_send(ATSPI_OBJECT(e)->app->bus, message, nullptr);
        dbus_message_unref(message);
        // Answered once every request before it is: the program takes them in turn.
        if (sent % 250 == 0)
            h.ask(e, "Accessible.GetRole(after made-up names)",
                  [&](GError** err) { send(e, "org.a11y.atspi.Accessible", "GetRole", {}, err); });
    }
    // Negative when the program's resident memory shrank meanwhile; summary reports any value but
    // 0.
    tally.grownKiB = resident() - before;
    return tally;
}

// Walks the whole tree with no budget and no signature check, running every hunt function on every
// element, while the Hunter lets only the request named exactly `request` through.
HuntTally AccessibleHunt::ask(const AccessibleElement& root, const std::string& request) {
    const HuntTimeout timeout;
    HuntTally tally;
    const Timing timing(tally);
    Hunter h(pid_, tally, &request, unanswered_);
    std::vector<std::pair<std::shared_ptr<void>, int>> pending = {{root.object_, 0}};
    while (!pending.empty() && !h.stopped()) {
        auto [object, depth] = std::move(pending.back());
        pending.pop_back();
        auto* e = static_cast<AtspiAccessible*>(object.get());
        Kept kept{object};
        kept.children = readInt([&](GError** err) { return atspi_accessible_get_child_count(e, err); });
        ++tally.elements;
        // Described up front, so a crash or hang caused by the one request names the element as it
        // was.
        h.know(e, describe(e));
        // The Kept here is local and dropped; known_ grows only when the request is
        // Introspectable.Introspect, since otherwise introspect sends nothing and describes no
        // interfaces.
        huntAll(h, e, kept.children, kept, *known_);
        if (depth >= 40)
            continue;
        for (int i = kept.children - 1; i >= 0; --i) {
            GError* error = nullptr;
            AtspiAccessible* child = atspi_accessible_get_child_at_index(e, i, &error);
            g_clear_error(&error);
            if (child != nullptr)
                pending.emplace_back(std::shared_ptr<void>(child, [](void* p) { g_object_unref(p); }),
                                     depth + 1);
        }
    }
    return tally;
}

} // namespace nuvel::test
