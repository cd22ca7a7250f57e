/*
 * Tests the source-check sheet against a scripted fake check on a manual main queue, so time moves
 * only when a test drains or advances the queue. The fixture builds each sheet with `make`, which
 * wires `onStart` to record how often it ran, whether the sheet was still visible and what
 * `closed` had been told by then. `FakeCheck` records what the sheet asked of the check and how
 * the check ended. Tests present a sheet, run passes, then inspect widgets found by object name.
 * `TearDown` deletes sheets still alive, then flushes deferred deletes so sheets that let go of
 * themselves are reclaimed.
 */
#include "Nuvel/ui/sheets/SourceCheckController.hpp"
#include "Nuvel/ui/widgets/LevelIndicator.hpp"
#include "tests/support/ManualMainQueue.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using namespace nuvel;
using nuvel::test::PreferredLanguagesScope;

namespace {

// The status before and during the check; the first test also expects it on a sheet that was never
// presented.
const QString checkingText =
    "Checking sources for three seconds. Audio is metered and discarded; nothing is saved or uploaded.";
// Tests compare whole sentences, so any wording change in the controller must be made here as
// well.
const QString passedText = "Source check finished. If the meeting app was quiet during the check, cancel and "
                           "repeat while it plays a test sound. Silence can be normal. Start when ready.";
// Expected both when the check throws and when a source is chosen but no system check exists to
// run.
const QString failedText =
    "A source could not be checked. Check permissions and the selected app, then cancel and try again.";

// A check that completes one pass each time the manual queue moves on by 100 ms, setting the
// meters from its script, and fails at a chosen pass.
struct FakeCheck {
    // Written to the meters on every pass; the meter tests expect exactly these values back.
    double microphoneLevel = 0.42;
    double systemLevel = 0.86;
    // Compared with the pass counter in `fakePasses`: 12 throws during the twelfth pass, after the
    // meters are set and before its sleep, so `passes` stays at 11.
    std::optional<int> failAtPass; // 1-based

    // Counts calls to either check; tests use it to show a check never started or was not
    // repeated.
    int runs = 0;
    // Raised only after a pass's sleep ends, so it counts completed passes, not started ones.
    int passes = 0;
    bool cancelled = false;
    // Set when the weak meters pointer no longer locks, that is, when whatever held the meters is
    // gone.
    bool lostMeters = false;
    // Which check ran last: true for the system check, false for the microphone check.
    bool system = false;
    std::optional<SystemAudioSelection> selection;
    bool includesMicrophone = false;
    std::optional<std::uint32_t> deviceID;
    // One entry per call to `closed`; a single entry shows the sheet told it exactly once.
    std::vector<bool> closings; // what the sheet told as it closed: starting or not
};

// Runs up to `SourceCheck::passes` passes. Each pass checks for cancellation, writes the levels if
// the meters still exist, may throw, then sleeps `passInterval` on the queue. Because that sleep
// ends only when the manual queue advances, each advance completes one pass.
Task<void> fakePasses(FakeCheck* fake, std::weak_ptr<SourceCheckMeters> meters) {
    try {
        for (int pass = 1; pass <= SourceCheck::passes; ++pass) {
            // A cancelled check stops here, at the start of a pass, before it writes any further
            // levels.
            co_await checkCancellation();
            // Locking per pass lets the sheet be destroyed mid-check without the fake writing into
            // freed meters.
            if (auto sink = meters.lock()) {
                sink->setMicrophoneLevel(fake->microphoneLevel);
                if (fake->system)
                    sink->setSystemLevel(fake->systemLevel);
            } else {
                fake->lostMeters = true;
            }
            // An empty optional never equals `pass`, so with no `failAtPass` every pass succeeds.
            if (fake->failAtPass == pass)
                throw Error("the source stopped");
            // The pass is counted only after this wait, so a cancel during the wait leaves
            // `passes` unchanged.
            co_await sleepFor(SourceCheck::passInterval);
            ++fake->passes;
        }
    } catch (const Cancelled&) {
        fake->cancelled = true;
        throw;
    }
}

// Both entries share the one `FakeCheck`, so whichever check the sheet picks, the test reads the
// same record.
SourceChecks fakeChecks(FakeCheck* fake) {
    SourceChecks checks;
    checks.microphone = [fake](std::optional<std::uint32_t> deviceID,
                               std::weak_ptr<SourceCheckMeters> meters) {
        // Each call counts as a run and overwrites `system` and `deviceID`, so after a run they
        // show what the last call asked.
        ++fake->runs;
        fake->system = false;
        fake->deviceID = deviceID;
        return fakePasses(fake, std::move(meters));
    };
    // Also records the selection and whether the microphone was included, which the tests with a
    // source compare.
    checks.system = [fake](SystemAudioSelection selection, bool includesMicrophone,
                           std::optional<std::uint32_t> deviceID, std::weak_ptr<SourceCheckMeters> meters) {
        ++fake->runs;
        fake->system = true;
        fake->selection = selection;
        fake->includesMicrophone = includesMicrophone;
        fake->deviceID = deviceID;
        return fakePasses(fake, std::move(meters));
    };
    // Records the `starting` flag from each call; tests expect `true` after a start and `false`
    // after a cancel or close.
    checks.closed = [fake](bool starting) { fake->closings.push_back(starting); };
    return checks;
}

class SourceCheckSheet : public ::testing::Test {
protected:
    // Makes sure the single shared `QApplication` exists before any widget is built.
    void SetUp() override { test::application(); }
    void TearDown() override {
        // A `QPointer` is null once its sheet has been deleted, so deleting it again is a no-op
        // here.
        for (auto& sheet : made)
            delete sheet.data(); // sheets a test did not dismiss
        // Runs any `deleteLater` still queued from the test, so no sheet outlives the fixture.
        test::flushDeferredDeletes();
    }

