// A recording from the new-recording sheet to saved, on a real store: starting after the
// microphone permission, the tick with its limit, health and disk checks, pause and resume,
// stop with its held requests, and the sleep and device notices.
#include "tests/model/ModelHarness.hpp"

#include <algorithm>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// The tests compare `m().message` and the `messages` history against these exact sentences, so a
// change to any wording in the controller has to be made here as well.
constexpr const char* savedText = "Saved on this Mac. Send to Nuvel when you are ready.";
constexpr const char* interruptedText = "Recording was interrupted. Your saved audio is safe.";
constexpr const char* couldNotStartText = "Recording could not start. Any saved audio has been preserved.";
constexpr const char* sleepText = "Recording stopped before sleep. Resume with a new recording when ready.";
constexpr const char* deviceText =
    "An audio device disconnected. Saved audio is safe. Check your microphone before recording again.";
constexpr const char* warningText =
    "One minute remains before this workspace's recording limit. Your audio will be saved automatically.";
constexpr const char* limitText = "The workspace recording limit was reached. Your audio is being saved.";

// Each test signs in over a real store in the harness. The fake capture factory, the fake
// keep-awake service and the queue are reached through `h`, so the test alone decides when time
// moves and when held work runs.
class RecordingTest : public testing::Test {
protected:
    // Where the requests to the service run: at once, unless a test holds them.
    HoldingExecutor requests;
    // Service requests go through `requests` instead of running straight away. A test that sets
    // `requests.holding` can leave a request unanswered while capture goes on.
    PartsHarness h{[this](AppModelDependencies& d) { d.networkExecutor = &requests; }};
    std::shared_ptr<WorkspaceStore> store;
    std::vector<std::string> messages; // every status line the windows were told of, in order
    int ticks = 0;

    // Both observers are replaced. The change observer counts changes and appends the status line
    // only when it differs from the last one kept, so `count()` counts how often a sentence newly
    // appeared, not how many changes happened while it stood. The second observer counts ticks.
    void SetUp() override {
        h.context().setObservers(
            [this] {
                ++h.changes;
                if (messages.empty() || messages.back() != m().message)
                    messages.push_back(m().message);
            },
            [this] { ++h.ticks; });
    }

    ModelState& m() { return h.state(); }
    CaptureController& capture() { return h.parts->capture; }
    FakeCaptureControl& source() { return *h.capture->control; }
    // With a limit, a sample contract is built with that hard maximum per meeting. Without one, no
    // contract is passed, which the tests read as no workspace and no limit. The store is kept so
    // `stored()` can read the manifests back.
    std::shared_ptr<WorkspaceStore> signIn(std::optional<double> limit = std::nullopt) {
        std::optional<NativeBootstrap> contract;
        if (limit) {
            contract = sampleContract();
            contract->workspace.hardMaxMeetingSeconds = *limit;
        }
        store = h.signedInWithRealStore({}, contract);
        return store;
    }
    // Draining runs the start's queued work. A factory with `startSeconds` above zero still waits
    // on its timer afterwards, until the test advances the queue.
    void start(NewRecording request = {}) {
        capture().startNewRecording(std::move(request));
        h.queue.drain();
    }
    // No drain here, so a test can queue a notice or another stop before anything of the stop
    // runs.
    void stop(std::function<void()> completion = {}) { capture().stopRecording(std::move(completion)); }
    // One tick after the source captured 0.1 s more; with `audio` the tone reaches the store.
    void tick(bool audio = false) {
        // Without audio, the source's time is set from the tick count, not added to. After 50
        // ticks it is 5.0 s, so any test that starts again must reset both `ticks` and
        // `source().duration`.
        ++ticks;
        // With audio, `capture(0.1)` writes 4800 samples at 48 kHz in one append and adds 0.1 s to
        // the duration. A paused or ended capture leaves the duration unchanged.
        if (audio && h.capture->newest && m().isCapturing())
            h.capture->newest->capture(0.1);
        else if (m().isCapturing())
            source().duration = ticks / 10.0;
        // Advancing by the controller's own interval fires its tick timer once.
        h.queue.advance(CaptureController::tickInterval);
    }
    // The 1e-9 margin absorbs rounding when 0.1 is added repeatedly: a sum of 6.9999999999 already
    // counts as 7 and ends the loop. The duration only grows while capturing, so the capture must
    // still be running when it reaches the target, or this loop never ends.
    void tickUntil(double seconds, bool audio = false) {
        while (source().duration + 1e-9 < seconds)
            tick(audio);
    }
    // Reads the manifest from disk, separately from `m().recordings`, so a test can compare what
    // was persisted with what the list shows.
    LocalRecording stored(const Uuid& id) { return store->loadRecording(id); }
    int count(const std::string& text) const {
        return int(std::count(messages.begin(), messages.end(), text));
    }
};

