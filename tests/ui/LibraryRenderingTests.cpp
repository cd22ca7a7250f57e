// The library window's redraw: the message panes and the empty list's texts, what a running
// recording forces, the meetings coming up for each calendar access, the cloud meeting pane, the
// detail screen's fourteen requests, and screenshots of the whole window.
#include "Nuvel/model/upload/UploadSentences.hpp"
#include "Nuvel/ui/library/AudioDropSplitter.hpp"
#include "Nuvel/ui/library/UpcomingMeetingRow.hpp"
#include "Nuvel/ui/shell/AppDelegate.hpp"
#include "Nuvel/ui/widgets/SegmentedControl.hpp"
#include "tests/ui/LibraryWorld.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSplitter>
#include <QTest>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// Exercises the library window's widgets through a LibraryWorld, which bundles the model, a
// FakeCloud, a held executor, a queue, scripted dialogs and a calendar. Each test seeds state on
// those parts, then drives the view. It does so by calling render, locationChanged or
// renderUpcoming directly, or by sending real clicks and key presses. Widgets are found by object
// name and compared against expected texts, enabled states and focus. Work that must stay in
// flight is parked by setting the executor's holding flag and finished by release plus a queue
// drain. This helper reports the empty-list label's text, or "<hidden>" when it is not shown.
QString emptyListText(LibraryWorld& w) {
    auto* label = w.find<QLabel>("library-empty-list");
    return label->isHidden() ? QStringLiteral("<hidden>") : label->text();
}

// The meeting library found its session unknown to the service.
void sessionUnknown(LibraryWorld& w) {
    // Both fields are set because the cases using this state expect the sentence and, separately,
    // the sign-in prompt and button that the flag brings.
    w.cloud->shown.message = "Sign in again to refresh your meeting library.";
    w.cloud->shown.signInNeeded = true;
}

