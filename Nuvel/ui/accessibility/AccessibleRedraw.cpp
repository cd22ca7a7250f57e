#include "Nuvel/ui/accessibility/AccessibleRedraw.hpp"

#include "Nuvel/ui/accessibility/AccessibleUpdates.hpp"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nuvel {

namespace {

// How long a window goes without a redraw before what they changed is told: the redraws that
// follow one change of the model (a deletion, the list read again, the meeting closed) come
// within this of each other.
constexpr int settleMilliseconds = 200;
// The longest a burst of redraws is held before what it has changed so far is told.
constexpr int longestHoldMilliseconds = 1000;
// How long a control taken out of a window outlives it: longer than a busy reader takes to work
// through what it was told.
constexpr int retiredMilliseconds = 5000;

// The kinds of event held: those about a control, which a later redraw can make untrue. Others
// pass at once: a table's model change (the toolkit has already applied it to the table's
// accessible rows, and would again), a destruction, and the window's own.
bool held(QAccessible::Event type) {
    switch (type) {
    case QAccessible::ObjectCreated:
    case QAccessible::ObjectShow:
    case QAccessible::ObjectHide:
    case QAccessible::ObjectReorder:
    case QAccessible::Focus:
    case QAccessible::Selection:
    case QAccessible::SelectionAdd:
    case QAccessible::SelectionRemove:
    case QAccessible::SelectionWithin:
    case QAccessible::StateChanged:
    case QAccessible::LocationChanged:
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
    case QAccessible::ValueChanged:
    case QAccessible::ParentChanged:
    case QAccessible::HelpChanged:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::TextAttributeChanged:
    case QAccessible::VisibleDataChanged:
        return true;
    default:
        return false;
    }
}

// Changes a reader takes in as they come: each one tells something the next does not.
bool isEdit(QAccessible::Event type) {
    return type == QAccessible::TextInserted || type == QAccessible::TextRemoved ||
           type == QAccessible::TextUpdated;
}

// What happens to a text, which a reader follows only where it shows; of everything else (a name,
// a state, a value) a reader keeps what it was told, and is told the last change whether or not
// the control shows, lest it go on with what it knew before.
bool aboutText(QAccessible::Event type) {
    return isEdit(type) || type == QAccessible::TextCaretMoved || type == QAccessible::TextSelectionChanged ||
           type == QAccessible::TextAttributeChanged;
}

// An event made for an accessible interface rather than an object and child keeps the
// interface's id where the child would be; ids lie above the largest int.
QAccessible::Id interfaceIdOf(const QAccessibleEvent& event) {
    return event.child() < -1 ? QAccessible::Id(static_cast<unsigned int>(event.child())) : 0;
}

template <typename Event, typename... Arguments>
std::unique_ptr<Event> made(const QAccessibleEvent& original, QAccessibleInterface* face,
                            Arguments&&... arguments) {
    if (face != nullptr)
        return std::make_unique<Event>(face, std::forward<Arguments>(arguments)...);
    auto copy = std::make_unique<Event>(original.object(), std::forward<Arguments>(arguments)...);
    copy->setChild(original.child());
    return copy;
}

// The same event about the same object and child, or the same interface (`face`).
std::unique_ptr<QAccessibleEvent> copyOf(QAccessibleEvent& event, QAccessibleInterface* face) {
    switch (event.type()) {
    case QAccessible::StateChanged:
        return made<QAccessibleStateChangeEvent>(
            event, face, static_cast<QAccessibleStateChangeEvent&>(event).changedStates());
    case QAccessible::ValueChanged:
        return made<QAccessibleValueChangeEvent>(event, face,
                                                 static_cast<QAccessibleValueChangeEvent&>(event).value());
    case QAccessible::TextCaretMoved:
        return made<QAccessibleTextCursorEvent>(
            event, face, static_cast<QAccessibleTextCursorEvent&>(event).cursorPosition());
    case QAccessible::TextSelectionChanged: {
        const auto& selection = static_cast<QAccessibleTextSelectionEvent&>(event);
        auto copy = made<QAccessibleTextSelectionEvent>(event, face, selection.selectionStart(),
                                                        selection.selectionEnd());
        copy->setCursorPosition(selection.cursorPosition());
        return copy;
    }
    case QAccessible::TextInserted: {
        const auto& insert = static_cast<QAccessibleTextInsertEvent&>(event);
        auto copy =
            made<QAccessibleTextInsertEvent>(event, face, insert.changePosition(), insert.textInserted());
        copy->setCursorPosition(insert.cursorPosition());
        return copy;
    }
    case QAccessible::TextRemoved: {
        const auto& remove = static_cast<QAccessibleTextRemoveEvent&>(event);
        auto copy =
            made<QAccessibleTextRemoveEvent>(event, face, remove.changePosition(), remove.textRemoved());
        copy->setCursorPosition(remove.cursorPosition());
        return copy;
    }
    case QAccessible::TextUpdated: {
        const auto& update = static_cast<QAccessibleTextUpdateEvent&>(event);
        auto copy = made<QAccessibleTextUpdateEvent>(event, face, update.changePosition(),
                                                     update.textRemoved(), update.textInserted());
        copy->setCursorPosition(update.cursorPosition());
        return copy;
    }
    default:
        return made<QAccessibleEvent>(event, face, event.type());
    }
}

// What a reader was last told of a control (an object and child): the values a later event of
// the same kind is compared with.
struct Told {
    QString name;
    QString description;
    QVariant value;
    int caret = -1;
    bool hasName = false;
    bool hasDescription = false;
    bool hasValue = false;
};

using ControlKey = std::pair<const QObject*, int>;

QHash<ControlKey, Told>& told() {
    static QHash<ControlKey, Told> all;
    return all;
}

ControlKey controlOf(const QAccessibleEvent& event) {
    const QAccessible::Id face = interfaceIdOf(event);
    return {event.object(), face != 0 ? int(face) : event.child()};
}

// Forgets what was told of an object once it is gone, before its address is taken again.
void watch(const QObject* object) {
    static QHash<const QObject*, bool> watched;
    if (object == nullptr || watched.contains(object))
        return;
    watched.insert(object, true);
    QObject::connect(object, &QObject::destroyed, [object] {
        watched.remove(object);
        told().removeIf(
            [object](const QHash<ControlKey, Told>::iterator& entry) { return entry.key().first == object; });
    });
}

// Whether the event tells a reader nothing it was not told last, and notes what it tells.
bool repeats(QAccessibleEvent& event, bool note) {
    const QAccessible::Event type = event.type();
    if (type != QAccessible::NameChanged && type != QAccessible::DescriptionChanged &&
        type != QAccessible::ValueChanged && type != QAccessible::TextCaretMoved)
        return false;
    QAccessibleInterface* face = event.accessibleInterface();
    if (face == nullptr || event.object() == nullptr)
        return false;
    Told& last = told()[controlOf(event)];
    watch(event.object());
    bool same = false;
    switch (type) {
    case QAccessible::NameChanged: {
        const QString now = face->text(QAccessible::Name);
        same = last.hasName && last.name == now;
        if (note) {
            last.name = now;
            last.hasName = true;
        }
        break;
    }
    case QAccessible::DescriptionChanged: {
        const QString now = face->text(QAccessible::Description);
        same = last.hasDescription && last.description == now;
        if (note) {
            last.description = now;
            last.hasDescription = true;
        }
        break;
    }
    case QAccessible::ValueChanged: {
        const QVariant now = static_cast<QAccessibleValueChangeEvent&>(event).value();
        same = last.hasValue && last.value == now;
        if (note) {
            last.value = now;
            last.hasValue = true;
        }
        break;
    }
    default: {
        const int now = static_cast<QAccessibleTextCursorEvent&>(event).cursorPosition();
        same = last.caret == now;
        if (note)
            last.caret = now;
        break;
    }
    }
    return same;
}

// The control a reader was last told has the focus, as it was told.
struct ToldFocus {
    QPointer<QObject> object;
    int child = -1;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    QString objectName;
};

ToldFocus& toldFocus() {
    static ToldFocus told;
    return told;
}

// Whether `event` gives the focus to a control rebuilt in the place of the one a reader was last
// told has it: the same kind of control, named and described alike, while the one told is still
// there but taken out of its window (a redraw retired it). The reader keeps its place on the one it
// knows, and hears nothing new, where it would name the same control again. The one told stays
// while the reader's place is on it (see retire), so every later redraw's twin is quiet too, and a
// reader asked where it is still names it.
bool focusOnTwin(QAccessibleEvent& event) {
    const ToldFocus& told = toldFocus();
    if (event.type() != QAccessible::Focus || told.object.isNull() || told.object == event.object())
        return false;
    const auto* before = qobject_cast<const QWidget*>(told.object.data());
    const auto* now = qobject_cast<const QWidget*>(event.object());
    if (before == nullptr || now == nullptr || before->isVisible() || before->window() == now->window())
        return false;
    QAccessibleInterface* face = event.accessibleInterface();
    return face != nullptr && event.child() == told.child && face->role() == told.role &&
           face->text(QAccessible::Name) == told.name &&
           face->text(QAccessible::Description) == told.description && now->objectName() == told.objectName;
}

// Destroys a retired control a few seconds on, or once a reader's place has left it: a reader's
// place kept on it by a twin (above) would otherwise name nothing when asked where it is.
void destroyRetired(QWidget* control) {
    QTimer::singleShot(retiredMilliseconds, control, [control] {
        const auto* told = qobject_cast<const QWidget*>(toldFocus().object.data());
        if (told != nullptr && (told == control || control->isAncestorOf(told)))
            destroyRetired(control);
        else
            control->deleteLater();
    });
}

// Notes a focus told; a window's activation told makes the reader look for the focus anew.
void noteFocus(QAccessibleEvent& event) {
    if (event.type() == QAccessible::StateChanged &&
        static_cast<QAccessibleStateChangeEvent&>(event).changedStates().active) {
        toldFocus() = {};
        return;
    }
    if (event.type() != QAccessible::Focus)
        return;
    QAccessibleInterface* face = event.accessibleInterface();
    if (face == nullptr || event.object() == nullptr) {
        toldFocus() = {};
        return;
    }
    toldFocus() = {event.object(),
                   event.child(),
                   face->role(),
                   face->text(QAccessible::Name),
                   face->text(QAccessible::Description),
                   event.object()->objectName()};
}

// Set while held events are told, which pass on as they are.
bool telling = false;

void tell(QAccessibleEvent* event) {
    if (focusOnTwin(*event))
        return;
    noteFocus(*event);
    repeats(*event, true);
    const bool was = std::exchange(telling, true);
    reportToToolkit(event);
    telling = was;
}

class RedrawHold;

// The windows whose redraws' events are held now.
QList<RedrawHold*>& holding() {
    static QList<RedrawHold*> all;
    return all;
}

// Each window's hold, made at its first redraw.
QHash<const QWidget*, RedrawHold*>& windowHolds() {
    static QHash<const QWidget*, RedrawHold*> all;
    return all;
}

// The held events of one window and when it was last redrawn. Lives as the window's child.
class RedrawHold final : public QObject {
public:
    explicit RedrawHold(QWidget* window) : QObject(window), window_(window) {
        settle_.setSingleShot(true);
        settle_.setInterval(settleMilliseconds);
        QObject::connect(&settle_, &QTimer::timeout, this, [this] { tellHeld(); });
        quiet_.start();
        windowHolds().insert(window, this);
    }
    ~RedrawHold() override {
        holding().removeOne(this);
        windowHolds().remove(windowHolds().key(this));
    }
    RedrawHold(const RedrawHold&) = delete;
    RedrawHold& operator=(const RedrawHold&) = delete;