TEST_F(RecordingTest, AStartSavesTheNewRecordingAndRunsTheCaptureUntilItIsStopped) {
    signIn(14400);
    NewRecording request;
    request.title = "Design review";
    request.aiNotes = true;
    request.source = SystemAudioSelection::application(4242);
    request.sourceName = "Meeting App";
    request.microphoneDeviceID = 7;
    request.microphoneUID = "alsa_input.usb";
    request.meeting = CalendarMeetingDetails{{"Ada", "Grace"}, {"ada@example.com"}, "Room 4"};
    // `busy` and the playback stop are checked before any drain, so both happen synchronously when
    // the start is asked for.
    capture().startNewRecording(request);
    EXPECT_TRUE(m().busy);
    EXPECT_EQ(h.cloud->calls.back(), "stopPlayback");
    h.queue.drain();

    ASSERT_TRUE(m().isCapturing());
    ASSERT_EQ(m().recordings.size(), 1u);
    const LocalRecording& made = m().recordings[0];
    EXPECT_EQ(m().activeID, made.id);
    EXPECT_EQ(m().selectedID, made.id);
    EXPECT_FALSE(m().busy);
    EXPECT_EQ(made.title, "Design review");
    EXPECT_TRUE(made.aiNotes);
    EXPECT_EQ(made.workspaceID, "ws_team");
    // The mode comes from an application source together with a microphone; a start without a
    // system-audio source gives "room".
    EXPECT_EQ(made.captureMode, "application_and_microphone");
    EXPECT_EQ(made.captureSourceName, "Meeting App");
    EXPECT_EQ(made.microphoneUID, "alsa_input.usb");
    EXPECT_EQ(made.attendees, (std::vector<std::string>{"Ada", "Grace"}));
    EXPECT_EQ(made.attendeeEmails, (std::vector<std::string>{"ada@example.com"}));
    EXPECT_EQ(made.location, "Room 4");
    EXPECT_EQ(made.capturedFrames, 0);
    EXPECT_EQ(stored(made.id).capture, CaptureState::recording);
    ASSERT_EQ(h.capture->requests.size(), 1u);
    EXPECT_EQ(h.capture->requests[0].recordingID, made.id);
    EXPECT_EQ(h.capture->requests[0].systemAudio, SystemAudioSelection::application(4242));
    EXPECT_EQ(h.capture->requests[0].microphoneDeviceID, 7u);
    // The recording holds exactly one keep-awake activity from start until stop.
    EXPECT_EQ(h.keepAwake->held, 1);
    EXPECT_EQ(h.keepAwake->reasons, (std::vector<std::string>{"Saving a user-started Nuvel recording"}));

    // The tick feeds the meters; audio reaches the store; the stop saves it.
    tickUntil(7, true);
    // 0.25 is the fake control's default microphone level, passed through by the tick's meter
    // reading.
    EXPECT_DOUBLE_EQ(m().microphoneLevel, 0.25);
    EXPECT_NEAR(m().elapsed, 7, 1e-9);
    // 70 ticks of 0.1 s are needed to reach 7 s, so the tick observer fired at least that often.
    EXPECT_GE(h.ticks, 70);
    const Uuid id = made.id;
    int completions = 0;
    stop([&] { ++completions; });
    h.queue.drain();
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(m().isRecording());
    EXPECT_EQ(m().message, savedText);
    EXPECT_EQ(h.keepAwake->held, 0);
    EXPECT_EQ(h.queue.pendingTimers(), 0u) << "the tick ends with the capture";
    LocalRecording saved = stored(id);
    EXPECT_EQ(saved.capture, CaptureState::saved);
    // The saved length comes from the audio the fake wrote: 70 appends of 4800 samples at 48 kHz
    // are 7 s.
    EXPECT_NEAR(saved.totalDuration(), 7, 1e-6);
    EXPECT_EQ(m().recordings[0].capture, CaptureState::saved);
    // The fake's live count falls to zero only when the model destroys its source.
    EXPECT_EQ(source().live, 0);
}

