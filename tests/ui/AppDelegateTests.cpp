// The application delegate over the real model: its launch order, the closures it installs,
// the main menu, the status item, the quit's alerts and the library window's frame.
#include "Nuvel/ui/common/MainActorEntry.hpp"
#include "Nuvel/ui/library/LibraryWindowFrame.hpp"
#include "Nuvel/ui/shell/TrayStatusItem.hpp"
#include "Nuvel/ui/widgets/SegmentedControl.hpp"
#include "tests/capture/AudioTestFiles.hpp"
#include "tests/model/FakeCloud.hpp"
#include "tests/ui/MeetingDetailWorld.hpp"
#include "tests/ui/SheetFakes.hpp"
#include "tests/ui/ShellFakes.hpp"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>
#include <thread>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// Launches once and compares the whole call log with the expected order. The model's start comes
// after the status item, so its first render already reaches a library whose observer was
// installed earlier. The same start leaves a task queued, which is why the model is still busy
// below.
TEST(AppDelegate, LaunchBuildsEverythingInItsOrderThenStartsTheModelAndShowsTheWindow) {
    DelegateFixture f;
    AppDelegate& delegate = f.make();
    delegate.launch();
    const CallLog expected = {
        "updates.make",
        "library.make after the menu",
        "calendar.make",
        "monitor.make",
        "library.toolbar", // the library window
        "statusItem.make after the window and popover",
        // the model's start reports its busy state through the observer installed before it
        "library.render",
        "updates.startIfReady",
        "monitor.refresh",
        "calendar.refresh(false)",
        "library.renderUpcoming",
        "updates.restorationBegan",
        "updates.startIfReady",
        "activate",
    };
    // The comparison is of the whole vector, so an extra, missing or reordered call fails it,
    // including a repeated "updates.startIfReady".
    EXPECT_EQ(f.log, expected);
    EXPECT_TRUE(f.world.model->busy()) << "the start-up task has begun";
    ASSERT_NE(delegate.libraryWindow(), nullptr);
    EXPECT_TRUE(delegate.libraryWindow()->isVisible());
    EXPECT_FALSE(delegate.popover().isShown());
    // The window's central widget must be the library controller's own view, and its menu bar the
    // delegate's main menu, rather than copies of them.
    EXPECT_EQ(delegate.libraryWindow()->centralWidget(), f.library->view());
    EXPECT_EQ(delegate.libraryWindow()->menuBar(), delegate.mainMenu());
    // The toolbar is looked up by its object name, so renaming it in the window breaks this lookup
    // before any of the checks below.
    auto* toolbar = delegate.libraryWindow()->findChild<QToolBar*>("NuvelLibraryToolbar");
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(toolbar->isMovable());
    // This minimum size is the floor that LibraryWindowFrame::clamped enforces further down: a
    // saved frame of width 819 or height 539 is replaced.
    EXPECT_EQ(f.library->view()->minimumSize(), QSize(820, 540));

    // Draining the world's queue runs the start-up task that launch only began. Once it is done,
    // busy is false and the stored session and store exist.
    f.world.queue.drain();
    EXPECT_FALSE(f.world.model->busy());
    EXPECT_TRUE(f.world.model->session().has_value()) << "the stored session was restored";
    EXPECT_NE(f.world.model->store(), nullptr);

    // Launching again changes nothing; closing the window leaves the application running.
    f.log.clear();
    // A second launch must log nothing at all, so each make and start above is guarded against
    // running twice.
    delegate.launch();
    EXPECT_TRUE(f.log.empty());
    delegate.libraryWindow()->close();
    EXPECT_FALSE(delegate.libraryWindow()->isVisible());
    // Closing the last window must not end the application: the termination count stays at zero
    // until a quit is confirmed.
    EXPECT_EQ(f.terminations, 0);
    delegate.reopen();
    EXPECT_TRUE(delegate.libraryWindow()->isVisible()) << "the launcher's open again shows the library";
}