    static RedrawHold* of(QWidget* window) {
        RedrawHold* hold = windowHolds().value(window);
        return hold != nullptr ? hold : new RedrawHold(window);
    }

    void begin() {
        if (!holding().contains(this)) {
            holding().push_back(this);
            since_.start();
        }
        ++redraws_;
        settle_.stop();
    }
    void end() {
        if (--redraws_ > 0)
            return;
        if (since_.elapsed() >= longestHoldMilliseconds)
            tellHeld();
        else
            settle_.start();
    }

    bool isSettled(int milliseconds) const {
        return !holding().contains(this) && quiet_.elapsed() >= milliseconds;
    }

    // Whether `widget` is one of this window's controls, or of a pop-up of one of them; not of a
    // dialog over the window, which is no part of the redraw.
    bool covers(const QWidget* widget) const {
        for (const QWidget* up = widget; up != nullptr; up = up->parentWidget()) {
            if (up == window_)
                return up != widget;
            if (up->isWindow() && qobject_cast<const QDialog*>(up) != nullptr)
                return false;
        }
        return false;
    }

    // `built`: the control is being built, in no window yet, so no reader has met it.
    void keep(QAccessibleEvent& event, bool built) {
        QAccessibleInterface* face = nullptr;
        const QAccessible::Id id = interfaceIdOf(event);
        if (id != 0 && (face = QAccessible::accessibleInterface(id)) == nullptr)
            return;
        held_.push_back({event.object(), id, copyOf(event, face), built});
    }

private:
    struct Held {
        QPointer<QObject> object;
        QAccessible::Id face = 0;
        std::unique_ptr<QAccessibleEvent> event;
        bool built = false;
    };

