// The library window's structure: the drop target, the toolbar's enabling, the list's rows and
// selection, the location switch and the search, the account row and the divider's first place.
#include "Nuvel/ui/library/AudioDropSplitter.hpp"
#include "Nuvel/ui/library/CloudLibraryDialogs.hpp"
#include "Nuvel/ui/library/LibrarySidebar.hpp"
#include "Nuvel/ui/widgets/ElidingLabel.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"
#include "Nuvel/ui/widgets/LevelIndicator.hpp"
#include "Nuvel/ui/widgets/SegmentedControl.hpp"
#include "tests/ui/LibraryWorld.hpp"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <functional>
#include <gtest/gtest.h>

using namespace nuvel;
using namespace nuvel::test;

namespace {

QStringList rowsOf(QListView* list) {
    QStringList rows;
    QAbstractItemModel* m = list->model();
    for (int i = 0; i < m->rowCount(); ++i)
        rows << m->index(i, 0).data().toString() + " | " +
                    m->index(i, 0).data(SidebarListModel::subtitleRole).toString();
    return rows;
}

int selectedRow(QListView* list) {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

TEST(LibraryController, ADropOfExactlyOneLocalFileIsTakenAsACopyAndAnythingElseRefused) {
    struct Case {
        const char* name;
        QList<QUrl> urls;
        bool taken;
        Qt::DropActions offered = Qt::CopyAction;
        // Shift makes the source propose a move.
        Qt::KeyboardModifiers keys = Qt::NoModifier;
    };
    const QUrl audio = QUrl::fromLocalFile("/tmp/talk.m4a");
    const Case cases[] = {
        {"one file", {audio}, true},
        {"one file its source proposes to move", QList<QUrl>{audio}, true, Qt::CopyAction | Qt::MoveAction,
         Qt::ShiftModifier},
        {"one file that may only be moved", {audio}, false, Qt::MoveAction},
        {"two files", {audio, QUrl::fromLocalFile("/tmp/other.m4a")}, false},
        {"a web address", {QUrl("https://example.com/talk.m4a")}, false},
        {"nothing", {}, false},
    };
    application();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioDropSplitter splitter;
        std::vector<std::filesystem::path> files;
        splitter.onFile = [&](const std::filesystem::path& path) { files.push_back(path); };
        QMimeData data;
        data.setUrls(c.urls);
        QDragEnterEvent enter(QPoint(5, 5), c.offered, &data, Qt::LeftButton, c.keys);
        QCoreApplication::sendEvent(&splitter, &enter);
        EXPECT_EQ(enter.isAccepted(), c.taken);
        QDragMoveEvent move(QPoint(6, 6), c.offered, &data, Qt::LeftButton, c.keys);
        QCoreApplication::sendEvent(&splitter, &move);
        EXPECT_EQ(move.isAccepted(), c.taken);
        QDropEvent drop(QPointF(6, 6), c.offered, &data, Qt::LeftButton, c.keys);
        QCoreApplication::sendEvent(&splitter, &drop);
        EXPECT_EQ(drop.isAccepted(), c.taken);
        if (c.taken) {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
            EXPECT_EQ(move.dropAction(), Qt::CopyAction);
            EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
        }
        EXPECT_EQ(files, c.taken ? std::vector<std::filesystem::path>{"/tmp/talk.m4a"}
                                 : std::vector<std::filesystem::path>{});
    }
}

TEST(LibraryController, ToolbarItemsWorkOnlyWhileNoRecordingRunsNothingIsBusyAndNoUpdateInstalls) {
    struct Case {
        const char* name;
        std::function<void(LibraryWorld&)> setUp;
        bool enabled;
    };
    const Case cases[] = {
        {"idle", {}, true},
        {"recording", [](LibraryWorld& w) { w.world.record(1); }, false},
        {"paused", [](LibraryWorld& w) { w.world.recordPaused(); }, false},
        {"busy importing",
         [](LibraryWorld& w) {
             w.world.executor.holding = true;
             w.model().importAudio("/nonexistent/talk.m4a", false);
         },
         false},
        {"an update installs", [](LibraryWorld& w) { w.model().setUpdateInProgress(true); }, false},
        {"after a recording stopped",
         [](LibraryWorld& w) {
             w.world.record(1);
             w.model().stopRecording();
             w.world.queue.drain();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryWorld w;
        QToolBar toolbar;
        w.library->populateToolbar(&toolbar);
        if (c.setUp)
            c.setUp(w);
        w.library->tick();
        for (const char* name : {"new-recording", "import-audio"}) {
            QAction* item = toolbar.findChild<QAction*>(name);
            ASSERT_NE(item, nullptr) << name;
            EXPECT_EQ(item->isEnabled(), c.enabled) << name;
            EXPECT_EQ(item->toolTip(), item->text()) << name;
        }
        w.world.executor.release();
        w.world.queue.drain();
    }
}

// While the window is minimised or closed the ticks leave it alone; restored or opened, it shows
// the time and the meter of the moment at once, before the next tick.
TEST(LibraryController, AMinimisedOrClosedWindowShowsTheRecordingsTimeAgainWhenShown) {
    LibraryWorld w;
    w.redrawOnChange();
    w.world.model->onTick = [&] { w.library->tick(); };
    QMainWindow window;
    window.setCentralWidget(w.library->view());
    window.resize(1080, 700);
    window.show();
    w.world.record(3);
    QLabel* timer = w.library->localPane().timerLabel();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->text(), "00:03");

    window.showMinimized();
    w.world.capture->control->duration = 42;
    w.world.capture->control->microphoneLevel = 0.5;
    w.world.queue.advance(0.1);
    window.showNormal();
    EXPECT_EQ(timer->text(), "00:42");
    EXPECT_EQ(w.library->localPane().meter()->value(), 0.5);

    // Closed and opened again, the same.
    window.close();
    w.world.capture->control->duration = 75;
    w.world.queue.advance(0.1);
    window.show();
    EXPECT_EQ(timer->text(), "01:15");
}

TEST(LibraryController, RowsNameEachRecordingMeetingAndHit) {
    LocalRecording untitled = ShellWorld::recording("");
    untitled.segments.push_back(RecordingSegment{});
    const Uuid other = Uuid::random();
    const QString date = localRow(untitled, std::nullopt, false).subtitle.section(" · ", 0, 0);
    // Local dates in the locale's abbreviated date and short time, as the cloud side writes its own.
    LocalRecording dated = ShellWorld::recording("Standup");
    dated.createdAt = *parseIso8601("2026-12-09T13:13:00Z");
    SidebarRow american, british;
    {
        DateLocaleScope scope("en_US", "UTC");
        american = localRow(dated, other, false);
    }
    {
        DateLocaleScope scope("en_GB", "Europe/London");
        british = localRow(dated, other, false);
    }
    struct Case {
        const char* name;
        SidebarRow row;
        SidebarRow expected;
    };
    const Case cases[] = {
        {"untitled local recording", localRow(untitled, other, false),
         SidebarRow{"Untitled recording", date + " · 00:00", " · 00:00"}},
        {"the running recording", localRow(untitled, untitled.id, false),
         SidebarRow{"Untitled recording", "Recording · " + date}},
        {"the paused recording", localRow(untitled, untitled.id, true),
         SidebarRow{"Untitled recording", "Paused · " + date}},
        {"dated, American English", american,
         SidebarRow{"Standup", QString::fromUtf8("Dec 9, 2026, 1:13\u202fPM · 00:00"), " · 00:00"}},
        {"dated, British English", british, {"Standup", "9 Dec 2026, 13:13 · 00:00", " · 00:00"}},
        {"cloud meeting with an empty title", cloudRow(summary("m1", "", 3725.9, "ready")),
         SidebarRow{"", "1:02:05 · ready"}},
        {"cloud meeting", cloudRow(summary("m2", "Budget", 65, "processing")),
         SidebarRow{"Budget", "01:05 · processing"}},
        {"search hit", searchRow(hit("m3", "Budget", {"the ", "budget", " for May"})),
         SidebarRow{"Budget", "the budget for May"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.row, c.expected);
    }
    EXPECT_FALSE(date.isEmpty());
}

TEST(LibraryController, TheListShowsTheSideAndModeChosen) {
    LibraryWorld w(true, {ShellWorld::recording("Standup"), ShellWorld::recording("Retro")});
    w.cloud->shown.meetings = {summary("m1", "Planning"), summary("m2", "Review", 120)};
    w.cloud->shown.searchResults = {hit("m2", "Review", {"found ", "here"})};
    QListView* list = w.library->table();
    w.library->render();
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_TRUE(rowsOf(list)[0].contains(" · 00:02")) << rowsOf(list)[0].toStdString();
    EXPECT_EQ(toolTipAsRead(list->model()->index(0, 0).data(Qt::ToolTipRole).toString()),
              list->model()->index(0, 0).data().toString());

    w.library->locationChanged(1);
    EXPECT_EQ(rowsOf(list), (QStringList{"Planning | 01:05 · ready", "Review | 02:00 · ready"}));
    auto* search = w.find<QLineEdit>("library-search");
    search->setText("   ");
    EXPECT_FALSE(w.library->searchMode()) << "blank text is no search";
    EXPECT_EQ(rowsOf(list).size(), 2);
    // Typed, the search goes once typing pauses, and Return sends it again at once.
    for (const char* typed : {"h", "he", "her", "here"}) {
        search->setText(typed);
        w.world.queue.advance(LibraryController::searchPauseSeconds * 0.9);
    }
    EXPECT_FALSE(w.library->searchMode()) << "nothing goes while the typing goes on";
    w.world.queue.advance(LibraryController::searchPauseSeconds * 0.2);
    EXPECT_TRUE(w.library->searchMode());
    EXPECT_EQ(rowsOf(list), (QStringList{"Review | found here"}));
    QTest::keyClick(search, Qt::Key_Return);
    EXPECT_EQ(w.cloud->take(),
              (std::vector<std::string>{"loadLibrary", "search    ", "search here", "search here"}));
    // Attached anew (signed in again, another workspace), the library has none of the earlier hits:
    // the search in the field goes again, once, rather than the list saying "No results".
    w.cloud->shown.session =
        DeviceSession{"token-2", DeviceAccount{"acc_1", "ada@example.com", std::nullopt}};
    w.cloud->shown.generation = Uuid::random();
    w.cloud->shown.searchResults.clear();
    w.library->render();
    w.library->render();
    EXPECT_EQ(w.cloud->take(), (std::vector<std::string>{"search here"}));

    w.library->locationChanged(0);
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_TRUE(w.cloud->take().empty()) << "the local side loads nothing";
    w.library->locationChanged(1);
    EXPECT_EQ(w.cloud->take(), (std::vector<std::string>{"loadLibrary"}))
        << "the first page again, every time";

    // The local pane's open-result button shows the meeting on the cloud side, loading no page.
    for (const std::optional<std::string>& remoteID :
         {std::optional<std::string>("r1"), std::optional<std::string>()}) {
        w.library->locationChanged(0);
        w.cloud->take();
        w.library->localPane().onOpenResult(remoteID);
        EXPECT_TRUE(w.library->cloudVisible());
        EXPECT_EQ(w.find<SegmentedControl>("library-location")->selectedSegment(), 1);
        EXPECT_EQ(w.cloud->take(),
                  remoteID ? std::vector<std::string>{"openMeeting r1"} : std::vector<std::string>{});
    }
}

// A sent recording's meeting, opened from its pane, is new to a list read before it was made: the
// list is read again once the meeting has loaded, unless it has the meeting by then.
TEST(LibraryController, TheMeetingOpenedFromASentRecordingsPaneComesIntoTheList) {
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "new to the list");
        LocalRecording sent = ShellWorld::recording("Standup", TransferState::accepted);
        sent.remoteID = "m9";
        sent.remoteState = "completed";
        sent.resultURL = Url::parse("https://app.nuvel.test/m/m9");
        LibraryWorld w(true, {sent});
        w.redrawOnChange();
        w.cloud->shown.meetings = {summary("m1", "Planning")};
        if (listed)
            w.cloud->shown.meetings.push_back(summary("m9", "Standup"));
        w.model().select(w.model().recordings()[0].id);
        w.world.queue.drain();
        w.showActive();
        LibraryWorld::settle();
        // The meeting loads as the cloud library loads it.
        w.cloud->onOpenMeeting = [&](const std::string& id) {
            w.cloud->shown.selectedID = id;
            w.cloud->shown.loading = true;
            w.cloud->onChange();
        };
        auto* open = w.find<QPushButton>("local-open-result");
        ASSERT_NE(open, nullptr);
        open->setFocus(Qt::TabFocusReason);
        QTest::mouseClick(open, Qt::LeftButton);
        LibraryWorld::settle();
        EXPECT_EQ(w.cloud->take(), (std::vector<std::string>{"openMeeting m9"}));
        NativeMeetingDocument document = longMeeting(false, 6);
        document.summary = summary("m9", "Standup");
        w.cloud->shown.document = document;
        w.cloud->shown.loading = false;
        w.cloud->onChange();
        LibraryWorld::settle();
        EXPECT_EQ(w.cloud->take(),
                  listed ? std::vector<std::string>{} : std::vector<std::string>{"loadLibrary"});
        EXPECT_EQ(selectedRow(w.library->table()), listed ? 1 : -1) << "the open meeting's row, or none";
        w.cloud->onChange();
        LibraryWorld::settle();
        EXPECT_TRUE(w.cloud->take().empty()) << "read once";
        // The keyboard goes to the meeting's row once the list shows it. Meanwhile, put on another
        // meeting's row, it stays on that meeting when a refresh brings a new one above it.
        QListView* list = w.library->table();
        const auto keyboardOn = [list] { return list->currentIndex().data().toString().toStdString(); };
        if (!listed) {
            list->setFocus(Qt::TabFocusReason);
            list->selectionModel()->setCurrentIndex(list->model()->index(0, 0),
                                                    QItemSelectionModel::NoUpdate);
            ASSERT_EQ(keyboardOn(), "Planning");
            w.cloud->shown.meetings.insert(w.cloud->shown.meetings.begin(), summary("m3", "Retro"));
            w.cloud->onChange();
            LibraryWorld::settle();
            EXPECT_EQ(keyboardOn(), "Planning") << "the keyboard kept the row's place, not its meeting";
            w.cloud->shown.meetings.push_back(summary("m9", "Standup"));
            w.cloud->onChange();
            LibraryWorld::settle();
        }
        QWidget* focused = QApplication::focusWidget();
        EXPECT_EQ(focused, list) << (focused != nullptr ? focused->objectName().toStdString() : "none");
        EXPECT_EQ(keyboardOn(), "Standup");
        QApplication::setActiveWindow(nullptr);
    }
}

TEST(LibraryController, SelectionOpensMeetingsSelectsRecordingsAndRenderKeepsOrLeavesIt) {
    LibraryWorld w(true, {ShellWorld::recording("Standup"), ShellWorld::recording("Retro")});
    QListView* list = w.library->table();
    FakeCloud& cloud = *w.cloud;
    cloud.shown.meetings = {summary("m1", "Planning"), summary("m2", "Review")};
    cloud.shown.searchResults = {hit("m9", "Elsewhere", {"x"})};

    // Local side: a chosen row selects its recording in the model; render restores it.
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    ASSERT_TRUE(w.model().selectedID());
    EXPECT_EQ(*w.model().selectedID(), w.model().recordings()[1].id);
    w.library->render();
    EXPECT_EQ(selectedRow(list), 1);

    // Cloud side: the model's selected meeting is selected again by render, without reopening it.
    w.library->locationChanged(1);
    cloud.take();
    cloud.shown.selectedID = "m2";
    w.library->render();
    EXPECT_EQ(selectedRow(list), 1);
    EXPECT_TRUE(cloud.take().empty()) << "the redraw's selection opens nothing";
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(cloud.take(), (std::vector<std::string>{"openMeeting m1"}));
    EXPECT_EQ(w.library->selectedCloudID(), std::optional<std::string>("m1"));
    cloud.shown.selectedID = "m1"; // as the library opens it

    // Search mode: a hit opens its meeting, and render leaves the user's selection where it is,
    // not where the library's list has that meeting.
    cloud.shown.searchResults = {hit("m2", "Review", {"x"}), hit("m9", "Elsewhere", {"x"})};
    w.library->searchLibrary("x");
    cloud.take();
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(cloud.take(), (std::vector<std::string>{"openMeeting m2"}));
    cloud.shown.selectedID = "m2"; // the library's row 1: not looked up while searching
    w.library->render();
    EXPECT_EQ(selectedRow(list), 0);
    EXPECT_TRUE(cloud.take().empty());
    // Space, as Return, on the hit that shows selected while another meeting is open opens it.
    cloud.shown.selectedID = "m9";
    list->selectionModel()->setCurrentIndex(list->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(cloud.take(), (std::vector<std::string>{"openMeeting m2"}));
    cloud.shown.selectedID = "m2";
    // A hit in the title reads its title once, not again as its second line.
    cloud.shown.searchResults = {hit("m2", "Review", {"Review"}), hit("m9", "Elsewhere", {"x"})};
    w.library->render();
    QAccessibleInterface* titleHit = QAccessible::queryAccessibleInterface(list)->child(0);
    ASSERT_NE(titleHit, nullptr);
    EXPECT_EQ(titleHit->text(QAccessible::Name), "Review");
    EXPECT_EQ(titleHit->text(QAccessible::Description), "");
    cloud.take();

    // Back on this computer's side the model's selected recording is selected again.
    w.library->locationChanged(0);
    EXPECT_EQ(selectedRow(list), 1);

    // Only while the list has the keyboard does a row say it has it; Tab back to the list finds
    // the selected row.
    QWidget* view = w.library->view();
    view->show();
    view->activateWindow();
    QApplication::setActiveWindow(view);
    const auto rowFocused = [&] {
        QAccessibleInterface* row = QAccessible::queryAccessibleInterface(list)->child(1);
        return row != nullptr && row->state().focused;
    };
    list->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_TRUE(rowFocused());
    w.find<QPushButton>("library-account-button")->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(rowFocused());
    list->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_TRUE(rowFocused());
    // With no row selected (the meeting it showed deleted), the keyboard comes back to the row it
    // left, not to the first.
    list->selectionModel()->clearSelection();
    list->selectionModel()->setCurrentIndex(list->model()->index(1, 0), QItemSelectionModel::NoUpdate);
    w.find<QPushButton>("library-account-button")->setFocus(Qt::TabFocusReason);
    list->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(list->currentIndex().row(), 1);
    // A row tells its second line after its title, as it shows it: two meetings of one day read
    // apart.
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        QAccessibleInterface* item = QAccessible::queryAccessibleInterface(list)->child(row);
        ASSERT_NE(item, nullptr);
        const QString second = list->model()->index(row, 0).data(SidebarListModel::subtitleRole).toString();
        EXPECT_FALSE(second.isEmpty());
        EXPECT_EQ(item->text(QAccessible::Description), second)
            << item->text(QAccessible::Name).toStdString();
    }
    QApplication::setActiveWindow(nullptr);
}

// After a step that leaves no meeting open, no row is highlighted, and a click on any row opens
// its meeting; the cloud library answers each request as the service's would.
TEST(LibraryController, AStepThatLeavesNoMeetingOpenLeavesNoRowHighlighted) {
    const auto clickRow = [](QListView* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(list->model()->index(row, 0)).center());
    };
    const auto opened = [](FakeCloud& cloud, const std::string& id) {
        cloud.shown.selectedID = id;
        NativeMeetingDocument document = longMeeting(false, 6);
        document.summary = summary(id, "Meeting " + id);
        cloud.shown.document = document;
        cloud.onChange();
    };
    struct Case {
        const char* name;
        std::function<void(LibraryWorld&)> step;
        std::string clicked; // the meeting a click on the second row then opens
        const char* screenshot = nullptr;
    };
    const Case cases[] = {
        {"the open meeting deleted",
         [&](LibraryWorld& w) {
             w.library->locationChanged(1);
             clickRow(w.library->table(), 1);
             ASSERT_EQ(w.cloud->take(), (std::vector<std::string>{"loadLibrary", "openMeeting m2"}));
             opened(*w.cloud, "m2");
             ASSERT_EQ(selectedRow(w.library->table()), 1);
             auto* remove = w.library->view()->findChild<QAction*>("meeting-detail-delete");
             ASSERT_TRUE(remove && remove->isVisible());
             remove->trigger();
             ASSERT_EQ(w.cloud->take(), (std::vector<std::string>{"confirmDelete"}));
             // Deleted on the service: the meeting leaves the list and closes, the page is read again.
             std::erase_if(w.cloud->shown.meetings, [](const MeetingSummary& m) { return m.id == "m2"; });
             w.cloud->shown.selectedID.reset();
             w.cloud->shown.document.reset();
             w.cloud->onChange();
         },
         "m3", "library-after-delete.png"},
        {"this computer's list left for the Nuvel library",
         [&](LibraryWorld& w) {
             clickRow(w.library->table(), 0);
             ASSERT_EQ(selectedRow(w.library->table()), 0);
             auto* location = w.find<SegmentedControl>("library-location");
             QTest::mouseClick(location->findChildren<QToolButton*>().at(1), Qt::LeftButton);
             ASSERT_EQ(w.cloud->take(), (std::vector<std::string>{"loadLibrary"}));
         },
         "m2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryWorld w(true, {ShellWorld::recording("Standup"), ShellWorld::recording("Retro")});
        w.redrawOnChange();
        w.cloud->shown.meetings = {summary("m1", "Planning"), summary("m2", "Review"),
                                   summary("m3", "Retro")};
        w.showActive();
        LibraryWorld::settle();
        c.step(w);
        if (HasFatalFailure())
            return;
        LibraryWorld::settle();
        QListView* list = w.library->table();
        EXPECT_EQ(selectedRow(list), -1);
        EXPECT_TRUE(
            w.detailTexts().contains("Choose a meeting to review its notes, transcript and evidence."))
            << w.detailTexts().join(" | ").toStdString();
        if (c.screenshot) {
            EXPECT_TRUE(w.library->view()->grab().save(artifact(c.screenshot), "PNG"));
        }
        clickRow(list, 1);
        EXPECT_EQ(w.cloud->take(), (std::vector<std::string>{"openMeeting " + c.clicked}));
        QApplication::setActiveWindow(nullptr);
    }
}

// A sentence about one refused attempt ("New recording" with the permission box left off) stays
// over the pane it was written over, and goes once the user moves on to another recording, to the
// Nuvel library or to another meeting there.
TEST(LibraryController, ASentenceAboutOneAttemptGoesWhenTheUserMovesOn) {
    const QString refused = "Confirm permission before starting a recording.";
    const auto clickRow = [](QListView* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(list->model()->index(row, 0)).center());
    };
    const auto clickSide = [](LibraryWorld& w, int side) {
        auto* location = w.find<SegmentedControl>("library-location");
        QTest::mouseClick(location->findChildren<QToolButton*>().at(side), Qt::LeftButton);
    };
    struct Case {
        const char* name;
        std::function<void(LibraryWorld&)> before; // where the window is when the attempt is made
        std::function<void(LibraryWorld&)> movingOn;
    };
    const Case cases[] = {
        {"another recording chosen", {}, [&](LibraryWorld& w) { clickRow(w.library->table(), 1); }},
        {"the Nuvel library", {}, [&](LibraryWorld& w) { clickSide(w, 1); }},
        {"another meeting opened in the Nuvel library",
         [&](LibraryWorld& w) {
             clickSide(w, 1);
             clickRow(w.library->table(), 0);
         },
         [&](LibraryWorld& w) { clickRow(w.library->table(), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryWorld w(true, {ShellWorld::recording("Standup"), ShellWorld::recording("Retro")});
        w.redrawOnChange();
        w.cloud->shown.meetings = {summary("m1", "Planning"), summary("m2", "Review")};
        QToolBar toolbar;
        w.library->populateToolbar(&toolbar);
        w.showActive();
        LibraryWorld::settle();
        clickRow(w.library->table(), 0);
        if (c.before)
            c.before(w);
        LibraryWorld::settle();
        // The sheet answered with its first button, the permission box as it opens: off.
        toolbar.findChild<QAction*>("new-recording")->trigger();
        w.world.queue.drain();
        LibraryWorld::settle();
        ASSERT_TRUE(w.detailTexts().contains(refused)) << w.detailTexts().join(" | ").toStdString();
        c.movingOn(w);
        w.world.queue.drain();
        LibraryWorld::settle();
        EXPECT_FALSE(w.detailTexts().contains(refused)) << w.detailTexts().join(" | ").toStdString();
        QApplication::setActiveWindow(nullptr);
    }
}

// "Load more" pressed from the keyboard: once its page has come, the keyboard is on the first new
// row, scrolled into view, which is not opened; it does not fall down the sidebar to "Sign out…"
// as the button goes.
TEST(LibraryController, LoadMoreFromTheKeyboardGoesToTheFirstNewRow) {
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
        LibraryWorld w;
        w.redrawOnChange();
        for (int i = 0; i < 3; ++i)
            w.cloud->shown.meetings.push_back(
                summary("m" + std::to_string(i), "Meeting " + std::to_string(i)));
        w.cloud->shown.hasMore = true;
        w.showActive();
        auto* location = w.find<SegmentedControl>("library-location");
        QTest::mouseClick(location->findChildren<QToolButton*>().at(1), Qt::LeftButton);
        LibraryWorld::settle();
        auto* more = w.find<QPushButton>("library-more");
        ASSERT_TRUE(more->isVisible());
        more->setFocus(Qt::TabFocusReason);
        if (QApplication::focusWidget() != more)
            GTEST_SKIP() << "this platform gives no keyboard focus";
        w.cloud->take();
        QTest::keyClick(more, key);
        EXPECT_EQ(w.cloud->take(), (std::vector<std::string>{"loadLibrary more"}));
        // The page loads, then comes: the last one.
        w.cloud->shown.loading = true;
        w.cloud->onChange();
        LibraryWorld::settle();
        for (int i = 3; i < 40; ++i)
            w.cloud->shown.meetings.push_back(
                summary("m" + std::to_string(i), "Meeting " + std::to_string(i)));
        w.cloud->shown.loading = false;
        w.cloud->shown.hasMore = false;
        w.cloud->onChange();
        LibraryWorld::settle();
        QListView* list = w.library->table();
        EXPECT_TRUE(more->isHidden());
        EXPECT_EQ(QApplication::focusWidget(), list)
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : "none");
        EXPECT_EQ(list->currentIndex().row(), 3);
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->model()->index(3, 0))));
        EXPECT_EQ(selectedRow(list), -1) << "the row has the keyboard; it is not opened";
        EXPECT_TRUE(w.cloud->take().empty());
        QApplication::setActiveWindow(nullptr);
    }
}

