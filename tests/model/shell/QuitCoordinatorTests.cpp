// Every way to quit, decided over the real model: refused, asked, or ended once the recording
// is saved and the notes save in flight has finished.
#include "Nuvel/model/shell/QuitCoordinator.hpp"
#include "tests/model/shell/ShellModelWorld.hpp"

#include <gtest/gtest.h>

using namespace nuvel;
using namespace nuvel::test;
using Origin = QuitCoordinator::Origin;
using Question = QuitCoordinator::Question;
using Reply = QuitCoordinator::Reply;

namespace {

// The coordinator over the shell's model, its hooks played by the test.
struct QuitFixture {
    // Seeding goes first because `seed` replaces `world.model` with a new model, and the
    // coordinator must be built over the model that stays.
    explicit QuitFixture(const std::vector<LocalRecording>& seeded = {}) {
        if (!seeded.empty())
            world.seed(seeded);
        QuitCoordinator::Hooks hooks;
        // Reads the field each time it is called, so a case can set `relaunchWaiting` after the
        // coordinator exists, as `enter` does.
        hooks.relaunchWaiting = [this] { return relaunchWaiting; };
        hooks.commitScratchpad = [this] { ++commits; };
        hooks.terminate = [this] { ++terminations; };
        hooks.abandonRequests = [this] { ++abandons; };
        // Records each question, then answers with the next queued answer. With none left it
        // returns true, so an unscripted question goes on.
        hooks.ask = [this](Question question) {
            asked.push_back(question);
            if (answers.empty())
                return true;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
        // Takes `*world.model` by reference. Built before `seed`, it would hold a model that
        // `seed` had already reset.
        quit = std::make_unique<QuitCoordinator>(*world.model, world.queue, std::move(hooks));
    }
    // `quit` is declared after `world`, so it is destroyed first. Clearing `onChange` here keeps a
    // change during the world's teardown from calling through the destroyed coordinator.
    ~QuitFixture() { world.model->onChange = nullptr; }
    QuitFixture(const QuitFixture&) = delete;
    QuitFixture& operator=(const QuitFixture&) = delete;

    // Starts the model with the coordinator told of every change, as the application's launch does.
    void start() {
        // Hooked before `start`, so the changes the start itself makes, such as the session
        // restore, already reach the coordinator. The unattended-while-busy test depends on this.
        world.model->onChange = [this] { quit->modelChanged(); };
        world.model->start();
    }

    ShellModelWorld world;
    bool relaunchWaiting = false;
    std::deque<bool> answers; // the user's answers in turn; none left: the first button
    std::vector<Question> asked;
    int commits = 0;
    int terminations = 0;
    int abandons = 0; // the requests to the service given up
    std::unique_ptr<QuitCoordinator> quit;
};

// Each value is reached only through the model's own entry points in `enter`.
enum class State { idle, recording, busy, uploading, recordingWithRelaunchWaiting, recordingThatCannotSave };

struct Case {
    const char* name;
    State state;
    Origin origin;
    std::optional<bool> answer; // whether the user goes on, when asked
    // The one question the coordinator is expected to ask, or none.
    std::optional<Question> asked;
    Reply reply;
    bool ends;                // the application ends, after the model's work settled
    std::string messageAfter; // the status line then ("" = not checked)
};

// `recordingThatCannotSave` makes the stop fail, so quitting leaves the capture interrupted rather
// than saved. `uploading` sends the seeded "Earlier" recording, the store's only one, hence
// `front()`.
void enter(QuitFixture& f, State state) {
    switch (state) {
    case State::idle:
        break;
    case State::recording:
        f.world.record(4);
        break;
    case State::recordingThatCannotSave:
        f.world.record(4);
        f.world.capture->control->failStop = true;
        break;
    case State::recordingWithRelaunchWaiting:
        f.world.record(4);
        f.relaunchWaiting = true;
        break;
    case State::busy:
        // A recording starting: busy, nothing recorded yet.
        f.world.model->startNewRecording(AppModel::NewRecording{});
        break;
    case State::uploading:
        f.world.model->startUploadIfAllowed(f.world.model->recordings().front().id, false);
        break;
    }
}

TEST(QuitCoordinator, EachStateIsRefusedAskedOrEndedInOrder) {
    const Case cases[] = {
        {"nothing running", State::idle, Origin::interactive, {}, {}, Reply::later, true, ""},
        {"recording, cancelled", State::recording, Origin::interactive, false, Question::stopAndSave,
         Reply::cancel, false, ""},
        {"recording, stopped and saved", State::recording, Origin::interactive, true, Question::stopAndSave,
         Reply::later, true, "Saved on this Mac. Send to Nuvel when you are ready."},
        {"recording whose stop cannot save", State::recordingThatCannotSave, Origin::interactive, true,
         Question::stopAndSave, Reply::later, true,
         "Some audio needs recovery. Saved segments have been preserved."},
        {"busy", State::busy, Origin::interactive, {}, {}, Reply::cancel, false, ""},
        {"uploading, cancelled", State::uploading, Origin::interactive, false, Question::pauseUpload,
         Reply::cancel, false, ""},
        {"uploading, quit", State::uploading, Origin::interactive, true, Question::pauseUpload, Reply::later,
         true, ""},
        {"a relaunch waits while recording", State::recordingWithRelaunchWaiting, Origin::interactive,
         std::nullopt, std::nullopt, Reply::cancel, false, ""},
        {"a signal while recording", State::recording, Origin::unattended, std::nullopt, std::nullopt,
         Reply::later, true, "Saved on this Mac. Send to Nuvel when you are ready."},
        {"a signal while uploading", State::uploading, Origin::unattended, {}, {}, Reply::later, true, ""},
    };
    // Every case gets a fresh fixture seeded with one recording, so no state leaks between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuitFixture f({ShellModelWorld::recording("Earlier")});
        f.start();
        // Lets the start's work settle, so the model is idle before the case's state is entered.
        f.world.queue.drain();
        enter(f, c.state);
        // Taken before quitting, because the stop ends the recording. With no active recording the
        // store checks below are skipped.
        const std::optional<Uuid> recordingID = f.world.model->activeID();
        if (c.answer)
            f.answers.push_back(*c.answer);

        // `later` means the coordinator takes the quit over and ends the application itself.
        // `cancel` refuses it.
        EXPECT_EQ(f.quit->confirmTermination(c.origin), c.reply);
        // For example, "a signal while uploading" (unattended, later) expects 1. "Uploading, quit"
        // (interactive) expects 0, and "busy" (cancel) also expects 0.
        EXPECT_EQ(f.abandons, c.origin == Origin::unattended && c.reply == Reply::later ? 1 : 0)
            << "only a quit nobody answers gives up the requests, and only once it goes ahead";
        ASSERT_EQ(f.asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(f.asked[0], *c.asked);
        }
        EXPECT_EQ(f.commits > 0, c.reply == Reply::later) << "the editor's text is written before quitting";
        EXPECT_EQ(f.terminations, 0) << "never at once: after the model's work";

        // Draining runs the stop and save or the upload pause. Only then does the coordinator call
        // `terminate`.
        f.world.queue.drain();
        EXPECT_EQ(f.terminations, c.ends ? 1 : 0);
        EXPECT_EQ(f.quit->isTerminating(), c.reply == Reply::later);
        if (!c.messageAfter.empty()) {
            EXPECT_EQ(f.world.model->message(), c.messageAfter);
        }
        // For "recording whose stop cannot save" the stored capture must read interrupted. Every
        // other ending case must read saved.
        if (recordingID && c.ends) {
            EXPECT_FALSE(f.world.model->isRecording());
            const LocalRecording stored = f.world.store().loadRecording(*recordingID);
            EXPECT_EQ(stored.capture, c.state == State::recordingThatCannotSave ? CaptureState::interrupted
                                                                                : CaptureState::saved);
        }
        if (recordingID && !c.ends) {
            EXPECT_TRUE(f.world.model->isCapturing()) << "a refused quit leaves the recording running";
        }

        // Asking again while on the way out changes nothing.
        const std::size_t asked = f.asked.size();
        // A second request while terminating answers `later` at once. It asks no question and does
        // not terminate a second time.
        if (c.reply == Reply::later) {
            EXPECT_EQ(f.quit->confirmTermination(Origin::interactive), Reply::later);
            f.world.queue.drain();
            EXPECT_EQ(f.asked.size(), asked);
            EXPECT_EQ(f.terminations, 1);
        }
    }
}

// In both branches, termination must wait until the held store jobs have all run.
TEST(QuitCoordinator, TheApplicationEndsOnlyAfterThePendingNotesSaveHasFinished) {
    // The menu's Quit while recording with a bookmark being saved, and the quit an installed
    // update's relaunch asks for with the notes editor's text being saved: both take the one path.
    for (const bool byRelaunch : {false, true}) {
        SCOPED_TRACE(byRelaunch ? "an update's relaunch" : "the menu");
        QuitFixture f({ShellModelWorld::recording("Earlier")});
        f.start();
        f.world.queue.drain();
        const Uuid earlier = f.world.model->recordings().front().id;
        std::optional<Uuid> recorded;
        if (byRelaunch) {
            // With holding on, the executor keeps each job in `held` instead of running it, so the
            // save stays pending.
            f.world.executor.holding = true;
            f.world.model->setScratchpad("the last words typed", earlier); // its save waits on the store
            // An unattended request asks nothing, so no answer needs to be queued.
            EXPECT_EQ(f.quit->confirmTermination(Origin::unattended), Reply::later);
        } else {
            f.world.record(4);
            recorded = f.world.model->activeID();
            f.world.executor.holding = true;
            f.world.model->addBookmark(); // its save waits on the store
            EXPECT_EQ(f.quit->confirmTermination(Origin::interactive), Reply::later);
        }
        f.world.queue.drain();
        EXPECT_TRUE(f.quit->isTerminating());
        EXPECT_GT(f.commits, 0);
        // Runs the held jobs one at a time, at most ten rounds. Before each round it checks that
        // nothing has terminated yet.
        for (int round = 0; round < 10 && !f.world.executor.held.empty(); ++round) {
            EXPECT_EQ(f.terminations, 0) << "the notes are still being saved";
            auto work = std::move(f.world.executor.held.front());
            f.world.executor.held.pop_front();
            work();
            f.world.queue.drain();
        }
        // Turning holding off lets any job queued from now on run inline, so the final drain can
        // finish.
        f.world.executor.holding = false;
        f.world.queue.drain();
        EXPECT_EQ(f.terminations, 1);
        if (byRelaunch)
            EXPECT_EQ(f.world.store().loadRecording(earlier).scratchpad, "the last words typed");
        else
            EXPECT_EQ(f.world.store().loadRecording(recorded.value()).bookmarks.size(), 1u);
    }
}

// The request is held only when nobody can be asked again. It is released by the model's change
// notification once the restore finishes.
TEST(QuitCoordinator, AnUnattendedRequestRefusedWhileBusyGoesThroughOnceTheWorkEnds) {
    QuitFixture f;
    // `start` is called without draining, so the session restore is still pending and the model
    // reports busy.
    f.start(); // the model is busy restoring its session
    ASSERT_TRUE(f.world.model->busy());
    // A refused interactive request is dropped, not held.
    EXPECT_EQ(f.quit->confirmTermination(Origin::interactive), Reply::cancel) << "a person can ask again";
    EXPECT_FALSE(f.quit->hasHeldRequest());
    EXPECT_EQ(f.abandons, 0);
    // An unattended request is refused as well, but kept for later.
    EXPECT_EQ(f.quit->confirmTermination(Origin::unattended), Reply::cancel);
    EXPECT_TRUE(f.quit->hasHeldRequest()) << "a signal is not asked again";
    EXPECT_EQ(f.abandons, 0) << "held, it leaves the requests working, the work it waits for's too";
    // Draining finishes the restore. The resulting change lets the held request go ahead without a
    // question, terminating and abandoning once each.
    f.world.queue.drain();
    EXPECT_TRUE(f.asked.empty());
    EXPECT_EQ(f.terminations, 1);
    EXPECT_EQ(f.abandons, 1) << "once it goes ahead it waits for no answer of the service";
}

} // namespace
