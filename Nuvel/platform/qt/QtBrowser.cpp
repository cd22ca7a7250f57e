#include "Nuvel/platform/qt/QtBrowser.hpp"

#include "Nuvel/platform/qt/QtDesktopOpener.hpp"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

namespace nuvel {

bool QtBrowser::open(const std::string& url) {
    QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() ||
        (address.scheme() != QStringLiteral("https") && address.scheme() != QStringLiteral("http")))
        return false;
    // The toolkit's own search for a browser where the desktop has no handler.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return QDesktopServices::openUrl(address);
    openWithDesktop(address);
    return true;
}

} // namespace nuvel