TEST_F(RecordingTest, ARequestToTheServiceThatNeverAnswersHoldsUpNoStartStopOrSave) {
    LocalRecording sent = sampleRecordings(1)[0];
    sent.remoteID = "mtg_1";
    sent.transfer = TransferState::accepted;
    store = h.signedInWithRealStore({sent});
    // The status refresh's request is held, and it stays held through the whole recording below.
    requests.holding = true;
    h.parts->upload.startStatusRefresh(sent.id);
    h.queue.drain();
    ASSERT_EQ(requests.held.size(), 1u);

    start();
    ASSERT_TRUE(m().isCapturing());
    const Uuid id = *m().activeID;
    tickUntil(1, true);
    stop();
    h.queue.drain();
    EXPECT_EQ(stored(id).capture, CaptureState::saved);
    EXPECT_EQ(m().message, savedText);
    EXPECT_EQ(requests.held.size(), 1u) << "the status request still waits for its answer";
    // The held request is let run and drained, so no service work remains waiting when the test
    // ends.
    requests.runAll();
    h.queue.drain();
}

TEST_F(RecordingTest, ARoomRecordingAndTheStartsThatCannotGoOn) {
    signIn();
    start();
    ASSERT_TRUE(m().isCapturing());
    EXPECT_EQ(m().recordings[0].captureMode, "room");
    // A recording made without a contract carries no workspace ID.
    EXPECT_FALSE(m().recordings[0].workspaceID) << "no contract, no workspace";
    EXPECT_FALSE(h.capture->requests[0].systemAudio);
    stop();
    h.queue.drain();

    // Refused permission creates nothing.
    h.microphoneGranted = false;
    start();
    EXPECT_EQ(m().message,
              "Microphone access is off. Enable Nuvel in System Settings, or import a recording.");
    EXPECT_EQ(m().recordings.size(), 1u);
    EXPECT_FALSE(m().busy);

    // A source that does not start leaves the saved recording listed, selected and interrupted.
    h.microphoneGranted = true;
    // The factory throws only after the recording was saved, so a manifest exists and is marked
    // interrupted.
    h.capture->failStart = true;
    start();
    ASSERT_EQ(m().recordings.size(), 2u);
    // The new recording is at index 0, ahead of the room recording made before it.
    const LocalRecording& failed = m().recordings[0];
    EXPECT_EQ(m().selectedID, failed.id);
    EXPECT_EQ(failed.capture, CaptureState::interrupted);
    EXPECT_EQ(stored(failed.id).capture, CaptureState::interrupted);
    EXPECT_EQ(m().message, couldNotStartText);
    EXPECT_FALSE(m().isRecording());
    EXPECT_FALSE(m().busy);
    EXPECT_EQ(h.keepAwake->held, 0);
    EXPECT_EQ(h.queue.pendingTimers(), 0u);

    // The meeting application quit after its check passed: nothing was captured, so nothing is
    // kept; the sentence names the application, the recording shown before stays shown, and what
    // the check kept running goes as the start ends.
    const auto folders = [this] {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(store->root()))
            count += std::filesystem::exists(entry.path() / "manifest.nuvel") ? 1 : 0;
        return count;
    };
    h.capture->failStart = false;
    // The factory now throws a capture error for a missing source, which takes a different path
    // from the transport error above.
    h.capture->sourceMissing = true;
    // The older recording is selected first, to show that a start creating nothing leaves the
    // selection alone.
    m().selectedID = m().recordings[1].id;
    const Uuid shown = *m().selectedID;
    const int ended = h.capture->startsEnded;
    NewRecording online;
    online.source = SystemAudioSelection::application(4242);
    online.sourceName = "Meeting App";
    start(online);
    EXPECT_EQ(m().recordings.size(), 2u) << "no recording made";
    // Two folders remain: the room recording and the one whose start failed.
    EXPECT_EQ(folders(), 2u);
    EXPECT_EQ(m().selectedID, shown);
    EXPECT_EQ(m().message, "The selected application is unavailable. Choose it again before recording.");
    EXPECT_EQ(count(couldNotStartText), 1) << "said once, of the source that failed before";
    EXPECT_FALSE(m().isRecording());
    EXPECT_FALSE(m().busy);
    EXPECT_EQ(h.keepAwake->held, 0);
    EXPECT_EQ(h.queue.pendingTimers(), 0u);
    EXPECT_EQ(h.capture->startsEnded, ended + 1);
}

