/*
 * Builds one clickable row for an upcoming calendar meeting: a tinted symbol, an eliding title,
 * and a wrapping second line with the time and, when known, the provider. A mouse release inside
 * the row, Space, Return or Enter without auto-repeat, and an accessibility press all go through
 * `press`, which runs the action given at construction, if there is one. The row paints its own
 * hover wash and focus frame. Its child widgets let mouse events through, so every click lands on
 * the row. An accessibility factory, installed on the first row built, presents each row as a
 * button.
 */
#include "Nuvel/ui/library/UpcomingMeetingRow.hpp"

#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"
#include "Nuvel/ui/common/PreferredLanguages.hpp"
#include "Nuvel/ui/widgets/ElidingLabel.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"
#include "Nuvel/ui/widgets/ViewFactories.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <cmath>
#include <mutex>

namespace nuvel {

namespace {

// Looks up translations under the "UpcomingMeetingRow" context, so every key here shares one
// translation context.
QString text(const char* key) {
    return QCoreApplication::translate("UpcomingMeetingRow", key);
}

QString helpText() {
    return text("Record this meeting…");
}

// Converts the date's seconds to milliseconds, rounded to the nearest one (1.0004 s gives 1000 ms,
// 1.0006 s gives 1001 ms), then to local time, so `timeText` compares local calendar days.
QDateTime localTime(Date date) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(date.unixSeconds() * 1000.0)))
        .toLocalTime();
}

QString shortTime(Date date) {
    return shortTimeText(QLocale(), localTime(date).time());
}

// The row as accessibility sees it: a button whose press is the row's action.
class RowAccessible final : public QAccessibleWidget {
public:
    explicit RowAccessible(UpcomingMeetingRow* row) : QAccessibleWidget(row, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Help || kind == QAccessible::Description)
            return helpText();
        return QAccessibleWidget::text(kind);
    }
    // The press action is the only one offered, and `doAction` ignores any other name.
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction())
            static_cast<UpcomingMeetingRow*>(widget())->press();
    }
};

// Qt asks this factory about each object. It matches the row by its qualified class name and
// returns null for anything else, so other factories and Qt's defaults handle those objects.
QAccessibleInterface* rowAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("nuvel::UpcomingMeetingRow"))
        if (auto* row = qobject_cast<UpcomingMeetingRow*>(object))
            return new RowAccessible(row);
    return nullptr;
}

} // namespace

UpcomingMeetingRow::UpcomingMeetingRow(const CalendarMeeting& meeting, Date now, std::function<void()> action,
                                       QWidget* parent)
    : QWidget(parent), action_(std::move(action)) {
    // The once_flag is static, so the factory and the roles are installed once per process, on the
    // first row constructed, however many rows follow.
    static std::once_flag accessibility;
    std::call_once(accessibility, [] {
        QAccessible::installFactory(&rowAccessible);
        // The guard in front of every widget's interface stays in front of this one.
        installAccessibleRoles();
    });
    setObjectName(QStringLiteral("upcoming-meeting"));

    // An empty title becomes the translated "Untitled meeting". The same text goes into the
    // accessible name below.
    const QString titleText =
        meeting.title.empty() ? text("Untitled meeting") : QString::fromStdString(meeting.title);
    QString second = timeText(meeting, now);
    // The provider is optional. Its display name is converted from UTF-8 with an explicit size, so
    // it needs no terminating null.
    if (meeting.provider)
        second += QStringLiteral(" · ") + QString::fromUtf8(displayName(*meeting.provider).data(),
                                                            qsizetype(displayName(*meeting.provider).size()));

    title_ = new ElidingLabel(titleText, 12, QFont::Medium);
    title_->setObjectName(QStringLiteral("upcoming-meeting-title"));
    // The time and the provider are shown whole: in a narrow sidebar, or with a longer time (an
    // Arabic one adds its own digits and the part of the day), the line wraps under the title.
    detail_ = makeWrappingLabel(second, 11, QFont::Normal);
    detail_->setTextInteractionFlags(Qt::NoTextInteraction);
    detail_->setObjectName(QStringLiteral("upcoming-meeting-detail"));
    // The detail line draws its text in the palette's placeholder colour, which makes it the
    // secondary line.
    QPalette secondary = detail_->palette();
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    detail_->setPalette(secondary);

    // A meeting that starts exactly at `now` already counts as started. That turns the symbol red
    // and makes `timeText` say "Now".
    const bool started = meeting.start <= now;
    symbol_ = meeting.videoURL ? Symbol::video : Symbol::calendar;
    tint_ = started ? QColor(255, 59, 48) : palette().color(QPalette::PlaceholderText);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("upcoming-meeting-icon"));
    // The symbol is as many pixels as the 12-point system font, so it matches the title. Its fixed
    // height equals the title's height, so with top alignment it sits level with the title's first
    // line.
    const int symbolSize = QFontInfo(systemFont(12, QFont::Normal)).pixelSize();
    icon->setPixmap(symbolPixmap(symbol_, symbolSize, tint_, devicePixelRatioF()));
    icon->setFixedWidth(18);
    icon->setFixedHeight(title_->sizeHint().height());
    icon->setAlignment(Qt::AlignCenter);

    QWidget* texts = makeStack({title_, detail_}, 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(7);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(texts, 1);

    // The row takes every click: its parts never do.
    for (QWidget* part : std::initializer_list<QWidget*>{icon, texts, title_, detail_})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    setLayoutDirection(preferredLayoutDirection());
    setAttribute(Qt::WA_Hover);
    // A button to accessibility, and so one to the keyboard too: Tab reaches it, Space or Return
    // presses it. A click leaves the keyboard where it was, as a tool button's does.
    setFocusPolicy(Qt::TabFocus);
    setToolTip(helpText());
    // Gives a screen reader both visible lines as one name, for example "Standup, 10:30 · Zoom".
    setAccessibleName(titleText + QStringLiteral(", ") + second);
    setAccessibleDescription(helpText());
}

