#pragma once

class QAccessibleInterface;
class QListView;
class QWidget;

namespace nuvel {

// Whether `widget` is one a scroll area keeps for itself: its viewport, or on an item view any
// widget of its own (the scroll bars' holders, the headers).
bool isScrollAreaPart(const QWidget* widget);
// Such a part: never focused itself, and with no parent where its item view does not count it
// among its children.
QAccessibleInterface* newScrollAreaPartAccessible(QWidget* part);

// The list of files of the toolkit's own file panel (it names it so), if `widget` is one.
QListView* folderList(QWidget* widget);
// That list, holding an item for each file and folder of the folder it shows.
QAccessibleInterface* newFolderListAccessible(QListView* list);

} // namespace nuvel
