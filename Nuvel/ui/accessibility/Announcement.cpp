#include "Nuvel/ui/accessibility/Announcement.hpp"

#include "Nuvel/ui/accessibility/AccessibleRedraw.hpp"
#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"

#include <QAccessible>
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <chrono>

namespace nuvel {

namespace {

// How long a sentence stays before it is told: a line that changes several times at once (a
// recording sent, then queued) is told once, after the events of the redraw that changed it,
// which a screen reader may drop in a heap with what follows them.
constexpr int settleMilliseconds = 400;
// The longest a sentence waits for the window's redraws to settle.
constexpr std::chrono::milliseconds longestWait{2000};

constexpr const char* askedProperty = "nuvelAnnouncementAsked";
// The sentences waiting to be told, and the line each stands on.
constexpr const char* sentencesProperty = "nuvelAnnouncementSentences";
constexpr const char* linesProperty = "nuvelAnnouncementLines";
// The line each waiting sentence gives way to, if any.
constexpr const char* givesWayProperty = "nuvelAnnouncementGivesWay";

std::chrono::milliseconds now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// The window whose notification tells a sentence of `near`'s. A screen reader tells a
// notification inside a dialog after the dialog's name and every line of text the dialog shows,
// the changed line among them, which it would then hear twice: a dialog's sentence is told by
// the window the dialog stands over.
QWidget* announcingWindow(QWidget* near) {
    QWidget* window = near->window();
    while (qobject_cast<QDialog*>(window) != nullptr && window->parentWidget() != nullptr)
        window = window->parentWidget()->window();
    return window;
}

} // namespace

void announce(QWidget* near, const QString& sentence, const QString& line, const QString& givesWayTo) {
    if (near == nullptr || sentence.isEmpty() || !QAccessible::isActive())
        return;
    QWidget* window = announcingWindow(near);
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
        QObject::connect(settle, &QTimer::timeout, notice, [notice, settle, window] {
            // After what a redraw of the window changed, which a reader hears first: told in the
            // same heap, the sentence may be dropped with it.
            const std::chrono::milliseconds asked{notice->property(askedProperty).toLongLong()};
            if (!AccessibleRedraw::settled(window, settleMilliseconds) && now() - asked < longestWait) {
                settle->start();
                return;
            }
            const QStringList waiting = notice->property(sentencesProperty).toStringList();
            const QStringList lines = notice->property(linesProperty).toStringList();
            const QStringList givesWay = notice->property(givesWayProperty).toStringList();
            notice->setProperty(sentencesProperty, QStringList());
            notice->setProperty(linesProperty, QStringList());
            notice->setProperty(givesWayProperty, QStringList());
            QStringList sentences;
            for (qsizetype i = 0; i < waiting.size(); ++i)
                if (givesWay.value(i).isEmpty() || !lines.contains(givesWay.value(i)))
                    sentences.push_back(waiting[i]);
            if (sentences.isEmpty())
                return;
            notice->setAccessibleName(sentences.join(QLatin1Char(' ')));
            QAccessibleEvent shown(notice, QAccessible::ObjectShow);
            AccessibleRedraw::tellNow(shown);
        });
    }
    QStringList sentences = notice->property(sentencesProperty).toStringList();
    QStringList lines = notice->property(linesProperty).toStringList();
    QStringList givesWay = notice->property(givesWayProperty).toStringList();
    const QString key = line.isEmpty() ? sentence : line;
    if (const qsizetype at = lines.indexOf(key); at >= 0) {
        sentences[at] = sentence;
        givesWay[at] = givesWayTo;
    } else {
        lines.push_back(key);
        sentences.push_back(sentence);
        givesWay.push_back(givesWayTo);
    }
    notice->setProperty(sentencesProperty, sentences);
    notice->setProperty(linesProperty, lines);
    notice->setProperty(givesWayProperty, givesWay);
    auto* settle = notice->findChild<QTimer*>(QStringLiteral("settle"));
    if (!settle->isActive())
        notice->setProperty(askedProperty, qlonglong(now().count()));
    settle->start();
}

} // namespace nuvel