TEST_F(RecordingTest, TheLimitWarnsOnceAMinuteBeforeAndStopsTheRecordingAtIt) {
    // With a 120 s limit, the warning is due at 60 s, one minute before the end.
    signIn(120);
    start();
    tickUntil(59.9);
    EXPECT_EQ(count(warningText), 0);
    tick();
    EXPECT_NEAR(m().elapsed, 60, 1e-9);
    EXPECT_EQ(count(warningText), 1);
    tickUntil(119.9);
    EXPECT_TRUE(m().isCapturing()) << "not stopped before the limit";
    // This tick reaches 120 s. The drain lets the automatic stop save the audio, after which the
    // saved sentence replaces the limit sentence.
    tick();
    h.queue.drain();
    EXPECT_EQ(count(warningText), 1) << "warned only once";
    EXPECT_EQ(count(limitText), 1);
    EXPECT_FALSE(m().isRecording());
    EXPECT_EQ(m().recordings[0].capture, CaptureState::saved);
    EXPECT_EQ(m().message, savedText);

    // A limit shorter than a minute warns on the first tick.
    ticks = 0;
    source().duration = 0;
    messages.clear();
    auto contract = sampleContract();
    contract.workspace.hardMaxMeetingSeconds = 30;
    // Setting the contract in the model's state directly changes the limit the controller reads,
    // without signing in again.
    m().bootstrap = contract;
    start();
    // With 30 s the warning point lies before zero, so the first tick is already past it.
    tick();
    EXPECT_EQ(count(warningText), 1);
}

TEST_F(RecordingTest, TheDiskIsCheckedEveryFiveSecondsOfCaptureAgainstAFloor) {
    signIn();
    // Exactly the floor is enough to go on.
    h.freeBytes = CaptureController::freeSpaceFloor; // 100,000,001 bytes pass
    start();
    tickUntil(4.9);
    EXPECT_EQ(h.freeSpaceChecks, 0);
    tick();
    // The checks fall at 5, 10 and 15 s of the source's time, not at a count of ticks.
    EXPECT_EQ(h.freeSpaceChecks, 1) << "the first check at 5 s";
    tickUntil(9.9);
    EXPECT_EQ(h.freeSpaceChecks, 1);
    tick();
    EXPECT_EQ(h.freeSpaceChecks, 2);
    EXPECT_TRUE(m().isCapturing());

    // One byte less interrupts at the next check; the audio already saved stays.
    h.freeBytes = CaptureController::freeSpaceFloor - 1;
    // The check at 15 s sees one byte less than the floor and interrupts.
    tickUntil(15);
    EXPECT_EQ(h.freeSpaceChecks, 3);
    EXPECT_FALSE(m().isRecording());
    EXPECT_EQ(m().message, interruptedText);
    EXPECT_EQ(m().recordings[0].capture, CaptureState::interrupted);
    EXPECT_EQ(source().live, 0);
    EXPECT_EQ(h.keepAwake->held, 0);

    // No figure at all interrupts too.
    h.freeBytes.reset();
    source().duration = 0;
    ticks = 0;
    start();
    tickUntil(5);
    EXPECT_FALSE(m().isRecording());
    EXPECT_EQ(m().message, interruptedText);
}

