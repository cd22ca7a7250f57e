// The meeting detail screen on the offscreen platform: its named controls, the render rules, the
// playback bar, the correction sheet through conflict and lost permission, the rename and
// sharing sheets, links, find and copy, and screenshots in both directions.
#include "Nuvel/ui/detail/DetailTextDocument.hpp"
#include "Nuvel/ui/detail/MeetingDetailController.hpp"
#include "Nuvel/ui/detail/ReadableTextView.hpp"
#include "Nuvel/ui/shell/CompanionController.hpp"
#include "Nuvel/ui/widgets/SegmentedControl.hpp"
#include "tests/ui/LibraryWorld.hpp"
#include "tests/ui/MeetingDetailWorld.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <tuple>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// Builds one meeting detail screen per test inside a plain window with 16-pixel margins, sized
// 1000 by 720. It wires a spy to the controller's outgoing requests and offers lookups by object
// name. Tests that switch language call makeScreen again, so the controls are built under the new
// language.
class DetailScreen : public ::testing::Test {
protected:
    // application() is called before makeScreen, which creates widgets.
    void SetUp() override {
        application();
        makeScreen();
    }
    // Rebuilds the screen from nothing. The old controller goes first, then the window that holds
    // its view. Deferred deletions run before the new window exists, so objects the old screen
    // queued with deleteLater are gone before anything new is made. SetUp calls this, and so do
    // tests after they open a language scope.
    void makeScreen() {
        controller.reset();
        window.reset();
        flushDeferredDeletes();
        window = std::make_unique<QWidget>();
        // The window owns the layout. The controller's view, added below, becomes the window's
        // child, so resetting the window alone also destroys the view; the test on a window going
        // away relies on this.
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(16, 16, 16, 16);
        controller = std::make_unique<MeetingDetailController>();
        // Wiring comes before any render, so every request the controller makes is recorded.
        // spy.take() returns the recorded requests in order and empties the record, which is why
        // later checks expect an empty list after a take.
        spy.wire(*controller);
        layout->addWidget(controller->view());
        window->resize(1000, 720);
        // Shown before any render, because several checks use isVisible, and isVisible is false
        // for every widget of a hidden window.
        window->show();
    }
    // Same order as makeScreen: controller, then window, then deferred deletions, so nothing
    // queued for deletion outlives the test.
    void TearDown() override {
        controller.reset();
        window.reset();
        flushDeferredDeletes();
    }

