#pragma once

class QWidget;

namespace nuvel {

// Makes Return and Enter do what Space does on the focused push button (a tool button too) and
// on the focused row of a list, in every window and dialog: the button is pressed, the row
// chosen. A default button (a dialog's, the library's message) takes Return only from controls
// that Return does not press (a text field, a check box, a list with no current row), so a
// focused button or row beside it still answers. Return in a text field, a check box or a menu
// stays theirs. A window that is no dialog (the library's, with its message button) has its
// default button pressed by a Return that no control took, as a dialog has: never by a shortcut,
// which the toolkit would act on before a screen reader hears the key (keypad Enter is its
// "where am I"). Once; the application calls it as it starts.
void useReturnAsSpace();

// While `leave` holds, Return on `button` is not turned into a press: it goes on to its window, as
// from a control that does not take Return. For a button a sheet focuses only because nothing
// else can take the keyboard yet.
void leaveReturnToWindow(QWidget* button, bool leave);

} // namespace nuvel
