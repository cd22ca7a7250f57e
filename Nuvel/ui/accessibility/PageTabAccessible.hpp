#pragma once

class QAbstractButton;
class QAccessibleInterface;
class QWidget;

namespace nuvel {

// A button that chooses one page of several: role "page tab", selected while checked, chosen by
// its press action.
QAccessibleInterface* newPageTabAccessible(QAbstractButton* button);
// The row that holds page tabs: role "page tab list", whose children are its tabs alone.
QAccessibleInterface* newPageTabListAccessible(QWidget* row);

} // namespace nuvel