TEST_F(RecordingTest, AnUnhealthySourceInterruptsAtOnceButNotWhilePaused) {
    signIn();
    start();
    tickUntil(1);
    // The drain after the pause lets the pause's store write mark the manifest paused.
    capture().togglePause();
    h.queue.drain();
    ASSERT_TRUE(m().isPaused());
    EXPECT_EQ(stored(*m().activeID).capture, CaptureState::paused);
    source().healthy = false;
    // The duration does not advance while paused, so no five-second disk check becomes due either.
    for (int i = 0; i < 60; ++i)
        tick(); // no health check while paused, though the meters are still read
    EXPECT_TRUE(m().isPaused());
    EXPECT_EQ(h.freeSpaceChecks, 0);
    // The fake reports a microphone level of zero while paused.
    EXPECT_DOUBLE_EQ(m().microphoneLevel, 0) << "a paused source reports silence";

    // Resuming an unhealthy source fails: interrupted.
    capture().togglePause();
    h.queue.drain();
    EXPECT_FALSE(m().isRecording());
    EXPECT_EQ(m().message, interruptedText);
    EXPECT_EQ(m().recordings[0].capture, CaptureState::interrupted);

    // While capturing, an unhealthy source ends the capture at the next tick, with a sentence
    // that names the source that stopped.
    const std::pair<CaptureEnd, const char*> ends[] = {
        {{}, "The microphone stopped. Your saved audio is safe; resume explicitly when ready."},
        {{CaptureEnd::Source::other, CaptureEnd::Cause::lostAudio},
         "An audio source stopped delivering audio. Your recorded audio is preserved."},
        {{CaptureEnd::Source::other, CaptureEnd::Cause::applicationQuit},
         "The selected application is unavailable. Choose it again before recording."},
    };
    // Each pass starts a new recording, so the one just interrupted is at index 0 and the previous
    // ones move down.
    for (const auto& [end, sentence] : ends) {
        source().healthy = true;
        start();
        tick();
        source().healthy = false;
        source().end = end;
        tick();
        h.queue.drain();
        EXPECT_FALSE(m().isRecording());
        EXPECT_EQ(m().message, sentence);
        EXPECT_EQ(m().recordings[0].capture, CaptureState::interrupted);
        // No transition is left open after an interruption found by a tick.
        EXPECT_FALSE(m().captureTransition);
    }
}

TEST_F(RecordingTest, PauseAndResumeMoveTheStateAndKeepTheAnnotationsOfTheList) {
    signIn();
    start();
    tickUntil(2, true);
    const Uuid id = *m().activeID;
    // The scratchpad and bookmark are edits in the model's list. The store write made by the pause
    // must not put back older values.
    h.parts->annotations.setScratchpad("private thought", id);
    h.parts->annotations.addBookmark();
    capture().togglePause();
    h.queue.drain();
    ASSERT_TRUE(m().isPaused());
    const LocalRecording& listed = m().recordings[0];
    EXPECT_EQ(listed.scratchpad, "private thought") << "a store write does not undo an edit";
    EXPECT_EQ(listed.bookmarks.size(), 1u);
    // The fake's pause finishes the live segment in the store, which turns the audio written so
    // far into one segment.
    EXPECT_EQ(listed.segments.size(), 1u) << "the pause finished the live segment";

    capture().togglePause();
    h.queue.drain();
    EXPECT_TRUE(m().isCapturing());
    EXPECT_EQ(stored(id).capture, CaptureState::recording);
    // The source saw exactly one pause and one resume, in that order.
    EXPECT_EQ(source().calls, (std::vector<std::string>{"pause", "resume"}));

    // Without a source, a resume is an interruption.
    capture().togglePause();
    h.queue.drain();
    ASSERT_TRUE(m().isPaused());
    // Only the resume is made to fail, so the pause before it succeeds and the failure alone leads
    // to the interruption.
    source().failResume = true;
    capture().togglePause();
    h.queue.drain();
    EXPECT_EQ(m().message, interruptedText);
    EXPECT_EQ(stored(id).capture, CaptureState::interrupted);
}