// Checks the closures the delegate hands to the updater, the monitor and the model. They report
// the model's state while the delegate lives, and they fall back to fixed answers once it is
// destroyed.
TEST(AppDelegate, TheInstalledClosuresFollowTheModelAndHoldTheDelegateWeakly) {
    DelegateFixture f;
    AppDelegate& delegate = f.launched();
    FakeUpdates* updates = f.updates;
    ShellMeetingMonitor* monitor = f.monitor;

    // updatesBusy and monitorIsCapturing: idle, then recording, then busy without a recording.
    EXPECT_FALSE(updates->isBusy());
    EXPECT_FALSE(monitor->isCapturing());
    // record(3) starts a recording in the test world. From then on the updater's isBusy and the
    // monitor's isCapturing both report true, because both read the model.
    f.world.record(3);
    EXPECT_TRUE(updates->isBusy());
    EXPECT_TRUE(monitor->isCapturing());

    // Any model change while recording takes a prompt down first.
    f.log.clear();
    // Any model change while capturing must dismiss a prompt before the library redraws. The order
    // of the first two log entries is therefore part of the rule.
    f.world.model->setMessage("Anything");
    ASSERT_GE(f.log.size(), 2u);
    EXPECT_EQ(f.log[0], "prompts.dismiss");
    EXPECT_EQ(f.log[1], "library.render");

    // A call's end takes down only a microphone prompt.
    delegate.calendarReminder(CalendarMeeting{});
    EXPECT_EQ(delegate.promptKind(), AppDelegate::PromptKind::reminder);
    f.log.clear();
    monitor->onCallEnded();
    EXPECT_TRUE(f.log.empty()) << "a reminder stays on screen";
    EXPECT_EQ(delegate.promptKind(), AppDelegate::PromptKind::reminder);
    monitor->onPrompt(MeetingMonitorPrompt{});
    EXPECT_EQ(delegate.promptKind(), AppDelegate::PromptKind::call);
    monitor->onCallEnded();
    EXPECT_EQ(f.log.back(), "prompts.dismiss");
    EXPECT_FALSE(delegate.promptKind().has_value());

    // An install (not a check) is mirrored into the model, and every window follows at once: the
    // refusal's sentence goes with the install.
    updates->updating = true;
    updates->onChange();
    EXPECT_FALSE(f.world.model->updateInProgress()) << "a check holds nothing back";
    for (const bool installing : {true, false}) {
        f.log.clear();
        updates->installing = installing;
        updates->onChange();
        EXPECT_EQ(f.world.model->updateInProgress(), installing);
        // A render has to appear in the log right after onChange, so the windows do not wait for
        // the next tick to show the update's state.
        EXPECT_NE(std::find(f.log.begin(), f.log.end(), "library.render"), f.log.end())
            << "drawn as it changes, not at the next redraw";
        if (installing) {
            // While installing, a new recording is refused with the update sentence. When
            // installing goes back to false, the sentence must be cleared as well, as the check
            // after the loop shows.
            delegate.action("newRecording")->trigger();
            EXPECT_EQ(f.world.model->message(), "Finish the update before starting a recording.");
        }
    }
    EXPECT_EQ(f.world.model->message(), "") << "no update sentence stays";
    updates->updating = false;

    // Ticks reach the library and the status item.
    f.log.clear();
    const int renders = f.statusItem->renders;
    // Advancing the queue's clock by 0.1 s fires a tick. The library logs it, and the status
    // item's render count grows.
    f.world.queue.advance(0.1);
    EXPECT_NE(std::find(f.log.begin(), f.log.end(), "library.tick"), f.log.end());
    EXPECT_GT(f.statusItem->renders, renders);

    // Once the delegate is gone: busy for the updater, not capturing for detection, nothing else.
    std::function<bool()> isBusy = updates->isBusy;
    std::function<bool()> isCapturing = monitor->isCapturing;
    std::function<void()> callEnded = monitor->onCallEnded;
    // The recording is stopped and drained first, so isBusy is false for a live delegate. The true
    // that follows can then come only from the fallback.
    f.world.model->stopRecording();
    f.world.queue.drain();
    EXPECT_FALSE(isBusy());
    f.delegate.reset();
    // With the delegate gone, the updater hears busy, which holds back an install. Detection hears
    // not capturing, and a call's end does nothing.
    EXPECT_TRUE(isBusy());
    EXPECT_FALSE(isCapturing());
    callEnded();
    EXPECT_FALSE(f.world.model->onChange) << "the model's observers are taken back";

    // Settings' account is the session the device holds, also one the service has refused:
    // it names the account and offers to sign out.
    for (const std::optional<int> refusal : {std::optional<int>(), std::optional<int>(401)}) {
        SCOPED_TRACE(refusal ? "refused" : "known");
        DelegateFixture held;
        held.world.bootstrapRefusal = refusal;
        // The model is rebuilt after setting bootstrapRefusal, so the refusal reaches the new
        // model's start.
        held.world.model = held.world.makeModel();
        held.launched().action("showSettings")->trigger();
        ASSERT_TRUE(held.settingsActions);
        EXPECT_EQ(held.world.model->sessionRefused(), refusal.has_value());
        EXPECT_TRUE(held.settingsActions->signedIn());
        EXPECT_EQ(held.settingsActions->accountSummary(), "ada@example.com");
    }
}

// One row of the flattened main menu: the top menu's text, the item's title, its object name as
// the action, and its shortcut. Defaulted equality lets whole vectors be compared.
struct MenuRow {
    std::string menu, title, action, key;
    bool operator==(const MenuRow&) const = default;
};

// Lets gtest print a MenuRow when the vectors differ, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const MenuRow& row) {
    return out << row.menu << " | " << row.title << " | " << row.action << " | " << row.key;
}