    // Searches the whole tree under the window by object name and returns null when no widget of
    // that name and type exists. Sheets found this way are therefore children of the window. The
    // sharing sheet's inner controls are looked up through sharingSheet() instead.
    template <typename T = QWidget> T* named(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // Reads a label's text by name. The label must exist, since the pointer is used unchecked.
    QString text(const char* name) const { return named<QLabel>(name)->text(); }
    ReadableTextView* transcript() const { return named<ReadableTextView>("meeting-detail-transcript"); }

    // Renders a meeting with the default sharing document, or with none when sharing is false.
    // original is the transcript offered as the original layer, and link is a newly created share
    // link the controller may accept or refuse.
    void renderMeeting(const NativeMeetingDocument& document, bool sharing = true,
                       const MeetingTranscriptDocument* original = nullptr,
                       std::optional<std::string> link = std::nullopt) {
        // Resets the member to sharingOf(true) on every call. Tests that add or trim shares
        // therefore edit shownSharing after this call and then call controller->render themselves.
        // Unlike a local, the member stays alive after the call.
        shownSharing = sharingOf(true);
        controller->render(document, sharing ? &shownSharing : nullptr, original, link);
    }
    // Selects the transcript from the first of the words to the end of the last.
    void selectWords(const std::string& first, const std::string& last) {
        // wordRanges maps a word id such as "w11" to its place in the transcript text. at() throws
        // for an id the rendered transcript lacks, so the ids passed must exist.
        const auto& ranges = controller->wordRanges();
        QTextCursor cursor(transcript()->document());
        // The anchor goes at the first word's start and the position at the last word's end, so
        // the selection covers both words and everything between them, speaker lines included.
        cursor.setPosition(int(ranges.at(first).location));
        cursor.setPosition(int(ranges.at(last).end()), QTextCursor::KeepAnchor);
        transcript()->setTextCursor(cursor);
    }
    // Selects the words, asks the controller to correct them, and asserts that a correction sheet
    // opened. A failed ASSERT here ends only this helper; the calling test carries on.
    void openCorrection(const std::string& first, const std::string& last) {
        selectWords(first, last);
        controller->correctSelection();
        ASSERT_NE(controller->correctionSheet(), nullptr);
    }
    QPushButton* button(const char* name) const { return named<QPushButton>(name); }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<MeetingDetailController> controller;
    // Records what the controller asks for as short strings such as "seek 1234" or "correct word
    // w1=everybody. @4".
    DetailSpy spy;
    // The sharing document last passed to render. It lives as long as the fixture, so render can
    // be given its address.
    MeetingSharingDocument shownSharing;
};

TEST_F(DetailScreen, EveryIdentifierIsPresentAndTheUnplacedViewsAreHiddenChildren) {
    // Before any meeting: the empty screen.
    EXPECT_EQ(text("meeting-detail-title"), "Select a meeting");
    // With no meeting, the stale-notes notice, the transcript and the layer popup stay hidden. The
    // first tab is selected, speed reads 1×, and delete and both sheet actions are off.
    EXPECT_FALSE(named("meeting-detail-stale-notes")->isVisible());
    EXPECT_FALSE(named("meeting-detail-transcript")->isVisible());
    EXPECT_FALSE(named("meeting-detail-layer-popup")->isVisible());
    EXPECT_EQ(named<SegmentedControl>("meeting-detail-tabs")->selectedSegment(), 0);
    EXPECT_EQ(named<QComboBox>("meeting-detail-speed")->currentText(), QString::fromUtf8("1×"));
    EXPECT_FALSE(named<QAction>("meeting-detail-delete")->isVisible());
    EXPECT_FALSE(controller->canDelete());
    for (const char* action : {"meeting-detail-correction", "meeting-detail-rename"})
        EXPECT_FALSE(named<QAction>(action)->isEnabled()) << action;

    const NativeMeetingDocument meeting = longMeeting(false);
    // The same transcript is passed as the original layer, together with a link on the service's
    // own host. These make the layer popup and the copy-link control appear.
    renderMeeting(meeting, true, &meeting.transcript, "https://app.getnuvel.com/s/abc");
    for (const char* id :
         {"meeting-detail-title", "meeting-detail-search", "meeting-detail-tabs",
          "meeting-detail-layer-popup", "meeting-detail-notes", "meeting-detail-transcript",
          "meeting-detail-stale-notes", "meeting-detail-playback", "meeting-detail-audio-status",
          "meeting-detail-export", "meeting-detail-share", "meeting-sharing-copy-link"})
        EXPECT_NE(named(id), nullptr) << id;
    for (const char* id : {"meeting-detail-correction", "meeting-detail-rename"})
        EXPECT_NE(named<QAction>(id), nullptr) << id;
    // The copy-link control shows because this render carried an accepted link.
    EXPECT_TRUE(named("meeting-sharing-copy-link")->isVisible());
    EXPECT_TRUE(named("meeting-detail-stale-notes")->isVisible());

    // Opening a correction on the first word adds the sheet's controls to the window's tree, where
    // named finds them.
    openCorrection("w0", "w0");
    for (const char* id : {"meeting-correction-draft", "meeting-correction-status",
                           "meeting-correction-reload", "meeting-correction-rebase"})
        EXPECT_NE(named(id), nullptr) << id;
    EXPECT_EQ(named("meeting-correction-mode")->accessibleName(), "Correction type");
    // No save is waiting, so cancelCorrection closes the sheet here and the rename sheet can open
    // next.
    controller->cancelCorrection();
    controller->showRename();
    ASSERT_NE(controller->renameSheet(), nullptr);
    for (const char* id : {"meeting-rename-title", "meeting-rename-save"})
        EXPECT_NE(named(id), nullptr) << id;
    // Cancelling by the button closes and forgets the rename sheet, so renameSheet returns null.
    button("meeting-rename-cancel")->click();
    EXPECT_EQ(controller->renameSheet(), nullptr);
    controller->showSharing();
    ASSERT_NE(controller->sharingSheet(), nullptr);
    // The link and share controls carry ids in their names: the default sharing document has two
    // links, l1 and l2, and two shares, s1 and s2.
    for (const char* id :
         {"meeting-sharing-link-expiry", "meeting-sharing-link-audio", "meeting-sharing-create-link",
          "meeting-sharing-revoke-link-l1", "meeting-sharing-revoke-link-l2"})
        EXPECT_NE(controller->sharingSheet()->findChild<QWidget*>(id), nullptr) << id;
    // Each share's button is named for whose access it takes away.
    for (const auto& [id, name] :
         {std::pair{"meeting-sharing-revoke-s1", "Revoke access for guest@example.com"},
          std::pair{"meeting-sharing-revoke-s2", "Revoke access for Workspace member"}}) {
        // findChild here searches only the sharing sheet, by the full name built from the share
        // id.
        const auto* revoke = controller->sharingSheet()->findChild<QPushButton*>(id);
        ASSERT_NE(revoke, nullptr) << id;
        EXPECT_EQ(revoke->text(), "Revoke");
        EXPECT_EQ(revoke->accessibleName(), name);
    }
}

TEST_F(DetailScreen, ASameMeetingKeepsTheScreenAndANewOneResetsIt) {
    const NativeMeetingDocument meeting = longMeeting(false, 12);
    NativeMeetingDocument other = meeting;
    other.summary.id = "m2";
    NativeMeetingDocument renamed = meeting;
    renamed.summary.title = "Renamed";
    // name labels the case in failure messages, next is the document for the second render, and
    // kept says whether the state set up before it should survive.
    const struct {
        const char* name;
        const NativeMeetingDocument* next;
        bool kept;
    } cases[] = {{"same id", &renamed, true}, {"new id", &other, false}};
    for (const auto& c : cases) {
        // Each case starts from the same render and sets the same state: transcript tab, original
        // layer, a search and an open sharing sheet.
        renderMeeting(meeting, true, &meeting.transcript, "https://app.getnuvel.com/s/abc");
        // Setting the segment alone does not switch the content; changeTab follows it, as the
        // control's own signal would. The layer popup works the same way with
        // chooseTranscriptLayer.
        named<SegmentedControl>("meeting-detail-tabs")->setSelectedSegment(1);
        controller->changeTab();
        named<QComboBox>("meeting-detail-layer-popup")->setCurrentIndex(1);
        controller->chooseTranscriptLayer();
        ASSERT_TRUE(controller->showingOriginal()) << c.name;
        named<QLineEdit>("meeting-detail-search")->setText("budget");
        controller->showSharing();
        ASSERT_NE(controller->sharingSheet(), nullptr) << c.name;

        // The second render passes the same original transcript and link; only the meeting
        // changes, by title in one case and by id in the other.
        renderMeeting(*c.next, true, &meeting.transcript, "https://app.getnuvel.com/s/abc");
        EXPECT_EQ(controller->sharingSheet() != nullptr, c.kept) << c.name;
        EXPECT_EQ(controller->showingOriginal(), c.kept) << c.name;
        EXPECT_EQ(named<QComboBox>("meeting-detail-layer-popup")->currentIndex(), c.kept ? 1 : 0) << c.name;
        EXPECT_EQ(named<QLineEdit>("meeting-detail-search")->text(), c.kept ? "budget" : "") << c.name;
        // The selected tab stays at 1 in both cases; a new meeting does not reset the tab choice.
        EXPECT_EQ(named<SegmentedControl>("meeting-detail-tabs")->selectedSegment(), 1) << c.name;
        // The link given with this render is accepted again either way; a foreign one never is.
        EXPECT_TRUE(controller->pendingLinkURL().has_value()) << c.name;
        // Clears the screen and runs deferred deletions, so the next case starts from the empty
        // screen with no sheet still attached.
        controller->clear();
        flushDeferredDeletes();
    }
    // A link on a foreign host is refused: no pending link and no copy-link control.
    renderMeeting(meeting, true, nullptr, "https://evil.example.com/s/abc");
    EXPECT_FALSE(controller->pendingLinkURL());
    EXPECT_FALSE(named("meeting-sharing-copy-link")->isVisible());
    // A link on the right host that carries a user name and password is refused too. The meeting
    // itself still renders, as its title shows.
    renderMeeting(meeting, true, nullptr, "https://user:pw@app.getnuvel.com/s/abc");
    EXPECT_FALSE(controller->pendingLinkURL());
    EXPECT_EQ(text("meeting-detail-title"), "Q3 budget review");
}

// Every model change redraws the open meeting: the documents it replaces must go, or memory grows
// with each upload part and tick.
TEST_F(DetailScreen, RedrawsLeaveOnlyTheShownDocumentsAlive) {
    const NativeMeetingDocument meeting = longMeeting(false, 12);
    std::vector<QPointer<QTextDocument>> made;
    // 500 redraws of one meeting, with a clear after every fiftieth (redraws 49, 99, … 499). Each
    // redraw records the two documents then shown through guarded pointers, which turn null when a
    // document is deleted.
    for (int redraw = 0; redraw < 500; ++redraw) {
        renderMeeting(meeting);
        if (redraw % 50 == 49)
            controller->clear();
        made.emplace_back(transcript()->document());
        made.emplace_back(named<ReadableTextView>("meeting-detail-notes")->document());
    }
    // Deleted documents are released only once deferred deletions run, so the count is taken after
    // the flush.
    flushDeferredDeletes();
    std::set<const QTextDocument*> live;
    for (const QPointer<QTextDocument>& document : made)
        if (!document.isNull())
            live.insert(document.data());
    // Only the transcript and notes documents that the views hold at the end survive. The last
    // redraw, 499, was followed by a clear, so the title is back to the empty screen's.
    EXPECT_EQ(live.size(), 2u);
    EXPECT_EQ(text("meeting-detail-title"), "Select a meeting");
}

TEST_F(DetailScreen, PlaybackBarAndItsActions) {
    renderMeeting(longMeeting(false, 6));
    // 3725000 ms is 3725 seconds, which is 62 minutes and 5 seconds, shown as 62:05. A duration of
    // 0 reads 0:00 and leaves the slider's maximum at 1. The first argument true makes the button
    // offer Pause, and the last argument true keeps the audio status hidden.
    controller->updatePlayback(true, 3725000, 0, true);
    auto* seek = named<QSlider>("meeting-detail-seek");
    EXPECT_EQ(named<QLabel>("meeting-detail-playback-time")->text(), "62:05 / 0:00");
    EXPECT_EQ(seek->maximum(), 1);
    EXPECT_EQ(named<QToolButton>("meeting-detail-playback")->toolTip(), "Pause");
    EXPECT_FALSE(named("meeting-detail-audio-status")->isVisible());
    // With a duration of 90500 ms the slider's range becomes 0 to 90500, and its value is the
    // reported 60000.
    controller->updatePlayback(false, 60000, 90500, true);
    EXPECT_EQ(seek->maximum(), 90500);
    EXPECT_EQ(seek->value(), 60000);
    // The click, the slider set to 1234 and speed index 2 each become one request, in that order.
    // std::to_string prints 1.25 as 1.250000.
    named<QToolButton>("meeting-detail-playback")->click();
    seek->setValue(1234);
    named<QComboBox>("meeting-detail-speed")->setCurrentIndex(2);
    controller->changeSpeed();
    controller->exportSelected(3);
    controller->exportSelected(0);
    EXPECT_EQ(spy.take(),
              (std::vector<std::string>{"toggle", "seek 1234", "speed 1.250000", "export srt corrected"}));

    // Until the seek lands the playback reports the place it left: the slider stays where the
    // user moved it; once the playback reports arriving, it follows the playback again.
    controller->updatePlayback(false, 60000, 90500, true);
    EXPECT_EQ(seek->value(), 1234);
    controller->updatePlayback(false, 1300, 90500, true);
    EXPECT_EQ(seek->value(), 1300);

    // A screen reader reads the position as a time of the whole, where it read milliseconds; the
    // arrows go 5 seconds and the page keys half a minute, each a seek, read as the new time
    // while the playback still reports the place it left; the playback's own moves seek nothing.
    controller->updatePlayback(false, 60000, 90500, true);
    // The slider's accessible interface is queried directly, as a screen reader would. Its value
    // interface still gives milliseconds, while its text gives minutes and seconds of the whole.
    QAccessibleInterface* position = QAccessible::queryAccessibleInterface(seek);
    ASSERT_NE(position, nullptr);
    ASSERT_NE(position->textInterface(), nullptr);
    const auto reads = [&] { return position->textInterface()->text(0, -1).toStdString(); };
    // 60000 ms reads 1:00, and 90500 ms reads 1:30 with the half second dropped.
    EXPECT_EQ(reads(), "1:00 of 1:30");
    EXPECT_EQ(position->text(QAccessible::Name), "Audio position");
    ASSERT_NE(position->valueInterface(), nullptr);
    EXPECT_EQ(position->valueInterface()->currentValue().toInt(), 60000);
    // Each key starts from the value the previous one left. Right adds 5000 to 60000 for 65000,
    // PageDown takes off 30000 for 35000, Left takes off 5000 for 30000, End goes to the 90500
    // maximum and Home to 0.
    for (const auto& [key, ms, read] :
         {std::tuple{Qt::Key_Right, 65000, "1:05 of 1:30"},
          std::tuple{Qt::Key_PageDown, 35000, "0:35 of 1:30"},
          std::tuple{Qt::Key_Left, 30000, "0:30 of 1:30"}, std::tuple{Qt::Key_End, 90500, "1:30 of 1:30"},
          std::tuple{Qt::Key_Home, 0, "0:00 of 1:30"}}) {
        QTest::keyClick(seek, key);
        EXPECT_EQ(spy.take(), std::vector<std::string>{"seek " + std::to_string(ms)}) << read;
        EXPECT_EQ(reads(), read);
        // The playback still reports 60000 after every key. The read text keeps the key's time,
        // because the seek has not yet landed.
        controller->updatePlayback(true, 60000, 90500, true);
        EXPECT_EQ(reads(), read);
    }
    // The wheel over the bar moves nothing and seeks nothing, either way: it goes on to what the
    // bar sits in.
    for (const int notch : {-120, 120}) {
        // A vertical wheel turn of one notch each way, delivered straight to the slider at a point
        // inside it.
        QWheelEvent wheel(QPointF(5, 5), seek->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, notch),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(seek, &wheel);
        // The value stays at 0, where the Home key left it.
        EXPECT_EQ(seek->value(), 0) << notch;
        EXPECT_TRUE(spy.take().empty()) << notch;
    }
    // A move by the playback itself, to 12000 ms, changes what is read to 0:12 and records no
    // seek.
    controller->updatePlayback(true, 12000, 90500, true);
    EXPECT_EQ(reads(), "0:12 of 1:30");
    EXPECT_TRUE(spy.take().empty());

    // With audio unavailable, the playback button hides and the status line takes its place.
    controller->updatePlayback(false, 0, 0, false);
    EXPECT_FALSE(named("meeting-detail-playback")->isVisible());
    EXPECT_EQ(named<QLabel>("meeting-detail-audio-status")->text(),
              "Audio is unavailable. Transcript and notes remain available.");
}

// A screen reader opens the pull-downs and presses their items through the accessibility
// interface alone: the open menu is the button's accessible child, and pressing an item closes it.
TEST_F(DetailScreen, ThePullDownsOpenAndActFromTheKeyboardAndThroughTheAccessibilityInterface) {
    renderMeeting(longMeeting(false, 6));
    const QString showMenu = QAccessibleActionInterface::showMenuAction();
    // Both the export and the more buttons offer the show-menu action and have a name. Neither has
    // an accessible child while its menu is closed.
    for (const char* id : {"meeting-detail-export", "meeting-detail-more"}) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(named(id));
        ASSERT_TRUE(button && button->actionInterface()) << id;
        EXPECT_TRUE(button->actionInterface()->actionNames().contains(showMenu)) << id;
        EXPECT_FALSE(button->text(QAccessible::Name).isEmpty()) << id;
        // Its tooltip ("Export…" for "Export meeting") is its name's word again, not a description.
        EXPECT_EQ(button->text(QAccessible::Description), "") << id;
        EXPECT_EQ(button->childCount(), 0) << id;
    }

