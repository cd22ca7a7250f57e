#include "Nuvel/ui/accessibility/AccessibleUpdates.hpp"

#include "Nuvel/ui/accessibility/AccessibleRedraw.hpp"
#include "Nuvel/ui/accessibility/FocusPlace.hpp"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <utility>

namespace nuvel {

namespace {

// The handler that stood before ours; none, as a rule, and the toolkit's own reporting runs.
QAccessible::UpdateHandler toolkit = nullptr;
// The object whose value the program is changing untold.
QObject* untoldValue = nullptr;
// The line edit taking the focus, from its focus-in event to the focus event the toolkit reports
// after it.
QPointer<QLineEdit> enteredField;

class FieldFocusWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            enteredField = qobject_cast<QLineEdit*>(watched);
        else if (event->type() == QEvent::FocusOut && watched == enteredField)
            enteredField = nullptr;
        return false;
    }
};

bool isUntoldValueChange(const QAccessibleEvent& event) {
    return event.type() == QAccessible::ValueChanged && untoldValue != nullptr &&
           event.object() == untoldValue;
}

// The caret or selection of the field taking the focus, before its focus is told.
bool isCaretBeforeFieldFocus(const QAccessibleEvent& event) {
    if (enteredField == nullptr || event.object() != enteredField)
        return false;
    if (event.type() == QAccessible::TextCaretMoved || event.type() == QAccessible::TextSelectionChanged)
        return true;
    if (event.type() == QAccessible::Focus)
        enteredField = nullptr;
    return false;
}

void afterFocus(QAccessibleEvent* event) {
    if (!isCaretBeforeFieldFocus(*event))
        AccessibleRedraw::holdOrTell(event);
}

void handle(QAccessibleEvent* event) {
    if (!isUntoldValueChange(*event))
        passFocusAsHeard(event, afterFocus);
}

} // namespace

void installAccessibleUpdates() {
    static const bool installed = [] {
        qApp->installEventFilter(new FieldFocusWatch(qApp));
        toolkit = QAccessible::installUpdateHandler(handle);
        return true;
    }();
    (void)installed;
}

void changeValueUntold(QObject* object, const std::function<void()>& change) {
    struct Restore {
        QObject* outer;
        ~Restore() { untoldValue = outer; }
    } const restore{std::exchange(untoldValue, object)};
    change();
}

void reportToToolkit(QAccessibleEvent* event) {
    if (toolkit != nullptr) {
        toolkit(event);
        return;
    }
    // The toolkit's own reporting runs where no handler is installed.
    const QAccessible::UpdateHandler front = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(front);
}

} // namespace nuvel
