#pragma once

#include <QPoint>
#include <QRect>
#include <functional>

class QLabel;
class QTextDocument;

namespace nuvel {

// Where a label draws its text, for the accessible text interface of a label a screen reader
// reads (its review of the screen asks what is where). Positions are characters of `text()` of
// a plain-text label.

// The box of the character at `offset` on the screen; empty for an offset outside the text.
QRect labelCharacterBox(const QLabel& label, int offset);
// The offset of the character under `point` (on the screen); -1 where no character is.
int labelOffsetAt(const QLabel& label, const QPoint& point);

// The box on the screen of a range of a text, as a screen reader asks for it: the lines the
// characters from `start` up to `end` are on, each as far as they reach in it. Worked out from
// the lines as laid out, not from each character's box, which the toolkit finds by going through
// the lines before it: the box of a long text's range then took time growing with the square of
// its length.

// Of a label's characters; empty for an empty range.
QRect labelRangeBox(const QLabel& label, int start, int end);
// Of the characters at the places from `start` up to `end` of a document as its view lays it
// out. `characterBox` gives the box on the screen of the character at one place, as the view's
// accessible interface tells it: it is asked once for each paragraph, to place its lines.
QRect documentRangeBox(QTextDocument& document, int start, int end,
                       const std::function<QRect(int)>& characterBox);

} // namespace nuvel
