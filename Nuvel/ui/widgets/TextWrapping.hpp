#pragma once

#include <QStringView>
#include <QTextOption>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QString;
class QTextEdit;

namespace nuvel {

// How the text views break their lines. At word boundaries, and within a word only where the word
// is wider than the line (QTextOption::WrapAtWordBoundaryOrAnywhere, the toolkit's own default):
// but to end each line the toolkit first looks past the whole rest of a word with no place to
// break in it, so a text holding such a word of n characters takes time growing with n² to lay
// out (a million characters: half a minute, ten million: many minutes). Breaking anywhere takes
// time linear in the text. A text holding a run of more than `longestWordWrapped` characters with
// no place to break is therefore broken anywhere, every word of it; below that, looking past a
// run costs at most a few times what laying it out does.
inline constexpr qsizetype longestWordWrapped = 1000;

// Whether `text` holds a run of more than `longestWordWrapped` characters with no line break
// opportunity (white space, a hyphen, between ideographs…) in it.
bool holdsUnbreakableRun(QStringView text);

// WrapAtWordBoundaryOrAnywhere for `text`, or WrapAnywhere when it holds such a run.
QTextOption::WrapMode wrapModeFor(QStringView text);

// Gives `view` the wrap mode for its text and keeps it so as its text changes, however it changes
// (typing, a paste, an assistive tool, a new text set in): the mode changes before the toolkit
// lays the changed text out. Set it before the view's text; it follows the document the view has
// then. The view's wrap mode is this one's from then on.
void keepLinearWrapping(QPlainTextEdit* view);
void keepLinearWrapping(QTextEdit* view);

// Gives `view`, which keeps its wrapping linear and is about to take `text` in place of what it
// shows, the mode the text needs, so that the text is laid out once and not first in the other
// mode: to be called while the view shows nothing or little, which it lays out again in the mode.
// Only ever to breaking anywhere; the view goes back to word boundaries by itself once it can.
void prepareWrapping(QPlainTextEdit* view, QStringView text);
void prepareWrapping(QTextEdit* view, QStringView text);

// The part of `text` a label lays out: each run with no place to break of more than
// `longestWordWrapped` characters only up to there. A label wraps at word boundaries alone, so such
// a run leaves the label at its edge and the rest never shows; laid out all the same, at each of
// the many measures a layout takes of a label, a run of a million characters took seconds at
// every redraw. Other text comes back as it is.
QString labelText(const QString& text);

// A label or a choice that shows text from outside the program (the service's, the user's, the
// calendar's, the sound server's) gives way when its row is too narrow, rather than widening its
// window to the text: a label takes no minimum width from its longest word, a choice is sized by a
// few words rather than by its longest item. A word of a million characters made its window as
// wide as the display server allows (32767 pixels), and where nothing bounds it, a window image
// that filled the memory. What does not fit is cut at the edge (a choice shows its item whole in
// its list).
void giveWay(QLabel* label);
void giveWay(QComboBox* choice);

} // namespace nuvel
