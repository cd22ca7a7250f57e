#include "Nuvel/ui/widgets/ReturnKey.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

namespace nuvel {

namespace {

constexpr const char* leavesReturnProperty = "nuvelLeavesReturnToWindow";

bool isReturn(const QKeyEvent* key) {
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// A push button, or a list whose focused row Space chooses.
bool pressedBySpace(const QWidget* widget) {
    return qobject_cast<const QPushButton*>(widget) != nullptr ||
           qobject_cast<const QToolButton*>(widget) != nullptr ||
           qobject_cast<const QAbstractItemView*>(widget) != nullptr;
}

// The default button on screen in the window (a dialog's, or the library's message button).
QPushButton* defaultButton(const QWidget* window) {
    const QList<QPushButton*> buttons = window->findChildren<QPushButton*>();
    const auto found = std::find_if(buttons.begin(), buttons.end(), [](const QPushButton* button) {
        return button->isDefault() && button->isVisible();
    });
    return found != buttons.end() ? *found : nullptr;
}

// A window that is no dialog has nothing of its own that presses its default button (the
// library's message button): Return that no control took comes up to the window, as it does in
// a dialog, and presses it there. A key the screen reader kept for itself (keypad Enter, its
// "where am I") never gets this far; a shortcut on the window would have taken it before the
// screen reader was asked.
bool pressesWindowDefault(QWidget* widget, const QKeyEvent* key) {
    if (!widget->isWindow() || qobject_cast<QDialog*>(widget) != nullptr || key->isAutoRepeat())
        return false;
    QPushButton* button = defaultButton(widget);
    if (button == nullptr || !button->isEnabled())
        return false;
    button->click();
    return true;
}

// What Return presses of its own beside a window's default button: a push button, or a list's
// focused row. A section's tab (a checkable tool button) leaves Return to the default.
bool takesReturnBesideDefault(const QWidget* widget) {
    if (qobject_cast<const QPushButton*>(widget) != nullptr)
        return true;
    if (const auto* tool = qobject_cast<const QToolButton*>(widget))
        return !tool->isCheckable();
    const auto* list = qobject_cast<const QAbstractItemView*>(widget);
    return list != nullptr && list->currentIndex().isValid();
}

// A window's default button (a dialog's, or the library's message button) has Return only where
// the focus is on nothing that Return presses: a focused button or row answers it, in a dialog as
// in the window, so that Return never does other than the control a screen reader announced.
bool returnBelongsToDefault(const QWidget* widget) {
    return defaultButton(widget->window()) != nullptr && !takesReturnBesideDefault(widget);
}

// Return is for the focused control: no window shortcut (a message's default button) takes it.
bool claimsReturn(const QWidget* widget) {
    return widget == QApplication::focusWidget() && pressedBySpace(widget) &&
           widget->window()->windowType() != Qt::Popup && !returnBelongsToDefault(widget) &&
           !widget->property(leavesReturnProperty).toBool();
}

// Hands the focused control a Space for each Return, press and release alike: a button is
// pressed as Return goes down and clicked as it comes up, as with Space.
class ReturnAsSpace final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || !isReturn(key))
            return false;
        if (type == QEvent::ShortcutOverride) {
            // The key comes to the focused control as a key press, where it is turned into Space.
            if (!claimsReturn(widget))
                return false;
            event->accept();
            return true;
        }
        if (type == QEvent::KeyRelease) {
            if (widget != pressed_)
                return false;
            if (!key->isAutoRepeat())
                pressed_ = nullptr;
        } else {
            // Only the control with the focus, not a parent the key is passed on to; never in a
            // pop-up (a combo box's list), whose Return picks.
            if (!claimsReturn(widget))
                return pressesWindowDefault(widget, key);
            pressed_ = widget;
        }
        QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
        QCoreApplication::sendEvent(widget, &space);
        return true;
    }

private:
    QPointer<QWidget> pressed_;
};

} // namespace

void useReturnAsSpace() {
    static ReturnAsSpace* filter = [] {
        auto* made = new ReturnAsSpace(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    (void)filter;
}

void leaveReturnToWindow(QWidget* button, bool leave) {
    button->setProperty(leavesReturnProperty, leave);
}

} // namespace nuvel