TEST(AppDelegate, TheMainMenuHoldsItsItemsInOrderWithTheirShortcuts) {
    DelegateFixture f;
    AppDelegate& delegate = f.launched();
    std::vector<MenuRow> rows;
    for (QAction* top : delegate.mainMenu()->actions()) {
        for (QAction* item : top->menu()->actions()) {
            // A separator is recorded as a "-" row with empty action and key, so separators are
            // checked in place too.
            if (item->isSeparator())
                rows.push_back({top->text().toStdString(), "-", "", ""});
            else
                rows.push_back({top->text().toStdString(), item->text().toStdString(),
                                item->objectName().toStdString(),
                                item->shortcut().toString(QKeySequence::PortableText).toStdString()});
        }
    }
    const std::vector<MenuRow> expected = {
        {"Nuvel", "About Nuvel", "orderFrontStandardAboutPanel", ""},
        {"Nuvel", "Check for Updates…", "checkForUpdates", ""},
        {"Nuvel", "Settings…", "showSettings", "Ctrl+,"},
        {"Nuvel", "-", "", ""},
        {"Nuvel", "Hide Nuvel", "hide", "Ctrl+H"},
        {"Nuvel", "Quit Nuvel", "terminate", "Ctrl+Q"},
        {"File", "New recording", "newRecording", "Ctrl+N"},
        {"File", "Import audio…", "importAudio", "Ctrl+O"},
        {"Edit", "Undo", "undo", "Ctrl+Z"},
        {"Edit", "Redo", "redo", "Ctrl+Shift+Z"},
        {"Edit", "-", "", ""},
        {"Edit", "Cut", "cut", "Ctrl+X"},
        {"Edit", "Copy", "copy", "Ctrl+C"},
        {"Edit", "Paste", "paste", "Ctrl+V"},
        {"Edit", "Select all", "selectAll", "Ctrl+A"},
        {"Edit", "Find…", "findMeeting", "Ctrl+F"},
        {"Window", "Open library", "showLibrary", "Ctrl+1"},
    };
    EXPECT_EQ(rows, expected);
}

// A table of cases, each on a fresh launched fixture. It sets a precondition, closes the window,
// triggers one action, and compares the calls that follow, the model's message and whether the
// window came back.
TEST(AppDelegate, MenuActionsReachTheirTargets) {
    struct Case {
        const char* name;
        std::function<void(DelegateFixture&)> before;
        const char* action;
        CallLog expected; // the library's, settings' and updater's calls that follow
        std::string message;
    };
    // These three preconditions tell apart a check, an install and a relaunch held after an
    // install. Only the last two refuse a new recording, and only installing refuses an import,
    // without a message.
    const auto checking = [](DelegateFixture& f) { f.updates->updating = true; };
    const auto installing = [](DelegateFixture& f) { f.updates->installing = true; };
    const auto relaunchHeld = [](DelegateFixture& f) { f.updates->relaunch = true; };
    const std::vector<Case> cases = {
        {"new recording", {}, "newRecording", {"activate", "library.beginNewRecording"}, ""},
        {"new recording while an update is checked",
         checking,
         "newRecording",
         {"activate", "library.beginNewRecording"},
         ""},
        {"new recording while an update installs", installing, "newRecording", CallLog{},
         "Finish the update before starting a recording."},
        {"new recording while an installed update waits to relaunch", relaunchHeld, "newRecording", CallLog{},
         "Finish the update before starting a recording."},
        {"import", {}, "importAudio", {"activate", "library.chooseAudioFile"}, ""},
        {"import while an update is checked",
         checking,
         "importAudio",
         {"activate", "library.chooseAudioFile"},
         ""},
        {"import while an update installs", installing, "importAudio", CallLog{}, ""},
        {"find in the notes editor", {}, "findMeeting", {"library.findInScratchpad"}, ""},
        {"find on the cloud side", [](DelegateFixture& f) { f.library->cloud = true; }, "findMeeting",
         CallLog{}, ""},
        {"settings, made once", {}, "showSettings", {"settings.make", "settings.show"}, ""},
        {"check for updates", {}, "checkForUpdates", {"updates.check"}, ""},
        {"open library", {}, "showLibrary", {"activate"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelegateFixture f;
        AppDelegate& delegate = f.launched();
        if (c.before)
            c.before(f);
        // The window is closed before the trigger, so visibility afterwards shows whether the
        // action reopened it. Only cases whose first expected call is "activate" reopen it.
        delegate.libraryWindow()->close();
        f.log.clear();
        delegate.action(c.action)->trigger();
        CallLog calls;
        // Renders and startIfReady come from any model change, so they are filtered out. What
        // remains are the calls the action itself caused.
        for (const std::string& entry : f.log)
            if (entry != "library.render" && entry != "updates.startIfReady")
                calls.push_back(entry);
        EXPECT_EQ(calls, c.expected);
        EXPECT_EQ(f.world.model->message(), c.message);
        const bool shows = !c.expected.empty() && c.expected.front() == "activate";
        EXPECT_EQ(delegate.libraryWindow()->isVisible(), shows);
        // On the cloud side find logs nothing. The test expects the window's focus widget to be
        // the library search instead.
        if (std::string(c.name) == "find on the cloud side") {
            EXPECT_EQ(delegate.libraryWindow()->focusWidget(), f.library->search());
        }
        // Triggering settings a second time must only show the existing window, not make another.
        if (std::string(c.action) == "showSettings") {
            f.log.clear();
            delegate.action("showSettings")->trigger();
            EXPECT_EQ(f.log, CallLog{"settings.show"});
        }
    }

    // The standard items: the about panel, and editing that goes to the focused field.
    DelegateFixture f;
    AppDelegate& delegate = f.launched();
    delegate.action("orderFrontStandardAboutPanel")->trigger();
    EXPECT_EQ(f.world.dialogs.abouts, 1);
    QLineEdit* field = f.library->search();
    field->setText("kitchen");
    delegate.libraryWindow()->activateWindow();
    field->setFocus();
    QApplication::setActiveWindow(delegate.libraryWindow());
    // The editing commands act on the focused widget. When the platform does not hand focus to the
    // field, these checks are skipped rather than failed.
    if (QApplication::focusWidget() == field) {
        delegate.action("selectAll")->trigger();
        EXPECT_EQ(field->selectedText(), "kitchen");
        // Select all, cut and then undo on "kitchen" leave it empty and then restore it, so the
        // commands really reach the line edit's own editing.
        delegate.action("cut")->trigger();
        EXPECT_EQ(field->text(), "");
        delegate.action("undo")->trigger();
        EXPECT_EQ(field->text(), "kitchen");

        // On a button, which cannot select, the command passes without a word.
        auto* button = new QPushButton(QStringLiteral("Share…"), delegate.libraryWindow()->centralWidget());
        button->show();
        button->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), button);
        // The message handler must be a plain function pointer, so the lambda cannot capture. A
        // static list is what it can reach to collect every Qt warning.
        static QStringList said;
        said.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { said << message; });
        // Every command is triggered on a button that cannot edit. The collected messages must
        // stay empty and the field keeps its text.
        for (const char* command : {"selectAll", "copy", "cut", "paste", "undo", "redo"})
            delegate.action(command)->trigger();
        qInstallMessageHandler(previous);
        EXPECT_EQ(said, QStringList()) << said.join('\n').toStdString();
        EXPECT_EQ(field->text(), "kitchen");
    }
    // Without a settings window the item is there but disabled.
    DelegateFixture bare;
    // withSettings is set before launching, so the delegate is built without a settings window and
    // leaves its item present but disabled.
    bare.withSettings = false;
    AppDelegate& noSettings = bare.launched();
    EXPECT_FALSE(noSettings.action("showSettings")->isEnabled());
}