// There are three cases. A meeting whose start has passed reads "Now · until" and its end time.
// One starting later on the same local day shows only its start time. Any other start is shown
// after "Tomorrow". For example, with start 09:00, now 09:05 and end 09:30, the result is "Now ·
// until 09:30" in the locale's short format.
QString UpcomingMeetingRow::timeText(const CalendarMeeting& meeting, Date now) {
    if (meeting.start <= now)
        return text("Now · until %1").arg(shortTime(meeting.end));
    if (localTime(meeting.start).date() == localTime(now).date())
        return shortTime(meeting.start);
    return text("Tomorrow") + QLatin1Char(' ') + shortTime(meeting.start);
}

QString UpcomingMeetingRow::titleText() const {
    return title_->text();
}

QString UpcomingMeetingRow::detailText() const {
    return detail_->text();
}

// Does nothing when no action was given.
void UpcomingMeetingRow::press() {
    if (action_)
        action_();
}

// The hover flag only drives painting. `update` schedules the repaint that draws or removes the
// wash.
void UpcomingMeetingRow::enterEvent(QEnterEvent*) {
    hovering_ = true;
    update();
}

void UpcomingMeetingRow::leaveEvent(QEvent*) {
    hovering_ = false;
    update();
}

// With neither hover nor focus nothing is drawn, and the parent's background shows through. The
// focus frame is drawn after the wash, so it stays on top.
void UpcomingMeetingRow::paintEvent(QPaintEvent*) {
    if (!hovering_ && !hasFocus())
        return;
    QPainter painter(this);
    if (hovering_) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::WindowText);
        // The wash is the text colour at 5% opacity, so it darkens a light theme and lightens a
        // dark one.
        fill.setAlphaF(0.05); // a faint wash of the text colour
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), hoverCornerRadius, hoverCornerRadius);
        painter.restore();
    }
    // The keyboard's place, drawn as the style draws it on any control.
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // Gives the style the window colour as the background, so a style that picks the frame
        // colour against it has the right one.
        focus.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

// Space, Return and Enter are accepted even when auto-repeated, so a held key never reaches the
// parent. Only the first press runs the action. Other keys get QWidget's default handling.
void UpcomingMeetingRow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        if (!event->isAutoRepeat())
            press();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Accepting the press makes the matching release come to this row, and the action waits for that
// release.
void UpcomingMeetingRow::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

// Only a left-button release inside the row presses it. Dragging out before releasing cancels the
// click.
void UpcomingMeetingRow::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        press();
}

} // namespace nuvel
