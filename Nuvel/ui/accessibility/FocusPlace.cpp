#include "Nuvel/ui/accessibility/FocusPlace.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QList>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace nuvel {

namespace {

// The area's controls that Tab reaches, in tab order; with `greyed`, those it would reach if
// they were enabled.
enum class Which { enabled, greyed, both };

// The area's controls that Tab reaches, in tab order; the greyed ones, which it would reach if
// they were enabled; or both.
QList<QWidget*> controls(QWidget* area, Which which = Which::enabled) {
    QList<QWidget*> found;
    for (QWidget* widget = area->nextInFocusChain(); widget != nullptr && widget != area;
         widget = widget->nextInFocusChain()) {
        if (found.contains(widget))
            break;
        const bool wanted = which == Which::both || widget->isEnabled() == (which == Which::enabled);
        if (area->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) && wanted &&
            widget->isVisibleTo(area))
            found.push_back(widget);
    }
    return found;
}

QString keyOf(const QWidget* widget) {
    QString key = QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char('\n') +
                  widget->objectName() + QLatin1Char('\n') + widget->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        key += QLatin1Char('\n') + button->text();
    return key;
}

// The `occurrence`th of `all` with `key`.
QWidget* withKey(const QList<QWidget*>& all, const QString& key, int occurrence) {
    int seen = 0;
    for (QWidget* widget : all)
        if (keyOf(widget) == key && seen++ == occurrence)
            return widget;
    return nullptr;
}

// A field that takes typing (read-only for now or not).
bool takesTyping(const QWidget* widget) {
    if (const auto* box = qobject_cast<const QComboBox*>(widget))
        return box->isEditable();
    return qobject_cast<const QLineEdit*>(widget) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(widget) != nullptr ||
           qobject_cast<const QTextEdit*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr;
}

constexpr const char* quietProperty = "nuvelQuietFocusPlace";
constexpr const char* rowFocusProperty = "nuvelRowFocus";

// The list taking the keyboard, from its focus-in event to the focus event the toolkit tells of
// it just after, within the same turn of the event loop.
QPointer<QAbstractItemView> enteringList;

class ListEntryWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) {
            auto* list = qobject_cast<QAbstractItemView*>(watched);
            enteringList = list;
            // Its own focus event follows at once, where the toolkit tells one: the entry ends
            // with this turn all the same.
            QTimer::singleShot(0, list, [list] {
                if (enteringList == list)
                    enteringList = nullptr;
            });
        }
        return false;
    }
};

// The keys that go through a list's rows.
bool movesThroughRows(const QKeyEvent& key) {
    switch (key.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        return false;
    }
}

// Tells the focus on `list`'s row `row` as on a row a screen reader has not met: a reader tells
// the focus only as it moves to another object, and the toolkit keeps one object for each row
// until its list is read anew, which this does.
void tellRowAnew(QListView* list, int row) {
    QAccessibleTableModelChangeEvent renewed(list, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&renewed);
    QAccessibleEvent focus(list, QAccessible::Focus);
    focus.setChild(row);
    QAccessible::updateAccessibility(&focus);
}

// A key that goes through a list's rows but finds no row to go to (at the first or last row, in a
// list of one row) leaves the row current as it was, and the toolkit tells nothing: its user could
// not tell a list of one row from a key the list never had. The row is told again.
class ListEdgeWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* list = qobject_cast<QListView*>(watched);
        if (list == nullptr || !list->hasFocus() || !movesThroughRows(*static_cast<QKeyEvent*>(event)))
            return false;
        const QPersistentModelIndex before = list->currentIndex();
        if (!before.isValid())
            return false;
        // Once the list has taken the key.
        QTimer::singleShot(0, list, [list, before] {
            if (list->hasFocus() && before.isValid() && list->currentIndex() == before &&
                QAccessible::isActive())
                tellRowAnew(list, before.row());
        });
        return false;
    }
};

// The windows whose activation was told, each as it was last told.
std::vector<std::pair<QPointer<QObject>, bool>> toldActivations;

// A window's activation told again as it was told last.
bool repeatsActivation(QAccessibleEvent* event) {
    if (event->type() != QAccessible::StateChanged)
        return false;
    QAccessible::State others = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    if (!others.active)
        return false;
    others.active = false;
    // Another state told with it is no repetition. The states are bits with no operator of their
    // own; the toolkit's constructor zeroes the whole object, unused bits too, before any is set.
    if (const QAccessible::State none;
        std::memcmp(&others, &none, sizeof others) != 0) // NOLINT(bugprone-suspicious-memory-comparison)
        return false;
    QAccessibleInterface* window = event->accessibleInterface();
    if (window == nullptr || window->role() != QAccessible::Window || window->object() == nullptr)
        return false;
    const bool active = window->state().active;
    std::erase_if(toldActivations, [](const auto& told) { return told.first.isNull(); });
    const auto same = [&](const auto& told) { return told.first == window->object(); };
    bool repeated = false;
    if (auto told = std::find_if(toldActivations.begin(), toldActivations.end(), same);
        told != toldActivations.end())
        repeated = std::exchange(told->second, active) == active;
    else
        toldActivations.emplace_back(window->object(), active);
    // The toolkit tells some activations another way: a window active as a pop-up of its opens
    // was active already, whatever was told here before.
    return repeated || (active && QApplication::activePopupWidget() != nullptr);
}

} // namespace