    // Whether what the event is about is still there, in this window.
    bool stillThere(const Held& held) const {
        if (held.object.isNull() || !covers(qobject_cast<QWidget*>(held.object.data())))
            return false;
        if (held.face != 0) {
            QAccessibleInterface* face = QAccessible::accessibleInterface(held.face);
            return face != nullptr && face->isValid();
        }
        const int child = held.event->child();
        if (child < 0)
            return true;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(held.object.data());
        return face != nullptr && child < face->childCount();
    }

    // Whether the focus the event tells of is where the keyboard is now: an open pop-up menu has
    // it, though the toolkit leaves its focus on the control that opened it.
    static bool hasFocus(const Held& held) {
        const auto* widget = qobject_cast<const QWidget*>(held.object.data());
        return widget == nullptr || widget->hasFocus() || widget == QApplication::activePopupWidget();
    }

    // What an event is about, as a key: its kind, control (and child) and, for a state change, the
    // states it changed.
    static QString kindOf(const Held& held) {
        const QAccessibleEvent& event = *held.event;
        QString key = QString::number(quintptr(held.object.data())) + QLatin1Char(' ') +
                      QString::number(event.child()) + QLatin1Char(' ') + QString::number(event.type());
        if (event.type() == QAccessible::StateChanged) {
            const QAccessible::State states =
                static_cast<const QAccessibleStateChangeEvent&>(event).changedStates();
            quint64 bits = 0;
            static_assert(sizeof states <= sizeof bits);
            std::memcpy(&bits, &states, sizeof states);
            key += QLatin1Char(' ') + QString::number(bits);
        }
        return key;
    }

