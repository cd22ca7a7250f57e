#pragma once

#include <QString>

class QWidget;

namespace nuvel {

// Tells a screen reader `sentence`, a status line that changed where the user is not looking: a
// hidden notification of `near`'s window (of the window under it, for a dialog), named by the
// sentence, comes to show, which a reader announces. Nothing is drawn. Sentences that follow
// each other closely are told once, the last of them; an empty sentence says nothing.
void announce(QWidget* near, const QString& sentence);

} // namespace nuvel
