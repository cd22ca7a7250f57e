/*
 * Checks the upcoming-meeting row against a fixed "now", `noon` on 2 March. It covers the title
 * and detail texts, icon and tint, tooltip and accessibility name; the time text in several
 * locales; which inputs run the row's action and how it tracks hover; and how narrow and
 * right-to-left rows lay out. The fixture sets a UK English default locale so that expected times
 * read "12:45", and restores the system locale after each test. `send` builds the mouse events the
 * tests feed straight to a row.
 */
#include "Nuvel/ui/library/UpcomingMeetingRow.hpp"
#include "Nuvel/ui/widgets/ElidingLabel.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDateTime>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

using namespace nuvel;
using nuvel::test::PreferredLanguagesScope;

namespace {

// Noon, local time, on a day without a clock change: "today" and "tomorrow" hold in any zone.
Date localAt(int day, int hour, int minute, int second = 0) {
    // Goes through QDateTime, so the Date is a local wall-clock moment turned into Unix seconds.
    // For example, localAt(3, 9, 5) is 09:05 on the day after `noon`, which the row shows as
    // "Tomorrow 09:05".
    return Date::fromUnix(
        double(QDateTime(QDate(2026, 3, day), QTime(hour, minute, second)).toSecsSinceEpoch()));
}
// The "now" that every row and every timeText call in these tests is measured against.
const Date noon = localAt(2, 12, 0);

// A provider also sets a video link. Without one the meeting has no link, and the cases below
// expect the calendar symbol instead of the video symbol.
CalendarMeeting meetingAt(Date start, Date end, std::string title = "Design review",
                          std::optional<CalendarMeeting::Provider> provider = std::nullopt) {
    CalendarMeeting m;
    m.id = "m";
    m.title = std::move(title);
    m.start = start;
    m.end = end;
    if (provider) {
        m.videoURL = Url::parse("https://meet.google.com/abc-defg-hij");
        m.provider = provider;
    }
    return m;
}

class UpcomingRow : public ::testing::Test {
protected:
    void SetUp() override {
        test::application();
        // Without this the expected strings would depend on the machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); // 24-hour short times
    }
    // Also undoes the defaults that the locale and Arabic loops set part-way through a test.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Positions are row-local, and the global position is mapped from them. A release reports no
    // buttons still held, while a press or move reports `button` as held.
    void send(QWidget* row, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
        QMouseEvent event(type, QPointF(at), QPointF(row->mapToGlobal(at)), button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(row, &event);
    }
};

// Each case gives the meeting, the expected title and detail, the icon symbol, and whether the
// icon takes the red tint.
TEST_F(UpcomingRow, TextsIconAndAccessibility) {
    const struct {
        const char* name;
        CalendarMeeting meeting;
        QString title, detail;
        Symbol symbol;
        bool red;
    } cases[] = {
        {"under way",
         meetingAt(localAt(2, 11, 30), localAt(2, 12, 45), "Standup", CalendarMeeting::Provider::zoom),
         "Standup", "Now · until 12:45 · Zoom", Symbol::video, true},
        {"starting exactly now", meetingAt(noon, localAt(2, 13, 0)), "Design review", "Now · until 13:00",
         Symbol::calendar, true},
        {"later today", meetingAt(localAt(2, 15, 0), localAt(2, 16, 0)), "Design review", "15:00",
         Symbol::calendar, false},
        {"with a Google Meet link",
         meetingAt(localAt(2, 23, 30), localAt(3, 0, 30), "Late sync", CalendarMeeting::Provider::meet),
         "Late sync", "23:30 · Google Meet", Symbol::video, false},
        {"after midnight", meetingAt(localAt(3, 9, 5), localAt(3, 10, 0), "Planning"), "Planning",
         "Tomorrow 09:05", Symbol::calendar, false},
        {"untitled", meetingAt(localAt(2, 14, 0), localAt(2, 15, 0), ""), "Untitled meeting", "14:00",
         Symbol::calendar, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The action is empty because only the texts and the icon are checked here.
        UpcomingMeetingRow row(c.meeting, noon, [] {});
        EXPECT_EQ(row.titleText(), c.title);
        EXPECT_EQ(row.detailText(), c.detail);
        EXPECT_EQ(row.iconSymbol(), c.symbol);
        // Only meetings already under way are red, and one starting exactly at `noon` counts as
        // under way. A meeting later today or tomorrow keeps the other tint.
        EXPECT_EQ(row.iconTint() == QColor(255, 59, 48), c.red);
        EXPECT_EQ(row.toolTip(), "Record this meeting…");
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&row);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), QAccessible::Button);
        // The accessible name is the title and the detail joined by ", ", so a screen reader hears
        // the time as well.
        EXPECT_EQ(a->text(QAccessible::Name), c.title + ", " + c.detail);
        EXPECT_EQ(a->text(QAccessible::Help), "Record this meeting…");
    }
}

