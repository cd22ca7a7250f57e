// The settings window over a real defaults file and a real autostart folder in a temporary
// home: what a refresh shows, what each control writes and calls, and how each section looks.

#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/common/EnglishWording.hpp"
#include "Nuvel/ui/settings/SettingsController.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>
#include <QWidget>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>

namespace nuvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Answers alerts from a queue. Each call records the alert's message in asked, then takes and pops
// the front of answers, or answers 0 when none is queued. The tests use 0 as the acting button and
// 1 as Cancel. The panels open nothing and showAbout does nothing, so no window blocks a test.
class AnsweringDialogs final : public Dialogs {
public:
    AlertAnswer runModal(const Alert& alert) override {
        asked.push_back(alert.message.toStdString());
        const int button = answers.empty() ? 0 : answers.front();
        if (!answers.empty())
            answers.pop_front();
        return {button, false};
    }
    std::optional<std::filesystem::path> runOpenPanel(const OpenPanel&) override { return std::nullopt; }
    std::optional<std::filesystem::path> runSavePanel(const SavePanel&) override { return std::nullopt; }
    void showAbout() override {}
    std::deque<int> answers;
    std::vector<std::string> asked;
};

// What the application would answer, and what the window asked of it.
struct Application {
    bool signedIn = true;
    bool capturing = false;
    std::optional<std::int64_t> days;
    std::vector<std::int64_t> choices;
    SettingsActions::CalendarAccess access = SettingsActions::CalendarAccess::off;
    std::vector<std::string> calls;

    // Each getter reads its field when it is called, so a test may change signedIn, capturing,
    // days, choices or access after make() and see the change at the next refresh. Each action
    // records its name in calls, with the retention value or the ask flag, and does nothing else.
    SettingsActions actions() {
        SettingsActions a;
        a.signedIn = [this] { return signedIn; };
        a.accountSummary = [this] {
            return signedIn ? std::string("ada@example.com") : std::string("Not signed in");
        };
        a.signIn = [this] { calls.push_back("signIn"); };
        a.signOut = [this] { calls.push_back("signOut"); };
        a.clearCompletedCache = [this] { calls.push_back("clearCache"); };
        a.exportDiagnostics = [this] { calls.push_back("diagnostics"); };
        a.checkForUpdates = [this] { calls.push_back("checkForUpdates"); };
        a.updateStatus = [] { return std::string("Signed updates are not configured for this build."); };
        // Update checks follow capturing, which the refresh test sees as updateButton disabled
        // exactly while capturing.
        a.canCheckForUpdates = [this] { return !capturing; };
        a.isCapturing = [this] { return capturing; };
        a.serverRetentionDays = [this] { return days; };
        a.serverRetentionChoices = [this] { return choices; };
        a.refreshRetention = [this] { calls.push_back("refreshRetention"); };
        a.setServerRetentionDays = [this](std::int64_t d) {
            calls.push_back("setRetention " + std::to_string(d));
        };
        a.calendarAccess = [this] { return access; };
        // Records "meetings ask" only when the controller passes true; the control test expects
        // that once, when the calendar box is turned on.
        a.meetingSettingsChanged = [this](bool ask) { calls.push_back(ask ? "meetings ask" : "meetings"); };
        return a;
    }
};

// One controller's surroundings in a fresh temporary home: the defaults file and the autostart
// folder under config, and an executable file at lib/nuvel/nuvel that the login item is built
// over. Construct the world, set app or opens, then call make(); find and retentionItems search
// the window that make() built.
struct SettingsWorld {
    TempDir home{"settings"};
    fs::path defaultsFile = home / "config/Nuvel/defaults.json";
    fs::path autostart = home / "config/autostart";
    fs::path program = home / "lib/nuvel/nuvel";
    std::shared_ptr<FileDefaultsStore> defaults;
    AnsweringDialogs dialogs;
    Application app;
    std::vector<QUrl> opened;
    // What the desktop answers when a folder or page is handed to it.
    bool opens = true;
    std::unique_ptr<SettingsController> controller;