TEST_F(RecordingTest, StopsAskedForDuringAPauseRunAfterItWithEveryCompletionBeforeTheChange) {
    signIn();
    start();
    tickUntil(3, true);
    std::vector<std::string> log;
    // Changes are logged into the same list as the completions, so their relative order can be
    // checked.
    h.context().setObservers([&] { log.push_back("change"); }, {});
    // No drain after the pause, so both stops are asked for while the pause is still in its
    // transition.
    capture().togglePause();
    stop([&] { log.push_back("quit waits"); });
    stop([&] { log.push_back("window waits"); });
    EXPECT_FALSE(m().busy) << "held until the pause ends";
    h.queue.drain();
    EXPECT_FALSE(m().isRecording());
    EXPECT_EQ(m().message, savedText);
    EXPECT_EQ(m().recordings[0].capture, CaptureState::saved);
    ASSERT_GE(log.size(), 3u);
    // The completions run in the order they were given, and both come before the final change
    // notice.
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"quit waits", "window waits", "change"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "quit waits"), 1);
}

TEST_F(RecordingTest, AStopThatCannotFinishTheSourceLeavesTheAudioForRecovery) {
    signIn();
    start();
    tickUntil(6, true);
    // The fake's stop throws, so no live segment is finished by the stop.
    source().failStop = true;
    stop();
    h.queue.drain();
    EXPECT_EQ(m().message, "Some audio needs recovery. Saved segments have been preserved.");
    const LocalRecording kept = stored(m().recordings[0].id);
    EXPECT_EQ(kept.capture, CaptureState::interrupted);
    EXPECT_EQ(kept.segments.size(), 1u) << "the first five seconds were sealed as they came";
    EXPECT_FALSE(m().busy);
    EXPECT_FALSE(m().captureTransition);
}

TEST_F(RecordingTest, ANoticeOfSleepOrALostDeviceEndsTheCaptureAndLetsTheSystemSleepAfterwards) {
    signIn();
    int readies = 0;
    // Nothing recording: nothing changes, and the system may sleep at once.
    h.queue.drain();
    // The drain before this lets the sign-in's queued work settle, so the notice meets an idle
    // controller.
    capture().willSleep([&] { ++readies; });
    h.queue.drain();
    EXPECT_EQ(readies, 1);
    EXPECT_TRUE(m().message.empty());

    start();
    tickUntil(2, true);
    capture().willSleep([&] { ++readies; });
    h.queue.drain();
    // The sleep callback runs only after the capture was ended and its audio kept.
    EXPECT_EQ(readies, 2);
    EXPECT_FALSE(m().isRecording());
    EXPECT_EQ(m().message, sleepText);
    EXPECT_EQ(m().recordings[0].capture, CaptureState::interrupted);
    EXPECT_EQ(stored(m().recordings[0].id).segments.size(), 1u) << "the audio so far was kept";

    start();
    // The pause is not drained before the device notice, but this notice comes after a drain, so
    // the pause has already ended.
    capture().togglePause();
    h.queue.drain();
    capture().deviceChanged();
    h.queue.drain();
    EXPECT_EQ(m().message, deviceText) << "a paused capture ends too";
    EXPECT_FALSE(m().isRecording());
}

TEST_F(RecordingTest, ANoticeDuringAStopLetsItSaveAndOneDuringAPauseIsAppliedAfterIt) {
    signIn();
    int readies = 0;
    start();
    tickUntil(1, true);
    stop();
    // The sleep notice arrives while the stop is still queued. The stop saves, and only then is
    // the callback released.
    capture().willSleep([&] { ++readies; });
    h.queue.drain();
    EXPECT_EQ(m().message, savedText);
    EXPECT_EQ(m().recordings[0].capture, CaptureState::saved);
    EXPECT_EQ(readies, 1) << "released once the stop had saved";

    start();
    tickUntil(2, true);
    capture().togglePause();
    // Here the notice arrives while the pause is still in its transition. It is applied after the
    // pause ends, stopping the source, and the recording ends interrupted.
    capture().deviceChanged();
    h.queue.drain();
    EXPECT_EQ(source().calls.back(), "stop") << "the pause ended first, then the notice stopped the source";
    EXPECT_EQ(m().message, deviceText);
    EXPECT_EQ(m().recordings[0].capture, CaptureState::interrupted);
    EXPECT_FALSE(m().captureTransition);
}