    QAccessibleInterface* exportButton =
        QAccessible::queryAccessibleInterface(named("meeting-detail-export"));
    // The menu that opens is the one attached to the export button, so the same object is checked
    // inside and after the menu's loop.
    QMenu* menu = named<QPushButton>("meeting-detail-export")->menu();
    QStringList items;
    bool closedByThePress = false;
    // Runs inside the open menu's event loop; whatever happens, the menu closes. The tool's
    // ShowMenu opens it on its first item, as a key does, which a screen reader hears.
    const auto readAndPress = [&] {
        // While the menu is open, it is the button's only accessible child and the button reads as
        // pressed.
        QAccessibleInterface* open = exportButton->childCount() == 1 ? exportButton->child(0) : nullptr;
        EXPECT_TRUE(open && open->object() == menu);
        EXPECT_TRUE(exportButton->state().pressed);
        EXPECT_EQ(menu->activeAction() != nullptr ? menu->activeAction()->text() : QString(), "Markdown");
        // Collects every item's name in order and presses the SRT item. Whether that press closed
        // the menu is noted before the hide, which ends the loop either way.
        for (int i = 0; open != nullptr && i < open->childCount(); ++i) {
            QAccessibleInterface* item = open->child(i);
            items << item->text(QAccessible::Name);
            if (item->text(QAccessible::Name) == "SRT")
                item->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        closedByThePress = !menu->isVisible();
        menu->hide();
    };
    // Once shown, the menu runs its own loop, so the reading is queued with a zero timer from
    // aboutToShow and runs inside that loop. The single-shot connection keeps this lambda, which
    // captures locals, from running on later openings.
    QObject::connect(
        menu, &QMenu::aboutToShow, menu, [&] { QTimer::singleShot(0, menu, readAndPress); },
        Qt::SingleShotConnection);
    // Opens the menu through accessibility. The call returns once the menu has closed; posted
    // events are then delivered so the request the press caused is recorded.
    exportButton->actionInterface()->doAction(showMenu);
    QCoreApplication::sendPostedEvents();
    // The items are the four export formats in menu order; pressing SRT leads to "export srt
    // corrected".
    EXPECT_EQ(items, (QStringList{"Markdown", "Plain text", "SRT", "VTT"}));
    EXPECT_TRUE(closedByThePress);
    EXPECT_EQ(exportButton->childCount(), 0);
    EXPECT_EQ(spy.take(), (std::vector<std::string>{"export srt corrected"}));

    // Opened from the keyboard, the menu has its first item highlighted, which Return chooses.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Space");
        // Keyboard focus and key delivery need an active window. It is made inactive again after
        // the loop, so later tests start without one.
        QApplication::setActiveWindow(window.get());
        named("meeting-detail-export")->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(named("meeting-detail-export")->hasFocus());
        QString highlighted;
        QObject::connect(
            menu, &QMenu::aboutToShow, menu,
            [&] {
                QTimer::singleShot(0, menu, [&] {
                    highlighted = menu->activeAction() != nullptr ? menu->activeAction()->text() : QString();
                    QTest::keyClick(menu, Qt::Key_Return);
                    // close() only when Return left the menu open, so the loop ends even if the
                    // key chose nothing.
                    if (menu->isVisible())
                        menu->close();
                });
            },
            Qt::SingleShotConnection);
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(highlighted, "Markdown");
        EXPECT_EQ(spy.take(), (std::vector<std::string>{"export md corrected"}));
    }
    QApplication::setActiveWindow(nullptr);
}

// Turn 3 belongs to S3, a speaker without a name.
TEST_F(DetailScreen, CorrectionSheetAssignsThreeWordsWithTheUnnamedSpeakerLast) {
    const NativeMeetingDocument meeting = longMeeting(false, 6);
    renderMeeting(meeting);
    // The third turn's first word comes right after every word of the first two turns, so its
    // index is the sum of their sizes; its id is "w" followed by that index.
    const std::size_t turn3 = englishTurns()[0].size() + englishTurns()[1].size();
    const auto id = [](std::size_t i) { return "w" + std::to_string(i); };
    openCorrection(id(turn3), id(turn3 + 2));
    auto* picker = named<QComboBox>("meeting-correction-speaker");
    // The picker lists three speakers, the unnamed one last, and preselects it as the speaker of
    // the selected words. The draft holds those words' text.
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(2), "Unnamed speaker");
    EXPECT_EQ(picker->currentIndex(), 2);
    EXPECT_EQ(named<QLineEdit>("meeting-correction-draft")->text(), "Good.");
    // While the sheet is open, the correction action and a save in progress are never both on.
    EXPECT_FALSE(named<QAction>("meeting-detail-correction")->isEnabled() &&
                 controller->correctionDraft()->saving());

    // Mode 2 assigns a speaker: the text draft hides and only the picker shows.
    controller->changeCorrectionMode(2);
    EXPECT_FALSE(named("meeting-correction-draft")->isVisible());
    EXPECT_TRUE(picker->isVisible());
    picker->setCurrentIndex(1);
    button("meeting-correction-save")->click();
    // Picking index 1 assigns the words to S2. The request lists every selected word id and ends
    // with @4, the transcript revision the correction was made against.
    EXPECT_EQ(spy.take(), (std::vector<std::string>{"correct assign S2: " + id(turn3) + " " + id(turn3 + 1) +
                                                    " " + id(turn3 + 2) + " @4"}));
    EXPECT_EQ(named<QLabel>("meeting-correction-status")->text(), "Saving correction…");
    controller->cancelCorrection();
    EXPECT_NE(controller->correctionSheet(), nullptr) << "Cancel waits for the save";
    // Only a successful finish closes the sheet; the status line then reports the save.
    controller->finishCorrection(true, false, std::nullopt);
    EXPECT_EQ(controller->correctionSheet(), nullptr);
    EXPECT_EQ(text("meeting-detail-status"), "Correction saved. Notes retain their stated source revision.");

    // Without a selection the status line asks for one; on the original layer nothing opens.
    transcript()->setTextCursor(QTextCursor(transcript()->document()));
    // A cursor moved from the start to the end selects nothing, so correctSelection opens no sheet
    // and asks for a selection instead.
    transcript()->moveCursor(QTextCursor::End);
    controller->correctSelection();
    EXPECT_EQ(controller->correctionSheet(), nullptr);
    EXPECT_EQ(text("meeting-detail-status"), "Select transcript words to correct them.");
}

// The keyboard alone: the caret put before the second turn's first word, the word selected with
// Shift and the arrows, the correction command reached by Tab and the More button or by the
// transcript's own menu, the word retyped and saved with Return. The words saved are the ones
// selected, whatever the focus went through on the way; the keyboard is back in the transcript
// once the sheet has closed.
TEST_F(DetailScreen, TheKeyboardCorrectsTheWordsItSelected) {
    using Keys = std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>;
    // shift extends the selection a character at a time; wordwise, Control with Shift, extends it
    // a word at a time.
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier, wordwise = Qt::ControlModifier | Qt::ShiftModifier;
    // The focused control gets each key, as the window hands it on.
    const auto type = [](const Keys& keys) {
        for (const auto& [key, modifiers] : keys) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            QTest::keyClick(focused, key, modifiers);
        }
    };
    // Presses `key`; the keys `inMenu` go to the menu it opens, from inside the menu's own loop,
    // once the menu has opened as the user meets it. The menu's item titles, none when no menu
    // opened.
    const auto throughMenu = [&](const Keys& key, const Keys& inMenu) {
        // Two zero timers are nested, so the reading runs on a later turn than the first, inside
        // the loop the opened menu runs. If no popup is open by then, nothing is read or pressed
        // and the list of titles stays empty.
        QStringList titles;
        QTimer::singleShot(0, window.get(), [&] {
            QTimer::singleShot(0, window.get(), [&] {
                // activePopupWidget is the menu the key opened, whichever control owns it.
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (menu == nullptr)
                    return;
                for (QAction* item : menu->actions())
                    if (item->isVisible() && !item->isSeparator())
                        titles << item->text();
                // The menu keys go straight to the menu. The menu is closed afterwards if they
                // left it open, so its loop always ends.
                for (const auto& [k, modifiers] : inMenu)
                    QTest::keyClick(menu, k, modifiers);
                if (menu->isVisible())
                    menu->close();
            });
        });
        // The key that opens a menu is typed to the focused control; processEvents then runs the
        // timers if no menu loop has.
        type(key);
        QApplication::processEvents();
        return titles;
    };
    // Presses Tab until the More button has focus, giving up after 40 presses so that a focus
    // cycle that never reaches it cannot loop forever.
    const auto tabToMore = [&] {
        for (int tabs = 0; tabs < 40 && !named("meeting-detail-more")->hasFocus(); ++tabs)
            type({{Qt::Key_Tab, Qt::NoModifier}});
        return named("meeting-detail-more")->hasFocus();
    };
    const QStringList moreMenu{"Correct selection…", "Rename…", "Copy", "Show Info", "Refresh"};
    const QStringList transcriptMenu{"Copy", "Play selection", "Correct selection…"};
    // The same key n times; for example, times(6, Qt::Key_Right, shift) is six Shift+Right
    // presses.
    const auto times = [](int n, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        return Keys(std::size_t(n), {key, modifiers});
    };
    const auto andReturn = [](Keys keys) {
        keys.emplace_back(Qt::Key_Return, Qt::NoModifier);
        return keys;
    };
    // The first item of the More menu, highlighted as the keyboard opens it; the third of the
    // transcript's.
    const Keys firstItem = andReturn({}), thirdItem = andReturn(times(3, Qt::Key_Down));
    // Each case gives how the word is selected, whether focus reaches More by Tab, the keys that
    // open a menu and those pressed inside it, the menu's titles, the draft shown and the request
    // saved. Six Shift+Right presses select the six letters of Thanks without its space.
    const struct {
        const char* name;
        bool arabic;
        Keys select;
        bool byTab;
        Keys open;
        Keys inMenu;
        QStringList menu;
        QString shown;
        std::string saved;
    } cases[] = {
        {"the word and its space, Tab to More, Space", false, times(1, Qt::Key_Right, wordwise), true,
         times(1, Qt::Key_Space), firstItem, moreMenu, "Thanks", "correct word w11=Thank you @4"},
        {"exactly the word, Tab to More, Return", false, times(6, Qt::Key_Right, shift), true,
         times(1, Qt::Key_Return), firstItem, moreMenu, "Thanks", "correct word w11=Thank you @4"},
        {"the word, Shift+F10", false, times(1, Qt::Key_Right, wordwise), false, times(1, Qt::Key_F10, shift),
         thirdItem, transcriptMenu, "Thanks", "correct word w11=Thank you @4"},
        {"two words, the Menu key", false, times(2, Qt::Key_Right, wordwise), false, times(1, Qt::Key_Menu),
         thirdItem, transcriptMenu, "Thanks", "correct word w11=Thank you @4"},
        // Right to left, the next word is on the left.
        {"Arabic, the word and its space, Tab to More, Space", true, times(1, Qt::Key_Left, wordwise), true,
         times(1, Qt::Key_Space), firstItem, moreMenu, QString::fromUtf8("شكراً"),
         "correct word w7=Thank you @4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The language scope opens before makeScreen, so the screen is built under it.
        // longMeeting(true) gives the Arabic meeting, where the word is w7 instead of w11.
        PreferredLanguagesScope languages(c.arabic ? QStringList{"ar-SA"} : QStringList{"en-US"});
        makeScreen();
        const NativeMeetingDocument meeting = longMeeting(c.arabic, 6);
        renderMeeting(meeting);
        QApplication::setActiveWindow(window.get());
        named<SegmentedControl>("meeting-detail-tabs")->setSelectedSegment(1);
        controller->changeTab();
        const std::string first = c.arabic ? "w7" : "w11";
        QTextCursor caret(transcript()->document());
        // The caret starts at the first word's beginning, with nothing selected yet.
        caret.setPosition(int(controller->wordRanges().at(first).location));
        transcript()->setTextCursor(caret);
        transcript()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(transcript()->hasFocus());
        type(c.select);
        // Kept to check that passing through Tab, the More button or a menu leaves the selection
        // as it was.
        const QString selected = transcript()->textCursor().selectedText();
        if (c.byTab) {
            ASSERT_TRUE(tabToMore());
        }
        EXPECT_EQ(throughMenu(c.open, c.inMenu), c.menu);
        // The status line is printed on failure, since it says why no sheet opened.
        ASSERT_NE(controller->correctionSheet(), nullptr) << text("meeting-detail-status").toStdString();
        EXPECT_EQ(transcript()->textCursor().selectedText(), selected) << "the selection is kept";
        auto* field = named<QLineEdit>("meeting-correction-draft");
        EXPECT_EQ(field->text(), c.shown);
        if (c.byTab) {
            QApplication::processEvents();
            // The sheet is its own window, so a grab of the main window does not include it. It is
            // painted onto the window's picture, centred across and 80 pixels down.
            QPixmap shot = window->grab();
            QPainter(&shot).drawPixmap((window->width() - controller->correctionSheet()->width()) / 2, 80,
                                       controller->correctionSheet()->grab());
            EXPECT_TRUE(shot.save(artifact(std::string("meeting-detail-correction-by-keyboard") +
                                           (c.arabic ? "-arabic" : "-ltr") + ".png")));
        }
        // The sheet opens with focus in the draft. Ctrl+A selects the draft's text, so the typed
        // words replace it.
        ASSERT_TRUE(field->hasFocus());
        type({{Qt::Key_A, Qt::ControlModifier}});
        QTest::keyClicks(field, "Thank you");
        // Return in the draft saves: w11, or w7 in Arabic, becomes "Thank you", made against
        // revision 4.
        type(times(1, Qt::Key_Return));
        EXPECT_EQ(spy.take(), (std::vector<std::string>{c.saved}));
        // A successful finish closes the sheet, and the events that follow return focus to the
        // transcript.
        controller->finishCorrection(true, false, std::nullopt);
        QApplication::processEvents();
        EXPECT_EQ(controller->correctionSheet(), nullptr);
        // The window's keyboard, which it has again once it is active.
        QWidget* focused = window->focusWidget();
        EXPECT_EQ(focused, transcript())
            << (focused != nullptr ? focused->objectName().toStdString() : "none");
        // The model reopens the meeting: cleared, drawn from this computer's copy, then from the
        // service's new revision. Its transcript shows the corrected word selected, whichever tab
        // an ordinary opening shows.
        controller->clear();
        renderMeeting(meeting);
        EXPECT_EQ(named<SegmentedControl>("meeting-detail-tabs")->selectedSegment(), 1);
        EXPECT_EQ(transcript()->textCursor().selectedText(), c.shown);
        NativeMeetingDocument reloaded = meeting;
        // The next revision arrives with the word rewritten. The selection follows the word id, so
        // it now covers the new text.
        reloaded.transcript.revision += 1;
        for (MeetingWord& word : reloaded.transcript.transcript.words)
            if (word.id == first)
                word.text = "Thank you";
        renderMeeting(reloaded);
        EXPECT_EQ(named<SegmentedControl>("meeting-detail-tabs")->selectedSegment(), 1);
        EXPECT_EQ(transcript()->textCursor().selectedText(), "Thank you");
        QApplication::setActiveWindow(nullptr);
    }
}

