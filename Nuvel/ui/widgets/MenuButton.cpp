#include "Nuvel/ui/widgets/MenuButton.hpp"

#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QTimer>
#include <utility>

namespace nuvel {

namespace {

class AccessibleMenuButton : public QAccessibleWidget {
public:
    explicit AccessibleMenuButton(MenuButton* button) : QAccessibleWidget(button, QAccessible::ButtonMenu) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty()) {
            // The tooltip describes the button only where it says more than the name: "Export…"
            // for "Export meeting" is the name's own word again.
            QString tip = widget()->toolTip();
            while (tip.endsWith(QChar(0x2026)) || tip.endsWith(QLatin1Char('.')))
                tip.chop(1);
            return text(QAccessible::Name).contains(tip, Qt::CaseInsensitive) ? QString()
                                                                              : widget()->toolTip();
        }
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty())
            text = button()->text().remove(QLatin1Char('&'));
        return text;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.hasPopup = true;
        state.pressed = button()->isDown() || openMenu() != nullptr;
        return state;
    }

    int childCount() const override { return openMenu() != nullptr ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        QMenu* menu = openMenu();
        return index == 0 && menu != nullptr ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() != nullptr && child->object() == openMenu() ? 0 : -1;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled() && button()->menu() != nullptr)
            names << showMenuAction() << pressAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& actionName) override {
        if (actionName != showMenuAction() && actionName != pressAction()) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        if (!button()->isEnabled() || button()->menu() == nullptr)
            return;
        // The menu runs its own event loop; opening it after this call returns lets the bus
        // answer the tool that asked.
        QMetaObject::invokeMethod(static_cast<MenuButton*>(widget()), &MenuButton::showMenuOnFirstItem,
                                  Qt::QueuedConnection);
    }

private:
    QPushButton* button() const { return static_cast<QPushButton*>(widget()); }
    QMenu* openMenu() const {
        QMenu* menu = button()->menu();
        return menu != nullptr && menu->isVisible() ? menu : nullptr;
    }
};

QAccessibleInterface* accessibleMenuButton(const QString&, QObject* object) {
    if (auto* button = qobject_cast<MenuButton*>(object))
        return new AccessibleMenuButton(button);
    return nullptr;
}

// Highlights the menu's first item that can be chosen.
void highlightFirstItem(QMenu* menu) {
    for (QAction* item : menu->actions()) {
        if (item->isVisible() && item->isEnabled() && !item->isSeparator()) {
            menu->setActiveAction(item);
            return;
        }
    }
}

} // namespace

MenuButton::MenuButton(QWidget* parent) : QPushButton(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleMenuButton);
        // The guard in front of every widget's interface stays in front of this one.
        installAccessibleRoles();
        return true;
    }();
    (void)installed;
    setFlat(true);
    auto* menu = new QMenu(this);
    // An item triggered by an assistive tool leaves the menu open on its own.
    connect(menu, &QMenu::triggered, menu, &QMenu::hide);
    menu->installEventFilter(this);
    setMenu(menu);
}

bool MenuButton::eventFilter(QObject* watched, QEvent* event) {
    // As the menu comes on screen, before any key can reach it.
    if (event->type() == QEvent::Show && watched == menu() && std::exchange(highlightFirst_, false))
        highlightFirstItem(menu());
    // The keyboard comes back to the window with the menu closed (to this button, or to the
    // control that had it while an assistive tool opened the menu), but the toolkit tells nothing
    // of it: the control never lost the keyboard in the toolkit's eyes, and a screen reader stays
    // on the item it heard last. Told once what the menu's closing set off has run: a chosen item
    // may take the keyboard elsewhere (a sheet it opens).
    if (event->type() == QEvent::Hide && watched == menu()) {
        QPointer<MenuButton> self(this);
        QPointer<QWidget> holder = window()->focusWidget();
        QTimer::singleShot(0, this, [self, holder] {
            if (self && holder && holder->hasFocus() && !self->menu()->isVisible() &&
                QAccessible::isActive()) {
                QAccessibleEvent back(holder.data(), QAccessible::Focus);
                QAccessible::updateAccessibility(&back);
            }
        });
    }
    return QPushButton::eventFilter(watched, event);
}

void MenuButton::showMenuOnFirstItem() {
    if (!isEnabled() || menu() == nullptr)
        return;
    // The menu runs inside this call; what was chosen in it may have taken the button away.
    QPointer<MenuButton> alive(this);
    highlightFirst_ = true;
    showMenu();
    if (alive)
        highlightFirst_ = false;
}

void MenuButton::keyPressEvent(QKeyEvent* event) {
    // The menu opens, and runs, inside the button's handling of the key; what was chosen in it
    // may have taken the button away.
    QPointer<MenuButton> alive(this);
    highlightFirst_ = true;
    QPushButton::keyPressEvent(event);
    if (alive)
        highlightFirst_ = false;
}

void MenuButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    // A flat button gets no focus frame from the style: the keyboard's place is drawn here.
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

} // namespace nuvel