// Table-driven: every case gets a fresh LibraryWorld, so no case's model, cloud state or held work
// leaks into the next.
TEST(LibraryRendering, MessagePanesAndTheEmptyListFollowTheModels) {
    struct Case {
        const char* name;
        bool signedIn;
        bool cloudSide;
        std::function<void(LibraryWorld&)> setUp;
        QString emptyList;
        QStringList detail;
        bool spins;
        bool defaultButton;
        bool signInGreyed = false;       // a press would do nothing: the model takes no sign-in now
        bool newRecordingGreyed = false; // nor a recording, as the toolbar's button says
    };
    // The four sentences the local side shows with nothing selected. Buttons appear in detailTexts
    // as their text in brackets, which is why the cases append "[New recording]" or "[Sign in to
    // Nuvel]" to this list.
    const QStringList noRecordings = {"No recordings", "Start a recording or import an audio file.",
                                      "For an online meeting, select the meeting app and your microphone. "
                                      "For a room recording, use your microphone.",
                                      "Audio is saved on this computer. Send a recording to Nuvel to create "
                                      "a transcript and optional AI notes."};
    const Case cases[] = {
        {"local, signed in, nothing selected", true, false, nullptr, "<hidden>",
         noRecordings + QStringList{"[New recording]"}, false, true},
        {"local, signed in, while an update installs", true, false,
         [](LibraryWorld& w) { w.model().setUpdateInProgress(true); }, "<hidden>",
         noRecordings + QStringList{"[New recording]"}, false, true, false, true},
        {"local, signed out", false, false, nullptr, "<hidden>",
         noRecordings + QStringList{"[Sign in to Nuvel]"}, false, true},
        {"cloud, signed out", false, true, nullptr, "<hidden>",
         QStringList{"Sign in to read your Nuvel meetings.", "[Sign in to Nuvel]"}, false, true},
        {"cloud, loading", true, true, [](LibraryWorld& w) { w.cloud->shown.loading = true; },
         "Loading your meetings…", QStringList{"Loading your meetings…"}, true, false},
        {"cloud, loaded", true, true, [](LibraryWorld& w) { w.cloud->shown.message = "You are offline."; },
         "<hidden>",
         QStringList{"You are offline.", "Choose a meeting to review its notes, transcript and evidence.",
                     "[Refresh library]"},
         false, false},
        {"cloud, search without hits", true, true, [](LibraryWorld& w) { w.library->searchLibrary("zebra"); },
         "No results",
         QStringList{"Choose a meeting to review its notes, transcript and evidence.", "[Refresh library]"},
         false, false},
        {"cloud, the service no longer knows the session", true, true, sessionUnknown, "<hidden>",
         QStringList{"Sign in again to refresh your meeting library.", "Sign in to read your Nuvel meetings.",
                     "[Sign in to Nuvel]"},
         false, true},
        {"cloud, the service no longer knows the session, while an import runs", true, true,
         [](LibraryWorld& w) {
             sessionUnknown(w);
             // Holding the executor keeps the import running while render runs, which is why this
             // case expects a spinner (spins true) and a greyed sign-in button alongside the
             // session message.
             w.world.executor.holding = true;
             w.model().importAudio("/nonexistent/talk.m4a", false);
         },
         "<hidden>",
         QStringList{"Sign in again to refresh your meeting library.", "Sign in to read your Nuvel meetings.",
                     "[Sign in to Nuvel]"},
         true, true, true},
        {"local, a send refused for an unknown session", true, false,
         [](LibraryWorld& w) { w.model().setMessage("Sign in again to continue."); }, "<hidden>",
         QStringList{"Sign in again to continue.", "[Sign in to Nuvel]"} + noRecordings +
             QStringList{"[New recording]"},
         false, true},
        {"cloud, with meetings", true, true,
         [](LibraryWorld& w) { w.cloud->shown.meetings = {summary("m1", "Planning")}; }, "<hidden>",
         QStringList{"Choose a meeting to review its notes, transcript and evidence.", "[Refresh library]"},
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The local row's session is one the service no longer knows.
        LibraryWorld w(c.signedIn, {},
                       std::string(c.name).starts_with("local, a send refused") ? std::optional(401)
                                                                                : std::nullopt);
        // Segment 1 is the Nuvel library; cases with cloudSide false stay on segment 0, this
        // computer.
        if (c.cloudSide)
            w.library->locationChanged(1);
        // setUp runs after the side is chosen and before render, so its changes to the model or
        // cloud are what the single render below draws.
        if (c.setUp)
            c.setUp(w);
        w.library->render();
        EXPECT_EQ(emptyListText(w), c.emptyList);
        // detailTexts is compared as a whole list, so order matters: in the refused-send case the
        // model's message comes first, then its sign-in button, then the empty-list sentences.
        EXPECT_EQ(w.detailTexts(), c.detail);
        EXPECT_EQ(w.detailSpins(), c.spins);
        auto* pane = w.find<QWidget>("library-message");
        ASSERT_NE(pane, nullptr);
        // The default button is pressed by a Return no control took, never by a shortcut of the
        // window's: the toolkit acts on a shortcut before a screen reader hears the key.
        for (const QShortcut* shortcut : pane->window()->findChildren<QShortcut*>()) {
            // Only the first key of each shortcut sequence is checked; multi-key sequences start
            // with that key anyway.
            const QKeyCombination key = shortcut->key()[0];
            // Keypad keys, Return, Enter, Insert and Caps Lock are rejected as shortcut keys,
            // since a shortcut would take them before a screen reader does.
            EXPECT_FALSE(key.keyboardModifiers() & Qt::KeypadModifier || key.key() == Qt::Key_Return ||
                         key.key() == Qt::Key_Enter || key.key() == Qt::Key_Insert ||
                         key.key() == Qt::Key_CapsLock)
                << "a shortcut on a screen reader's key: " << shortcut->key().toString().toStdString();
        }
        // The message button is absent in some states, e.g. while loading, so isDefault is checked
        // only when it exists.
        if (auto* button = w.find<QPushButton>("library-message-button")) {
            EXPECT_EQ(button->isDefault(), c.defaultButton);
        }
        // The buttons are matched by their visible text rather than by object name, because both
        // labels can sit in the message pane or in the empty-list pane.
        for (auto* button : pane->window()->findChildren<QPushButton*>()) {
            if (button->text() == "Sign in to Nuvel") {
                EXPECT_EQ(button->isEnabled(), !c.signInGreyed);
            }
            if (button->text() == "New recording") {
                EXPECT_EQ(button->isEnabled(), !c.newRecordingGreyed);
            }
        }
        // Released and drained at the end of every case, so the import the held case started
        // completes before this iteration's world is destroyed; for the other cases this is a
        // no-op.
        w.world.executor.release();
        w.world.queue.drain();
    }
}

// What a sentence says stops being true: it goes, and what shows in its place is true.
TEST(LibraryRendering, EachSentenceGoesWhenItStopsBeingTrue) {
    using Shown = std::vector<std::pair<const char*, QString>>;
    // Each case runs before, checks shownBefore, runs act, then checks shownAfter, so each
    // sentence is seen first present and then gone or replaced.
    struct Case {
        const char* name;
        std::optional<int> refusal; // the service's answer to the stored session's contract
        std::function<void(LibraryWorld&)> before, act;
        Shown shownBefore, shownAfter;
        bool recordings = false;      // two saved recordings on this computer, the window on screen
        bool sentMeetingGone = false; // the first was sent, and its meeting since deleted on Nuvel
    };
    // Returns "<hidden>" for a hidden label, "[text]" for a button and "<missing>" when no widget
    // of that name exists. The difference matters: several cases expect the status label removed,
    // not just hidden. A label is looked up first, so a label and a button sharing a name would
    // report the label.
    const auto shown = [](LibraryWorld& w, const char* name) -> QString {
        if (auto* label = w.find<QLabel>(name))
            return label->isHidden() ? QStringLiteral("<hidden>") : label->text();
        if (auto* button = w.find<QPushButton>(name))
            return "[" + button->text() + "]";
        return QStringLiteral("<missing>");
    };
    // The document and selectedID are set before switching sides so the cloud pane opens on the
    // meeting. The "zebra" search submitted with Return is what leaves "No matches in this
    // meeting." in the status line.
    const auto openMeeting = [](LibraryWorld& w) {
        w.cloud->shown.document = longMeeting(false, 6);
        w.cloud->shown.selectedID = w.cloud->shown.document->summary.id;
        w.library->locationChanged(1);
        auto* field = w.find<QLineEdit>("meeting-detail-search");
        QTest::keyClicks(field, "zebra");
        QTest::keyClick(field, Qt::Key_Return);
    };
    // Clicks the centre of the row's visual rectangle inside the viewport, the way a mouse
    // selects, instead of setting the selection model directly.
    const auto clickRow = [](LibraryWorld& w, int row) {
        QListView* list = w.library->table();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(list->model()->index(row, 0)).center());
    };
    // A click on the window's toolbar button for `action`.
    const auto clickTool = [](LibraryWorld& w, const char* action) {
        // A throwaway toolbar is populated for each click; its actions are then found by object
        // name such as "import-audio", and it is destroyed when the lambda returns.
        QToolBar toolbar;
        w.library->populateToolbar(&toolbar);
        toolbar.show();
        QTest::mouseClick(toolbar.widgetForAction(toolbar.findChild<QAction*>(action)), Qt::LeftButton);
    };
    // The second tool button of the location switch is the Nuvel library segment, by a real mouse
    // click.
    const auto toNuvelLibrary = [](LibraryWorld& w) {
        auto* location = w.find<SegmentedControl>("library-location");
        QTest::mouseClick(location->findChildren<QToolButton*>().at(1), Qt::LeftButton);
    };
    // The save path is queued before the click so the export's save dialog answers with it; the
    // drain lets the export's result reach the model.
    const auto exported = [clickRow](LibraryWorld& w) {
        clickRow(w, 0);
        w.world.dialogs.saveFiles.push_back(w.world.data.path() / "out.m4a");
        QTest::mouseClick(w.find<QPushButton>("local-export"), Qt::LeftButton);
        w.world.queue.drain();
    };
    // A 4000-byte file of 'x' with an .m4a name is queued for the open dialog, so the import
    // reaches decoding and fails there with the undecodable sentence.
    const auto undecodable = [clickRow, clickTool](LibraryWorld& w) {
        clickRow(w, 0);
        const std::filesystem::path noise = w.world.data.path() / "noise.m4a";
        std::ofstream(noise) << std::string(4000, 'x');
        w.world.dialogs.files.push_back(noise);
        clickTool(w, "import-audio");
        w.world.queue.drain();
    };
    const QString exportedText = "Audio exported. Private notes were not included.";
    const QString workspaceText =
        "This workspace could not be opened. Your recordings remain in their original workspace.";
    // The device stays signed in while the service refuses its session: the row names the
    // account and offers to sign out; the Nuvel library offers the sign-in.
    const Shown signedIn = {{"library-account", "ada@example.com"},
                            {"library-account-button", "[Sign out…]"}};
    // The cloud-side variant adds the message pane's sign-in button to the account row, which
    // stays as in signedIn.
    Shown signInOnTheCloudSide = signedIn;
    signInOnTheCloudSide.emplace_back("library-message-button", "[Sign in to Nuvel]");
    const Case cases[] = {
        {"no matches, then the find field emptied", std::nullopt, openMeeting,
         [](LibraryWorld& w) {
             auto* field = w.find<QLineEdit>("meeting-detail-search");
             // Select-all then Backspace empties the find field in two real key events, as a user
             // would clear it.
             QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(field, Qt::Key_Backspace);
         },
         Shown{{"meeting-detail-status", "No matches in this meeting."}},
         Shown{{"meeting-detail-status", "<hidden>"}}},
        {"no matches, then another query typed", std::nullopt, openMeeting,
         [](LibraryWorld& w) { QTest::keyClick(w.find<QLineEdit>("meeting-detail-search"), Qt::Key_S); },
         Shown{{"meeting-detail-status", "No matches in this meeting."}},
         Shown{{"meeting-detail-status", "<hidden>"}}},
        {"the account, once the meeting library found the session unknown", std::nullopt, nullptr,
         [](LibraryWorld& w) {
             // sessionUnknown runs before the switch to the Nuvel library, so the first render of
             // the cloud side already carries the unknown-session state.
             sessionUnknown(w);
             w.library->locationChanged(1);
         },
         signedIn, signInOnTheCloudSide},
        {"the account, when the contract was refused for an unknown session at launch", 401, nullptr, nullptr,
         Shown{}, signedIn},
        {"an export's sentence, once another recording is chosen", std::nullopt, exported,
         [clickRow](LibraryWorld& w) { clickRow(w, 1); }, Shown{{"library-status", exportedText}},
         Shown{{"library-status", "<missing>"}}, true},
        {"an export's sentence, once the window turns to the Nuvel library", std::nullopt, exported,
         toNuvelLibrary, Shown{{"library-status", exportedText}}, Shown{{"library-status", "<missing>"}},
         true},
        {"an export's sentence, once the new-recording sheet opens over its recording", std::nullopt,
         exported,
         [shown, clickTool](LibraryWorld& w) {
             // Runs while the new-recording sheet is asking, so it checks the status label at that
             // moment rather than after the sheet closes; w is captured by reference, hence the
             // reset below.
             w.world.dialogs.onAlert = [shown, &w](const Alert&) {
                 EXPECT_EQ(shown(w, "library-status").toStdString(), "<missing>") << "beside the sheet";
             };
             w.world.dialogs.answers.push_back(AlertAnswer{1, false}); // Cancel
             clickTool(w, "new-recording");
             w.world.queue.drain();
             // Exactly one alert must have been asked, confirming the toolbar click reached the
             // sheet.
             ASSERT_EQ(w.world.dialogs.asked.size(), 1u);
             // Cleared so the callback, which captures this world, is not called after the case
             // ends.
             w.world.dialogs.onAlert = {};
         },
         Shown{{"library-status", exportedText}}, Shown{{"library-status", "<missing>"}}, true},
        {"a sent recording whose meeting was deleted on Nuvel, once its status is refreshed", std::nullopt,
         [clickRow](LibraryWorld& w) {
             // The row clicked is the index of the first recording with a remoteID. The lookup,
             // rather than row 0, does not rely on the model listing recordings in the order they
             // were seeded.
             const auto& listed = w.model().recordings();
             clickRow(w, int(std::find_if(listed.begin(), listed.end(),
                                          [](const LocalRecording& r) { return r.remoteID.has_value(); }) -
                             listed.begin()));
         },
         [](LibraryWorld& w) {
             // The refresh asks the service about the sent meeting; with meetingAnswer set to 404
             // the answer turns the status into the deleted-meeting sentence and removes the
             // open-result button.
             QTest::mouseClick(w.find<QPushButton>("local-refresh"), Qt::LeftButton);
             w.world.queue.drain();
         },
         Shown{{"library-status", "<missing>"},
               {"local-status", "Sent to Nuvel · Completed"},
               {"local-open-result", "[Open in Nuvel library]"}},
         Shown{{"library-status", "This meeting was deleted or your access was removed."},
               {"local-status", "Sent to Nuvel"},
               {"local-open-result", "<missing>"}},
         true, true},
        {"a file that could not be imported, once another recording is chosen", std::nullopt, undecodable,
         [clickRow](LibraryWorld& w) { clickRow(w, 1); },
         Shown{{"library-status", "This file could not be decoded. Try an audio export such as M4A or WAV."}},
         Shown{{"library-status", "<missing>"}}, true},
        {"the workspace's sentence stays while recordings and the Nuvel library are chosen", std::nullopt,
         [workspaceText](LibraryWorld& w) { w.model().setMessage(workspaceText.toStdString()); },
         [clickRow, toNuvelLibrary](LibraryWorld& w) {
             clickRow(w, 1);
             toNuvelLibrary(w);
         },
         Shown{{"library-status", workspaceText}}, Shown{{"library-status", workspaceText}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two recordings, "Standup" then "Retro", so clickRow 0 and 1 choose different recordings.
        std::vector<LocalRecording> seeded;
        if (c.recordings)
            seeded = {ShellWorld::recording("Standup"), ShellWorld::recording("Retro")};
        if (c.sentMeetingGone) {
            // The first recording is marked as accepted by the service with a remote ID, state and
            // result URL, so before the refresh the pane shows "Sent to Nuvel · Completed" and an
            // open button.
            seeded[0].transfer = TransferState::accepted;
            seeded[0].remoteID = "mt_0123456789abcdef0123456789abcdef";
            seeded[0].remoteState = "completed";
            seeded[0].resultURL = Url::parse("https://app.nuvel.test/m/mt_0123456789abcdef0123456789abcdef");
        }
        LibraryWorld w(true, seeded, c.refusal);
        // Makes the service answer 404 for the meeting, so the refresh learns the meeting is gone.
        if (c.sentMeetingGone)
            w.world.meetingAnswer = 404;
        // Only the recording cases put the window on screen and redraw on each model change; the
        // others read widgets after direct calls without showing anything.
        if (c.recordings) {
            w.redrawOnChange();
            w.showActive();
            LibraryWorld::settle();
        }
        // What the window shows once the redraws of a step are on screen.
        const auto step = [&c, &w](const std::function<void(LibraryWorld&)>& taken) {
            if (taken)
                taken(w);
            if (c.recordings)
                LibraryWorld::settle();
        };
        step(c.before);
        for (const auto& [name, text] : c.shownBefore)
            EXPECT_EQ(shown(w, name).toStdString(), text.toStdString()) << name;
        step(c.act);
        for (const auto& [name, text] : c.shownAfter)
            EXPECT_EQ(shown(w, name).toStdString(), text.toStdString()) << name;
        // Clears the active window so the next case's showActive starts without a window left
        // active from this one.
        QApplication::setActiveWindow(nullptr);
    }
}

TEST(LibraryRendering, TheModelsStatusSentenceAndTheMessageButtonsAct) {
    LibraryWorld w;
    // The model's own sentence is set; the check below expects it as the first detail text, worded
    // as given.
    w.model().setMessage("Saved on this Mac. Send to Nuvel when you are ready.");
    w.library->render();
    EXPECT_EQ(w.detailTexts().first(), "Saved on this Mac. Send to Nuvel when you are ready.")
        << "as the model words it";
    w.library->locationChanged(1);
    // take() empties what the cloud has recorded, so the take after the click holds only what the
    // click caused.
    w.cloud->take();
    w.find<QPushButton>("library-message-button")->click();
    EXPECT_EQ(w.cloud->take(), (std::vector<std::string>{"loadLibrary"})) << "Refresh library";
}

TEST(LibraryRendering, ARecordingForcesThisComputersListAndLocksTheSidebar) {
    LibraryWorld w;
    // A listed meeting with hasMore set makes the Nuvel side show its "more" button and search
    // field before the recording starts.
    w.cloud->shown.meetings = {summary("m1", "Planning")};
    w.cloud->shown.hasMore = true;
    w.library->locationChanged(1);
    auto* location = w.find<SegmentedControl>("library-location");
    auto* more = w.find<QPushButton>("library-more");
    auto* search = w.find<QLineEdit>("library-search");
    auto* picker = w.find<QComboBox>("library-workspace");
    EXPECT_EQ(location->label(0), "On this computer");
    EXPECT_EQ(location->label(1), "Nuvel library");
    EXPECT_EQ(search->placeholderText(), "Search Nuvel library");
    EXPECT_EQ(location->selectedSegment(), 1);
    EXPECT_FALSE(more->isHidden());
    EXPECT_FALSE(search->isHidden());

    // Starting a recording must move the view back to this computer and disable the location
    // switch and workspace picker, even though the cloud side was selected.
    w.world.record(1);
    w.library->render();
    EXPECT_FALSE(w.library->cloudVisible());
    EXPECT_EQ(location->selectedSegment(), 0);
    EXPECT_FALSE(location->isEnabled());
    EXPECT_FALSE(picker->isEnabled());
    EXPECT_TRUE(more->isHidden());
    EXPECT_TRUE(search->isHidden());
    // The list holds one row: the running recording, not the cloud's meeting.
    EXPECT_EQ(w.library->table()->model()->rowCount(), 1) << "the running recording";
}

TEST(LibraryRendering, ComingUpFollowsTheCalendarsAccess) {
    // A fixed clock, so every meeting's start is a known offset from it.
    const Date now{800000000};
    // Makes a meeting starting startsIn seconds after now and lasting 1800 seconds.
    auto meeting = [now](const char* id, double startsIn) {
        return CalendarMeeting{id, std::string("Meeting ") + id, now.adding(startsIn),
                               now.adding(startsIn + 1800)};
    };
    using Access = SettingsActions::CalendarAccess;
    using Meetings = std::vector<CalendarMeeting>;
    struct Case {
        const char* name;
        bool calendar;
        Access access;
        Meetings meetings;
        QStringList shown; // "<hidden>" when the list is hidden
    };
    // In "granted, none" the only meeting starts 50000 s ahead, past 12 hours (43200 s), so the
    // list says there are none. In "granted, five" the meetings are out of order; the view shows a
    // (600), b (1200) and c (3000) by start and leaves out d (4000) and e (5000).
    const Case cases[] = {
        {"no calendar", false, Access::granted, {}, {"<hidden>"}},
        {"off", true, Access::off, {}, {"<hidden>"}},
        {"needs permission", true, Access::needsPermission, Meetings{},
         QStringList{"Coming up", "Waiting for Calendar access."}},
        {"denied", true, Access::denied, {}, {"Coming up", "[Allow Calendar access…]"}},
        {"granted, none", true, Access::granted, Meetings{meeting("late", 50000)},
         QStringList{"Coming up", "No more meetings in the next 12 hours"}},
        {"granted, five", true, Access::granted,
         Meetings{meeting("e", 5000), meeting("a", 600), meeting("d", 4000), meeting("b", 1200),
                  meeting("c", 3000)},
         QStringList{"Coming up", "Meeting a", "Meeting b", "Meeting c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryWorld w;
        w.calendar.state = c.access;
        w.calendar.held = c.meetings;
        w.calendar.clock = now;
        // Without setCalendar the library has no calendar at all, which the first case expects to
        // hide the list even though access reads granted.
        if (c.calendar)
            w.library->setCalendar(&w.calendar);
        w.library->renderUpcoming();
        auto* upcoming = w.find<QWidget>("library-upcoming");
        QStringList shown;
        // "<hidden>" is added first, and the children are still listed after it, so a hidden list
        // with leftover children would not match.
        if (upcoming->isHidden())
            shown << "<hidden>";
        // Only direct children are read. UpcomingMeetingRow is tried before QLabel and
        // QPushButton, so a row adds its title text instead of being taken for any labels or
        // buttons it contains.
        for (QWidget* part : upcoming->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (auto* row = qobject_cast<UpcomingMeetingRow*>(part))
                shown << row->titleText();
            else if (auto* label = qobject_cast<QLabel*>(part))
                shown << label->text();
            else if (auto* button = qobject_cast<QPushButton*>(part))
                shown << "[" + button->text() + "]";
        }
        EXPECT_EQ(shown, c.shown);
        // The allow button exists only in states that show it; where it does, one click must open
        // the calendar settings exactly once.
        if (auto* allow = w.find<QPushButton>("library-calendar-access")) {
            allow->click();
            EXPECT_EQ(w.calendarSettingsOpened, 1);
        }
    }
}

TEST(LibraryRendering, TheOpenMeetingFillsTheCloudPaneAndGoesAwayWithTheDocument) {
    LibraryWorld w;
    FakeCloud& cloud = *w.cloud;
    NativeMeetingDocument meeting = longMeeting(false, 6);
    // The access grants edit only, which the canDelete check below expects to be false.
    meeting.summary.access = accessAllowing({{"edit", true}});
    cloud.shown.document = meeting;
    cloud.shown.selectedID = meeting.summary.id;
    // A saved correction at revision 4 makes the pane end with the retry sentence and the retry
    // button.
    cloud.shown.pendingCorrection = MeetingRevisionRequest::make(Uuid::random(), 4, {});
    w.library->locationChanged(1);
    MeetingDetailController& detail = w.library->cloudDetail();
    ASSERT_NE(detail.snapshot(), nullptr);
    EXPECT_FALSE(detail.canDelete()) << "the access has no delete right";
    EXPECT_FALSE(detail.view()->isHidden());
    // The cloud detail view sits in the same parent as the library's detail, so it takes that
    // pane's place.
    EXPECT_EQ(detail.view()->parentWidget(), w.library->detail()->parentWidget());
    const QStringList texts = w.detailTexts();
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[texts.size() - 2],
              "A correction draft is saved on this computer. Review the current revision before retrying.");
    EXPECT_EQ(texts.last(), "[Retry saved correction]");

    // Without a lease the retry answers at once; with one it sends the saved correction.
    cloud.take();
    // With the lease not yet valid, the click must record no cloud call.
    w.find<QPushButton>("library-retry-correction")->click();
    EXPECT_TRUE(cloud.take().empty());
    // With a valid lease and a session, the retry sends the saved correction with the meeting ID,
    // the correction's operation ID, the session token and "current".
    cloud.leaseValid = true;
    cloud.shown.session = DeviceSession{"token-1", DeviceAccount{"acc_1", "ada@example.com", std::nullopt}};
    w.library->retryCorrection();
    w.world.queue.drain();
    EXPECT_EQ(cloud.take(),
              (std::vector<std::string>{"retryCorrection " + meeting.summary.id + " " +
                                        cloud.shown.pendingCorrection->operation_id + " token-1 current"}));

    // Gone from the model: the screen is cleared, also while this computer's side shows.
    w.library->locationChanged(0);
    EXPECT_NE(detail.snapshot(), nullptr);
    EXPECT_TRUE(detail.view()->isHidden());
    // Only when the model drops the document does a render clear the snapshot, here while this
    // computer's side is showing.
    cloud.shown.document.reset();
    w.library->render();
    EXPECT_EQ(detail.snapshot(), nullptr);
}

// Each request goes through the controller's handlers and then a queue drain. The cloud's recorded
// calls must match exactly, and an empty list means the request was dropped.
TEST(LibraryRendering, EachDetailScreenRequestReachesTheCloudLibrary) {
    using Calls = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(MeetingDetailController&)> request;
        Calls calls;
    };
    // "12a" is not a readable revision, so that correction sends nothing. An assignment over w2
    // and w1 becomes one word_speaker operation per word, in the order given. Only the vtt export
    // reaches the cloud; pdf records nothing.
    const Case cases[] = {
        {"play", [](auto& d) { d.onPlay(1500); }, {"play 1500"}},
        {"toggle", [](auto& d) { d.onTogglePlayback(); }, {"play"}},
        {"seek", [](auto& d) { d.onSeek(700); }, {"play 700"}},
        {"speed", [](auto& d) { d.onSpeed(1.5f); }, {"setSpeed 1.5"}},
        {"word", [](auto& d) { d.onCorrection(MeetingCorrection::word("w1", "Hi"), "12"); },
         Calls{"submitCorrection 12 word_text:w1::Hi"}},
        {"unreadable revision", [](auto& d) { d.onCorrection(MeetingCorrection::word("w1", "Hi"), "12a"); },
         Calls{}},
        {"assignment",
         [](auto& d) {
             d.onCorrection(MeetingCorrection::assignSpeaker({"w2", "w1"}, "S2"), "3");
         },
         Calls{"submitCorrection 3 word_speaker:w2:S2: word_speaker:w1:S2:"}},
        {"export vtt", [](auto& d) { d.onExport("vtt", "raw"); }, {"export 3 raw"}},
        {"export of another format", [](auto& d) { d.onExport("pdf", "raw"); }, {}},
        {"share",
         [](auto& d) {
             d.onCreateShare(MeetingShareRequest{"guest", "g@example.com", "viewer", {}});
         },
         Calls{"updateSharing guest g@example.com"}},
        {"revoke share", [](auto& d) { d.onRevokeShare("s1"); }, {"revokeShare s1"}},
        {"refresh", [](auto& d) { d.onRefresh(); }, {"openMeeting m1"}},
        {"reload correction", [](auto& d) { d.onReloadCorrection(); }, {"openMeeting m1 refreshing"}},
        {"rename", [](auto& d) { d.onRename("New title"); }, {"renameTitle New title"}},
        {"create link", [](auto& d) { d.onCreateLink(7, true); }, {"createLink 7 audio"}},
        {"revoke link", [](auto& d) { d.onRevokeLink("l1"); }, {"revokeLink l1"}},
        {"delete", [](auto& d) { d.onDelete(); }, {"confirmDelete"}},
    };
    // One world serves every case; take() after each case empties the record, so each comparison
    // sees only its own request.
    LibraryWorld w;
    // With selectedID "m1", refresh and reload-correction both reopen m1.
    w.cloud->shown.selectedID = "m1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.request(w.library->cloudDetail());
        w.world.queue.drain();
        EXPECT_EQ(w.cloud->take(), c.calls);
    }
    // Without a selected meeting a refresh asks for nothing.
    w.cloud->shown.selectedID.reset();
    w.library->cloudDetail().onRefresh();
    w.library->cloudDetail().onReloadCorrection();
    EXPECT_TRUE(w.cloud->take().empty());
}

TEST(LibraryRendering, WhileTheNotesEditorHasTheFocusThePaneIsRedrawnAroundIt) {
    LibraryWorld w(true, {ShellWorld::recording("Standup")});
    w.model().select(w.model().recordings()[0].id);
    w.world.queue.drain();
    w.library->render();
    // A QPointer turns null if the editor is deleted, so later checks can tell a kept editor from
    // a rebuilt one.
    QPointer<QPlainTextEdit> editor = w.library->localPane().scratchpad();
    if (!editor)
        GTEST_SKIP() << "the local pane builds no notes editor in this build";
    QWidget* view = w.library->view();
    view->show();
    view->activateWindow();
    QApplication::setActiveWindow(view);
    // Where Tab goes from the account button on: the controls on screen that take it, by name.
    const auto tabChain = [&] {
        QStringList names;
        QWidget* start = w.find<QPushButton>("library-account-button");
        for (QWidget* at = start->nextInFocusChain(); at != start && names.size() < 40;
             at = at->nextInFocusChain())
            if ((at->focusPolicy() & Qt::TabFocus) && at->isVisibleTo(view) && at->isEnabled())
                names << (at->objectName().isEmpty() ? "[" + at->accessibleName() + "]" : at->objectName());
        return names.join(" > ").toStdString();
    };
    // Of the notes' two segments, the one shown is Tab's stop; the arrows reach the other.
    const QStringList paneChain{"local-send",   "local-play",      "local-export",
                                "local-remove", "[Meeting notes]", "local-notes-editor"};
    const std::string ordinary = tabChain();
    // Only the start of the chain is compared: the pane's buttons, the notes switch and the editor
    // in that order.
    EXPECT_TRUE(ordinary.starts_with(paneChain.join(" > ").toStdString())) << ordinary;
    editor->setFocus();
    // The same Tab order is compared again after the pane is rebuilt around the kept editor.
    if (QApplication::focusWidget() != editor)
        GTEST_SKIP() << "this platform gives no keyboard focus";
    editor->setPlainText("Agenda");
    QTextCursor caret = editor->textCursor();
    // Position 3 in "Agenda" is between "Age" and "nda".
    caret.setPosition(3);
    editor->setTextCursor(caret);

    // A model change under the editor redraws the window but not the editor: same editor, same
    // caret and keyboard, the new sentence above it.
    w.model().setMessage("Status changed");
    w.library->render();
    LibraryWorld::settle();
    ASSERT_TRUE(editor);
    EXPECT_EQ(w.library->localPane().scratchpad(), editor.data());
    EXPECT_EQ(editor->textCursor().position(), 3);
    EXPECT_EQ(QApplication::focusWidget(), editor.data());
    EXPECT_TRUE(w.detailTexts().contains("Status changed")) << w.detailTexts().join(" | ").toStdString();
    // Exactly one plain-text editor in the pane: the kept one was reused, not joined by a second.
    EXPECT_EQ(w.library->detail()->parentWidget()->findChildren<QPlainTextEdit*>().size(), 1);
    // Tab goes through the pane built around the kept editor as through one built anew.
    EXPECT_EQ(tabChain(), ordinary);

    // With another application in front the window keeps its focus in the editor: the caret and
    // undo history survive the redraw as well, and the window's focus stays in the editor.
    editor->insertPlainText("x");
    // With no active window the application reports no focus widget, which is the situation this
    // part redraws in.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(QApplication::focusWidget(), nullptr);
    w.model().setMessage("Upload part sent");
    w.library->render();
    LibraryWorld::settle();
    ASSERT_TRUE(editor);
    EXPECT_EQ(w.library->localPane().scratchpad(), editor.data());
    EXPECT_EQ(editor->textCursor().position(), 4);
    EXPECT_TRUE(editor->document()->isUndoAvailable());
    // The window's own focus widget must still be the editor, so focus returns there when the
    // window is activated again.
    EXPECT_EQ(view->focusWidget(), editor.data());
    EXPECT_TRUE(w.detailTexts().contains("Upload part sent"));
    QApplication::setActiveWindow(view);

    // Once the editor lets the focus go, the pane is built again around it while it shows the
    // notes as they are, laid out already, and anew once the notes changed elsewhere.
    w.find<QListView>("library-list")->setFocus();
    w.library->render();
    LibraryWorld::settle();
    EXPECT_EQ(w.library->localPane().scratchpad(), editor.data());
    EXPECT_EQ(editor->toPlainText(), "Agexnda") << "as typed";
    // Notes changed through the model make the rebuild replace the editor with one holding the new
    // text.
    w.model().setNotepad("Agenda, revised", w.model().recordings()[0].id);
    w.library->render();
    LibraryWorld::settle();
    // Passes either when the old editor was deleted or when it is no longer inside the view.
    EXPECT_TRUE(!editor || !view->isAncestorOf(editor)) << "the old editor has left the window";
    EXPECT_EQ(w.library->localPane().scratchpad()->toPlainText(), "Agenda, revised");

    // A redraw that rebuilds the pane gives the keyboard back to the rebuilt button, or, when
    // that button is gone, to the one now in its place; never to the sidebar.
    const auto paneButton = [&](const QString& text) -> QPushButton* {
        for (QPushButton* button : w.library->detail()->parentWidget()->findChildren<QPushButton*>())
            if (button->text() == text && button->isVisibleTo(view))
                return button;
        return nullptr;
    };
    for (const char* text : {"Send to Nuvel", "Remove local copy…"}) {
        SCOPED_TRACE(text);
        QPointer<QPushButton> focused = paneButton(QString::fromUtf8(text));
        ASSERT_TRUE(focused);
        focused->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), focused.data());
        // The button's text is used as the message only to force a change that rebuilds the pane.
        w.model().setMessage(text);
        w.library->render();
        QApplication::processEvents();
        // Deferred deletions are flushed so the old button is really gone before focus is checked.
        flushDeferredDeletes();
        // The focused button must have been replaced: either deleted or taken out of the view.
        EXPECT_TRUE(!focused || !view->isAncestorOf(focused));
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now);
        EXPECT_EQ(now, paneButton(QString::fromUtf8(text)))
            << now->metaObject()->className() << " " << now->objectName().toStdString();
    }
    // The recording removed from its own pane: the keyboard goes to the list, which is now empty,
    // not to the message that stands in the pane's place.
    w.world.dialogs.answers.push_back(AlertAnswer{0, false});
    paneButton(QStringLiteral("Remove local copy…"))->setFocus(Qt::TabFocusReason);
    // Space is sent to the window, so the focused "Remove local copy…" button acts as it would for
    // a keyboard user.
    QTest::keyClick(view->windowHandle(), Qt::Key_Space);
    w.world.queue.drain();
    ASSERT_TRUE(w.model().recordings().empty());
    w.library->render();
    LibraryWorld::settle();
    // With the recording gone, the keyboard must land on the now empty list, not on the message
    // shown in its place.
    EXPECT_EQ(QApplication::focusWidget(), w.library->table())
        << (QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName().toStdString()
                                                   : "none");
    view->hide();
}