void watchListEdges() {
    static ListEdgeWatch* const watch = [] {
        auto* made = new ListEdgeWatch(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    (void)watch;
}

void markAsQuietFocusPlace(QWidget* holder) {
    holder->setProperty(quietProperty, true);
}

void reportCurrentRowAsFocus(QAbstractItemView* list) {
    list->setProperty(rowFocusProperty, true);
    list->installEventFilter(new ListEntryWatch(list));
}

void passFocusAsHeard(QAccessibleEvent* event, void (*onward)(QAccessibleEvent*)) {
    QObject* object = event->object();
    if (repeatsActivation(event))
        return;
    if (event->type() != QAccessible::Focus || object == nullptr) {
        onward(event);
        return;
    }
    if (object->property(quietProperty).toBool())
        return;
    auto* list = qobject_cast<QAbstractItemView*>(object);
    if (list == nullptr || !list->property(rowFocusProperty).toBool()) {
        onward(event);
        return;
    }
    // The toolkit tells of every new current row as focused, whether or not the list has the
    // keyboard, and of the list itself, not its row, just after the row it makes current as it
    // takes the keyboard. A row is told while the list has the keyboard, but not the one it
    // makes current as it takes it: the list's own focus tells of its row.
    if (!list->hasFocus() || (event->child() >= 0 && enteringList == list))
        return;
    if (event->child() < 0 && enteringList == list)
        enteringList = nullptr;
    const QModelIndex current = list->currentIndex();
    if (event->child() >= 0 || !current.isValid()) {
        onward(event);
        return;
    }
    QAccessibleEvent row(list, QAccessible::Focus);
    row.setChild(current.row());
    onward(&row);
}

FocusPlace FocusPlace::inside(QWidget* area) {
    FocusPlace place;
    QWidget* window = area != nullptr ? area->window() : nullptr;
    QWidget* focused = window != nullptr ? window->focusWidget() : nullptr;
    if (focused == nullptr || !area->isAncestorOf(focused))
        return place;
    place.area_ = area;
    place.widget_ = focused;
    place.key_ = keyOf(focused);
    place.typing_ = takesTyping(focused);
    place.index_ = std::max<qsizetype>(0, controls(area, Which::both).indexOf(focused));
    for (QWidget* widget : controls(area)) {
        if (widget == focused)
            break;
        place.occurrence_ += keyOf(widget) == place.key_;
    }
    return place;
}

FocusPlace::Restored FocusPlace::restore() const {
    if (area_.isNull())
        return Restored::nowhere;
    // Still inside: the control survived, or the user has moved on within the area.
    if (QWidget* now = area_->window()->focusWidget(); now != nullptr && area_->isAncestorOf(now))
        return Restored::given;
    const QList<QWidget*> all = controls(area_);
    QWidget* target = nullptr;
    if (!widget_.isNull() && all.contains(widget_.data())) {
        target = widget_.data();
    } else {
        target = withKey(all, key_, occurrence_);
        if (target == nullptr && withKey(controls(area_, Which::greyed), key_, occurrence_) != nullptr)
            return Restored::greyed;
        if (target == nullptr) {
            // The one now in its place, else the last before it. One that stands there greyed
            // (its task runs) is waited for, rather than the keyboard sent on past it.
            const QList<QWidget*> every = controls(area_, Which::both);
            QList<QWidget*> places = every;
            if (!typing_)
                places.removeIf([](const QWidget* widget) { return takesTyping(widget); });
            if (!places.isEmpty()) {
                const auto at = std::find_if(places.begin(), places.end(), [&](QWidget* widget) {
                    return every.indexOf(widget) >= index_;
                });
                target = at != places.end() ? *at : places.back();
                if (!target->isEnabled()) {
                    if (at != places.end())
                        return Restored::greyed;
                    const auto enabled = std::find_if(places.rbegin(), places.rend(),
                                                      [](QWidget* widget) { return widget->isEnabled(); });
                    target = enabled != places.rend() ? *enabled : nullptr;
                }
            }
        }
    }
    if (target == nullptr)
        return Restored::nowhere;
    if (!target->hasFocus())
        target->setFocus(Qt::OtherFocusReason);
    return Restored::given;
}

} // namespace nuvel