    // The seed writes straight to the defaults store before any controller exists, so the first
    // refresh already shows the seeded values. The program file is only a shell line made 0755;
    // the tests remove it to see the login item refuse.
    explicit SettingsWorld(const std::function<void(DefaultsStore&)>& seed = {}) {
        test::application();
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\n";
        fs::permissions(program, fs::perms(0755));
        defaults = std::make_shared<FileDefaultsStore>(defaultsFile);
        if (seed)
            seed(*defaults);
    }
    // Builds a new controller, replacing any earlier one, over the same defaults. It gets a
    // LoginItem for autostart and program, and an open function that records the URL and answers
    // any done with opens at once, before it returns.
    SettingsController& make() {
        SettingsController::Platform platform;
        platform.dialogs = &dialogs;
        platform.loginItem = std::make_shared<LoginItem>(autostart, program);
        platform.open = [this](const QUrl& url, const std::function<void(bool)>& done) {
            opened.push_back(url);
            if (done)
                done(opens);
        };
        platform.website = QUrl(QStringLiteral("https://nuvel.example"));
        controller = std::make_unique<SettingsController>(CapturePreferences(*defaults),
                                                          std::make_shared<MeetingPreferences>(defaults),
                                                          app.actions(), platform);
        return *controller;
    }
    template <class T> T* find(const char* name) const {
        T* found = controller->window()->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // The defaults file as another process would read it.
    std::optional<json::Value> stored(const std::string& key) const {
        // A new store is made on each call, so a key counts only once the controller's store has
        // written it to the file.
        return FileDefaultsStore(defaultsFile).value(key);
    }
    // The retention box's texts in order: the placeholder first, then one text per choice it
    // offers.
    QStringList retentionItems() const {
        QStringList items;
        auto* box = find<QComboBox>("retention");
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
};

TEST(SettingsController, refreshShowsWhatTheApplicationAndTheDefaultsHold) {
    using Days = std::vector<std::int64_t>;
    struct Case {
        const char* name;
        std::optional<std::int64_t> days;
        Days choices;
        bool capturing;
        QStringList items;
        int selected;
        bool retentionEnabled;
        const char* retentionStatus;
        std::function<void(DefaultsStore&)> seed = {};
        // Meeting boxes when nothing is seeded: the app boxes are enabled, zoom is checked (not
        // muted), and reminders is checked but disabled.
        bool appsEnabled = true, zoomOn = true, remindersEnabled = false, remindersOn = true;
    };
    const QString first = QStringLiteral("Choose server audio retention…");
    const QStringList offered = {first, "30 days", "90 days"};
    // Retention, traced through the cases. Choices 0 and -5 are dropped, leaving only the
    // placeholder, so the box is disabled. 45 is neither 30 nor 90, so index 0 shows, yet the box
    // stays enabled. 90 selects index 2. Capturing disables the box but keeps its text. A string
    // stored for meetings.detection gives the same boxes as no value at all.
    const std::vector<Case> cases = {
        {"nothing loaded", std::nullopt, Days{30, 90}, false, offered, 0, false,
         "Server retention is not loaded or unavailable."},
        {"only unusable choices", 30, Days{0, -5}, false, QStringList{first}, 0, false,
         "Server audio retention: 30 days"},
        {"a value not offered", 45, Days{30, 90}, false, offered, 0, true, "Server audio retention: 45 days"},
        {"an offered value", 90, Days{30, 90}, false, offered, 2, true, "Server audio retention: 90 days"},
        {"while capturing", 90, Days{30, 90}, true, offered, 2, false, "Server audio retention: 90 days"},
        {"detection off, zoom muted, calendar on, reminders off", 30, Days{30}, false,
         QStringList{first, "30 days"}, 1, true, "Server audio retention: 30 days",
         [](DefaultsStore& d) {
             // The seeded keys as the controller reads them: muting zoom unchecks its box,
             // detection off disables every app box, calendar on enables reminders, and reminders
             // false unchecks that box.
             d.set("meetings.detection", false);
             d.set("meetings.mutedApps", json::Value::array({"zoom"}));
             d.set("meetings.calendar", true);
             d.set("meetings.reminders", false);
         },
         false, false, true, false},
        {"detection not a boolean", 30, Days{30}, false, QStringList{first, "30 days"}, 1, true,
         "Server audio retention: 30 days", [](DefaultsStore& d) { d.set("meetings.detection", "no"); }},
    };
    // Each case gets a new world and home, so no defaults or autostart entry carry over from one
    // case to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsWorld w(c.seed);
        w.app.days = c.days;
        w.app.choices = c.choices;
        w.app.capturing = c.capturing;
        w.make();
        EXPECT_EQ(w.retentionItems(), c.items);
        EXPECT_EQ(w.find<QComboBox>("retention")->currentIndex(), c.selected);
        EXPECT_EQ(w.find<QComboBox>("retention")->isEnabled(), c.retentionEnabled);
        EXPECT_EQ(w.find<QLabel>("retentionStatus")->text().toStdString(), c.retentionStatus);
        EXPECT_EQ(w.find<QPushButton>("signInButton")->isEnabled(), !c.capturing);
        // Reads Sign out… because signedIn defaults to true in Application.
        EXPECT_EQ(w.find<QPushButton>("signInButton")->text(), QStringLiteral("Sign out…"));
        for (const char* app : {"zoom", "teams", "webex", "slack", "facetime", "browser"})
            EXPECT_EQ(w.find<QCheckBox>(app)->isEnabled(), c.appsEnabled) << app;
        EXPECT_EQ(w.find<QCheckBox>("zoom")->isChecked(), c.zoomOn);
        EXPECT_TRUE(w.find<QCheckBox>("teams")->isChecked());
        EXPECT_EQ(w.find<QCheckBox>("reminders")->isEnabled(), c.remindersEnabled);
        EXPECT_EQ(w.find<QCheckBox>("reminders")->isChecked(), c.remindersOn);
        // Everything else stays enabled, capturing or not.
        for (const char* name : {"login", "notes", "detection", "calendar", "Open Login Items Settings",
                                 "Clear cached cloud meetings…", "Refresh server retention",
                                 "Preview diagnostics…", "Open Nuvel website"})
            EXPECT_TRUE(w.find<QWidget>(name)->isEnabled()) << name;
        // In this test only the account and update buttons and the retention box follow capturing.
        EXPECT_EQ(w.find<QPushButton>("updateButton")->isEnabled(), !c.capturing);
    }
}

// One world serves every step. The calendar status is read from access again at each refresh, and
// the login box and its status from the autostart folder and the program file.
TEST(SettingsController, statusSentencesFollowTheLoginItemAndCalendarAccess) {
    SettingsWorld w;
    w.make();
    const std::vector<std::pair<SettingsActions::CalendarAccess, const char*>> access = {
        {SettingsActions::CalendarAccess::off, "Calendar access is requested only when you turn this on."},
        {SettingsActions::CalendarAccess::needsPermission, "Waiting for Calendar access."},
        {SettingsActions::CalendarAccess::denied,
         "Calendar access is off. Allow Nuvel in System Settings to show upcoming meetings."},
        {SettingsActions::CalendarAccess::granted, "Upcoming meetings appear in the library sidebar."},
    };
    for (const auto& [value, text] : access) {
        w.app.access = value;
        w.controller->refresh();
        EXPECT_EQ(w.find<QLabel>("calendarStatus")->text().toStdString(), text);
    }
    EXPECT_EQ(w.find<QLabel>("loginStatus")->text(), QStringLiteral("Launch at login is off."));
    fs::create_directories(w.autostart);
    std::ofstream(w.autostart / "nuvel.desktop") << "[Desktop Entry]\nType=Application\nExec=nuvel\n";
    w.controller->refresh();
    EXPECT_TRUE(w.find<QCheckBox>("login")->isChecked());
    EXPECT_EQ(w.find<QLabel>("loginStatus")->text(), QStringLiteral("Launch at login is enabled."));
    // ofstream truncates, so the entry now holds only Hidden = true, with spaces around the equals
    // sign, and the box must read it as off.
    std::ofstream(w.autostart / "nuvel.desktop") << "[Desktop Entry]\nType=Application\nHidden = true\n";
    w.controller->refresh();
    EXPECT_FALSE(w.find<QCheckBox>("login")->isChecked());
    // With neither an entry nor the program, the status asks for the program to be installed
    // instead of saying that launch is off.
    fs::remove(w.autostart / "nuvel.desktop");
    fs::remove(w.program);
    w.controller->refresh();
    EXPECT_EQ(w.find<QLabel>("loginStatus")->text(),
              QStringLiteral("Install Nuvel in Applications before enabling launch at login."));
}

TEST(SettingsController, eachControlWritesTheDefaultsFileOrCallsTheApplication) {
    SettingsWorld w;
    w.app.days = 30;
    w.app.choices = {30, 90};
    SettingsController& c = w.make();

    // Clicking notes writes capture.aiNotesDefault as true to the file, with no call to the
    // application.
    w.find<QCheckBox>("notes")->click();
    EXPECT_EQ(w.stored("capture.aiNotesDefault"), json::Value(true));
    EXPECT_EQ(w.app.calls, std::vector<std::string>{}) << "notes change nothing else";

    // A checked app box means the app is not muted. Clicking zoom and browser unchecks both and
    // adds them to the list, stored sorted as browser then zoom; clicking zoom again checks it and
    // removes it.
    w.find<QCheckBox>("zoom")->click();
    w.find<QCheckBox>("browser")->click();
    EXPECT_EQ(w.stored("meetings.mutedApps"), json::Value::array({"browser", "zoom"})) << "sorted";
    w.find<QCheckBox>("zoom")->click();
    EXPECT_EQ(w.stored("meetings.mutedApps"), json::Value::array({"browser"}));
    // A box named for no known app, passed to toggleApp, leaves the stored list as it was; by the
    // call count below, it also calls nothing.
    QCheckBox stranger(QStringLiteral("Stranger"));
    stranger.setObjectName(QStringLiteral("skype"));
    c.toggleApp(&stranger);
    EXPECT_EQ(w.stored("meetings.mutedApps"), json::Value::array({"browser"}));

    w.find<QCheckBox>("detection")->click();
    EXPECT_EQ(w.stored("meetings.detection"), json::Value(false));
    EXPECT_FALSE(w.find<QCheckBox>("webex")->isEnabled());
    w.find<QCheckBox>("calendar")->click();
    EXPECT_EQ(w.stored("meetings.calendar"), json::Value(true));
    EXPECT_TRUE(w.find<QCheckBox>("reminders")->isEnabled());
    w.find<QCheckBox>("reminders")->click();
    EXPECT_EQ(w.stored("meetings.reminders"), json::Value(false));
    w.find<QCheckBox>("calendar")->click();
    // Seven calls, traced: three app clicks, detection, calendar on (the only ask), reminders, and
    // calendar off. Notes and the unknown box add none.
    EXPECT_EQ(w.app.calls, (std::vector<std::string>{"meetings", "meetings", "meetings", "meetings",
                                                     "meetings ask", "meetings", "meetings"}))
        << "only turning the calendar on asks for access";
    w.app.calls.clear();

    // Launch at login: an entry in the autostart folder, and gone again.
    w.find<QCheckBox>("login")->click();
    // The entry goes in the world's autostart folder, and its Exec line must quote the program's
    // full path.
    const fs::path entry = w.autostart / "nuvel.desktop";
    ASSERT_TRUE(fs::exists(entry));
    std::ifstream in(entry);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Exec=\"" + w.program.string() + "\"\n"), std::string::npos) << text;
    EXPECT_TRUE(w.find<QCheckBox>("login")->isChecked());
    w.find<QCheckBox>("login")->click();
    EXPECT_FALSE(fs::exists(entry));
    // A failed registration: the alert, and the real state afterwards.
    fs::remove(w.program);
    // With the program removed, turning login on fails: one alert, and the box shows the login
    // item's real state, unchecked.
    w.find<QCheckBox>("login")->click();
    EXPECT_EQ(w.dialogs.asked,
              std::vector<std::string>{"Login item could not be changed. Check Login Items Settings."});
    EXPECT_FALSE(w.find<QCheckBox>("login")->isChecked());
    w.dialogs.asked.clear();
    // The folder, made, goes to the file manager; where none opens it, the window says so and
    // where the folder is, until one does.
    auto* folderStatus = w.find<QLabel>("folderStatus");
    const QString folder = QString::fromStdString(w.autostart.string());
    // The order true, false, true traces three clicks. A folder that opens shows no status; a
    // failure shows the sentence with the folder's path; the next success clears and hides it
    // again. Each click records the folder's URL.
    for (const bool opens : {true, false, true}) {
        w.opens = opens;
        w.find<QPushButton>("Open Login Items Settings")->click();
        EXPECT_EQ(w.opened.back(), QUrl::fromLocalFile(folder));
        EXPECT_EQ(folderStatus->isVisibleTo(c.window()), !opens);
        EXPECT_EQ(folderStatus->text(),
                  opens ? QString()
                        : "No file manager could open the autostart folder. It is at " + folder + ".");
    }
    EXPECT_TRUE(fs::is_directory(w.autostart));

    // Confirmations: "Cancel" changes nothing, the first button acts.
    w.dialogs.answers = {1, 0};
    // Answers 1 then 0: the first clear is cancelled and the second acts, giving one clearCache.
    w.find<QPushButton>("Clear cached cloud meetings…")->click();
    w.find<QPushButton>("Clear cached cloud meetings…")->click();
    auto* retention = w.find<QComboBox>("retention");
    // The items are the placeholder, 30 days and 90 days, so index 2 is 90 days. Retention asks
    // through the same dialogs: cancelled first, then accepted.
    w.dialogs.answers = {1, 0};
    retention->setCurrentIndex(2);
    c.changeRetention();
    EXPECT_EQ(retention->currentIndex(), 1) << "after Cancel the current value shows again";
    retention->setCurrentIndex(2);
    c.changeRetention();
    retention->setCurrentIndex(0);
    // Index 0 is the placeholder, so changeRetention neither asks nor calls.
    c.changeRetention(); // the placeholder asks nothing
    w.find<QPushButton>("signInButton")->click();
    w.find<QPushButton>("Refresh server retention")->click();
    w.find<QPushButton>("Preview diagnostics…")->click();
    w.find<QPushButton>("updateButton")->click();
    w.find<QPushButton>("Open Nuvel website")->click();
    EXPECT_EQ(w.app.calls, (std::vector<std::string>{"clearCache", "setRetention 90", "signOut",
                                                     "refreshRetention", "diagnostics", "checkForUpdates"}));
    // Four questions: two for clearing and two for retention. Sign-out, refresh, diagnostics and
    // updates were called without asking, and the website went through open, not through calls.
    EXPECT_EQ(w.dialogs.asked.size(), 4u);
    EXPECT_EQ(w.opened.back(), QUrl(QStringLiteral("https://nuvel.example")));

    // The arrows on the closed retention box go through the choices without a question, each
    // heard; Return takes the one shown and asks. Left untaken, the box shows the value in force.
    w.app.calls.clear();
    w.dialogs.asked.clear();
    // app.days stays 30 because the setter only records, so 30 days remains the value in force.
    // Down, Up, Down ends on 90 days with no question.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Down})
        QTest::keyClick(retention, key);
    EXPECT_EQ(w.dialogs.asked, std::vector<std::string>{}) << "a question at an arrow";
    EXPECT_EQ(retention->currentText(), "90 days");
    w.dialogs.answers = {0};
    // Return on the shown 90 days asks once and, answered 0, sets 90.
    QTest::keyClick(retention, Qt::Key_Return);
    EXPECT_EQ(w.dialogs.asked, std::vector<std::string>{"Change server audio retention?"});
    EXPECT_EQ(w.app.calls, std::vector<std::string>{"setRetention 90"});
    QTest::keyClick(retention, Qt::Key_Down);
    // Leaving focus without Return puts the box back on the value in force, 30 days.
    QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(retention, &left);
    EXPECT_EQ(retention->currentText(), "30 days");
    // The wheel over it changes nothing.
    QWheelEvent wheel(QPointF(5, 5), retention->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // One notch down (angle delta -120) over the box: the text stays, and the totals below still
    // count only the question and call from Return.
    QCoreApplication::sendEvent(retention, &wheel);
    EXPECT_EQ(retention->currentText(), "30 days");
    EXPECT_EQ(w.dialogs.asked.size(), 1u);
    EXPECT_EQ(w.app.calls.size(), 1u);

    // While capturing, account, cache and retention refuse without asking.
    w.app.calls.clear();
    w.dialogs.asked.clear();
    // With capturing set, the direct calls for account, cache and retention neither ask nor call.
    // No button is clicked here, so the refusal comes from the methods themselves.
    w.app.capturing = true;
    c.accountAction();
    c.clearCache();
    retention->setCurrentIndex(1);
    c.changeRetention();
    EXPECT_EQ(w.app.calls, std::vector<std::string>{});
    EXPECT_EQ(w.dialogs.asked, std::vector<std::string>{});
}

