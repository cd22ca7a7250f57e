#pragma once

#include <QPushButton>

namespace nuvel {

// A flat button that opens its own menu, for the toolbar pull-downs (Export, More, Options).
// Unlike an instant pop-up tool button it can be opened by an assistive tool: its accessible
// interface offers "ShowMenu" (and "Press"), and while the menu is open the menu is the button's
// accessible child, so its items can be found and pressed; Qt otherwise leaves pop-up windows out
// of the application's accessible tree. A menu item pressed that way closes the menu, as a click
// on it would. A menu opened from the keyboard (Space, or Return) or by an assistive tool opens
// with its first item highlighted, so that Return chooses it, as a menu bar's menu does, and a
// screen reader hears where the keyboard is. A menu that closes with nothing chosen (Escape)
// tells the reader where the keyboard is back: on the button, or where it was.
class MenuButton : public QPushButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget* parent = nullptr);

    // Opens the menu on its first item, as a key does.
    void showMenuOnFirstItem();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlightFirst_ = false; // while a key or an assistive tool is opening the menu
};

} // namespace nuvel