TEST_F(RecordingTest, ANoticeWhileTheSourceStartsStopsItWhenTheStartEnds) {
    signIn();
    // The factory waits on a one-second timer before making the source, so the start stays open
    // until the queue is advanced.
    h.capture->startSeconds = 1; // a system-audio start takes its time
    int completions = 0;
    NewRecording request;
    request.source = SystemAudioSelection::allSystem();
    capture().startNewRecording(request);
    h.queue.drain();
    // After the drain the recording exists and counts as recording, though the factory has not yet
    // returned a source.
    ASSERT_TRUE(m().isRecording()) << "saved and listed, the source still starting";
    stop([&] { ++completions; });
    // The notice ends the recording while the source is still starting.
    capture().willSleep([] {});
    h.queue.drain();
    EXPECT_FALSE(m().isRecording());
    // The start now finishes and returns a source, which the controller stops at once because its
    // recording has already ended.
    h.queue.advance(1);
    h.queue.drain();
    EXPECT_EQ(source().live, 0) << "no capture may run without a recording";
    EXPECT_EQ(source().calls, (std::vector<std::string>{"stop"}));
    EXPECT_EQ(h.keepAwake->held, 0);
    EXPECT_EQ(h.queue.pendingTimers(), 0u);
    EXPECT_EQ(m().message, couldNotStartText);
    EXPECT_EQ(m().recordings[0].capture, CaptureState::interrupted);
    EXPECT_EQ(completions, 1) << "the held stop found nothing to stop and completed";
    EXPECT_FALSE(m().busy);
}

TEST_F(RecordingTest, AStopDuringTheStartRunsWhenTheStartEnds) {
    signIn();
    // The stop asked for during the half-second start is held until the factory returns.
    h.capture->startSeconds = 0.5;
    int completions = 0;
    capture().startNewRecording({});
    h.queue.drain();
    stop([&] { ++completions; });
    EXPECT_EQ(completions, 0);
    h.queue.advance(0.5);
    h.queue.drain();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(m().message, savedText);
    EXPECT_EQ(m().recordings[0].capture, CaptureState::saved);
    EXPECT_EQ(source().live, 0);
}

TEST_F(RecordingTest, WithoutAContractThereIsNoLimitAndASlowCheckHoldsBackTheNext) {
    signIn();
    start();
    tickUntil(4.9);
    // This holds the store job that re-reads the recording during the disk check.
    h.executor.holding = true; // the store answers the check's re-read only when the test says
    tick();
    ASSERT_EQ(h.executor.held.size(), 1u);
    // The transition flag stays set while the check waits on the store.
    EXPECT_TRUE(m().captureTransition);
    // The source passes 10 s with the first check still open, yet no second check is queued.
    tickUntil(11);
    EXPECT_EQ(h.executor.held.size(), 1u) << "no second check while the first runs";
    h.executor.holding = false;
    // Runs the held re-read; the drain then finishes the first check.
    h.executor.runNewest();
    h.queue.drain();
    EXPECT_EQ(h.freeSpaceChecks, 1);
    tick();
    EXPECT_EQ(h.freeSpaceChecks, 2) << "the next check comes at once, its five seconds having passed";
    // With no contract there is no limit, so neither the warning nor the limit sentence appears
    // even at 200 s.
    tickUntil(200);
    EXPECT_TRUE(m().isCapturing());
    EXPECT_EQ(count(warningText), 0);
    EXPECT_EQ(count(limitText), 0);
}

TEST_F(RecordingTest, WithoutASourceAPauseStillPausesAndAStopStillSaves) {
    LocalRecording recording = sampleRecording("Held over");
    signIn();
    // The manifest is written and the recording made active by hand, with no capture started, so
    // the factory has no source for it.
    store->saveManifest(recording);
    m().recordings = {recording}; // a capture whose source went with an earlier run
    m().activeID = recording.id;
    // The pause and the stop below work on the store's state alone.
    capture().togglePause();
    h.queue.drain();
    EXPECT_TRUE(m().isPaused());
    EXPECT_EQ(stored(recording.id).capture, CaptureState::paused);
    stop();
    h.queue.drain();
    EXPECT_EQ(m().message, savedText);
    EXPECT_EQ(stored(recording.id).capture, CaptureState::saved);
}