// The delegate with the real library window, over a cloud library the test writes, and a cloud
// meeting open in it: what the menu's keys reach.
struct WindowWithMeeting {
    // Builds the delegate by hand. The model is rebuilt so the cloud factory below is used, and
    // the library factory is replaced by the real LibraryController over the sheet world's
    // dependencies. The raw pointers kept here stay owned by the model and the delegate.
    WindowWithMeeting() {
        f.world.makeCloud = [this] {
            auto made = std::make_unique<FakeCloud>();
            cloud = made.get();
            return made;
        };
        f.world.model.reset();
        f.world.model = f.world.makeModel();
        ShellFactories factories = f.factories();
        factories.makeLibrary = [this](AppModel& model) {
            auto made = std::make_unique<LibraryController>(model, sheet.dependencies(f.world));
            library = made.get();
            return made;
        };
        f.delegate = std::make_unique<AppDelegate>(f.world.model, std::move(factories), f.environment());
        f.delegate->launch();
        f.world.queue.drain();
        // The fake cloud is filled after launch with one long meeting, listed, opened and
        // selected. locationChanged(1) then makes the library show it.
        const NativeMeetingDocument meeting = longMeeting(false, 6);
        cloud->shown.meetings = {meeting.summary};
        cloud->shown.document = meeting;
        cloud->shown.selectedID = meeting.summary.id;
        library->locationChanged(1);
        window = f.delegate->libraryWindow();
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
    // Clearing the active window keeps the next test from finding this fixture's window still
    // active.
    ~WindowWithMeeting() { QApplication::setActiveWindow(nullptr); }

    SheetWorld sheet; // outlives the library the delegate owns
    DelegateFixture f;
    FakeCloud* cloud = nullptr;
    LibraryController* library = nullptr;
    QMainWindow* window = nullptr;
};

// The real library window with a cloud meeting open: the menu's find key is the only owner of
// Ctrl+F, and a real key press reaches the meeting's field or the library's search by where the
// window's focus is.
TEST(AppDelegate, TheFindKeyGoesToTheOpenMeetingOrTheLibrarySearch) {
    WindowWithMeeting w;
    QMainWindow* window = w.window;
    // Focus and key presses need an active window. Platforms that activate none skip this test
    // instead of failing on focus.
    if (QApplication::activeWindow() != window)
        GTEST_SKIP() << "this platform activates no window";
    auto* notes = window->findChild<QWidget*>("meeting-detail-notes");
    auto* meetingSearch = window->findChild<QLineEdit*>("meeting-detail-search");
    auto* librarySearch = window->findChild<QLineEdit*>("library-search");
    auto* list = window->findChild<QWidget*>("library-list");
    ASSERT_TRUE(notes && meetingSearch && librarySearch && list);
    // Each press starts from a widget and expects Ctrl+F to land in a target. From the meeting's
    // notes it lands in the meeting's search, and from the list in the library's search.
    const struct {
        const char* name;
        QWidget* from;
        QWidget* to;
    } presses[] = {{"reading the meeting's notes", notes, meetingSearch},
                   {"in the meeting list", list, librarySearch}};
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        press.from->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(window->focusWidget(), press.from);
        // A real key click goes through the window's shortcut handling, so a second owner of
        // Ctrl+F would make it ambiguous and the focus would not move.
        QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
        EXPECT_EQ(window->focusWidget(), press.to);
    }
}