TEST_F(DetailScreen, CorrectionConflictReloadAndRebaseKeepTheDraft) {
    NativeMeetingDocument meeting = longMeeting(false, 6);
    renderMeeting(meeting);
    openCorrection("w1", "w1");
    auto* field = named<QLineEdit>("meeting-correction-draft");
    // The leading and trailing spaces stay in the field but are trimmed from the request.
    field->setText("  everybody. ");
    button("meeting-correction-save")->click();
    EXPECT_EQ(spy.take(), (std::vector<std::string>{"correct word w1=everybody. @4"}));

    // A failure with the second argument true is a conflict. Only reload is offered, and save
    // stays off until the draft is rebased.
    controller->finishCorrection(false, true, std::nullopt);
    auto* reload = button("meeting-correction-reload");
    auto* rebase = button("meeting-correction-rebase");
    auto* save = button("meeting-correction-save");
    EXPECT_TRUE(reload->isVisible());
    EXPECT_FALSE(rebase->isVisible());
    EXPECT_FALSE(save->isEnabled());
    reload->click();
    EXPECT_EQ(spy.take(), (std::vector<std::string>{"reload"}));
    EXPECT_EQ(named<QLabel>("meeting-correction-status")->text(),
              "Reloading the transcript. Your draft is kept.");

    // The reload brings revision 5 with w1 now "all.". The render reaches the open sheet, which
    // then offers rebase and shows the word's current text on a new last line of the status.
    meeting.transcript.revision = 5;
    meeting.transcript.transcript.words[1].text = "all.";
    renderMeeting(meeting);
    ASSERT_NE(controller->correctionSheet(), nullptr);
    EXPECT_TRUE(rebase->isVisible());
    EXPECT_TRUE(named<QLabel>("meeting-correction-status")->text().endsWith("\nCurrent text: all."));
    EXPECT_EQ(field->text(), "  everybody. ");
    // Rebase turns save back on and hides itself. The draft is untouched, so the next save is made
    // against revision 5.
    rebase->click();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(rebase->isVisible());
    save->click();
    EXPECT_EQ(spy.take(), (std::vector<std::string>{"correct word w1=everybody. @5"}));
    // A failure with a message and no conflict shows the message as given and leaves save on for
    // another try.
    controller->finishCorrection(false, false, std::string("The service is busy."));
    EXPECT_EQ(named<QLabel>("meeting-correction-status")->text(), "The service is busy.");
    EXPECT_TRUE(save->isEnabled());
}

TEST_F(DetailScreen, LostPermissionsKeepTheDraftAndCloseRenameAndSharing) {
    NativeMeetingDocument meeting = longMeeting(false, 6);
    renderMeeting(meeting);
    openCorrection("w2", "w2");
    named<QLineEdit>("meeting-correction-draft")->setText("begin");
    // Turning off the transcript's edit permission and rendering again keeps the open sheet and
    // its draft but disables save. Even a direct saveCorrection sends nothing.
    meeting.transcript.access.can["edit"] = false;
    renderMeeting(meeting);
    ASSERT_NE(controller->correctionSheet(), nullptr);
    EXPECT_EQ(named<QLabel>("meeting-correction-status")->text(),
              "Editing permission has changed. Your draft is kept, but it cannot be saved.");
    EXPECT_FALSE(button("meeting-correction-save")->isEnabled());
    EXPECT_EQ(named<QLineEdit>("meeting-correction-draft")->text(), "begin");
    controller->saveCorrection();
    EXPECT_TRUE(spy.take().empty());
    controller->cancelCorrection();

    // Rename follows the transcript's edit permission; sharing the summary's share permission.
    meeting.transcript.access.can["edit"] = true;
    renderMeeting(meeting);
    controller->showRename();
    ASSERT_NE(controller->renameSheet(), nullptr);
    meeting.transcript.access.can["edit"] = false;
    // A render with edit permission off closes an open rename sheet.
    renderMeeting(meeting);
    EXPECT_EQ(controller->renameSheet(), nullptr);
    controller->showSharing();
    ASSERT_NE(controller->sharingSheet(), nullptr);
    // Turning off the summary's share permission closes the sharing sheet, and the link given with
    // that render is refused.
    meeting.summary.access.can["share"] = false;
    renderMeeting(meeting, true, nullptr, "https://app.getnuvel.com/s/abc");
    EXPECT_EQ(controller->sharingSheet(), nullptr);
    EXPECT_FALSE(controller->pendingLinkURL());
}

// The window goes, taking the open sheet and the screen with it: the controller carries on.
TEST_F(DetailScreen, AWindowThatGoesUnderAnOpenSheetLeavesAWorkingController) {
    const NativeMeetingDocument meeting = longMeeting(false, 6);
    renderMeeting(meeting);
    openCorrection("w0", "w1");
    // Destroying the window destroys the view inside it, and the open correction sheet with it.
    window.reset();
    EXPECT_FALSE(controller->isViewLoaded());
    EXPECT_EQ(controller->correctionSheet(), nullptr);
    // These calls run with no view. None of them reaches the spy, since the take at the end holds
    // only the one later request.
    controller->changeCorrectionMode(1);
    controller->saveCorrection();
    controller->finishCorrection(false, true, std::nullopt);
    controller->clear();
    renderMeeting(meeting);
    // view() gives a widget again, which a new window takes. The meeting rendered meanwhile shows
    // in it, and a new correction is sent against revision 4.
    window = std::make_unique<QWidget>();
    (new QVBoxLayout(window.get()))->addWidget(controller->view());
    window->show();
    EXPECT_EQ(text("meeting-detail-title"), "Q3 budget review");
    openCorrection("w2", "w2");
    button("meeting-correction-save")->click();
    EXPECT_EQ(spy.take(), (std::vector<std::string>{"correct word w2=Let's @4"}));
}