// Selecting each section in turn must keep the window 600 wide at the same top-left and title it
// with that section's name.
TEST(SettingsController, sectionsKeepTheWidthAndTopLeftAndFollowTheToolbar) {
    SettingsWorld w;
    SettingsController& c = w.make();
    c.show();
    const QPoint topLeft = c.window()->pos();
    for (int i = 0; i < SettingsController::sections().size(); ++i) {
        c.select(i, true);
        EXPECT_EQ(c.selectedSection(), i);
        EXPECT_EQ(c.window()->windowTitle(), SettingsController::sections()[i]);
        EXPECT_EQ(c.window()->width(), 600);
        EXPECT_EQ(c.window()->pos(), topLeft);
    }
    // 6 and -1 fall outside the sections and are ignored, leaving the last selection, 5.
    c.select(6, false);
    c.select(-1, false);
    EXPECT_EQ(c.selectedSection(), 5);
    // Meetings is index 3, as the new showing below checks; closing and showing again keeps it.
    c.showMeetingsSection();
    EXPECT_EQ(c.window()->windowTitle(), QStringLiteral("Meetings"));
    c.window()->close();
    c.show();
    EXPECT_EQ(c.selectedSection(), 3) << "a new showing keeps the section";

    // Each section's button has an icon of its own.
    std::vector<QImage> icons;
    // Each toolbar action's icon is drawn at 32 by 32 and compared with every other, naming both
    // sections when two match.
    for (QAction* item : c.window()->findChild<QToolBar*>("NuvelSettingsToolbar")->actions())
        icons.push_back(item->icon().pixmap(32, 32).toImage());
    ASSERT_EQ(icons.size(), std::size_t(SettingsController::sections().size()));
    for (std::size_t i = 0; i < icons.size(); ++i)
        for (std::size_t j = i + 1; j < icons.size(); ++j)
            EXPECT_NE(icons[i], icons[j]) << SettingsController::sections()[int(i)].toStdString() << " and "
                                          << SettingsController::sections()[int(j)].toStdString();

    // A screen reader counts each section's place among the six ("1 of 6"): the row of sections
    // holds them alone, in order.
    QAccessibleInterface* row =
        QAccessible::queryAccessibleInterface(c.window()->findChild<QToolBar*>("NuvelSettingsToolbar"));
    // Each child's name and its index under its parent must match sections() at that place.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::PageTabList);
    ASSERT_EQ(row->childCount(), SettingsController::sections().size());
    for (int i = 0; i < row->childCount(); ++i) {
        QAccessibleInterface* section = row->child(i);
        ASSERT_NE(section, nullptr);
        EXPECT_EQ(section->text(QAccessible::Name), SettingsController::sections()[i]);
        EXPECT_EQ(section->parent()->indexOfChild(section), i);
    }

    // The retention box is named, on screen and to an assistive tool.
    auto* retention = w.find<QComboBox>("retention");
    EXPECT_EQ(retention->accessibleName(), QStringLiteral("Server audio retention"));
    // The name on screen is the label whose buddy is the box; if several are, the last one found
    // is kept.
    const QLabel* named = nullptr;
    for (const QLabel* label : c.window()->findChildren<QLabel*>())
        if (label->buddy() == retention)
            named = label;
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->text(), QStringLiteral("Server audio retention"));
}

