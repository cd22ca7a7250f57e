#pragma once

#include <QPoint>
#include <QRect>

class QLabel;

namespace nuvel {

// Where a label draws its text, for the accessible text interface of a label a screen reader
// reads (its review of the screen asks what is where). Positions are characters of `text()` of
// a plain-text label.

// The box of the character at `offset` on the screen; empty for an offset outside the text.
QRect labelCharacterBox(const QLabel& label, int offset);
// The offset of the character under `point` (on the screen); -1 where no character is.
int labelOffsetAt(const QLabel& label, const QPoint& point);

} // namespace nuvel