// The end of every task the recording's pane waits on shows in the pane, started as the user
// starts it: a click on the pane's button (whose redraw gives the keyboard to another control of
// the pane, the notes editor among them), or a file dropped on the window while typing notes.
TEST(LibraryRendering, ThePaneShowsTheEndOfEveryTaskItWaitsOn) {
    const auto click = [](LibraryWorld& w, const char* name) {
        auto* button = w.find<QPushButton>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    // Clicks into the notes editor and types "Agenda", then sends a drag-enter and a drop carrying
    // the file's URL to the splitter. The enter comes first, as it would in a real drag.
    const auto drop = [](LibraryWorld& w, const std::filesystem::path& file) {
        QPlainTextEdit* editor = w.library->localPane().scratchpad();
        ASSERT_NE(editor, nullptr);
        QTest::mouseClick(editor->viewport(), Qt::LeftButton);
        QTest::keyClicks(editor, "Agenda");
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
        QDragEnterEvent enter(QPoint(8, 8), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.library->splitter(), &enter);
        QDropEvent event(QPointF(8, 8), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.library->splitter(), &event);
    };
    // As a keyboard user does: Tab to the button, then Space, through the window.
    const auto press = [](LibraryWorld& w, const char* name) {
        auto* button = w.find<QPushButton>(name);
        ASSERT_NE(button, nullptr) << name;
        button->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), button);
        QTest::keyClick(w.library->view()->windowHandle(), Qt::Key_Space);
    };
    struct Case {
        const char* name;
        std::function<void(LibraryWorld&)> start;
        std::string_view sentence;
        const char* screenshot = nullptr;
        // The button pressed with the keyboard, which has it back once the task has ended.
        const char* pressed = nullptr;
        bool sidebarHidden = false;
    };
    const Case cases[] = {
        {"export",
         [&](LibraryWorld& w) {
             w.world.dialogs.saveFiles.push_back(w.world.data.path() / "Standup.m4a");
             click(w, "local-export");
         },
         sentence(StatusText::exported), "local-pane-after-export.png"},
        {"export into a folder that is gone",
         [&](LibraryWorld& w) {
             // The "gone" folder is never created, so this export fails with the export-failed
             // sentence.
             w.world.dialogs.saveFiles.push_back(w.world.data.path() / "gone" / "Standup.m4a");
             click(w, "local-export");
         },
         sentence(StatusText::exportFailed)},
        {"play without a sound output", [&](LibraryWorld& w) { click(w, "local-play"); },
         sentence(StatusText::playFailed)},
        {"import of a file that is not audio",
         [&](LibraryWorld& w) {
             // The file has a .wav name but holds text, so the import fails as undecodable.
             const std::filesystem::path junk = w.world.data.path() / "notes.wav";
             std::ofstream(junk) << "not audio";
             drop(w, junk);
         },
         sentence(StatusText::undecodable)},
        {"send that cannot reach the service", [&](LibraryWorld& w) { click(w, "local-send"); },
         upload_sentences::paused},
        {"export by keyboard",
         [&](LibraryWorld& w) {
             w.world.dialogs.saveFiles.push_back(w.world.data.path() / "Standup.m4a");
             press(w, "local-export");
         },
         sentence(StatusText::exported), nullptr, "local-export"},
        {"play by keyboard", [&](LibraryWorld& w) { press(w, "local-play"); },
         sentence(StatusText::playFailed), nullptr, "local-play"},
        {"send by keyboard", [&](LibraryWorld& w) { press(w, "local-send"); }, upload_sentences::paused,
         nullptr, "local-send"},
        {"export by keyboard with the sidebar hidden",
         [&](LibraryWorld& w) {
             w.world.dialogs.saveFiles.push_back(w.world.data.path() / "Standup.m4a");
             press(w, "local-export");
         },
         sentence(StatusText::exported), nullptr, "local-export", true},
    };
    // Where the keyboard is: a control on screen with a name, which takes no typing, the window
    // itself, or the detail side's frame, where it waits without a word to a screen reader.
    const auto keyboardIsHarmless = [](LibraryWorld& w) {
        QWidget* now = QApplication::focusWidget();
        if (now == nullptr) {
            EXPECT_EQ(QApplication::activeWindow(), w.library->view()->window());
            return;
        }
        if (now == w.find<QWidget>("library-detail"))
            return;
        EXPECT_TRUE(now->isVisible()) << now->objectName().toStdString();
        EXPECT_FALSE(now->accessibleName().isEmpty()) << now->objectName().toStdString();
        EXPECT_EQ(qobject_cast<QPlainTextEdit*>(now), nullptr);
        EXPECT_EQ(qobject_cast<QLineEdit*>(now), nullptr);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryWorld w(true, {ShellWorld::recording("Standup")});
        // Redraws follow every model change, so the spinner and button states below come from the
        // model's own updates, not from explicit render calls.
        w.redrawOnChange();
        w.model().select(w.model().recordings()[0].id);
        w.world.queue.drain();
        w.showActive();
        if (c.sidebarHidden)
            w.find<QWidget>("library-sidebar")->hide();
        // Falls back to the list when showing gave no focus, and skips on platforms where even
        // that fails.
        if (QApplication::focusWidget() == nullptr)
            w.library->table()->setFocus();
        if (QApplication::focusWidget() == nullptr)
            GTEST_SKIP() << "this platform gives no keyboard focus";

        // The work waits on the executor while the pane shows it busy.
        w.world.executor.holding = true;
        c.start(w);
        LibraryWorld::settle();
        ASSERT_TRUE(w.model().busy() || w.model().uploading());
        EXPECT_TRUE(w.detailSpins());
        if (c.pressed) {
            // The greyed button lets the keyboard go where a key pressed next writes nothing
            // into the notes sent along.
            const auto notes = w.model().recordings()[0].notepad;
            const QString typed = w.library->localPane().scratchpad()->toPlainText();
            // The event loop turns between two key presses, as it does between a user's.
            QTest::keyClick(w.library->view()->windowHandle(), Qt::Key_Space);
            LibraryWorld::settle();
            QTest::keyClick(w.library->view()->windowHandle(), Qt::Key_X);
            LibraryWorld::settle();
            EXPECT_EQ(w.model().recordings()[0].notepad, notes);
            EXPECT_EQ(w.library->localPane().scratchpad()->toPlainText(), typed);
            keyboardIsHarmless(w);
            EXPECT_TRUE(w.model().busy() || w.model().uploading());
        }
        // Release lets the held task run, the drain delivers its result, and the settle draws it.
        w.world.executor.release();
        w.world.queue.drain();
        LibraryWorld::settle();
        if (c.pressed) {
            QWidget* now = QApplication::focusWidget();
            ASSERT_TRUE(now);
            // The keyboard must be back on the button that started the task once that button is
            // enabled again.
            EXPECT_EQ(now, w.find<QPushButton>(c.pressed)) << now->objectName().toStdString();
        }

        ASSERT_FALSE(w.model().busy() || w.model().uploading());
        EXPECT_FALSE(w.detailSpins());
        // As the model words it.
        EXPECT_TRUE(
            w.detailTexts().contains(QString::fromUtf8(c.sentence.data(), qsizetype(c.sentence.size()))))
            << w.detailTexts().join(" | ").toStdString();
        // Every action button must be enabled again once the task has ended.
        for (const char* name : {"local-send", "local-play", "local-export", "local-remove"}) {
            auto* button = w.find<QPushButton>(name);
            EXPECT_TRUE(button && button->isEnabled()) << name;
        }
        EXPECT_TRUE(w.find<QComboBox>("library-workspace")->isEnabled());
        if (c.screenshot) {
            // The screenshot is saved only for cases that name a file, here the finished export.
            EXPECT_TRUE(w.library->view()->grab().save(artifact(c.screenshot), "PNG"));
        }
        QApplication::setActiveWindow(nullptr);
    }
}