TEST_F(DetailScreen, SharingSheetRules) {
    NativeMeetingDocument meeting = longMeeting(false, 6);
    // Audio permission is on, so the link's audio box can be offered.
    meeting.summary.access.can["audio"] = true;
    const QString refused = "Sharing could not be changed. Check your permission and connection.";
    const struct {
        bool ticked;
        const char* address;
        std::vector<std::string> sent;
        std::optional<bool> invited; // how the owner says the invitation ended
        bool arabic = false;
        int longGuests = 0;    // guests beside the two shown, each with a long address
        bool byReturn = false; // Return in the address field rather than a click on the button
        bool byKeys = false;   // typed, then Tab, Space, Tab and Return, from the address field on
    } invites[] = {
        {false, "guest@example.com", {}, std::nullopt},
        {true, "guest.example.com", {}, std::nullopt},
        {true, "guest@exa\nmple.com", {}, std::nullopt},
        {true, "  guest@example.com \n", {"share guest guest@example.com viewer"}, true},
        {true, "guest@example.com", {"share guest guest@example.com viewer"}, true, false, 0, true},
        {false, "guest@example.com", {}, std::nullopt, false, 0, true},
        // A failure keeps the sheet and what was typed, and says why; the next press sends again.
        {true, "guest@example.com", {"share guest guest@example.com viewer"}, false},
        // A sheet that scrolls, right to left, with guests whose rows are longer than its column.
        {true, "guest@example.com", {"share guest guest@example.com viewer"}, false, true, 6},
        // Tab from the box reaches "Invite guest" before the guests' "Revoke".
        {true, "guest@example.com", {"share guest guest@example.com viewer"}, true, false, 0, false, true},
    };
    // Each case renders afresh, so guests added in one case do not carry into the next.
    for (const auto& invite : invites) {
        PreferredLanguagesScope languages(invite.arabic ? QStringList{"ar-EG"} : QStringList{"en-US"});
        renderMeeting(meeting);
        // Guests with long addresses are appended after the render. render is then called again
        // directly, so the edited shares are shown.
        for (int i = 0; i < invite.longGuests; ++i) {
            const std::string n = std::to_string(i);
            shownSharing.shares.push_back(
                {"g" + n, "guest", "guest" + n + ".with.a.longer.address@example.com", "viewer"});
        }
        if (invite.longGuests > 0)
            controller->render(meeting, &shownSharing, nullptr, std::nullopt);
        controller->showSharing();
        QDialog* sheet = controller->sharingSheet();
        ASSERT_NE(sheet, nullptr);
        auto* address = sheet->findChild<QLineEdit*>("meeting-sharing-address");
        auto* inviteButton = sheet->findChild<QPushButton*>("meeting-sharing-invite");
        // The invite button is on before anything is typed or ticked. Pressed without the
        // acknowledgement box, it asks for the box instead of sending.
        EXPECT_TRUE(inviteButton->isEnabled()) << "pressed without the box, it asks for the box";
        if (invite.byKeys) {
            QApplication::setActiveWindow(sheet);
            // The sheet opens with focus in the address field.
            ASSERT_TRUE(address->hasFocus());
            QTest::keyClicks(address, QString::fromUtf8(invite.address));
            // From the address field: Tab to the box, Space ticks it, Tab to Invite guest, and
            // Return presses it.
            for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Return})
                QTest::keyClick(QApplication::focusWidget(), key);
            QApplication::setActiveWindow(nullptr);
        } else {
            address->setText(QString::fromUtf8(invite.address));
            // Addresses without an @ or with a line break inside are refused. Surrounding spaces
            // and a trailing line break are trimmed. Nothing is sent unless the box is ticked.
            sheet->findChild<QCheckBox*>("meeting-sharing-acknowledge")->setChecked(invite.ticked);
            if (invite.byReturn)
                QTest::keyClick(address, Qt::Key_Return);
            else
                QTest::mouseClick(inviteButton, Qt::LeftButton);
        }
        // No request for the unticked, the malformed and the unticked-Return cases; one viewer
        // invitation for every other case.
        EXPECT_EQ(spy.take(), invite.sent) << invite.address;
        ASSERT_NE(controller->sharingSheet(), nullptr) << "the sheet waits for the outcome";
        // While an invitation awaits its outcome, the invite button is off. Finishing with true
        // closes the sheet; finishing with false keeps it open with the refusal.
        if (invite.invited) {
            EXPECT_FALSE(inviteButton->isEnabled()) << "one invitation at a time";
            controller->finishInvitation(*invite.invited,
                                         *invite.invited ? std::string() : refused.toStdString());
        }
        // The sheet is gone only after a successful outcome; the cases that sent nothing leave it
        // open.
        EXPECT_EQ(controller->sharingSheet() == nullptr, invite.invited.value_or(false)) << invite.address;
        if (invite.invited == false) {
            // After a refusal, the status shows the message, the address stays as typed, and the
            // button is on again.
            auto* status = sheet->findChild<QLabel*>("meeting-sharing-status");
            EXPECT_FALSE(status->isHidden());
            EXPECT_EQ(status->text(), refused);
            EXPECT_EQ(sheet->findChild<QLineEdit*>("meeting-sharing-address")->text(),
                      QString::fromUtf8(invite.address));
            // The sentence fits in the sheet, which shows every control whole across.
            QApplication::processEvents();
            const QWidget* viewport = sheet->findChild<QScrollArea*>()->viewport();
            std::vector<const QWidget*> controls = {sheet->findChild<QLabel*>("meeting-sharing-status")};
            // Collects the status label, the address field, the expiry box, the done button and
            // every control whose name starts with the revoke prefix.
            for (const char* name : {"meeting-sharing-address", "meeting-sharing-link-expiry",
                                     "meeting-sharing-done", "meeting-sharing-revoke-"})
                for (const QWidget* control : sheet->findChildren<QWidget*>())
                    if (control->objectName().startsWith(name))
                        controls.push_back(control);
            for (const QWidget* control : controls) {
                const QRect shown(control->mapTo(viewport, QPoint(0, 0)), control->size());
                EXPECT_GE(shown.left(), 0) << control->objectName().toStdString();
                EXPECT_LE(shown.right(), viewport->width() - 1) << control->objectName().toStdString();
            }
            // The 8 are status, address, expiry, done, the two share revokes s1 and s2, and the
            // two link revokes l1 and l2. Each long guest adds one revoke, so 6 long guests make
            // 14.
            EXPECT_EQ(controls.size(), 8u + std::size_t(invite.longGuests));
            EXPECT_TRUE(
                sheet->grab().save(artifact(invite.arabic ? "meeting-sharing-invitation-failed-arabic.png"
                                                          : "meeting-sharing-invitation-failed.png")));
            ASSERT_TRUE(inviteButton->isEnabled());
            // Pressing again sends the same invitation a second time; a success then closes the
            // sheet.
            QTest::mouseClick(inviteButton, Qt::LeftButton);
            EXPECT_EQ(spy.take(), invite.sent) << "sent again";
            controller->finishInvitation(true, "");
            EXPECT_EQ(controller->sharingSheet(), nullptr);
        }
        // A sheet still open is closed with Done, so the next case opens a new one.
        if (controller->sharingSheet() != nullptr)
            sheet->findChild<QPushButton*>("meeting-sharing-done")->click();
        EXPECT_EQ(controller->sharingSheet(), nullptr);
    }

    // With 0, 1 and 3 guests, box ticked or not: the screen lists the guests between the box and
    // "Invite guest", and Tab goes from the box to "Invite guest", then the guests' "Revoke". The
    // keys of an invitation (the address, Tab, Space or not, Tab, Return, Return) invite, or ask
    // for the box, and never revoke.
    for (const int guests : {0, 1, 3}) {
        for (const bool ticked : {false, true}) {
            SCOPED_TRACE(std::to_string(guests) + (ticked ? " guests, ticked" : " guests"));
            renderMeeting(meeting);
            // The shares are trimmed to the count, or padded with copies of a third guest, s3.
            // render is called directly so the edited list is shown.
            shownSharing.shares.resize(std::size_t(guests), {"s3", "guest", "third@example.com", "viewer"});
            controller->render(meeting, &shownSharing, nullptr, std::nullopt);
            controller->showSharing();
            QDialog* sheet = controller->sharingSheet();
            // Tab and the key presses need an active window, so the sheet is made the active one.
            QApplication::setActiveWindow(sheet);
            const auto named = [sheet](const std::string& name) {
                return sheet->findChild<QWidget*>(QString::fromStdString("meeting-sharing-" + name));
            };
            // The expected top-to-bottom order: address, box, each guest's revoke, then invite.
            std::vector<std::string> onScreen = {"address", "acknowledge"};
            for (const auto& share : shownSharing.shares)
                onScreen.push_back("revoke-" + share.id);
            onScreen.push_back("invite");
            const auto top = [&](const std::string& name) { return named(name)->mapTo(sheet, QPoint()).y(); };
            for (std::size_t i = 1; i < onScreen.size(); ++i)
                EXPECT_LT(top(onScreen[i - 1]), top(onScreen[i])) << onScreen[i];
            // The Tab order moves invite, the last on screen, into third place. With one guest the
            // order is address, acknowledge, invite, revoke-s1, then the link controls and done.
            std::vector<std::string> tabs = onScreen;
            std::rotate(tabs.begin() + 2, tabs.end() - 1, tabs.end());
            tabs.insert(tabs.end(), {"link-expiry", "link-audio", "create-link", "revoke-link-l1",
                                     "revoke-link-l2", "done"});
            static_cast<QCheckBox*>(named("acknowledge"))->setChecked(ticked);
            std::vector<std::string> walked;
            // Walks the focus chain by Tab from the address field until focus comes back to it, at
            // most 20 steps. mid(16) drops the 16-character "meeting-sharing-" prefix.
            for (QWidget* focus = named("address");
                 walked.empty() || (focus != named("address") && walked.size() < 20);
                 focus = QApplication::focusWidget()) {
                walked.push_back(focus->objectName().mid(16).toStdString());
                QTest::keyClick(focus, Qt::Key_Tab);
            }
            EXPECT_EQ(walked, tabs);
            if (guests == 3 && ticked) {
                EXPECT_TRUE(sheet->grab().save(artifact("meeting-sharing-order.png")));
            }

            // The box is unticked before the keys, so only the Space press decides whether it gets
            // ticked.
            static_cast<QCheckBox*>(named("acknowledge"))->setChecked(false);
            QTest::keyClicks(named("address"), "guest@example.com");
            // Space is left out in the unticked runs. The first Return then meets an unticked box
            // and asks for it, moving focus to the box, and the second Return adds no request. In
            // the ticked runs the second Return adds nothing beyond the one invitation.
            for (const Qt::Key key :
                 {Qt::Key_Tab, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Return})
                if (key != Qt::Key_Space || ticked)
                    QTest::keyClick(QApplication::focusWidget(), key);
            EXPECT_EQ(spy.take(), ticked ? std::vector<std::string>{"share guest guest@example.com viewer"}
                                         : std::vector<std::string>{});
            EXPECT_EQ(QApplication::focusWidget(), named(ticked ? "address" : "acknowledge"));
            QApplication::setActiveWindow(nullptr);
            // A success closes the sheet; a sheet still open after the unticked runs is closed
            // with Done.
            controller->finishInvitation(ticked, "");
            if (controller->sharingSheet() != nullptr)
                sheet->findChild<QPushButton*>("meeting-sharing-done")->click();
        }
    }

    // Expiry index 1 gives a 30-day link and index 0 a 7-day link. When the meeting's audio was
    // deleted, the audio box is off and the link is made without audio even though the box is
    // ticked.
    const struct {
        int expiry;
        bool audio, audioDeleted;
        const char* sent;
    } links[] = {{1, true, false, "link 30 audio"},
                 {0, false, false, "link 7 no audio"},
                 {1, true, true, "link 30 no audio"}};
    for (const auto& link : links) {
        NativeMeetingDocument shown = meeting;
        shown.summary.audio_deleted = link.audioDeleted;
        renderMeeting(shown);
        controller->showSharing();
        QDialog* sheet = controller->sharingSheet();
        auto* audio = sheet->findChild<QCheckBox*>("meeting-sharing-link-audio");
        EXPECT_EQ(audio->isEnabled(), !link.audioDeleted);
        audio->setChecked(link.audio);
        sheet->findChild<QComboBox*>("meeting-sharing-link-expiry")->setCurrentIndex(link.expiry);
        // Creating a link sends one request and closes the sheet.
        sheet->findChild<QPushButton*>("meeting-sharing-create-link")->click();
        EXPECT_EQ(spy.take(), (std::vector<std::string>{link.sent}));
        EXPECT_EQ(controller->sharingSheet(), nullptr);
    }

    // The new link's address, shown once, shows whole in the sheet, wrapped within its column, in
    // both directions; it reads as exactly the address.
    const std::string created =
        "https://app.getnuvel.com/s/Q3budgetReview20261212#" + std::string(64, 'k').replace(10, 6, "z9Y8x7");
    for (const bool arabic : {false, true}) {
        PreferredLanguagesScope languages(arabic ? QStringList{"ar-EG"} : QStringList{"en-US"});
        // The created address has a 64-character fragment, long enough that it must wrap. Passing
        // it to render makes the sharing sheet show it.
        renderMeeting(meeting, true, nullptr, created);
        controller->showSharing();
        QDialog* sheet = controller->sharingSheet();
        ASSERT_NE(sheet, nullptr);
        QApplication::processEvents();
        auto* link = sheet->findChild<QTextEdit*>("meeting-sharing-new-link");
        ASSERT_NE(link, nullptr);
        // The text edit holds exactly the address, read-only, and has an accessible name.
        EXPECT_EQ(link->toPlainText().toStdString(), created);
        EXPECT_TRUE(link->isReadOnly());
        EXPECT_FALSE(link->accessibleName().isEmpty());
        // A screen reader reads it as one line, the whole address, however many it takes on screen.
        QAccessibleTextInterface* read = QAccessible::queryAccessibleInterface(link)->textInterface();
        ASSERT_NE(read, nullptr);
        int lineStart = -1, lineEnd = -1;
        EXPECT_EQ(read->textAtOffset(0, QAccessible::LineBoundary, &lineStart, &lineEnd).toStdString(),
                  created);
        QTextCursor end(link->document());
        end.movePosition(QTextCursor::End);
        // The cursor at the document's end lies inside the viewport, and the vertical scroll bar
        // has no range, so every wrapped line is on screen.
        EXPECT_TRUE(link->viewport()->rect().contains(link->cursorRect(end))) << "its last characters show";
        EXPECT_EQ(link->verticalScrollBar()->maximum(), 0) << "no line hidden";
        const QWidget* viewport = sheet->findChild<QScrollArea*>()->viewport();
        const QRect shown(link->mapTo(viewport, QPoint(0, 0)), link->size());
        EXPECT_GE(shown.left(), 0);
        EXPECT_LE(shown.right(), viewport->width() - 1);
        EXPECT_TRUE(sheet->grab().save(
            artifact(arabic ? "meeting-sharing-new-link-arabic.png" : "meeting-sharing-new-link.png")));
        sheet->findChild<QPushButton*>("meeting-sharing-done")->click();
    }

    // Revokes link l1 and then share s2, opening the sheet again before the second revoke.
    renderMeeting(meeting);
    controller->showSharing();
    controller->sharingSheet()->findChild<QPushButton*>("meeting-sharing-revoke-link-l1")->click();
    controller->showSharing();
    controller->sharingSheet()->findChild<QPushButton*>("meeting-sharing-revoke-s2")->click();
    EXPECT_EQ(spy.take(), (std::vector<std::string>{"revoke link l1", "revoke share s2"}));

    // Rename is refused while the sharing sheet is attached; then it renames with a trimmed title.
    controller->showSharing();
    // With the sharing sheet showing, showRename opens nothing.
    controller->showRename();
    EXPECT_EQ(controller->renameSheet(), nullptr);
    controller->sharingSheet()->findChild<QPushButton*>("meeting-sharing-done")->click();
    controller->showRename();
    ASSERT_NE(controller->renameSheet(), nullptr);
    // A title of only spaces and a line break keeps the sheet open and sends nothing; a real title
    // is sent trimmed.
    named<QLineEdit>("meeting-rename-title")->setText("  \n");
    button("meeting-rename-save")->click();
    EXPECT_NE(controller->renameSheet(), nullptr);
    named<QLineEdit>("meeting-rename-title")->setText(" Budget, third quarter ");
    button("meeting-rename-save")->click();
    EXPECT_EQ(controller->renameSheet(), nullptr);
    EXPECT_EQ(spy.take(), (std::vector<std::string>{"rename Budget, third quarter"}));
}