// Ctrl+O while reading a cloud meeting: the imported file is this computer's new recording, first
// in the list and selected, and the window turns to it with the keyboard on its row.
TEST(AppDelegate, AnImportFromAnOpenMeetingShowsTheNewRecordingOnThisComputer) {
    // The folder is static, so it and the generated tone stay for the rest of the run.
    static TempDir folder("import-from-meeting");
    const std::filesystem::path tone = folder.path() / "tone.wav";
    // ffmpeg writes one second of a 440 Hz sine as 16-bit PCM WAV, a small real file for the
    // import to read.
    makeWithFfmpeg("-f lavfi -i sine=frequency=440:duration=1 -c:a pcm_s16le", tone);
    WindowWithMeeting w;
    QMainWindow* window = w.window;
    if (QApplication::activeWindow() != window)
        GTEST_SKIP() << "this platform activates no window";
    auto* notes = window->findChild<QWidget*>("meeting-detail-notes");
    ASSERT_NE(notes, nullptr);
    notes->setFocus(Qt::OtherFocusReason);
    // The fake dialogs return this file from the open panel. Exactly one panel must have been
    // shown.
    w.f.world.dialogs.files = {tone};
    QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
    // The queue runs the import, processEvents delivers the UI's queued work, and the deferred
    // deletes let the cloud pane go before the window's widgets are examined.
    w.f.world.queue.drain();
    QApplication::processEvents();
    flushDeferredDeletes();
    ASSERT_EQ(w.f.world.dialogs.panels.size(), 1u);
    ASSERT_EQ(w.f.world.model->recordings().size(), 1u);
    EXPECT_EQ(w.f.world.model->selectedID(), w.f.world.model->recordings()[0].id);
    EXPECT_FALSE(w.library->cloudVisible());
    // Segment 0 of the location control and a hidden cloud side both mean the window turned back
    // to this computer.
    EXPECT_EQ(window->findChild<SegmentedControl*>("library-location")->selectedSegment(), 0);
    auto* list = window->findChild<QListView*>("library-list");
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.first().row(), 0);
    // The keyboard must be on the list with row 0 current, not left in the meeting pane that was
    // replaced.
    EXPECT_EQ(window->focusWidget(), list);
    EXPECT_EQ(list->currentIndex().row(), 0);
    auto* status = window->findChild<QLabel*>("library-status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text().toStdString(), w.f.world.model->message());
    EXPECT_TRUE(status->text().startsWith("Saved on this ")) << status->text().toStdString();
    EXPECT_NE(window->findChild<QWidget*>("local-notes-editor"), nullptr) << "the recording's own pane";
    // A screenshot of the result is saved as a test artifact, and saving must succeed.
    EXPECT_TRUE(window->grab().save(artifact("library-imported-from-cloud-meeting.png")));
}

