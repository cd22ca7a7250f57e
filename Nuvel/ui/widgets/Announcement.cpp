#include "Nuvel/ui/widgets/Announcement.hpp"

#include "Nuvel/ui/widgets/AccessibleRoles.hpp"

#include <QAccessible>
#include <QTimer>
#include <QWidget>

namespace nuvel {

namespace {

// How long a sentence stays before it is told: a line that changes several times at once (a
// recording sent, then queued) is told once, after the events of the redraw that changed it,
// which a screen reader may drop in a heap with what follows them.
constexpr int settleMilliseconds = 400;

} // namespace

void announce(QWidget* near, const QString& sentence) {
    if (near == nullptr || sentence.isEmpty() || !QAccessible::isActive())
        return;
    QWidget* window = near->window();
    const QString name = QStringLiteral("nuvel-announcement");
    auto* notice = window->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    if (notice == nullptr) {
        notice = new QWidget(window);
        notice->setObjectName(name);
        notice->hide();
        markAsNotification(notice);
        auto* settle = new QTimer(notice);
        settle->setObjectName(QStringLiteral("settle"));
        settle->setSingleShot(true);
        settle->setInterval(settleMilliseconds);
        QObject::connect(settle, &QTimer::timeout, notice, [notice] {
            QAccessibleEvent shown(notice, QAccessible::ObjectShow);
            QAccessible::updateAccessibility(&shown);
        });
    }
    notice->setAccessibleName(sentence);
    notice->findChild<QTimer*>(QStringLiteral("settle"))->start();
}

} // namespace nuvel