// Titles, statuses and the service's words are shown as typed, never read as markup.
TEST_F(DetailScreen, ServiceAndUserTextIsNeverReadAsMarkup) {
    NativeMeetingDocument meeting = longMeeting(false, 6);
    // The title holds tags and bare comparison signs.
    meeting.summary.title = "Q3 <b>budget</b> review: a < b and c > d";
    // A sharing document decoded from JSON, with tags inside the guest's address and in the link's
    // expiry.
    shownSharing = MeetingSharingDocument::decode(
        R"({"can": {}, "workspace_id": "ws", "plan_required": false,
            "shares": [{"id": "s1", "kind": "guest", "email": "<i>guest</i>@example.com", "permission": "viewer"}],
            "links": [{"id": "l1", "expires_at": "<b>2030-05-01</b>", "include_audio": true}]})");
    controller->render(meeting, &shownSharing, nullptr, std::nullopt);
    // Returns the first label under parent whose text contains part, or null.
    const auto labelIn = [](QWidget* parent, const QString& part) -> QLabel* {
        for (QLabel* label : parent->findChildren<QLabel*>())
            if (label->text().contains(part))
                return label;
        return nullptr;
    };
    // The rows run in order, and each builds on the one before. The correction opened in the third
    // row is cancelled by the fourth, and the sharing sheet opened in the fourth is closed by the
    // sixth.
    const struct {
        const char* name;
        std::function<QLabel*()> shown;
        QString markup;
    } rows[] = {
        {"title", [&] { return named<QLabel>("meeting-detail-title"); },
         "Q3 <b>budget</b> review: a < b and c > d"},
        {"status line",
         [&] {
             // copyDocument puts a message on the status line. The markup column is empty for this
             // row, so only the plain format and non-empty text are checked.
             controller->copyDocument();
             return named<QLabel>("meeting-detail-status");
         },
         ""},
        {"correction status",
         [&] {
             openCorrection("w1", "w1");
             button("meeting-correction-save")->click();
             // A failure message from the service that contains a tag.
             controller->finishCorrection(false, false, std::string("The <b>service</b> is busy."));
             return named<QLabel>("meeting-correction-status");
         },
         "The <b>service</b> is busy."},
        {"share row",
         [&] {
             controller->cancelCorrection();
             controller->showSharing();
             return labelIn(controller->sharingSheet(), "<i>guest</i>@example.com");
         },
         "<i>guest</i>@example.com"},
        {"link row", [&] { return labelIn(controller->sharingSheet(), "<b>2030-05-01</b>"); },
         "<b>2030-05-01</b>"},
        {"info popover",
         [&] {
             controller->sharingSheet()->findChild<QPushButton*>("meeting-sharing-done")->click();
             controller->showInfo();
             auto* popover = window->findChild<QWidget*>("meeting-detail-info-popover");
             return popover != nullptr ? popover->findChild<QLabel*>() : nullptr;
         },
         ""},
    };
    for (const auto& row : rows) {
        QLabel* label = row.shown();
        ASSERT_NE(label, nullptr) << row.name;
        // Every label is checked for plain-text format and non-empty text, and, where tagged text
        // is given, for containing it as typed.
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << row.name;
        EXPECT_FALSE(label->text().isEmpty()) << row.name;
        if (!row.markup.isEmpty()) {
            EXPECT_TRUE(label->text().contains(row.markup)) << row.name;
        }
    }
    // Drops the requests made by the rows above.
    spy.take();

    // A tooltip that looks like markup is read as rich text: the service's, the calendar's and
    // the user's words in one read as typed, and no local image is shown.
    const std::string typed = "Q3 <b>budget</b> <img src=\"file:///etc/hosts\"> a < b";
    // typed mixes a bold tag, an image pointing at a local file and a bare less-than sign.
    const QString typedText = QString::fromStdString(typed);
    NativeMeetingDocument corrected = longMeeting(false, 6);
    // The transcript carries a correction of w1 whose original text is typed, and the corrected
    // word's tooltip shows it.
    corrected.transcript.corrections = MeetingJSON::array(
        {MeetingJSON::object({{"id", MeetingJSON::string("w1")}, {"from", MeetingJSON::string(typed)}})});
    // Returns the raw tooltip of the first fragment whose read text starts with the prefix, or an
    // empty string.
    const auto formatTip = [](ReadableTextView* view, const QString& starting) {
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
            for (auto part = block.begin(); !part.atEnd(); ++part)
                if (const QString tip = part.fragment().charFormat().toolTip();
                    toolTipAsRead(tip).startsWith(starting))
                    return tip;
        return QString();
    };
    // A library world whose recording is titled with typed and whose account address is typed
    // followed by a domain.
    LibraryWorld w(true, {ShellWorld::recording(typed)}, std::nullopt, typed + "@example.com");
    std::unique_ptr<CompanionController> companion;
    CalendarMeeting planned;
    planned.id = "evt-1";
    planned.title = "Weekly sync";
    planned.start = Date{800000000};
    planned.end = Date{800003600};
    planned.attendees = {typed, "Grace"};
    // These rows also run in order. The companion made in the fifth row lives until the reset at
    // the end.
    const struct {
        const char* name;
        std::function<QString()> tip;
        QString read;
    } tips[] = {
        {"a corrected word's original",
         [&] {
             renderMeeting(corrected);
             return formatTip(transcript(), "Corrected transcript");
         },
         "Corrected transcript: " + typedText},
        {"the library list's cloud meeting",
         [&] {
             // The cloud list shows one meeting titled with typed; the tooltip of its first cell
             // is read.
             w.cloud->shown.meetings = {summary("m1", typed)};
             w.library->locationChanged(1);
             return w.library->table()->model()->index(0, 0).data(Qt::ToolTipRole).toString();
         },
         typedText},
        {"the account's e-mail address", [&] { return w.find<QLabel>("library-account")->toolTip(); },
         typedText + "@example.com"},
        {"calendar attendees in the new-recording sheet",
         [&] {
             QString tip;
             // The alert handler copies the attendees field's tooltip out of the sheet's accessory
             // while the sheet is open.
             w.world.dialogs.onAlert = [&tip](const Alert& alert) {
                 if (SheetControls controls(alert.accessory); controls.attendees != nullptr)
                     tip = controls.attendees->toolTip();
             };
             w.world.dialogs.answers.push_back({1, false});
             const RecordingSuggestion suggestion{std::nullopt, std::nullopt, planned};
             w.library->beginNewRecording(&suggestion);
             w.world.queue.drain();
             flushDeferredDeletes();
             return tip;
         },
         typedText + ", Grace"},
        {"the recent recording in the status panel",
         [&] {
             // The status panel is built on the same model as the library, so it shows the
             // recording titled with typed.
             companion = std::make_unique<CompanionController>(
                 w.model(), [] {}, w.world.queue, w.world.executor,
                 [](const std::string&) { return std::optional<std::string>(); });
             QLabel* recent = companion->view()->findChild<QLabel*>("companion-recent");
             companion->render();
             return recent != nullptr ? recent->toolTip() : QString();
         },
         "Recent: " + typedText},
        {"the meter caption of the recorded application",
         [&] {
             // Starts a recording from an application source named typed. Advancing the queue
             // moves the capture on so the meter and its caption show.
             AppModel::NewRecording request;
             request.title = "Live";
             request.source = SystemAudioSelection::application(42);
             request.sourceName = typed;
             w.model().startNewRecording(request);
             w.world.queue.drain();
             w.world.capture->control->duration = 1;
             w.world.queue.advance(0.1);
             w.library->render();
             // The caption is the label whose text begins like typed.
             for (QLabel* label : w.library->view()->findChildren<QLabel*>())
                 if (label->text().startsWith("Q3"))
                     return label->toolTip();
             return QString();
         },
         typedText},
    };
    // Each tooltip, as read, must equal the expected text exactly.
    for (const auto& tip : tips)
        EXPECT_EQ(toolTipAsRead(tip.tip()).toStdString(), tip.read.toStdString()) << tip.name;
    companion.reset();
}