// Each meeting starts off the whole minute, and the expected texts show only hours and minutes.
TEST_F(UpcomingRow, TimesAreHoursAndMinutesInTheUsersShortFormat) {
    // Off the minute: no locale shows the seconds, the C locale's included.
    const CalendarMeeting under = meetingAt(localAt(2, 11, 30, 15), localAt(2, 12, 45, 40));
    const CalendarMeeting later = meetingAt(localAt(2, 15, 0, 20), localAt(2, 16, 0));
    const CalendarMeeting tomorrow = meetingAt(localAt(3, 9, 5, 59), localAt(3, 10, 0));
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // The expected US texts come from the same QLocale call instead of being typed in, so the test
    // follows whatever that locale produces.
    const auto usTime = [&](int h, int m) { return us.toString(QTime(h, m), QLocale::ShortFormat); };
    const struct {
        QLocale locale;
        QString under, later, tomorrow;
    } cases[] = {
        {QLocale::c(), "Now · until 12:45", "15:00", "Tomorrow 09:05"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "Now · until 12:45", "15:00", "Tomorrow 09:05"},
        {us, "Now · until " + usTime(12, 45), usTime(15, 0), "Tomorrow " + usTime(9, 5)},
        {QLocale(QLocale::Finnish), "Now · until 12.45", "15.00", "Tomorrow 9.05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // timeText reads the default locale, so each case sets it before building the strings.
        // TearDown restores it.
        QLocale::setDefault(c.locale);
        EXPECT_EQ(UpcomingMeetingRow::timeText(under, noon), c.under);
        EXPECT_EQ(UpcomingMeetingRow::timeText(later, noon), c.later);
        EXPECT_EQ(UpcomingMeetingRow::timeText(tomorrow, noon), c.tomorrow);
        // A row's detail for a meeting without a provider is exactly timeText, in the same locale.
        EXPECT_EQ(UpcomingMeetingRow(later, noon, [] {}).detailText(), c.later);
    }
    // Confirms that the US expectations really are the 12-hour form, so that case differs from the
    // 24-hour ones.
    EXPECT_TRUE(usTime(15, 0).startsWith("3:00")); // the 12-hour form, as the user reads it
}

// Clicks count only on a left-button release inside the row after a press inside it. An
// accessibility press, or Space, Return or Enter with focus, also runs the action.
TEST_F(UpcomingRow, OnlyAReleaseInsideAnAccessibilityPressOrAKeyRunsTheAction) {
    int presses = 0;
    UpcomingMeetingRow row(meetingAt(localAt(2, 15, 0), localAt(2, 16, 0)), noon, [&] { ++presses; });
    // The row is 240 wide, so (120, 20) lies inside it and (300, 20) lies past its right edge.
    row.resize(240, 40);
    const QPoint inside(120, 20), outside(300, 20);

    send(&row, QEvent::MouseButtonPress, inside);
    EXPECT_EQ(presses, 0); // a press alone does nothing
    // Moving out before the release cancels the click.
    send(&row, QEvent::MouseMove, outside);
    send(&row, QEvent::MouseButtonRelease, outside);
    EXPECT_EQ(presses, 0); // dragged out before release

    send(&row, QEvent::MouseButtonPress, inside);
    send(&row, QEvent::MouseButtonRelease, inside);
    EXPECT_EQ(presses, 1);

    // A right-button press and release inside the row leaves the count at 1.
    send(&row, QEvent::MouseButtonPress, inside, Qt::RightButton);
    send(&row, QEvent::MouseButtonRelease, inside, Qt::RightButton);
    EXPECT_EQ(presses, 1);

    // The labels never take the click: the point inside a label is the row's.
    auto* title = row.findChild<QLabel*>("upcoming-meeting-title");
    ASSERT_TRUE(title);
    // The title label lets mouse events through, so a click on the text reaches the row.
    EXPECT_TRUE(title->testAttribute(Qt::WA_TransparentForMouseEvents));

    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&row);
    ASSERT_TRUE(a && a->actionInterface());
    // The accessible press action runs the same callback as a click.
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(presses, 2);

    // Enter and Leave events toggle `hovering()`, which the row uses for its hover fill.
    QEnterEvent enter{QPointF(inside), QPointF(inside), QPointF(row.mapToGlobal(inside))};
    QApplication::sendEvent(&row, &enter);
    EXPECT_TRUE(row.hovering());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&row, &leave);
    EXPECT_FALSE(row.hovering());

    // Tab reaches the row, which shows that it has the keyboard; Space and Return press it,
    // another key does not.
    QWidget window;
    // A button placed before the row gives Tab somewhere to move focus from.
    auto* before = new QPushButton("Before", &window);
    auto* tabbed = new UpcomingMeetingRow(
        meetingAt(localAt(2, 15, 0), localAt(2, 16, 0)), noon, [&] { ++presses; }, &window);
    tabbed->setGeometry(0, 40, 240, 40);
    window.show();
    window.activateWindow();
    // Focus only moves within the active window, so the window is made active first.
    QApplication::setActiveWindow(&window);
    before->setFocus();
    // Captured before focus, so the comparison at 180 shows that the row draws a focus indication.
    const QImage unfocused = tabbed->grab().toImage();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(before, &tab);
    ASSERT_TRUE(tabbed->hasFocus());
    EXPECT_NE(tabbed->grab().toImage(), unfocused);
    // Space, Return and Enter each add one press and A adds none: 2 + 3 = 5.
    for (const auto key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter, Qt::Key_A}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(tabbed, &press);
    }
    EXPECT_EQ(presses, 5);
    // Leaves no active window behind for later tests.
    QApplication::setActiveWindow(nullptr);
}