TEST(AppDelegate, TheStatusItemShowsTheRecordingState) {
    DelegateFixture f;
    AppDelegate& delegate = f.launched();
    FakeStatusItem& item = *f.statusItem;
    struct Row {
        const char* state;
        StatusItemAppearance look;
        QString toolTip;
    };
    std::vector<Row> rows;
    // Each row captures the item's appearance and its tooltip after one state change: idle,
    // capturing, paused, then an hour into the recording.
    rows.push_back({"idle", item.shown, TrayStatusItem::toolTip(item.shown)});
    f.world.record(12);
    rows.push_back({"capturing", item.shown, TrayStatusItem::toolTip(item.shown)});
    f.world.model->togglePause();
    f.world.queue.drain();
    rows.push_back({"paused", item.shown, TrayStatusItem::toolTip(item.shown)});
    f.world.model->togglePause();
    f.world.queue.drain();
    // 3725 seconds is 1 h 2 min 5 s, shown as "1:02:05". Under an hour the title keeps minutes and
    // seconds, as " 00:12" for 12 seconds.
    f.world.capture->control->duration = 3725;
    f.world.queue.advance(0.1);
    rows.push_back({"an hour in", item.shown, TrayStatusItem::toolTip(item.shown)});

    const Row expected[] = {
        {"idle", {"", false, "waveform", "Nuvel", "Nuvel"}, "Nuvel"},
        {"capturing",
         {" 00:12", true, "record.circle.fill", "Recording", "Recording 00:12"},
         "Recording 00:12"},
        {"paused", {" 00:12", false, "pause.circle", "Nuvel", "Nuvel"}, "Nuvel 00:12"},
        {"an hour in",
         {" 1:02:05", true, "record.circle.fill", "Recording", "Recording 1:02:05"},
         "Recording 1:02:05"},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].state);
        EXPECT_EQ(rows[i].look.title, expected[i].look.title);
        EXPECT_EQ(rows[i].look.tinted, expected[i].look.tinted);
        EXPECT_EQ(rows[i].look.symbol, expected[i].look.symbol);
        EXPECT_EQ(rows[i].look.description, expected[i].look.description);
        EXPECT_EQ(rows[i].look.accessibilityLabel, expected[i].look.accessibilityLabel);
        EXPECT_EQ(rows[i].toolTip, expected[i].toolTip);
        // Every symbol named by an appearance must load as a non-null icon.
        EXPECT_FALSE(TrayStatusItem::icon(expected[i].look.symbol, false).isNull()) << "bundled";
    }

    // The item toggles the popover under itself.
    item.onActivate();
    EXPECT_TRUE(delegate.popover().isShown());
    // The popover opens below the item, at least 24 pixels from the top of the screen.
    EXPECT_GE(delegate.popover().geometry().top(), 24);
    item.onActivate();
    EXPECT_FALSE(delegate.popover().isShown());
    // Shown, it takes the keyboard; a click elsewhere takes it away and closes it. When that click
    // was on the item, the item's word that follows does not open it again.
    item.onActivate();
    // Activating another window takes the keyboard from the popover, which then closes. The
    // activate that follows must not reopen it, since the closing came from that same click.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&delegate.popover()));
    delegate.libraryWindow()->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.popover().isShown(); }));
    item.onActivate();
    EXPECT_FALSE(delegate.popover().isShown());

    // Without a tray there is no status item; the toggle does nothing.
    DelegateFixture bare(true, false);
    AppDelegate& plain = bare.launched();
    EXPECT_EQ(plain.statusItem(), nullptr);
    plain.togglePopover();
    EXPECT_FALSE(plain.popover().isShown());
}

// Each row sets up a recording or an upload, queues one answer for the alert, asks to quit
// interactively, and compares the alert, the reply, the notes commit and the termination.
TEST(AppDelegate, QuittingAsksWithItsAlertsAndEndsThroughTheLibraryAndTheWindow) {
    // The quit's questions are the delegate's alerts; only their first button goes on, and a
    // relaunch the updater holds refuses without one.
    struct Row {
        const char* name;
        bool uploading;
        bool relaunchWaiting;
        // An answer of -1 chooses no button, as when the alert is closed. It cancels like any
        // button other than the first.
        int answer; // the button the user chooses
        std::optional<Alert> asked;
        QuitCoordinator::Reply reply;
    };
    Alert stop;
    stop.message = "Stop and save before quitting?";
    stop.informativeText = "Closing the window keeps recording. Quitting will stop and save your audio.";
    stop.buttons = {"Stop, save and quit", "Cancel"};
    Alert upload;
    upload.message = "Pause this upload and quit?";
    upload.informativeText = "Your recording is saved. Open Nuvel again to continue; an interrupted create "
                             "or commit may need review.";
    upload.buttons = {"Quit", "Cancel"};
    const Row rows[] = {
        {"recording, alert closed", false, false, -1, stop, QuitCoordinator::Reply::cancel},
        {"uploading, cancelled", true, false, 1, upload, QuitCoordinator::Reply::cancel},
        {"uploading, quit", true, false, 0, upload, QuitCoordinator::Reply::later},
        {"a relaunch waits while recording", false, true, 0, std::nullopt, QuitCoordinator::Reply::cancel},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DelegateFixture f;
        f.world.seed({ShellWorld::recording("Earlier")});
        AppDelegate& delegate = f.launched();
        if (row.uploading)
            f.world.model->startUploadIfAllowed(f.world.model->recordings().front().id, false);
        else
            f.world.record(4);
        f.updates->relaunch = row.relaunchWaiting;
        // The answer is queued before the quit, so the fake dialogs return it to the alert that
        // asks.
        f.world.dialogs.answers.push_back(AlertAnswer{row.answer, false});
        f.log.clear();

        EXPECT_EQ(delegate.requestQuit(QuitCoordinator::Origin::interactive), row.reply);
        ASSERT_EQ(f.world.dialogs.asked.size(), row.asked ? 1u : 0u);
        if (row.asked) {
            const Alert& alert = f.world.dialogs.asked[0];
            EXPECT_EQ(alert.message, row.asked->message);
            EXPECT_EQ(alert.informativeText, row.asked->informativeText);
            EXPECT_EQ(alert.buttons, row.asked->buttons);
        }
        const bool committed =
            std::find(f.log.begin(), f.log.end(), "library.commitScratchpad") != f.log.end();
        // The library's notes are committed only on the path that goes on to quit, never on a
        // refusal.
        EXPECT_EQ(committed, row.reply == QuitCoordinator::Reply::later);
        f.world.queue.drain();
        EXPECT_EQ(f.terminations, row.reply == QuitCoordinator::Reply::later ? 1 : 0);
        // Recording rows all end in cancel and keep capturing. Upload rows never started a
        // recording.
        EXPECT_EQ(f.world.model->isCapturing(), !row.uploading)
            << "a refused quit leaves the recording running";
    }
}

