#pragma once

#include <QAccessible>
#include <QPointer>
#include <QWidget>

namespace nuvel {

// What a screen reader is told of a redraw that rebuilds part of a window. While one lives, and
// until the window has had no redraw for a moment, the accessibility events of the window's
// controls (its pop-up lists too) are held rather than sent; then, once, each control that is
// still there tells what changed about it: that it shows or is hidden as it now is, its name,
// description, value, state, caret or selection where they differ from what a reader was last
// told, and the focus, once, where it now is. A control a redraw made and a later one of the
// same burst destroyed tells nothing. The focus that comes to a control rebuilt in the place of the
// one a reader was told has it (the same kind, name and description) is no news either: the reader
// keeps its place, where it would name the same control again; a window's activation makes it
// look for the focus anew. A burst of redraws that lasts longer is told a second at a
// time. A reader that drops events when many arrive at once (Orca drops what it takes for a
// flood, more than fifty in its queue) then hears what it is told after a redraw, and it never
// asks about a control that is gone.
class AccessibleRedraw {
public:
    explicit AccessibleRedraw(QWidget* window);
    ~AccessibleRedraw();
    AccessibleRedraw(const AccessibleRedraw&) = delete;
    AccessibleRedraw& operator=(const AccessibleRedraw&) = delete;

    // Whether `window` has had no redraw, and told nothing of one, for `milliseconds`: a
    // reader has taken in what it was told and hears what comes next.
    static bool settled(const QWidget* window, int milliseconds);
    // The last stage of what assistive tools are told (AccessibleUpdates): keeps `event` while
    // its window is redrawn, or tells it to the toolkit now.
    static void holdOrTell(QAccessibleEvent* event);
    // Tells `event` at once, held or not: a sentence that has waited long enough.
    static void tellNow(QAccessibleEvent& event);
    // Holds the events of `window`'s controls for as long as after a redraw: the window has just
    // been activated, as a dialog over it closes, and what the dialog's answer started (an import,
    // a deletion) redraws it at once, moving the keyboard on from where the activation gave it
    // back. The focus is told where it then is, once, not first on a control about to go.
    static void holdAfterActivation(QWidget* window);
    // Takes `control` out of its window for good: hidden and parentless at once, destroyed a few
    // seconds later, so that a reader still working through what it was told of the control
    // before (a focus, a change) finds it there to ask about rather than gone; not while the
    // reader's place is on it, kept there as its twin took the keyboard.
    static void retire(QWidget* control);

private:
    QPointer<QWidget> window_;
};

} // namespace nuvel