// Renders an English and an Arabic list of two rows in a narrow column, checks truncation and
// mirroring, and saves a screenshot of each.
TEST_F(UpcomingRow, NarrowRowsTruncateAndArabicMirrors) {
    for (const char* language : {"en-GB", "ar-EG"}) {
        SCOPED_TRACE(language);
        // The preferred languages apply only while `scope` lives, which is one pass of the loop.
        PreferredLanguagesScope scope({QString::fromLatin1(language)});
        const bool arabic = QString(language).startsWith("ar");
        // Arabic times: Arabic digits and the part of the day.
        if (arabic)
            QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        QWidget list;
        list.setLayoutDirection(arabic ? Qt::RightToLeft : Qt::LeftToRight);
        auto* column = new QVBoxLayout(&list);
        auto* under = new UpcomingMeetingRow(meetingAt(localAt(2, 11, 30), localAt(2, 12, 45),
                                                       arabic ? "مراجعة التصميم" : "Standup",
                                                       CalendarMeeting::Provider::teams),
                                             noon, [] {});
        auto* later =
            new UpcomingMeetingRow(meetingAt(localAt(2, 15, 0), localAt(2, 16, 0),
                                             "A very long meeting title that cannot fit the sidebar"),
                                   noon, [] {});
        // An Enter event sent straight to the row sets its hover state without a real pointer.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(later, &enter); // shows the hover fill in the screenshot
        for (auto* row : {under, later})
            column->addWidget(row);
        list.resize(220, 160);
        list.show();

        // A minimum width under 100 shows that the long title does not force the 220-wide list
        // wider.
        EXPECT_LT(later->minimumSizeHint().width(), 100); // the texts give way, the row does not widen
        auto* title = later->findChild<ElidingLabel*>("upcoming-meeting-title");
        ASSERT_TRUE(title);
        // The shown text ends in an ellipsis (U+2026), while text() still holds the whole title.
        EXPECT_TRUE(title->displayedText().endsWith(QChar(0x2026)));
        EXPECT_EQ(title->text(), "A very long meeting title that cannot fit the sidebar");

        // The time and the provider whole, on a second line of their own if need be.
        auto* detail = under->findChild<QLabel*>("upcoming-meeting-detail");
        ASSERT_TRUE(detail);
        const auto* eliding = qobject_cast<ElidingLabel*>(detail);
        // If the detail label elides at all, it shows its full text here.
        EXPECT_TRUE(eliding == nullptr || eliding->displayedText() == eliding->text());
        // A height at least heightForWidth means the detail wraps onto more lines instead of being
        // cut off.
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width()));

        auto* icon = under->findChild<QLabel*>("upcoming-meeting-icon");
        ASSERT_TRUE(icon);
        EXPECT_EQ(under->layoutDirection(), arabic ? Qt::RightToLeft : Qt::LeftToRight);
        // In right-to-left rows the icon sits in the right half, which is the leading side there.
        EXPECT_EQ(icon->x() > under->width() / 2, arabic); // the icon on the leading side
        EXPECT_TRUE(
            list.grab().save(test::artifact(arabic ? "upcoming-rows-arabic.png" : "upcoming-rows.png")));
    }
}

} // namespace
