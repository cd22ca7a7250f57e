#pragma once

#include <QString>

class QWidget;

namespace nuvel {

// Tells a screen reader `sentence`, a status line that changed where the user is not looking: a
// hidden notification of `near`'s window (of the window under it, for a dialog), named by the
// sentence, comes to show, which a reader announces. Nothing is drawn. It is told once the
// window's redraws have settled, after what they changed. A sentence replaces one of the same
// `line` that has not been told yet (a line that changes several times at once is told once, as
// it ends up); those of other lines are told with it, in the order they came. An empty `line` is
// the sentence's own; an empty sentence says nothing. A sentence that `givesWayTo` a line is not
// told when a sentence of that line is told with it: the line that says the outcome of the user's
// step ("Sent to Nuvel. …") tells it once, where a line that changed with it ("Sent to Nuvel ·
// Queued") would say it again.
void announce(QWidget* near, const QString& sentence, const QString& line = {},
              const QString& givesWayTo = {});

} // namespace nuvel
