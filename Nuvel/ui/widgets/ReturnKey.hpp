#pragma once

class QWidget;

namespace nuvel {

// Makes Return and Enter do what Space does on the focused push button (a tool button too) and
// on the focused row of a list, in every window and dialog: the button is pressed, the row
// chosen. A default button (a dialog's, the library's message) takes Return only from controls
// that Return does not press (a text field, a check box, a list with no current row), so a
// focused button or row beside it still answers. Return in a text field, a check box or a menu
// stays theirs. Once; the application calls it as it starts.
void useReturnAsSpace();

// While `leave` holds, Return on `button` is not turned into a press: it goes on to its window, as
// from a control that does not take Return. For a button a sheet focuses only because nothing
// else can take the keyboard yet.
void leaveReturnToWindow(QWidget* button, bool leave);

} // namespace nuvel