// A row's length stays whole once the list's scroll bar comes and leaves the row too narrow for
// its whole subtitle (the window made shorter, the sidebar at its narrowest, December's longer
// dates): the date gives way, as it does in a right-to-left sidebar.
TEST(LibraryController, ARowsLengthStaysWholeOnceTheScrollBarComes) {
    for (const QStringList& languages : {QStringList{"en-US"}, QStringList{"ar-EG"}}) {
        SCOPED_TRACE(languages.first().toStdString());
        PreferredLanguagesScope scope(languages);
        DateLocaleScope dates("en_US", "UTC");
        std::vector<LocalRecording> recordings;
        for (int i = 0; i < 14; ++i) {
            recordings.push_back(ShellWorld::recording("Standup " + std::to_string(i)));
            recordings.back().createdAt = *parseIso8601("2026-12-12T23:26:00Z");
        }
        LibraryWorld w(true, recordings);
        QWidget* view = w.library->view();
        view->resize(1080, 900);
        view->show();
        w.library->splitter()->setSizes({0, 1080}); // the sidebar at its narrowest
        LibraryWorld::settle();
        QListView* list = w.library->table();
        ASSERT_FALSE(list->verticalScrollBar()->isVisible()) << "every row shows at first";
        const QFontMetrics subtitle(systemFont(11, QFont::Normal));
        const QModelIndex first = list->model()->index(0, 0);
        const QString text = first.data(SidebarListModel::subtitleRole).toString();
        const QString keptEnd = first.data(SidebarListModel::keptEndRole).toString();
        EXPECT_EQ(keptEnd, " · 00:02");
        view->resize(1080, 560);
        LibraryWorld::settle();
        ASSERT_TRUE(list->verticalScrollBar()->isVisible());
        const QRect row = list->visualRect(first);
        EXPECT_LE(row.right(), list->viewport()->width() - 1);
        // The row's lines run within its margins of 6 on either side.
        ASSERT_GT(subtitle.horizontalAdvance(text), row.width() - 12) << "the whole subtitle no longer fits";
        const QString shown = SidebarRowDelegate::shownSubtitle(text, keptEnd, subtitle, row.width() - 12);
        EXPECT_TRUE(shown.endsWith(" · 00:02")) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith("Dec 12, 2026")) << shown.toStdString();
        EXPECT_LE(subtitle.horizontalAdvance(shown), row.width() - 12);
        EXPECT_TRUE(view->grab().save(
            artifact("library-list-with-scroll-bar-" + languages.first().toStdString() + ".png")));
    }
}