    // Tells what the held events changed, each control's change once, as it now stands.
    void tellHeld() {
        settle_.stop();
        holding().removeOne(this);
        quiet_.start();
        std::vector<Held> events = std::exchange(held_, {});
        const std::size_t count = events.size();
        std::vector<bool> kept(count);
        // The last event of each kind about each control; the last that tells it shows or is
        // hidden; the last focus.
        QHash<QString, std::size_t> last;
        QHash<const QObject*, std::size_t> lastShowing;
        std::optional<std::size_t> lastFocus;
        for (std::size_t i = 0; i < count; ++i) {
            kept[i] = stillThere(events[i]);
            if (!kept[i])
                continue;
            const QAccessible::Event type = events[i].event->type();
            if (type == QAccessible::ObjectShow || type == QAccessible::ObjectHide)
                lastShowing[events[i].object.data()] = i;
            else if (type == QAccessible::Focus && hasFocus(events[i]))
                lastFocus = i;
            else if (!isEdit(type))
                last[kindOf(events[i])] = i;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!kept[i])
                continue;
            Held& held = events[i];
            QAccessibleEvent& event = *held.event;
            const QAccessible::Event type = event.type();
            auto* widget = qobject_cast<QWidget*>(held.object.data());
            const bool shows = widget == nullptr || widget->isVisible();
            if (type == QAccessible::ObjectShow || type == QAccessible::ObjectHide) {
                // As it stands now, once; what changed about it while it was hidden first.
                if (lastShowing.value(held.object.data()) != i || shows != (type == QAccessible::ObjectShow))
                    continue;
                if (type == QAccessible::ObjectShow)
                    tellDeferred(held.object.data());
            } else if (type == QAccessible::Focus) {
                if (lastFocus != i)
                    continue;
            } else {
                // A control that comes to show is read whole as it does: what a reader has not met
                // before (one just built, a text) tells nothing before that; nor a hidden text.
                const auto showing = lastShowing.find(held.object.data());
                const bool readWhole = showing != lastShowing.end() && *showing > i &&
                                       events[*showing].event->type() == QAccessible::ObjectShow;
                if ((aboutText(type) && (!shows || readWhole)) || (held.built && readWhole) ||
                    (!isEdit(type) && last.value(kindOf(held)) != i) || repeats(event, false))
                    continue;
                // A hidden control's last change of each kind waits for it to show again, when a
                // reader meets it: told now, a redraw of controls out of sight floods the reader.
                if (!shows) {
                    deferred_.insert_or_assign(kindOf(held), std::move(held));
                    continue;
                }
            }
            tell(&event);
        }
    }

public:
    // Tells what changed about `shown` while it was hidden, as it comes to show.
    void tellDeferred(const QObject* shown) {
        for (auto entry = deferred_.begin(); entry != deferred_.end();) {
            if (entry->second.object.isNull()) {
                entry = deferred_.erase(entry);
            } else if (entry->second.object.data() == shown) {
                if (!repeats(*entry->second.event, false))
                    tell(entry->second.event.get());
                entry = deferred_.erase(entry);
            } else {
                ++entry;
            }
        }
    }

private:
    QPointer<QWidget> window_;
    int redraws_ = 0;
    std::vector<Held> held_;
    // The last change of each kind of the controls that did not show when it was told.
    std::map<QString, Held> deferred_;
    QTimer settle_;
    QElapsedTimer since_;
    QElapsedTimer quiet_;
};