    QPointer<SourceCheckController> make(std::optional<SystemAudioSelection> source = std::nullopt,
                                         std::optional<std::uint32_t> deviceID = std::nullopt,
                                         SourceChecks checks = {}) {
        // A default, empty `SourceChecks` means the fake; a test that passes checks with only the
        // microphone entry keeps its own.
        if (!checks.microphone && !checks.system)
            checks = fakeChecks(&fake);
        QPointer<SourceCheckController> sheet(new SourceCheckController(
            queue, std::move(checks), source, "Record the room with this microphone", deviceID));
        // Records the sheet's visibility and the `closed` calls at the moment `onStart` runs,
        // which lets tests show the sheet was hidden and `closed(true)` was told before the start.
        sheet->onStart = [this, sheet] {
            ++starts;
            visibleAtStart = sheet && sheet->isVisible();
            closingsAtStart = fake.closings;
        };
        made.push_back(sheet);
        return sheet;
    }
    // Lets the check run `count` passes.
    void runPasses(int count) {
        queue.drain();
        for (int i = 0; i < count; ++i)
            queue.advance(SourceCheck::passInterval);
    }
    // Finds a widget by object name; the helpers below use the result without a check, so these
    // names must match the controller's.
    template <class T> T* find(QWidget* sheet, const char* name) {
        return sheet->findChild<T*>(QString::fromLatin1(name));
    }
    QPushButton* startButton(QWidget* sheet) { return find<QPushButton>(sheet, "source-check-start"); }
    QPushButton* cancelButton(QWidget* sheet) { return find<QPushButton>(sheet, "source-check-cancel"); }
    QString status(QWidget* sheet) { return find<QLabel>(sheet, "source-check-status")->text(); }
    double meter(QWidget* sheet, const char* name) { return find<LevelIndicator>(sheet, name)->value(); }
    // Sends the key press directly to `target`, whatever has focus, so a test chooses which widget
    // receives Return or Escape.
    void press(QWidget* target, Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    // Both asserts return only from this helper, not from the calling test.
    void saveScreenshot(QWidget* sheet, const std::string& name) {
        const QPixmap picture = sheet->grab();
        ASSERT_FALSE(picture.isNull());
        ASSERT_TRUE(picture.save(test::artifact(name), "PNG")) << name;
    }

    // English for the whole fixture, so the texts above match; the right-to-left test narrows it
    // further.
    PreferredLanguagesScope languages{{"en-US"}};
    ManualMainQueue queue;
    FakeCheck fake;
    std::vector<QPointer<SourceCheckController>> made;
    int starts = 0;
    std::vector<bool> closingsAtStart;
    // Starts `true`, so a test expecting `false` also fails when `onStart` never ran.
    bool visibleAtStart = true;
};

TEST_F(SourceCheckSheet, BuildsItsWindowWithTheGivenTexts) {
    auto sheet = make();
    EXPECT_EQ(sheet->windowTitle(), "Check recording sources");
    EXPECT_EQ(sheet->width(), 460);
    EXPECT_FALSE(sheet->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(find<QLabel>(sheet, "source-check-heading")->text(), "Record the room with this microphone");
    EXPECT_EQ(find<QLabel>(sheet, "source-check-microphone-caption")->text(), "Microphone");
    EXPECT_EQ(find<QLabel>(sheet, "source-check-application-caption")->text(), "Application audio");
    EXPECT_EQ(status(sheet), checkingText);
    EXPECT_EQ(cancelButton(sheet)->text(), "Cancel");
    EXPECT_EQ(startButton(sheet)->text(), "Start recording");
    EXPECT_FALSE(startButton(sheet)->isEnabled());
    auto* microphone = find<LevelIndicator>(sheet, "source-check-microphone-level");
    auto* system = find<LevelIndicator>(sheet, "source-check-application-level");
    EXPECT_EQ(microphone->accessibleName(), "Microphone level");
    EXPECT_EQ(system->accessibleName(), "Application audio level");
    EXPECT_EQ(microphone->height(), 8);
    EXPECT_EQ(microphone->warningValue(), 0.8);
    EXPECT_EQ(system->criticalValue(), 0.95);
    // Nothing runs before the sheet is presented.
    queue.drain();
    // Building alone must not run a check; only `present` starts it.
    EXPECT_EQ(fake.runs, 0);
}

TEST_F(SourceCheckSheet, StartStaysDisabledUntilThirtyPassesSucceed) {
    // With no source the microphone check runs, and device 7 must reach it unchanged.
    auto sheet = make(std::nullopt, 7u);
    sheet->present();
    EXPECT_TRUE(sheet->isVisible());
    // 29 of the 30 passes, so the sheet is still checking.
    runPasses(29);
    EXPECT_EQ(fake.runs, 1);
    EXPECT_FALSE(fake.system);
    EXPECT_EQ(fake.deviceID, 7u);
    EXPECT_EQ(fake.passes, 29);
    EXPECT_TRUE(sheet->isChecking());
    EXPECT_FALSE(startButton(sheet)->isEnabled());
    EXPECT_FALSE(sheet->sourceChecked());
    EXPECT_EQ(status(sheet), checkingText);
    EXPECT_DOUBLE_EQ(meter(sheet, "source-check-microphone-level"), 0.42);
    saveScreenshot(sheet, "source-check-sheet-checking.png");

    // Return and the action itself do nothing before the check has passed.
    press(sheet, Qt::Key_Return);
    press(cancelButton(sheet), Qt::Key_Enter);
    sheet->startRecording();
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(sheet->isVisible());

    // The thirtieth pass completes the check: Start becomes enabled, and the sheet stays open.
    runPasses(1);
    EXPECT_EQ(fake.passes, 30);
    EXPECT_TRUE(sheet->sourceChecked());
    EXPECT_TRUE(startButton(sheet)->isEnabled());
    EXPECT_EQ(status(sheet), passedText);
    EXPECT_TRUE(sheet->isVisible()); // it waits for the user
}

TEST_F(SourceCheckSheet, StartClosesTheSheetFirstThenRunsOnStartOnce) {
    auto sheet = make();
    sheet->present();
    runPasses(30);
    ASSERT_TRUE(startButton(sheet)->isEnabled());
    startButton(sheet)->click();
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(visibleAtStart);
    EXPECT_FALSE(sheet->isVisible());
    // Starting accepts the dialog; the cancel tests show the opposite path never calls `onStart`.
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // What the check keeps for the recording is handed on: told before the recording starts.
    EXPECT_EQ(closingsAtStart, std::vector<bool>{true});
    // The sheet is already hidden; a second call must call neither `onStart` nor `closed` again.
    sheet->startRecording(); // a second press cannot start a second recording
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(fake.closings, std::vector<bool>{true});
    // The sheet deletes itself with a deferred delete after starting, so the `QPointer` goes null
    // once it is flushed.
    test::flushDeferredDeletes();
    EXPECT_TRUE(sheet.isNull()); // the sheet let go of itself

    // Once passed, Return starts wherever the focus is, and the keyboard moves from "Cancel",
    // where the sheet put it as it opened, to "Start recording": Return on a focused button
    // presses that button.
    auto second = make();
    second->present();
    runPasses(30);
    EXPECT_EQ(second->focusWidget(), startButton(second));
    press(cancelButton(second), Qt::Key_Return);
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(visibleAtStart);

    // A keyboard the user moved during the check stays where the user put it.
    auto third = make();
    third->present();
    // Tab moves the focus away from Cancel while the check runs, so passing the check must not
    // take the focus back.
    press(third, Qt::Key_Tab);
    const QWidget* chosen = third->focusWidget();
    runPasses(30);
    EXPECT_EQ(third->focusWidget(), chosen);
}

TEST_F(SourceCheckSheet, CancelStopsTheCheckAndNeverStarts) {
    auto sheet = make();
    sheet->present();
    runPasses(10);
    cancelButton(sheet)->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(sheet->isChecking());
    // Draining lets the cancelled task resume and end; `passes` stays at 10 because the pass in
    // progress never finished.
    queue.drain();
    EXPECT_TRUE(fake.cancelled);
    EXPECT_EQ(fake.passes, 10);
    // Later advances find no sleeping check to wake, so no further passes complete.
    runPasses(30);
    EXPECT_EQ(fake.passes, 10);
    EXPECT_EQ(starts, 0);
    test::flushDeferredDeletes();
    EXPECT_TRUE(sheet.isNull());
    EXPECT_EQ(fake.closings, std::vector<bool>{false}); // what the check kept is let go
}

TEST_F(SourceCheckSheet, EscapeAndTheWindowCloseCancelLikeTheButton) {
    auto first = make();
    first->present();
    runPasses(3);
    press(first, Qt::Key_Escape);
    EXPECT_FALSE(first->isVisible());
    queue.drain();
    EXPECT_TRUE(fake.cancelled);

    // Reassigning keeps the same object that `fakeChecks` points at, so the second sheet records
    // into a fresh script.
    fake = FakeCheck();
    auto second = make();
    second->present();
    runPasses(30); // even after a passed check, closing the window does not start
    EXPECT_TRUE(second->sourceChecked());
    second->close();
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(fake.closings, std::vector<bool>{false});
    test::flushDeferredDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
}

TEST_F(SourceCheckSheet, AFailingSourceShowsTheFailureSentence) {
    fake.failAtPass = 12;
    // A source selects the system check; the fake throws on pass 12 after setting both meters.
    auto sheet = make(SystemAudioSelection::application(4242));
    sheet->present();
    runPasses(12);
    EXPECT_EQ(status(sheet), failedText);
    EXPECT_FALSE(startButton(sheet)->isEnabled());
    EXPECT_FALSE(sheet->sourceChecked());
    saveScreenshot(sheet, "source-check-sheet-failed.png");
    press(sheet, Qt::Key_Return);
    EXPECT_EQ(starts, 0);
    // The check is not repeated.
    runPasses(40);
    EXPECT_EQ(fake.runs, 1);
    EXPECT_EQ(status(sheet), failedText);
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(SourceCheckSheet, TheApplicationRowShowsOnlyWithASource) {
    auto roomOnly = make();
    roomOnly->present();
    EXPECT_TRUE(find<QWidget>(roomOnly, "source-check-application-row")->isHidden());
    EXPECT_TRUE(find<QWidget>(roomOnly, "source-check-microphone-row")->isVisible());
    runPasses(5);
    EXPECT_FALSE(fake.system);
    EXPECT_DOUBLE_EQ(meter(roomOnly, "source-check-microphone-level"), 0.42);
    // The microphone-only check never writes the application meter, so it keeps its starting value
    // of 0.
    EXPECT_DOUBLE_EQ(meter(roomOnly, "source-check-application-level"), 0.0);
    // Stops the first check before the next sheet is built on the same queue.
    roomOnly->cancelCheck();

    // With a source, the system check runs with the microphone and sets both meters.
    fake = FakeCheck();
    // All system audio with device 3: the system check runs, with the microphone included and the
    // device passed on.
    auto meeting = make(SystemAudioSelection::allSystem(), 3u);
    meeting->present();
    EXPECT_TRUE(find<QWidget>(meeting, "source-check-application-row")->isVisible());
    runPasses(2);
    EXPECT_TRUE(fake.system);
    EXPECT_EQ(fake.selection, SystemAudioSelection::allSystem());
    EXPECT_TRUE(fake.includesMicrophone);
    EXPECT_EQ(fake.deviceID, 3u);
    EXPECT_DOUBLE_EQ(meter(meeting, "source-check-microphone-level"), 0.42);
    EXPECT_DOUBLE_EQ(meter(meeting, "source-check-application-level"), 0.86);

    // The second meter is named for its source.
    const struct {
        SystemAudioSelection source;
        const char* caption;
        const char* label;
    } sources[] = {
        {SystemAudioSelection::allSystem(), "All system audio", "All system audio level"},
        {SystemAudioSelection::application(9), "Application audio", "Application audio level"},
    };
    for (const auto& c : sources) {
        auto sheet = make(c.source);
        EXPECT_EQ(find<QLabel>(sheet, "source-check-application-caption")->text(), c.caption);
        EXPECT_EQ(find<LevelIndicator>(sheet, "source-check-application-level")->accessibleName(), c.label);
    }
}

TEST_F(SourceCheckSheet, ASourceWithoutASystemCheckFails) {
    SourceChecks microphoneOnly = fakeChecks(&fake);
    // A source with no system check: the sheet fails at once, without running the microphone check
    // in its place.
    microphoneOnly.system = nullptr;
    auto sheet = make(SystemAudioSelection::application(1), std::nullopt, microphoneOnly);
    sheet->present();
    queue.drain();
    EXPECT_EQ(fake.runs, 0);
    EXPECT_EQ(status(sheet), failedText);
    EXPECT_FALSE(startButton(sheet)->isEnabled());
}

TEST_F(SourceCheckSheet, OnAParentItIsAWindowModalSheetWithoutOneAWindowOfItsOwn) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    auto onParent = make();
    onParent->present(&window);
    EXPECT_EQ(onParent->parentWidget(), &window);
    EXPECT_TRUE(onParent->isWindow());
    EXPECT_EQ(onParent->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(onParent->isVisible());
    runPasses(30);
    // Starting hides the sheet but leaves the parent window shown.
    onParent->startRecording();
    EXPECT_FALSE(visibleAtStart);
    EXPECT_TRUE(window.isVisible());

    auto alone = make();
    alone->present();
    EXPECT_EQ(alone->parentWidget(), nullptr);
    EXPECT_TRUE(alone->isVisible());
    alone->cancelCheck();
    EXPECT_FALSE(alone->isVisible());
    test::flushDeferredDeletes();
    EXPECT_TRUE(onParent.isNull());
    EXPECT_TRUE(alone.isNull());
}

TEST_F(SourceCheckSheet, ASheetThatGoesAwayLeavesTheCheckWithoutMeters) {
    auto window = std::make_unique<QWidget>();
    window->show();
    auto sheet = make();
    sheet->present(window.get());
    runPasses(3);
    // A child widget is deleted with its parent, so the sheet goes without a cancel or a start.
    window.reset(); // takes the sheet with it
    EXPECT_TRUE(sheet.isNull());
    runPasses(30);
    // Either outcome is accepted, since whether the check is cancelled or merely loses its meters
    // depends on the controller.
    EXPECT_TRUE(fake.cancelled || fake.lostMeters);
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(fake.closings, std::vector<bool>{false});
}

TEST_F(SourceCheckSheet, KeepsItsLayoutSpacing) {
    auto sheet = make(SystemAudioSelection::application(9));
    sheet->present();
    // Sized once, for the longest sentence: a window system may not let a shown sheet grow.
    const QSize shown = sheet->size();
    runPasses(30);
    EXPECT_EQ(sheet->size(), shown);
    auto geometry = [&](const char* name) {
        QWidget* widget = find<QWidget>(sheet, name);
        return QRect(widget->mapTo(sheet.data(), QPoint(0, 0)), widget->size());
    };
    const QRect heading = geometry("source-check-heading");
    const QRect microphone = geometry("source-check-microphone-row");
    const QRect application = geometry("source-check-application-row");
    const QRect statusLine = geometry("source-check-status");
    const QRect buttons = geometry("source-check-buttons");
    EXPECT_EQ(heading.left(), 20);
    EXPECT_EQ(heading.top(), 20);
    EXPECT_EQ(heading.width(), 420);
    // `QRect::bottom()` is top plus height minus 1, hence the extra 1 in each gap: 12 pixels
    // between rows, 20 above the buttons and 20 below them.
    EXPECT_EQ(microphone.top() - heading.bottom() - 1, 12);
    EXPECT_EQ(application.top() - microphone.bottom() - 1, 12);
    EXPECT_EQ(statusLine.top() - application.bottom() - 1, 12);
    EXPECT_EQ(buttons.top() - statusLine.bottom() - 1, 20);
    EXPECT_EQ(sheet->height() - buttons.bottom() - 1, 20);
    // The whole status sentence fits: the sheet grew with it.
    auto* label = find<QLabel>(sheet, "source-check-status");
    // The label is at least as tall as its text needs at its width, so the sentence is not cut
    // off.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    // Buttons at the trailing (right) end, "Cancel" before "Start recording".
    const QRect cancel = geometry("source-check-cancel");
    const QRect start = geometry("source-check-start");
    EXPECT_LT(cancel.right(), start.left());
    // 460 wide minus the 20-pixel margin gives 440; `right()` is inclusive, so 439.
    EXPECT_EQ(start.right(), 460 - 20 - 1);
    saveScreenshot(sheet, "source-check-sheet.png");
}

TEST_F(SourceCheckSheet, RunsRightToLeftWhenTheFirstLanguageIsArabic) {
    // Arabic first, English second: only the first language decides the direction.
    PreferredLanguagesScope arabic({"ar-EG", "en-US"});
    auto sheet = make(SystemAudioSelection::application(9));
    sheet->present();
    runPasses(30);
    auto* content = find<QWidget>(sheet, "source-check-content");
    EXPECT_EQ(content->layoutDirection(), Qt::RightToLeft);
    for (const char* name :
         {"source-check-heading", "source-check-status", "source-check-microphone-caption"})
        EXPECT_EQ(find<QLabel>(sheet, name)->alignment() & Qt::AlignHorizontal_Mask,
                  Qt::AlignRight | Qt::AlignAbsolute)
            << name;
    EXPECT_TRUE(find<LevelIndicator>(sheet, "source-check-microphone-level")->isRightToLeft());
    // The buttons sit at the left end, mirrored: "Start recording" leftmost.
    const QPoint cancel = cancelButton(sheet)->mapTo(sheet.data(), QPoint(0, 0));
    const QPoint start = startButton(sheet)->mapTo(sheet.data(), QPoint(0, 0));
    // Mirrored, Start sits at the left margin of 20.
    EXPECT_EQ(start.x(), 20);
    EXPECT_GT(cancel.x(), start.x());
    // Cancel ends before x = 230, half of 460, so both buttons sit in the left half.
    EXPECT_LT(cancel.x() + cancelButton(sheet)->width(), 230);
    saveScreenshot(sheet, "source-check-sheet-rtl.png");
}

} // namespace