TEST(LibraryController, TheAccountRowSignsInOrAsksBeforeSigningOut) {
    struct Case {
        const char* name;
        bool signedIn;
        int answer;
        QString account;
        QString button;
        std::size_t alerts;
        bool signedInAfter;
        bool recording = false;
        std::optional<int> refusal; // the service's answer to the stored session's contract
        std::string email = "ada@example.com";
        const char* screenshot = nullptr;
    };
    const Case cases[] = {
        {"signed out: sign-in, no alert", false, 0, "Not signed in", "Sign in", 0, false},
        {"signed in, cancelled", true, 1, "ada@example.com", "Sign out…", 1, true, false, std::nullopt,
         "ada@example.com", "library-account-row-under.png"},
        {"a short address, beside the button", true, 1, "you@nuvel.test", "Sign out…", 1, true, false,
         std::nullopt, "you@nuvel.test", "library-account-row-beside.png"},
        {"signed in, signed out", true, 0, "ada@example.com", "Sign out…", 1, false},
        // The rule of the settings window's button: greyed while a recording runs.
        {"recording: greyed", true, 0, "ada@example.com", "Sign out…", 0, true, true},
        // A session the service no longer knows is still this device's: the user may leave it.
        {"refused by the service, signed out", true, 0, "ada@example.com", "Sign out…", 1, false, false, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryWorld w(c.signedIn, {}, c.refusal, c.email);
        if (c.recording) {
            w.world.record(1);
            w.library->render();
        }
        auto* account = w.find<ElidingLabel>("library-account");
        auto* button = w.find<QPushButton>("library-account-button");
        EXPECT_EQ(account->text(), c.account);
        // Whole in the sidebar as it first opens, with the button beside it or under it.
        w.showActive();
        QApplication::processEvents();
        EXPECT_EQ(account->displayedText().toStdString(), c.account.toStdString());
        EXPECT_FALSE(account->geometry().intersects(button->geometry()));
        EXPECT_LE(button->geometry().right(), account->parentWidget()->width());
        if (c.screenshot) {
            EXPECT_TRUE(account->parentWidget()->grab().save(artifact(c.screenshot)));
        }
        EXPECT_EQ(toolTipAsRead(account->toolTip()), c.account);
        // A screen reader says the address once, as the label's name.
        EXPECT_EQ(nameAsRead(account), c.account);
        EXPECT_EQ(descriptionAsRead(account), "");
        EXPECT_EQ(button->text(), c.button);
        EXPECT_EQ(button->isEnabled(), !c.recording);
        w.world.dialogs.answers.push_back({c.answer, false});
        QTest::mouseClick(button, Qt::LeftButton);
        w.world.queue.drain();
        ASSERT_EQ(w.world.dialogs.asked.size(), c.alerts);
        if (c.alerts) {
            const Alert& alert = w.world.dialogs.asked[0];
            EXPECT_EQ(alert.message, "Sign out of Nuvel?");
            EXPECT_EQ(alert.informativeText,
                      "Pending recordings stay encrypted on this computer and belong to this "
                      "account. Sign back into the same account to access them.");
            EXPECT_EQ(alert.buttons, (QStringList{"Sign out", "Cancel"}));
        }
        EXPECT_EQ(w.model().session().has_value(), c.signedInAfter);
    }
}

TEST(LibraryController, TheWorkspacePickerListsTheBootstrapsWorkspacesAndChoosesOne) {
    LibraryWorld w;
    w.library->render();
    auto* picker = w.find<QComboBox>("library-workspace");
    ASSERT_TRUE(w.model().bootstrap());
    EXPECT_FALSE(picker->isHidden());
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(1), "Personal workspace");
    EXPECT_EQ(picker->currentText(), "Field Team");
    EXPECT_EQ(picker->currentData().toString(), "ws_team");
    EXPECT_TRUE(picker->isEnabled());

    // The arrows and the wheel go through the workspaces without opening one; a redraw keeps the
    // one gone to, leaving the picker shows the one in force again, and a pick opens it.
    w.showActive();
    picker->setFocus(Qt::TabFocusReason);
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* shown;
        bool switches;
    };
    const auto wheel = [picker](int notch) {
        QWheelEvent event(QPointF(5, 5), picker->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, notch),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(picker, &event);
    };
    const Step steps[] = {
        {"Down", [picker] { QTest::keyClick(picker, Qt::Key_Down); }, "Personal workspace", false},
        {"redraw", [&w] { w.library->render(); }, "Personal workspace", false},
        {"Up", [picker] { QTest::keyClick(picker, Qt::Key_Up); }, "Field Team", false},
        {"wheel down", [&] { wheel(-120); }, "Field Team", false},
        {"End", [picker] { QTest::keyClick(picker, Qt::Key_End); }, "Personal workspace", false},
        {"wheel up", [&] { wheel(120); }, "Personal workspace", false},
        {"left",
         [picker] {
             QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
             QCoreApplication::sendEvent(picker, &left);
         },
         "Field Team", false},
        {"Down, Escape",
         [picker] {
             picker->setFocus(Qt::TabFocusReason);
             QTest::keyClick(picker, Qt::Key_Down);
             QTest::keyClick(picker, Qt::Key_Escape);
         },
         "Field Team", false},
        {"Down, Return",
         [picker] {
             picker->setFocus(Qt::TabFocusReason);
             QTest::keyClick(picker, Qt::Key_Down);
             QTest::keyClick(picker, Qt::Key_Return);
         },
         "Personal workspace", true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(picker->currentText(), step.shown) << step.name;
        EXPECT_EQ(w.model().busy(), step.switches) << step.name;
    }
    w.world.queue.drain();
    w.library->render();
    w.world.record(1);
    w.library->render();
    EXPECT_FALSE(picker->isEnabled()) << "not while recording";

    LibraryWorld signedOut(false);
    auto* outPicker = signedOut.find<QComboBox>("library-workspace");
    EXPECT_TRUE(outPicker->isHidden());
    EXPECT_EQ(outPicker->itemText(0), "Personal workspace");
    EXPECT_FALSE(outPicker->isEnabled());
}

