#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QUrl;

namespace nuvel {

// Hands an address (a folder, a web page) to the desktop's handler, xdg-open. The handler's
// output, and that of the program it starts, goes nowhere: a desktop without a file manager or
// browser has the handler list every one it tried, and that is no fault of Nuvel's to report on
// its error stream. `done` runs on the main thread once the handler has answered: false when it
// could not be started or found nothing to open the address with; a handler that stays with
// the program it started answers when that program ends. Needs a QCoreApplication; main thread.
void openWithDesktop(const QUrl& address, std::function<void(bool opened)> done = {});

// Starts `program` on its own, left to run after Nuvel ends, its output going nowhere. False
// when it could not be started.
bool startQuietly(const QString& program, const QStringList& arguments);

} // namespace nuvel