TEST(AppDelegate, AnUpdatesRelaunchQuitsUnaskedWithTheLibrarysNotesAndKeepsTheWindowsFrame) {
    DelegateFixture f;
    f.world.seed({ShellWorld::recording("Earlier")});
    AppDelegate& delegate = f.launched();
    // The frame key is removed first, so finding it after the quit proves the relaunch path wrote
    // the window's frame.
    f.world.defaults.remove(LibraryWindowFrame::defaultsKey);
    f.log.clear();
    ASSERT_TRUE(f.updates->quit);
    // The updater's quit starts termination without any alert, commits the notes, and terminates
    // once the queue drains.
    f.updates->quit();
    EXPECT_TRUE(delegate.quitCoordinator().isTerminating());
    EXPECT_TRUE(f.world.dialogs.asked.empty()) << "nobody is asked: the user chose to install";
    EXPECT_NE(std::find(f.log.begin(), f.log.end(), "library.commitScratchpad"), f.log.end());
    f.world.queue.drain();
    EXPECT_EQ(f.terminations, 1);
    EXPECT_TRUE(f.world.defaults.string(LibraryWindowFrame::defaultsKey)) << "the window's frame is kept";
}

TEST(LibraryWindowFrame, SavedFramesAreParsedStrictlyAndKeptOnlyWhenUsable) {
    struct Case {
        std::optional<std::string_view> text;
        std::optional<QRect> parsed;
    };
    // The cases show the parse: the first four numbers found are kept and rounded, and further
    // tokens are ignored. "x" and "nan" are passed over, so "nan 20 900 600 7" gives 20, 900, 600,
    // 7. Fewer than four numbers, the overflowing or out-of-range values in the last failing
    // cases, empty text or none give nothing.
    const Case parsing[] = {
        {"10 20 900 600", QRect(10, 20, 900, 600)},
        {"10 20 900 600 0 0 1920 1080", QRect(10, 20, 900, 600)},
        {"  10  x 20 900.4 599.6", QRect(10, 20, 900, 600)},
        {"-50 -40 1000 700", QRect(-50, -40, 1000, 700)},
        {"10 20 900", std::nullopt},
        {"nan 20 900 600 7", QRect(20, 900, 600, 7)},
        {"inf 1e400 12px 10 20 30", std::nullopt},
        {"1e7 0 900 600", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : parsing)
        EXPECT_EQ(LibraryWindowFrame::restored(c.text), c.parsed) << std::string(c.text.value_or("(none)"));

    const QRect usable(0, 25, 1920, 1055);
    struct Clamp {
        std::optional<QRect> saved;
        QRect expected;
    };
    // The fallback is centred in the usable area: x = (1920 − 1080) / 2 = 420, and y = 25 + (1055
    // − 720) / 2 = 192.5, kept as 192.
    const QRect centred(420, 192, 1080, 720);
    // A saved frame is kept while less than half of it is off the screen. At x 1400, 380 of 900
    // pixels are off, so it stays; at 1600, 580 are off, so it is centred. A frame below 820 by
    // 540 is centred too.
    const Clamp clamps[] = {
        {QRect(100, 100, 900, 600), QRect(100, 100, 900, 600)},
        {QRect(1400, 100, 900, 600), QRect(1400, 100, 900, 600)}, // under half off the screen is fine
        {QRect(1600, 100, 900, 600), centred},                    // most of it off the screen
        {QRect(5000, 5000, 900, 600), centred},
        {QRect(100, 100, 819, 600), centred},
        {QRect(100, 100, 900, 539), centred},
        {std::nullopt, centred},
    };
    for (const Clamp& c : clamps)
        EXPECT_EQ(LibraryWindowFrame::clamped(usable, c.saved), c.expected);
    // When the usable area is smaller than the 1080 by 720 fallback, the frame is the whole usable
    // area.
    EXPECT_EQ(LibraryWindowFrame::clamped(QRect(0, 0, 800, 500), std::nullopt), QRect(0, 0, 800, 500));

    // At launch: a usable saved frame stays in the defaults; one off every screen is removed.
    for (const char* saved : {"100 100 900 600", "9000 9000 900 600"}) {
        DelegateFixture f;
        f.world.defaults.set(LibraryWindowFrame::defaultsKey, json::Value(saved));
        AppDelegate& delegate = f.launched();
        // Only the "100…" frame is usable. The frame at 9000 lies off every screen and must be
        // removed from the defaults at launch.
        const bool usableFrame = std::string(saved).starts_with("100");
        EXPECT_EQ(f.world.defaults.string(LibraryWindowFrame::defaultsKey).has_value(), usableFrame) << saved;
        if (usableFrame) {
            EXPECT_EQ(delegate.libraryWindow()->geometry().size(), QSize(900, 600));
        }
        delegate.libraryWindow()->resize(1000, 700);
        // An explicit save writes the frame at once, as text ending in the new width and height.
        delegate.saveLibraryWindowFrame();
        const std::string text = f.world.defaults.string(LibraryWindowFrame::defaultsKey).value_or("");
        EXPECT_TRUE(text.ends_with(" 1000 700")) << text;

        // Resized by the user, the frame is written on the executor once the window settles;
        // the window thread never waits on the disk for it.
        f.world.executor.holding = true;
        delegate.libraryWindow()->resize(1100, 750);
        QEventLoop settled;
        // A local event loop runs until one job is held, or until five seconds pass, polling every
        // 10 ms. This lets the window's settle timer fire without the test blocking.
        QTimer::singleShot(5000, &settled, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &settled, [&] {
            if (!f.world.executor.held.empty())
                settled.quit();
        });
        poll.start(10);
        settled.exec();
        ASSERT_EQ(f.world.executor.held.size(), 1u);
        EXPECT_TRUE(
            f.world.defaults.string(LibraryWindowFrame::defaultsKey).value_or("").ends_with(" 1000 700"));
        f.world.executor.release();
        EXPECT_TRUE(
            f.world.defaults.string(LibraryWindowFrame::defaultsKey).value_or("").ends_with(" 1100 750"));
    }
}

TEST(AppDelegate, UnderArabicTheWindowRunsRightToLeftWithAnArabicTitle) {
    // Preferred languages starting with Arabic make the window right to left with an Arabic title.
    // English or no languages give left to right, and the application menu's title stays
    // untranslated.
    for (const auto& [languages, title, direction] :
         {std::tuple{QStringList{"ar-SA", "en-US"}, QString("نوفل"), Qt::RightToLeft},
          std::tuple{QStringList{"en-US"}, QString("Nuvel"), Qt::LeftToRight},
          std::tuple{QStringList{}, QString("Nuvel"), Qt::LeftToRight}}) {
        PreferredLanguagesScope scope(languages);
        DelegateFixture f;
        AppDelegate& delegate = f.launched();
        EXPECT_EQ(delegate.libraryWindow()->windowTitle(), title);
        EXPECT_EQ(delegate.libraryWindow()->layoutDirection(), direction);
        EXPECT_EQ(delegate.mainMenu()->actions().first()->text(), "Nuvel")
            << "the application menu is not translated";
    }
}

TEST(AppDelegate, ForwardedMessagesReopenOrCarryOnlyTheSignInCallback) {
    DelegateFixture f;
    AppDelegate& delegate = f.launched();
    std::vector<std::string> callbacks;
    delegate.onSignInCallback = [&](const std::string& url) { callbacks.push_back(url); };
    delegate.libraryWindow()->close();
    // "reopen" shows the closed library window again.
    delegate.handleInstanceMessage("reopen");
    EXPECT_TRUE(delegate.libraryWindow()->isVisible());
    // Only "open" messages whose URL has the nuvel scheme and auth host reach onSignInCallback,
    // matched without regard to case. Other schemes or hosts, a scheme without "//", text that is
    // no URL and unknown messages are dropped.
    for (const char* message :
         {"open nuvel://auth?code=0123abcd", "open NUVEL://AUTH?code=1", "open nuvel://other?x=1",
          "open https://auth/?code=2", "open nuvel:auth", "open not a url", "bogus"})
        delegate.handleInstanceMessage(message);
    EXPECT_EQ(callbacks, (std::vector<std::string>{"nuvel://auth?code=0123abcd", "NUVEL://AUTH?code=1"}));
}

TEST(AppDelegate, AForwardedSignInCallbackEndsTheModelsSignIn) {
    DelegateFixture f(false);
    AppDelegate& delegate = f.launched();
    // No attempt is pending in this model: its sign-in says it could not finish.
    delegate.handleInstanceMessage("open nuvel://auth?code=" + QString(64, 'a'));
    f.world.queue.drain();
    EXPECT_EQ(f.world.model->message(), "Sign-in could not finish. Please try again.");
    EXPECT_FALSE(f.world.model->session());
}

// The entry runs once on the GUI thread and once on another thread. Only the second is reported,
// with the file and line of the macro, and the body still runs both times.
TEST(MainActorEntry, AnEntryOffTheGuiThreadIsReportedAndStillRuns) {
    test::application();
    std::vector<std::pair<std::string, int>> reports;
    setUnexpectedExecutorReport([&](std::string_view file, int line) { reports.emplace_back(file, line); });
    bool ran = false;
    int line = 0;
    auto entry = [&] {
        // __LINE__ + 1 is the line of NUVEL_MAIN_ACTOR_ENTRY, which the report is expected to
        // carry.
        line = __LINE__ + 1;
        NUVEL_MAIN_ACTOR_ENTRY();
        ran = true;
    };
    entry();
    EXPECT_TRUE(reports.empty()) << "on the GUI thread";
    std::thread(entry).join();
    // The report hook is cleared after the thread joins, so later tests do not write into this
    // test's vector.
    setUnexpectedExecutorReport({});
    EXPECT_TRUE(ran);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::pair<std::string, int>{__FILE__, line}));
}

} // namespace