// A word of a million characters with no place to break it, in each field and view a user, a
// paste, an assistive tool or the service puts text into: each takes it (a field as much as it
// takes of any text, a label as much as can show), and the window runs its events again within a
// second of its own time throughout, or the few layouts an ordinary text as long takes where the
// machine is slower. The toolkit laid out one such line
// in a time growing with the square of its length, half a minute for this word at every redraw, and
// a label as wide as the word made a window of that width.
TEST_F(DetailScreen, AWordOfAMillionCharactersHoldsNoFieldOrView) {
    // One million letters cycling from a to z, with no space or other place to break.
    std::string word(1'000'000, ' ');
    for (std::size_t i = 0; i < word.size(); ++i)
        word[i] = char('a' + i % 26);
    const QString wordText = QString::fromStdString(word);
    constexpr qsizetype fieldHolds = 32767; // the toolkit's line edit
    // Whether `shown` is the word's beginning, `least` characters of it or more.
    const auto holds = [&](const QString& shown, qsizetype least = 1'000'000) {
        // shown must have at least least characters, its first thousand must match the word's
        // start, and it must be no longer than the word; the default of a million asks for the
        // whole word.
        return shown.size() >= least && wordText.startsWith(shown.left(1000)) &&
               shown.size() <= wordText.size();
    };
    NativeMeetingDocument meeting = longMeeting(false, 6);
    meeting.summary.title = word;
    // Both the title and the transcript's first word are the million-letter word.
    meeting.transcript.transcript.words.front().text = word;
    const auto fieldOf = [](QDialog* sheet, const char* name) {
        return sheet != nullptr ? sheet->findChild<QLineEdit*>(name) : nullptr;
    };
    // The title a recording can have: as long as the new-recording sheet's field takes.
    LibraryWorld w(true, {ShellWorld::recording(word.substr(0, fieldHolds))}, std::nullopt,
                   word + "@example.com");
    // The world's one recording is titled with the word's first 32767 characters, as much as the
    // new-recording field takes. It is selected, and the queue is drained, so the library shows
    // it.
    w.model().select(w.model().recordings()[0].id);
    w.world.queue.drain();
    // Renders the library and returns its notes editor, so each notes row works on the editor
    // currently shown.
    const auto notesEditor = [&] {
        w.library->render();
        return w.library->localPane().scratchpad();
    };
    // The rows run in order and share state. The transcript tab chosen in the second row stays for
    // the rest, and each notes row starts from the notes the one before left.
    const struct {
        const char* name;
        std::function<bool()> put;
    } rows[] = {
        {"the title, from the service",
         [&] {
             renderMeeting(meeting);
             // The label need show only the first thousand characters.
             return holds(text("meeting-detail-title"), 1000);
         }},
        {"a word of the transcript, from the service",
         [&] {
             named<SegmentedControl>("meeting-detail-tabs")->setSelectedSegment(1);
             controller->changeTab();
             QApplication::processEvents();
             // The document holds more characters than the word alone, since the other words and
             // the speaker lines come too.
             return transcript()->isVisible() && transcript()->document()->characterCount() > wordText.size();
         }},
        {"the find field, typed",
         [&] {
             named<QLineEdit>("meeting-detail-search")->setText(wordText);
             controller->findNext();
             return holds(named<QLineEdit>("meeting-detail-search")->text(), fieldHolds);
         }},
        {"the rename field, from the title",
         [&] {
             controller->showRename();
             QApplication::processEvents();
             const QLineEdit* field = fieldOf(controller->renameSheet(), "meeting-rename-title");
             const bool shown = field != nullptr && holds(field->text(), fieldHolds);
             if (auto* cancel = controller->renameSheet()->findChild<QPushButton*>("meeting-rename-cancel"))
                 cancel->click();
             return shown;
         }},
        {"the correction draft, from the word",
         [&] {
             selectWords("w0", "w0");
             controller->correctSelection();
             QApplication::processEvents();
             const QLineEdit* field = fieldOf(controller->correctionSheet(), "meeting-correction-draft");
             const bool shown = field != nullptr && holds(field->text(), fieldHolds);
             controller->cancelCorrection();
             return shown;
         }},
        {"the guest's address, pasted",
         [&] {
             controller->showSharing();
             QLineEdit* address = fieldOf(controller->sharingSheet(), "meeting-sharing-address");
             if (address == nullptr)
                 return false;
             // The word goes in through the clipboard, as a user's paste would; the field keeps as
             // much as its limit allows.
             QApplication::clipboard()->setText(wordText);
             address->paste();
             QApplication::processEvents();
             const bool shown = holds(address->text(), fieldHolds);
             controller->sharingSheet()->findChild<QPushButton*>("meeting-sharing-done")->click();
             return shown;
         }},
        {"a new view-only link's address, from the service",
         [&] {
             // The link is the service's address followed by the word.
             renderMeeting(meeting, true, nullptr, "https://app.getnuvel.com/s/" + word);
             controller->showSharing();
             QApplication::processEvents();
             auto* link = controller->sharingSheet()->findChild<QTextEdit*>("meeting-sharing-new-link");
             // The link's text is longer than the word, because the address comes before it.
             const bool shown = link != nullptr && link->toPlainText().size() > wordText.size();
             controller->sharingSheet()->findChild<QPushButton*>("meeting-sharing-done")->click();
             return shown;
         }},
        {"a recording's title in the list and its pane, typed",
         [&] {
             w.showActive();
             w.library->render();
             QApplication::processEvents();
             return holds(w.library->table()->model()->index(0, 0).data().toString(), fieldHolds);
         }},
        {"the account's address, from the service",
         [&] {
             const QString shown = w.find<QLabel>("library-account")->text();
             // The account's address is the word plus a domain, so it is longer than the word and
             // starts with it.
             return shown.size() > wordText.size() && shown.startsWith(wordText);
         }},
        {"the library's search, typed",
         [&] {
             w.find<QLineEdit>("library-search")->setText(wordText);
             QApplication::processEvents();
             return holds(w.find<QLineEdit>("library-search")->text(), fieldHolds);
         }},
        {"the status line",
         [&] {
             w.model().setMessage(word);
             w.library->render();
             QApplication::processEvents();
             return holds(w.find<QLabel>("library-status")->text(), 1000);
         }},
        {"the meeting notes, from an assistive tool",
         [&] {
             QPlainTextEdit* editor = notesEditor();
             // The editable-text interface inserts at offset 0, as an assistive tool would.
             QAccessible::queryAccessibleInterface(editor)->editableTextInterface()->insertText(0, wordText);
             QApplication::processEvents();
             return holds(w.library->localPane().scratchpad()->toPlainText());
         }},
        {"the meeting notes, shown anew",
         [&] {
             // Detaching and rendering again draws the notes anew from what was stored.
             w.library->localPane().detach();
             w.library->render();
             QApplication::processEvents();
             return holds(w.library->localPane().scratchpad()->toPlainText());
         }},
        {"the private notes, pasted",
         [&] {
             // The notes mode control's second button switches to private notes.
             w.find<SegmentedControl>("local-notes-mode")->findChildren<QToolButton*>().at(1)->click();
             QPlainTextEdit* editor = notesEditor();
             QApplication::clipboard()->setText(wordText);
             editor->paste();
             QApplication::processEvents();
             return holds(w.library->localPane().scratchpad()->toPlainText());
         }},
    };
    // Times an ordinary text of the same length laid out in a bare editor. answersWithin turns
    // that time into the bound each row is held to.
    const long long ordinary = ordinaryTextLaidOut(wordText.size());
    std::printf("%-50s %5lld ms\n", "a bare editor, an ordinary text as long", ordinary);
    for (const auto& row : rows) {
        // The watch records the longest stretch the main thread stayed busy during the row and the
        // longest wait for events to run again.
        const MainThreadWatch watch;
        EXPECT_TRUE(row.put()) << row.name;
        QApplication::processEvents();
        std::printf("%-50s %5lld ms, the longest wait %5lld ms\n", row.name, watch.longestBusy(),
                    watch.longestWait());
        // The window's own time: on a loaded machine a wait also counts what other programs ran.
        EXPECT_LT(watch.longestBusy(), answersWithin(ordinary))
            << row.name << ", waited " << watch.longestWait() << " ms";
    }
}

// Each text in its own direction on the right-hand side: the address field and the interface's
// English words in Arabic notes left to right, the meeting's Arabic right to left.
TEST_F(DetailScreen, UnderAnArabicInterfaceEachTextRunsInItsOwnDirection) {
    PreferredLanguagesScope arabic({"ar-EG", "en-US"});
    renderMeeting(longMeeting(true, 6));
    // Three paragraphs of the notes with the direction each should run in: the interface's English
    // notice and heading left to right, the meeting's Arabic right to left. All three must be
    // aligned right.
    const struct {
        QString starts;
        Qt::LayoutDirection direction;
    } paragraphs[] = {{"AI-generated notes. Check sources before sharing.", Qt::LeftToRight},
                      {"Summary", Qt::LeftToRight},
                      {QString::fromUtf8("أنفق الفريق"), Qt::RightToLeft}};
    const QTextDocument* notes = named<ReadableTextView>("meeting-detail-notes")->document();
    for (const auto& paragraph : paragraphs) {
        QTextBlock block = notes->begin();
        // Finds the first block whose text starts with the paragraph's opening.
        while (block.isValid() && !block.text().startsWith(paragraph.starts))
            block = block.next();
        ASSERT_TRUE(block.isValid()) << paragraph.starts.toStdString();
        EXPECT_EQ(block.textDirection(), paragraph.direction) << paragraph.starts.toStdString();
        EXPECT_TRUE(block.blockFormat().alignment() & Qt::AlignRight) << paragraph.starts.toStdString();
    }
    controller->showSharing();
    QDialog* sheet = controller->sharingSheet();
    ASSERT_NE(sheet, nullptr);
    auto* address = sheet->findChild<QLineEdit*>("meeting-sharing-address");
    // The address field runs left to right and is aligned left, while the acknowledgement box
    // follows the interface's right-to-left direction.
    EXPECT_EQ(address->layoutDirection(), Qt::LeftToRight);
    EXPECT_TRUE(address->alignment() & Qt::AlignLeft);
    EXPECT_EQ(sheet->findChild<QCheckBox*>("meeting-sharing-acknowledge")->layoutDirection(),
              Qt::RightToLeft);
    // The transcript aligns its reading column to the trailing side.
    EXPECT_TRUE(transcript()->alignsTrailing());
}