TEST(SettingsController, everySectionLeftToRightAndInArabic) {
    test::application();
    EnglishWording wording; // this desktop's words, as the application shows them
    // Installed once for both languages and removed at the end, so later tests see no translator.
    QCoreApplication::installTranslator(&wording);
    for (const char* language : {"en-US", "ar"}) {
        // The world and controller are built after the language is set, so the window is laid out
        // for it from the start.
        test::PreferredLanguagesScope languages({QString::fromLatin1(language)});
        SettingsWorld w;
        w.app.days = 30;
        w.app.choices = {7, 30, 90};
        SettingsController& c = w.make();
        c.show();
        const bool rtl = std::string(language) == "ar";
        EXPECT_EQ(w.find<QWidget>("appGrid")->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        // A description inset by 22 points sits that far from the leading edge of its column.
        c.select(0, false);
        QLabel* status = w.find<QLabel>("loginStatus");
        QWidget* container = status->parentWidget();
        // Right to left, the 22-point inset is measured from the container's right edge: its width
        // less the label's right edge.
        if (rtl)
            EXPECT_EQ(container->width() - (status->x() + status->width()), 22);
        else
            EXPECT_EQ(status->x(), 22);
        EXPECT_EQ(bool(status->alignment() & Qt::AlignRight), rtl);
        // Saves one PNG per section and language; processEvents lets the section's layout settle
        // before the grab.
        for (int i = 0; i < SettingsController::sections().size(); ++i) {
            c.select(i, false);
            QCoreApplication::processEvents();
            const QString file = test::artifact("settings-" + std::to_string(i) + "-" + language + ".png");
            EXPECT_TRUE(c.window()->grab().save(file, "PNG")) << file.toStdString();
        }
        // Under the English wording the button shows this desktop's label, while its object name
        // keeps the other wording.
        EXPECT_EQ(w.find<QPushButton>("Open Login Items Settings")->text(),
                  QStringLiteral("Open Autostart Folder"));
    }
    QCoreApplication::removeTranslator(&wording);
}

} // namespace
} // namespace nuvel
