#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractItemView;
class QAccessibleEvent;

namespace nuvel {

// Where the keyboard is inside an area that a redraw rebuilds, so that the redraw can give it
// back: to the same control when it survives, else to the rebuilt control with the same kind,
// name and text, else to the control that now stands where it stood in the tab order. Without
// this, the focused control's removal sends the keyboard out of the area, to the sidebar.
//
// The keyboard never lands by its place alone on a field that takes typing, unless it was in
// one: a key pressed next would write into it. A control that is rebuilt greyed (the task it
// started runs) cannot hold the keyboard; its owner keeps it elsewhere meanwhile and gives it
// back once the control is enabled again.
class FocusPlace {
public:
    enum class Restored {
        given,  // the focus is in the area
        greyed, // the control is there again, greyed: nothing moved
        nowhere // the area has no control to take it: nothing moved
    };

    // Notes the window's focus when it lies inside `area`; nothing otherwise.
    static FocusPlace inside(QWidget* area);

    bool empty() const { return area_.isNull(); }
    // Gives the focus back within the area.
    Restored restore() const;

private:
    QPointer<QWidget> area_;
    QPointer<QWidget> widget_;
    QString key_;
    int occurrence_ = 0; // among the area's controls with the same key
    int index_ = 0;      // among the area's controls
    bool typing_ = false;
};

// Makes `holder`, which Tab does not stop at, a place where the keyboard waits without a word
// while the controls around it are rebuilt or stand greyed: a screen reader hears the focus only
// where it lands next, not each place it passes on the way.
void markAsQuietFocusPlace(QWidget* holder);

// Makes `list` tell a screen reader of its current row as the focus while it has the keyboard,
// and of no row while it has not: a list that takes the keyboard says which row the keyboard is
// on, once, and a row made current while the keyboard is elsewhere (a redraw choosing it again)
// says nothing. The list still has to leave no row current while it lacks the keyboard, since
// a current row reads as focused.
void reportCurrentRowAsFocus(QAbstractItemView* list);

// From now on, a key that goes through the rows of a list (the arrows, Page Up and Down, Home and
// End) and finds no other row to go to, at the list's first or last row or in a list of one row,
// tells the row the keyboard is on again, where the toolkit told nothing: a screen reader says the
// row. Every list of the program. Repeated calls do nothing.
void watchListEdges();

// The focus stage of what assistive tools are told (AccessibleUpdates): hands `event` to `onward`
// as a screen reader is to hear it, or drops it. A window's activation is told only as it
// changes: the toolkit tells it again as a pop-up menu of the window opens and as the menu
// closes, the window active all along, and a reader hears the window come back and takes the
// menu for closed. A quiet focus place tells nothing, and a list marked above tells its focus as
// its current row's.
void passFocusAsHeard(QAccessibleEvent* event, void (*onward)(QAccessibleEvent*));

} // namespace nuvel