TEST(LibraryController, TheDividerStartsTwoHundredFiftyFromTheSidebarsEdgeUntilTheUserMovesIt) {
    for (const QStringList& languages : {QStringList{"en-US"}, QStringList{"ar-EG"}}) {
        SCOPED_TRACE(languages.first().toStdString());
        PreferredLanguagesScope scope(languages);
        LibraryWorld w;
        QWidget* view = w.library->view();
        view->resize(1080, 700);
        view->show();
        AudioDropSplitter* splitter = w.library->splitter();
        EXPECT_EQ(splitter->sizes().first(), 250);
        const QWidget* sidebar = splitter->widget(0);
        if (languages.first() == "ar-EG")
            EXPECT_GT(sidebar->geometry().left(), splitter->widget(1)->geometry().right())
                << "the sidebar sits on the right";
        else
            EXPECT_EQ(sidebar->geometry().left(), 0);
        view->hide();

        // A drag moves the divider many times; its place is saved once, when the drag settles,
        // and the saved place wins at the next first appearance.
        for (int width = 281; width <= 300; ++width) {
            splitter->setSizes({width, 1079 - width});
            Q_EMIT splitter->splitterMoved(width, 1);
        }
        EXPECT_FALSE(w.world.defaults.value(LibraryController::splitDefaultsKey))
            << "not while the divider moves";
        QEventLoop settled;
        QTimer::singleShot(5000, &settled, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &settled, [&] {
            if (w.world.defaults.value(LibraryController::splitDefaultsKey))
                settled.quit();
        });
        poll.start(10);
        settled.exec();
        ASSERT_TRUE(w.world.defaults.string(LibraryController::splitDefaultsKey));
        LibraryController::Dependencies d = w.sheet.dependencies(w.world);
        LibraryController again(w.model(), d);
        again.view()->resize(1080, 700);
        again.view()->show();
        EXPECT_EQ(again.splitter()->sizes().first(), 300);
    }
}

