#include "Nuvel/ui/accessibility/AccessibleUpdates.hpp"

#include "Nuvel/ui/accessibility/AccessibleBus.hpp"
#include "Nuvel/ui/accessibility/AccessibleRedraw.hpp"
#include "Nuvel/ui/accessibility/FocusPlace.hpp"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <utility>

namespace nuvel {

namespace {

// The handler that stood before ours; none, as a rule, and the toolkit's own reporting runs.
QAccessible::UpdateHandler toolkit = nullptr;
// The object whose value the program is changing untold, and the one whose text, caret and
// selection it is changing untold.
QObject* untoldValue = nullptr;
QObject* untoldText = nullptr;
// The line edit taking the focus, from its focus-in event to the focus event the toolkit reports
// after it.
QPointer<QLineEdit> enteredField;

// Follows the keyboard: the line edit taking it, and a window it comes back to.
class FocusWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn)
            enteredField = qobject_cast<QLineEdit*>(watched);
        else if (event->type() == QEvent::FocusOut && watched == enteredField)
            enteredField = nullptr;
        // A window activated (a dialog over it closed) before it gives its focus back.
        else if (event->type() == QEvent::WindowActivate && watched->isWidgetType() &&
                 static_cast<QWidget*>(watched)->isWindow())
            AccessibleRedraw::holdAfterActivation(static_cast<QWidget*>(watched));
        return false;
    }
};

bool isUntoldChange(const QAccessibleEvent& event) {
    switch (event.type()) {
    case QAccessible::ValueChanged:
        return untoldValue != nullptr && event.object() == untoldValue;
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
        return untoldText != nullptr && event.object() == untoldText;
    default:
        return false;
    }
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
    if (!isUntoldChange(*event))
        passFocusAsHeard(event, afterFocus);
}

} // namespace

void installAccessibleUpdates() {
    static const bool installed = [] {
        qApp->installEventFilter(new FocusWatch(qApp));
        watchListEdges();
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

void changeTextUntold(QObject* object, const std::function<void()>& change) {
    struct Restore {
        QObject* outer;
        ~Restore() { untoldText = outer; }
    } const restore{std::exchange(untoldText, object)};
    change();
}

void reportToToolkit(QAccessibleEvent* event) {
    // A change of name, description or value goes out with what it changed to, which the
    // toolkit's bridge would leave out.
    if (tellPropertyChange(*event))
        return;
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