// Whether `widget` is being built: in no window yet.
bool beingBuilt(const QWidget* widget) {
    const QWidget* top = widget;
    while (top->parentWidget() != nullptr &&
           !(top->isWindow() && qobject_cast<const QDialog*>(top) != nullptr))
        top = top->parentWidget();
    return top->parentWidget() == nullptr && top->windowHandle() == nullptr;
}

// The window being redrawn whose events `widget`'s are, if any. A control being built is the
// redraw's: it tells what it is as it shows.
RedrawHold* holdFor(const QWidget* widget) {
    if (widget == nullptr)
        return nullptr;
    for (RedrawHold* hold : holding())
        if (hold->covers(widget))
            return hold;
    return beingBuilt(widget) ? holding().front() : nullptr;
}

} // namespace

AccessibleRedraw::AccessibleRedraw(QWidget* window) : window_(window) {
    if (window != nullptr)
        RedrawHold::of(window)->begin();
}

AccessibleRedraw::~AccessibleRedraw() {
    if (!window_.isNull())
        RedrawHold::of(window_.data())->end();
}

void AccessibleRedraw::holdOrTell(QAccessibleEvent* event) {
    if (!telling && !holding().isEmpty() && held(event->type())) {
        const auto* widget = qobject_cast<const QWidget*>(event->object());
        if (RedrawHold* hold = holdFor(widget)) {
            hold->keep(*event, beingBuilt(widget));
            return;
        }
    }
    if (event->type() == QAccessible::ObjectShow && !telling)
        if (const auto* widget = qobject_cast<const QWidget*>(event->object()))
            for (RedrawHold* hold : windowHolds())
                if (hold->covers(widget))
                    hold->tellDeferred(widget);
    if (focusOnTwin(*event))
        return;
    noteFocus(*event);
    repeats(*event, true);
    reportToToolkit(event);
}

void AccessibleRedraw::tellNow(QAccessibleEvent& event) {
    const bool was = std::exchange(telling, true);
    QAccessible::updateAccessibility(&event);
    telling = was;
}

void AccessibleRedraw::holdAfterActivation(QWidget* window) {
    if (window == nullptr)
        return;
    RedrawHold* hold = RedrawHold::of(window);
    hold->begin();
    hold->end();
}

void AccessibleRedraw::retire(QWidget* control) {
    control->hide();
    control->setParent(nullptr);
    destroyRetired(control);
}

bool AccessibleRedraw::settled(const QWidget* window, int milliseconds) {
    if (window == nullptr)
        return true;
    const RedrawHold* hold = windowHolds().value(window);
    return hold == nullptr || hold->isSettled(milliseconds);
}

} // namespace nuvel