// Over a fake store that refuses every capture-state write: the pause fails into an interruption.
TEST(CaptureStops, AStopDuringAPauseWaitsForItAndKeepsEveryCompletion) {
    // This harness is signed in over a fake store with two recordings. The second is made active
    // directly, without any capture start.
    PartsHarness h;
    h.signedInWith(2);
    CaptureController& capture = h.parts->capture;
    h.state().activeID = h.state().recordings[1].id;

    capture.togglePause();
    // The transition begins synchronously with the request, before any drain.
    EXPECT_TRUE(h.state().captureTransition);
    std::vector<std::string> log;
    h.context().setObservers([&] { log.push_back("change"); }, {});
    capture.stopRecording([&] { log.push_back("first"); });
    EXPECT_TRUE(capture.stopRequested());
    // While the pause runs, a stop only records itself and its completion; it does not set `busy`.
    EXPECT_FALSE(h.state().busy) << "a deferred stop only records itself";
    capture.stopRecording([&] { log.push_back("second"); });
    // A stop without a completion adds nothing to call, and it drops none of those kept so far.
    capture.stopRecording({}); // no completion: the kept ones stay

    h.queue.drain();
    EXPECT_FALSE(capture.stopRequested());
    EXPECT_FALSE(h.state().busy);
    EXPECT_FALSE(h.state().captureTransition);
    // The capture ended as interrupted; the held stop then found nothing to stop and called each
    // completion once, in the order they were given.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"first", "second", "change"}));
    EXPECT_EQ(std::count(log.begin(), log.end(), "first"), 1);
}

TEST(CaptureStops, AStopWhileBusyIsDeferredAndAStopItselfTakesBothGuards) {
    PartsHarness h;
    h.signedInWith(2);
    CaptureController& capture = h.parts->capture;
    h.state().activeID = h.state().recordings[1].id;
    // `busy` stands for another long operation, so this stop is deferred and opens no transition.
    h.state().busy = true; // another long operation runs
    capture.stopRecording({});
    EXPECT_TRUE(capture.stopRequested());
    EXPECT_FALSE(h.state().captureTransition);

    h.state().busy = false;
    capture.stopRecording({});
    // A stop that runs sets both flags before it yields.
    EXPECT_TRUE(h.state().busy);
    EXPECT_TRUE(h.state().captureTransition);
    EXPECT_EQ(h.changes, 1) << "the windows grey what the stop holds back as it begins";
    h.queue.drain();
    EXPECT_GT(h.changes, 1) << "and hear of its end";
    EXPECT_FALSE(h.state().busy);
    EXPECT_FALSE(h.state().captureTransition);
    EXPECT_FALSE(capture.stopRequested()) << "the held stop ran after the first";
}

TEST(CaptureStops, AModelThatEndsWithWorkLeftCallsTheCompletionsThatStillWait) {
    PartsHarness h;
    h.signedInWith(1);
    CaptureController& capture = h.parts->capture;
    int completions = 0, readies = 0;
    h.state().activeID = h.state().recordings[0].id;
    // The pause's store job is held and never run, so the pause stays suspended.
    h.executor.holding = true;
    capture.togglePause();
    h.queue.drain(); // the pause waits for the store
    capture.stopRecording([&] { ++completions; });
    capture.willSleep([&] { ++readies; }); // held until the pause ends
    // A weak pointer watches the model's lifetime without keeping it alive.
    std::weak_ptr<ModelParts> model = h.parts;
    // The harness lets go of its reference, leaving the suspended pause as the only owner.
    h.parts.reset();
    EXPECT_FALSE(model.expired()) << "the running pause holds the model";
    EXPECT_EQ(completions + readies, 0);

    h.executor.held.clear(); // the executor goes with the store's job: the pause never resumes
    // Destroying the held job frees the model, and its end calls the stop completion and the sleep
    // callback that were still waiting.
    EXPECT_TRUE(model.expired());
    EXPECT_EQ(completions, 1) << "the quitting application's wait for the stop ends";
    EXPECT_EQ(readies, 1) << "the system may sleep";
}

} // namespace
