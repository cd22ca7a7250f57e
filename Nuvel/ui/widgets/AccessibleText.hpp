#pragma once

#include <QAccessible>
#include <QPoint>
#include <QRect>
#include <functional>

class QLabel;

namespace nuvel {

// Where a label draws its text, for the accessible text interface of a label a screen reader
// reads (its review of the screen asks what is where). Positions are characters of `text()` of
// a plain-text label.

// The box of the character at `offset` on the screen; empty for an offset outside the text.
QRect labelCharacterBox(const QLabel& label, int offset);
// The offset of the character under `point` (on the screen); -1 where no character is.
int labelOffsetAt(const QLabel& label, const QPoint& point);

// Makes every line edit tell assistive tools first that it has the keyboard focus, not of its
// caret and selection: the toolkit reports the focus only after the field has moved its caret on
// taking it, and a screen reader took that caret move for the focus and stayed silent. The caret
// a field places as it takes the focus goes unreported; a reader asks for it with the focus.
// Repeated calls do nothing.
void reportFieldFocusFirst();

// Runs `change` without telling assistive tools of the new value it gives `object`: the
// program's own updates of a value that runs by itself (the audio position as it plays), which a
// screen reader reads when it asks, rather than hearing each one. A value the user changes is
// told as ever.
void changeValueUntold(QObject* object, const std::function<void()>& change);
// Whether `event` tells of such a change, being made now; a handler that holds events to tell
// them later drops it rather than tell it out of its scope.
bool isUntoldValueChange(const QAccessibleEvent& event);

// Hands `event` to `behind`, the update handler that stood before one of ours was installed, or,
// where none did, to the toolkit's own reporting; the handlers installed stay as they are.
void passAccessibleUpdate(QAccessible::UpdateHandler behind, QAccessibleEvent* event);

} // namespace nuvel