Task<void> askBoth(ScriptedDialogs* dialogs, std::optional<std::filesystem::path>* file, bool* deleted) {
    *file = co_await chooseExportFile(dialogs, "Nuvel.vtt");
    *deleted = co_await confirmMeetingDelete(dialogs);
}

TEST(LibraryController, TheCloudLibrarysSavePanelDeleteQuestionAndWebHost) {
    EXPECT_EQ(webHostOf("https://app.example.com:8443"), "app.example.com");
    EXPECT_EQ(webHostOf("not an origin"), "");
    struct Case {
        const char* name;
        std::optional<std::filesystem::path> chosen;
        int answer;
        bool deleted;
    };
    const Case cases[] = {
        {"saved and confirmed", "/tmp/talk.vtt", 0, true},
        {"cancelled both", std::nullopt, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMainQueue queue;
        ScriptedDialogs dialogs;
        if (c.chosen)
            dialogs.saveFiles.push_back(c.chosen);
        dialogs.answers.push_back({c.answer, false});
        std::optional<std::filesystem::path> file;
        bool deleted = !c.deleted;
        spawn(queue, askBoth(&dialogs, &file, &deleted));
        queue.drain();
        EXPECT_EQ(file, c.chosen);
        EXPECT_EQ(deleted, c.deleted);
        ASSERT_EQ(dialogs.savePanels.size(), 1u);
        EXPECT_EQ(dialogs.savePanels[0].proposedName, "Nuvel.vtt");
        EXPECT_EQ(dialogs.savePanels[0].nameFilters, QStringList{"*.vtt"});
        ASSERT_EQ(dialogs.asked.size(), 1u);
        EXPECT_EQ(dialogs.asked[0].message, "Delete this meeting from Nuvel?");
        EXPECT_EQ(dialogs.asked[0].buttons, (QStringList{"Delete meeting", "Cancel"}));
    }
}

} // namespace
