#pragma once

#include <functional>

class QAccessibleEvent;
class QObject;

namespace nuvel {

// What assistive tools are told of the events the controls raise: one handler in front of the
// toolkit's reporting, installed once as the program starts, passes each event through the same
// stages in the same order:
// 1. a value, text or selection the program changes untold (changeValueUntold, changeTextUntold)
//    is dropped;
// 2. focus (FocusPlace): a window's activation is told only as it changes, a quiet focus place
//    tells nothing, and a list tells its focus as its row's;
// 3. a line edit taking the focus tells that first, not its caret and selection: the toolkit
//    reports the focus only after the field has moved its caret on taking it, and a screen
//    reader took that caret move for the focus and stayed silent; the caret a field places as it
//    takes the focus goes unreported, a reader asks for it with the focus;
// 4. a window being redrawn holds its controls' events until it settles (AccessibleRedraw), and
//    tells what they changed then; so does a window just activated, as a dialog over it closes,
//    whose focus the dialog's answer may move on at once;
// 5. what is told goes to the toolkit's bridge, but for a change of name, description or value,
//    which goes out with what it changed to (AccessibleBus): the bridge would send the object's
//    own reference in its place.
// The stages that judge an event by the moment it comes (what has the keyboard, which list or
// field is taking it, whether a pop-up is open, whose value the program is changing) stand in
// front of the hold, which tells later what they let through. Repeated calls do nothing.
void installAccessibleUpdates();

// Runs `change` without telling assistive tools of the new value it gives `object`: the
// program's own updates of a value that runs by itself (the audio position as it plays), which a
// screen reader reads when it asks, rather than hearing each one. A value the user changes is
// told as ever.
void changeValueUntold(QObject* object, const std::function<void()>& change);

// Runs `change` without telling assistive tools what it does to the text, caret and selection of
// `object`: a jump that shows another text in a view and selects in it, which its owner tells as
// one sentence, where a screen reader would compare the selection it knew with each step's and
// read fragments of both.
void changeTextUntold(QObject* object, const std::function<void()>& change);

// Hands `event` to the toolkit's own reporting, past every stage but the last: a change of name,
// description or value goes out with its new text or number.
void reportToToolkit(QAccessibleEvent* event);

} // namespace nuvel
