/*
 * Reports whether the network is usable from Qt's reachability: start reports the present state at
 * once, then each change through a connection owned by context_, and stop drops that connection.
 * Without a backend that reports reachability, start reports true once and nothing more.
 */
#include "Nuvel/platform/qt/QtNetworkMonitor.hpp"

#include <QNetworkInformation>

namespace nuvel {

namespace {
bool usable(QNetworkInformation::Reachability reachability) {
    // Unknown, local, site and online all count as usable.
    return reachability != QNetworkInformation::Reachability::Disconnected;
}

QNetworkInformation* backend() {
    // The backend is loaded once for the process and kept by Qt.
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadDefaultBackend();
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return nullptr;
    return info;
}
} // namespace

QtNetworkMonitor::QtNetworkMonitor() = default;

QtNetworkMonitor::~QtNetworkMonitor() {
    stop();
}

bool QtNetworkMonitor::hasBackend() const {
    return backend() != nullptr;
}

void QtNetworkMonitor::start(std::function<void(bool)> pathChanged) {
    // Stopping first means a restart replaces the old connection.
    stop();
    if (!pathChanged)
        return;
    context_ = std::make_unique<QObject>();
    QNetworkInformation* info = backend();
    if (!info) {
        pathChanged(true);
        return;
    }
    QObject::connect(
        info, &QNetworkInformation::reachabilityChanged, context_.get(),
        [pathChanged](QNetworkInformation::Reachability reachability) { pathChanged(usable(reachability)); });
    // Reported after connecting, so the starting state and every later change both reach the
    // callback.
    pathChanged(usable(info->reachability()));
}

void QtNetworkMonitor::stop() {
    context_.reset();
}

} // namespace nuvel