// The whole window as the shell builds it, over three recordings and fifty cloud meetings.
TEST(LibraryRendering, ScreenshotsLeftToRightAndArabic) {
    // The same window is drawn twice, once in English and once in Arabic, and the layout direction
    // follows the language.
    for (const auto& [suffix, languages] : {std::pair{std::string("ltr"), QStringList{"en-US"}},
                                            std::pair{std::string("ar"), QStringList{"ar-EG"}}}) {
        SCOPED_TRACE(suffix);
        // The scope sets the preferred languages for this iteration only.
        PreferredLanguagesScope scope(languages);
        const bool arabic = suffix == "ar";
        // The third recording has an empty title, so the list draws an untitled row as well.
        LibraryWorld w(true, {ShellWorld::recording(arabic ? "اجتماع الفريق" : "Team sync"),
                              ShellWorld::recording(arabic ? "مراجعة التصميم" : "Design review"),
                              ShellWorld::recording("")});
        // Meetings m0 to m49 are titled 1 to 50. Their third field grows by 97 per meeting, e.g.
        // m2 gets 794. Every seventh (i = 0, 7, …, 49, eight meetings) is "processing"; the rest
        // are "ready".
        for (int i = 0; i < 50; ++i)
            w.cloud->shown.meetings.push_back(summary(
                "m" + std::to_string(i), (arabic ? "اجتماع رقم " : "Weekly meeting ") + std::to_string(i + 1),
                600 + 97 * i, i % 7 == 0 ? "processing" : "ready"));
        w.cloud->shown.hasMore = true;
        w.calendar.state = SettingsActions::CalendarAccess::granted;
        // One calendar meeting running from 900 s to 2700 s after the calendar's clock, with a
        // Zoom link, fills the Coming up list.
        w.calendar.held = {CalendarMeeting{"c1", arabic ? "مكالمة العميل" : "Customer call",
                                           w.calendar.clock.adding(900), w.calendar.clock.adding(2700)}};
        w.calendar.held[0].videoURL = Url::parse("https://zoom.us/j/5550100");
        w.calendar.held[0].provider = CalendarMeeting::Provider::zoom;
        w.library->setCalendar(&w.calendar);

        QMainWindow window;
        window.setLayoutDirection(preferredLayoutDirection());
        // The toolbar is parented to the window, so the window deletes it.
        auto* toolbar = new QToolBar(&window);
        toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        window.addToolBar(toolbar);
        w.library->populateToolbar(toolbar);
        window.setCentralWidget(w.library->view());
        window.resize(1080, 720);
        window.show();

        // This computer's side with nothing selected, then the cloud side with a meeting open.
        w.model().select(std::nullopt);
        w.world.queue.drain();
        w.library->render();
        QApplication::processEvents();
        const QString local = artifact("library-local-" + suffix + ".png");
        ASSERT_TRUE(window.grab().save(local, "PNG"));
        w.model().select(w.model().recordings()[0].id);
        w.world.queue.drain();
        w.library->render();
        QApplication::processEvents();
        const QString chosen = artifact("library-recording-" + suffix + ".png");
        ASSERT_TRUE(window.grab().save(chosen, "PNG"));

        NativeMeetingDocument meeting = longMeeting(arabic);
        // The opened meeting's ID m3 is one of the fifty listed meetings, so the list also shows
        // it chosen.
        meeting.summary.id = "m3";
        w.cloud->shown.document = meeting;
        w.cloud->shown.selectedID = "m3";
        w.library->locationChanged(1);
        QApplication::processEvents();
        const QString cloud = artifact("library-" + suffix + ".png");
        ASSERT_TRUE(window.grab().save(cloud, "PNG"));

        // The sidebar dragged to its narrowest: both labels of the switch above it stay whole.
        auto* splitter = qobject_cast<QSplitter*>(w.library->view());
        ASSERT_NE(splitter, nullptr);
        // Sizes {1, 2000} push the sidebar to its minimum width; each location segment must still
        // be at least as wide as its size hint.
        splitter->setSizes({1, 2000});
        QApplication::processEvents();
        for (const QToolButton* segment :
             w.find<SegmentedControl>("library-location")->findChildren<QToolButton*>())
            EXPECT_GE(segment->width(), segment->sizeHint().width()) << segment->text().toStdString();
        ASSERT_TRUE(window.grab().save(artifact("library-narrowest-" + suffix + ".png"), "PNG"));
        // takeCentralWidget hands the view back instead of deleting it, so destroying the window
        // at the end of this iteration leaves the view to the world that owns it.
        window.takeCentralWidget();
        flushDeferredDeletes();
    }
}

} // namespace