TEST_F(DetailScreen, LinksFindAndCopy) {
    const NativeMeetingDocument meeting = longMeeting(false, 12);
    renderMeeting(meeting);
    // The notes' chips are images that carry their links and the text they stand for.
    QStringList chips;
    const QTextDocument* notes = named<ReadableTextView>("meeting-detail-notes")->document();
    // Image fragments are the chips. Each is listed as its link followed by the stamp stored under
    // evidenceStampProperty.
    for (QTextBlock block = notes->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextCharFormat format = it.fragment().charFormat(); format.isImageFormat())
                chips << format.anchorHref() + " " + format.property(evidenceStampProperty).toString();
    EXPECT_EQ(chips.join(" | ").toStdString(),
              "nuvel-evidence:0-0 [0:09] | nuvel-evidence:1-0 00:25 | nuvel-evidence:2-0 00:35");
    // A time link selects the word under that time on the transcript and plays from the time.
    controller->openLink("nuvel-time:9000");
    // A time link of 9000 ms switches to the transcript tab, selects a word there and asks to play
    // from 9000.
    EXPECT_EQ(named<SegmentedControl>("meeting-detail-tabs")->selectedSegment(), 1);
    EXPECT_TRUE(transcript()->textCursor().hasSelection());
    // The decision cites word w60: played from 750 ms before it.
    controller->openLink("nuvel-evidence:2-0");
    // 9-9 matches none of the three chips' citations, so it adds no request: the spy holds two
    // requests for three links.
    controller->openLink("nuvel-evidence:9-9");
    // w60's start_ms less 750 gives the second play request, and its text is the selection.
    const auto w60 = meeting.transcript.transcript.words[60];
    EXPECT_EQ(spy.take(),
              (std::vector<std::string>{"play 9000", "play " + std::to_string(w60.start_ms - 750)}));
    EXPECT_EQ(transcript()->textCursor().selectedText(), QString::fromStdString(w60.text));
    // A cited moment (the summary's 0:09) selects one continuous span on the shown layer: from the
    // first word that ends after it through every word starting in the next twelve seconds (two
    // turns here, the speaker line between them included).
    controller->openLink("nuvel-evidence:0-0");
    const QString span = transcript()->textCursor().selectedText();
    EXPECT_TRUE(span.startsWith("Thanks Ada.")) << span.toStdString();
    EXPECT_TRUE(span.endsWith("hiring line before May?")) << span.toStdString();
    // The span is taken on the layer already shown; the screen stays off the original layer.
    EXPECT_FALSE(controller->showingOriginal());
    spy.take();

    // Search ignores case: BUDGET finds "budget".
    named<QLineEdit>("meeting-detail-search")->setText("BUDGET");
    controller->findNext();
    const int first = transcript()->textCursor().selectionStart();
    EXPECT_EQ(transcript()->textCursor().selectedText(), "budget");
    // With two matches, the first findNext gave the first match, the next gives the second, and
    // the one after wraps back to the first.
    for (int i = 0; i < 2; ++i)
        controller->findNext(); // two turns of twelve say "budget"
    EXPECT_EQ(transcript()->textCursor().selectionStart(), first) << "find wraps to the first match";
    // Text found nowhere in the meeting puts the no-match message on the status line.
    named<QLineEdit>("meeting-detail-search")->setText(QString::fromUtf8("ـــ"));
    controller->findNext();
    EXPECT_EQ(text("meeting-detail-status"), "No matches in this meeting.");

    // With the transcript tab shown, copying gives the transcript as text: a speaker line with the
    // name, a middle dot and the time 0:04, then the words.
    controller->copyDocument();
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("Ada · 0:04\nMorning everyone."));
    // Back on the notes tab, copying gives the notes, with each chip written as its stamp.
    named<SegmentedControl>("meeting-detail-tabs")->setSelectedSegment(0);
    controller->changeTab();
    controller->copyDocument();
    EXPECT_TRUE(QApplication::clipboard()->text().contains("under plan [0:09] and"))
        << "chips copy as their stamps";
    EXPECT_EQ(text("meeting-detail-status"), "Copied. Private notes are excluded.");

    // A screen reader reads each chip as the time it shows, where the document holds one object
    // character, and its offsets come back to the document's places; each chip is a link among
    // the view's children, named by its time and described by what it cites, whose press does
    // what a click does.
    auto* notesView = named<ReadableTextView>("meeting-detail-notes");
    ASSERT_TRUE(notesView->isVisible());
    QAccessibleInterface* notesFace = QAccessible::queryAccessibleInterface(notesView);
    QAccessibleTextInterface* read = notesFace->textInterface();
    notes = notesView->document();
    const QString said = read->text(0, read->characterCount());
    EXPECT_FALSE(said.contains(QChar::ObjectReplacementCharacter)) << said.toStdString();
    // Each chip is one object character in the document but reads as its time. 0:09 adds 3
    // characters, and 00:25 and 00:35 add 4 each. The document's count includes its final
    // paragraph separator, which is subtracted.
    EXPECT_EQ(read->characterCount(), notes->characterCount() - 1 + 3 + 4 + 4);
    int chip = -1;
    for (QTextBlock block = notes->begin(); block.isValid() && chip < 0; block = block.next())
        for (auto it = block.begin(); !it.atEnd() && chip < 0; ++it)
            if (it.fragment().charFormat().isImageFormat())
                chip = it.fragment().position();
    // Selects the first chip's single character.
    notesView->selectRange(chip, 1); // as Tab selects it
    int start = 0, end = 0;
    read->selection(0, &start, &end);
    // The read selection covers the four characters of 0:09, and the read cursor sits just after
    // them.
    EXPECT_EQ(read->text(start, end), "0:09");
    EXPECT_EQ(read->cursorPosition(), end);
    // The centre of the time's third character maps back to that same offset.
    EXPECT_EQ(read->offsetAtPoint(read->characterRect(start + 2).center()), start + 2);
    // Selecting part of the time selects the chip's one document character, from chip to chip + 1.
    read->setSelection(0, start + 1, start + 2); // within the time: the whole chip
    EXPECT_EQ(notesView->textCursor().selectionStart(), chip);
    EXPECT_EQ(notesView->textCursor().selectionEnd(), chip + 1);
    // The read offset just after the time maps to the document position just after the chip.
    read->setCursorPosition(end);
    EXPECT_EQ(notesView->textCursor().position(), chip + 1);
    // Text after the chip reads the same through both calls, so offsets past a chip stay shifted
    // by the same amount.
    EXPECT_EQ(read->text(end, end + 4), said.mid(end, 4));
    QStringList links;
    QAccessibleInterface* firstLink = nullptr;
    // Only children with the link role are counted. Each must report its own index, a description
    // starting with the source prefix, and a rectangle whose centre lies within the viewport on
    // screen.
    for (int i = 0; i < notesFace->childCount(); ++i)
        if (QAccessibleInterface* link = notesFace->child(i); link->role() == QAccessible::Link) {
            links << link->text(QAccessible::Name);
            firstLink = firstLink != nullptr ? firstLink : link;
            EXPECT_EQ(notesFace->indexOfChild(link), i);
            EXPECT_TRUE(link->text(QAccessible::Description).startsWith("Source · "))
                << link->text(QAccessible::Description).toStdString();
            EXPECT_TRUE(notesView->viewport()
                            ->rect()
                            .translated(notesView->viewport()->mapToGlobal(QPoint(0, 0)))
                            .contains(link->rect().center()));
        }
    EXPECT_EQ(links.join(" | ").toStdString(), "0:09 | 00:25 | 00:35");
    ASSERT_NE(firstLink, nullptr);
    EXPECT_EQ(firstLink->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    // Pressing the first chip's link does what a click does: it shows the transcript tab with the
    // cited span selected.
    firstLink->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(named<SegmentedControl>("meeting-detail-tabs")->selectedSegment(), 1);
    EXPECT_TRUE(transcript()->textCursor().selectedText().startsWith("Thanks Ada."));
}

TEST_F(DetailScreen, ReadingColumn) {
    // A view on its own, outside the screen, with no scroll bar or frame, so the width it is given
    // is all the room it has.
    ReadableTextView view;
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.show();
    const struct {
        int width;
        bool trailing;
        int column, origin;
    } cases[] = {{1000, false, 720, 0}, {1000, true, 720, 280}, {60, false, 80, 0}, {400, true, 400, 0}};
    for (const auto& c : cases) {
        view.resize(c.width, 300);
        view.setAlignsTrailing(c.trailing);
        EXPECT_EQ(view.columnWidth(), c.column) << c.width;
        EXPECT_EQ(view.columnOrigin(), c.origin) << c.width;
    }
}

// The screen and each sheet in both directions, with a long meeting.
TEST_F(DetailScreen, Screenshots) {
    for (const bool arabic : {false, true}) {
        PreferredLanguagesScope languages(arabic ? QStringList{"ar-SA"} : QStringList{"en-US"});
        makeScreen();
        // The long meeting at its default length, with audio permission on, so the sharing sheet
        // can offer audio with its links.
        NativeMeetingDocument meeting = longMeeting(arabic);
        meeting.summary.access.can["audio"] = true;
        renderMeeting(meeting, true, nullptr, "https://app.getnuvel.com/s/k3y");
        // The summary's duration is multiplied by 1000 to give the milliseconds updatePlayback
        // takes; the position of 154000 ms reads 2:34.
        controller->updatePlayback(false, 154000, std::int64_t(meeting.summary.duration * 1000), true);
        const std::string suffix = arabic ? "-arabic" : "-ltr";
        // Runs pending events first, so layout and painting are done, then saves the widget's
        // picture under a name ending in the direction suffix.
        const auto save = [&](QWidget* widget, const std::string& name) {
            QApplication::processEvents();
            EXPECT_TRUE(widget->grab().save(artifact("meeting-detail-" + name + suffix + ".png"))) << name;
        };
        save(window.get(), "notes");
        // The Export menu opened from the keyboard, its first item chosen with the arrow key,
        // over the window whose button has the focus.
        window->show();
        QApplication::setActiveWindow(window.get());
        auto* exportButton = named<QPushButton>("meeting-detail-export");
        exportButton->setFocus(Qt::TabFocusReason);
        QMenu* menu = exportButton->menu();
        // Queued to run inside the menu's loop. The Down press happens there, and the menu, a
        // separate window, is painted onto the window's picture at its place relative to the
        // window.
        QObject::connect(
            menu, &QMenu::aboutToShow, menu,
            [&] {
                QTimer::singleShot(0, menu, [&] {
                    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
                    QApplication::sendEvent(menu, &down);
                    QApplication::processEvents();
                    QPixmap shot = window->grab();
                    QPainter(&shot).drawPixmap(menu->pos() - window->mapToGlobal(QPoint()), menu->grab());
                    EXPECT_TRUE(shot.save(artifact("meeting-detail-export-menu" + suffix + ".png")));
                    menu->close();
                });
            },
            Qt::SingleShotConnection);
        // Space on the focused button opens the menu; the call returns once the lambda has closed
        // it.
        QTest::keyClick(exportButton, Qt::Key_Space);
        named<SegmentedControl>("meeting-detail-tabs")->setSelectedSegment(1);
        controller->changeTab();
        save(window.get(), "transcript");
        // The cited span selected on the transcript tab is captured for the citation picture.
        controller->openLink("nuvel-evidence:0-0");
        save(window.get(), "citation");
        // The correction picture shows words 14 to 16 with the sheet in its conflict state.
        openCorrection("w14", "w16");
        controller->finishCorrection(false, true, std::nullopt);
        save(controller->correctionSheet(), "correction");
        controller->cancelCorrection();
        controller->showRename();
        save(controller->renameSheet(), "rename");
        button("meeting-rename-cancel")->click();
        controller->showSharing();
        save(controller->sharingSheet(), "sharing");
        controller->sharingSheet()->findChild<QPushButton*>("meeting-sharing-done")->click();
    }
}

} // namespace
