// Starting a recording and watching it while it runs: the permission, the manifest, the source,
// the activity, the tick with its meters and limit, the health check and the disk check.
#include "Nuvel/model/Outcome.hpp"
#include "Nuvel/model/capture/CaptureController.hpp"
#include "NuvelKit/capture/CaptureError.hpp"
#include "NuvelKit/store/RecordingError.hpp"

#include <utility>

namespace nuvel {

namespace {
// This is the reason given to the keep-awake activity. The activity begins once the capture runs
// and is released in interruptCapture.
constexpr const char* activityReason = "Saving a user-started Nuvel recording";

// The sentence of an end names the source that stopped (the microphone when there is no source).
StatusText stoppedSentence(const CaptureSource* source) {
    if (source == nullptr)
        return StatusText::microphoneStopped;
    // A non-microphone source that stopped because its application quit is reported as
    // unavailable. Any other end of such a source gives otherSourceStopped.
    const CaptureEnd end = source->whyStopped();
    if (end.source == CaptureEnd::Source::microphone)
        return StatusText::microphoneStopped;
    return end.cause == CaptureEnd::Cause::applicationQuit ? StatusText::applicationUnavailable
                                                           : StatusText::otherSourceStopped;
}
} // namespace

// The repeating timer's callback captures this, so the timer is cancelled first.
CaptureController::~CaptureController() {
    cancelTicking();
    // Whoever waits for these must not wait for ever.
    if (auto completion = std::exchange(stopCompletion_, {}))
        completion();
    releaseSleep();
}

void CaptureController::startNewRecording(NewRecording request) {
    ModelState& state = ctx_.state;
    // makeCapturePipeline reads the source and the microphone from the state, not from the
    // request.
    state.selectedSource = request.source;
    state.microphoneDeviceID = request.microphoneDeviceID;
    playback_.stopPlayback();
    ctx_.cloud->stopPlayback();
    // busy stays set until endStart, which also runs any stop asked for meanwhile.
    state.busy = true;
    state.writeMessage({});
    ctx_.notifyChange();
    ctx_.tasks.start(startRecording(ctx_.hold(), *state.session, std::move(request), state.store));
}

Task<void> CaptureController::startRecording([[maybe_unused]] ModelContext::Hold hold, DeviceSession session,
                                             NewRecording request, std::shared_ptr<WorkspaceStore> store) {
    // Without a requester the permission counts as granted; an error while asking counts as a
    // refusal.
    bool granted = true;
    if (ctx_.deps.requestMicrophoneAccess) {
        Task<bool> asking = ctx_.deps.requestMicrophoneAccess();
        Outcome<bool> answer = co_await attempt(asking);
        answer.drop("asking for the microphone");
        granted = answer.ok() && answer.value();
    }
    if (!granted) {
        ctx_.setMessageAbout(StatusText::microphoneOff, ctx_.state.selectedID);
        endStart();
        co_return;
    }
    // This is taken before beginCapture selects the new recording, so a start that captured
    // nothing can show the earlier one again.
    const std::optional<Uuid> shownBefore = ctx_.state.selectedID;
    Task<void> beginning = beginCapture(session, request, store);
    Outcome<void> begun = co_await attempt(beginning);
    if (!begun.ok()) {
        begun.drop("starting a recording");
        const CaptureError* missing = begun.errorAs<CaptureError>();
        // The recording is dropped only when the error is sourceMissing, a manifest was made
        // (activeID is set) and no source took it. Any other failure goes to interruptCapture.
        if (missing && missing->code() == CaptureError::Code::sourceMissing && ctx_.state.activeID &&
            !recorder_) {
            // The chosen application quit after its check: nothing was captured, so nothing is kept.
            co_await forgetUnstartedRecording(session.account.id, shownBefore);
            ctx_.setMessageAbout(StatusText::applicationUnavailable, ctx_.state.selectedID);
        } else {
            // A recording already saved and listed stays, as "interrupted".
            co_await interruptCapture();
            ctx_.setMessageAbout(StatusText::couldNotStart, ctx_.state.selectedID);
        }
    }
    // Every path after the permission ends here, success included, so busy is always cleared.
    endStart();
}

Task<void> CaptureController::forgetUnstartedRecording(std::string accountID,
                                                       std::optional<Uuid> shownBefore) {
    ModelState& state = ctx_.state;
    // The caller checked activeID. It is cleared before the removal so nothing treats the removed
    // recording as running.
    const Uuid id = *state.activeID;
    state.activeID.reset();
    // The list entry goes before the folder, so the windows stop showing it even if deleting the
    // folder fails.
    std::erase_if(state.recordings, [&id](const LocalRecording& recording) { return recording.id == id; });
    if (state.selectedID == id)
        state.selectedID = state.recordingMatching(shownBefore) ? shownBefore : std::nullopt;
    ctx_.notifyChange();
    if (std::shared_ptr<WorkspaceStore> store = state.store) {
        auto remove = [store, id, accountID] { store->deleteRecording(id, accountID); };
        Outcome<void> removed = co_await attemptOn(ctx_.actors(), remove);
        // What cannot be removed now, the next start's recovery lists as interrupted.
        removed.drop("removing a recording whose source never started");
    }
}

Task<void> CaptureController::beginCapture(DeviceSession session, NewRecording request,
                                           std::shared_ptr<WorkspaceStore> store) {
    ModelState& state = ctx_.state;
    LocalRecording recording =
        LocalRecording::make(session.account.id, state.selectedWorkspaceID(), request.title, request.aiNotes,
                             ctx_.now(), Uuid::random());
    recording.capturedFrames = 0;
    // The mode records whether an application was chosen alongside the microphone, or only the
    // room is captured.
    recording.captureMode = request.source ? "application_and_microphone" : "room";
    recording.captureSourceName = request.sourceName;
    recording.microphoneUID = request.microphoneUID;
    if (request.meeting) {
        recording.attendees = request.meeting->attendees;
        recording.attendeeEmails = request.meeting->attendeeEmails;
        recording.location = request.meeting->location;
    }
    // The manifest is on disk before the recording is listed or made active; if this save throws,
    // neither happens.
    auto save = [store, recording] { store->saveManifest(recording); };
    co_await runOn(ctx_.actors(), save);

    state.recordings.insert(state.recordings.begin(), recording);
    state.activeID = recording.id;
    state.selectedID = recording.id;
    state.elapsed = 0;
    recordingLimit_.reset();
    // Without a bootstrap there is no limit, and tick never stops a capture for its length.
    if (state.bootstrap)
        recordingLimit_ = state.bootstrap->workspace.hardMaxMeetingSeconds;
    // Cleared so each recording warns at most once.
    warnedAboutLimit_ = false;

    // If the source cannot start, this throws, and neither the keep-awake activity nor the tick
    // begins.
    co_await makeCapturePipeline();

    if (ctx_.deps.keepAwake)
        activity_ = ctx_.deps.keepAwake->begin(activityReason);
    startTicking();
}

Task<void> CaptureController::makeCapturePipeline() {
    ModelState& state = ctx_.state;
    // These codes are not sourceMissing, so startRecording treats them as a failed start and
    // interrupts.
    if (!state.activeID || !state.store)
        throw RecordingError(RecordingError::Code::missingMedia);
    if (!ctx_.deps.capture)
        throw RecordingError(RecordingError::Code::invalidTransport);
    const Uuid recordingID = *state.activeID;
    CaptureRequest request{recordingID, state.store, state.selectedSource, state.microphoneDeviceID};
    // The factory does the sound server's blocking work on the executor; this only waits.
    Task<std::unique_ptr<CaptureSource>> starting = ctx_.deps.capture->start(request);
    std::unique_ptr<CaptureSource> source = co_await starting;
    // activeID may have changed or been cleared while the source was starting.
    if (state.activeID != recordingID) {
        // A sleep or a lost device ended the recording while its source was starting: the
        // source must not go on capturing for a recording that no longer runs.
        Task<LocalRecording> stopping = source->stop();
        Outcome<LocalRecording> stopped = co_await attempt(stopping);
        // The store keeps whatever the source wrote; recovery finishes it.
        stopped.drop("stopping a source whose recording ended");
        throw RecordingError(RecordingError::Code::invalidTransport);
    }
    recorder_ = std::move(source);
    // Counting from zero puts the first check against the disk at 5 s of capture.
    lastCheckpointAttempt_ = 0;
}

void CaptureController::endStart() {
    // Whatever a source check kept for this start and the source did not take goes now.
    if (ctx_.deps.capture)
        ctx_.deps.capture->startEnded();
    ctx_.state.busy = false;
    // A stop asked for during the start runs now, unless a check is running. In that case endCheck
    // runs it, since it also reads stopRequested_.
    if (stopRequested_ && !ctx_.state.captureTransition) {
        stopRequested_ = false;
        stopRecording(std::exchange(stopCompletion_, {}));
    }
    ctx_.notifyChange();
}

// ---- The tick ----

void CaptureController::startTicking() {
    // Each firing starts a task. Through the weak owner, a firing that outlives the model does
    // nothing.
    timer_ = ctx_.queue().startRepeatingTimer(tickInterval,
                                              [this] { ctx_.tasks.start(tickTask(ctx_.weakOwner())); });
}

void CaptureController::cancelTicking() {
    if (timer_)
        ctx_.queue().cancelTimer(*timer_);
    timer_.reset();
}

Task<void> CaptureController::tickTask(std::weak_ptr<const void> model) {
    if (auto alive = model.lock())
        tick();
    co_return;
}

void CaptureController::tick() {
    ModelState& state = ctx_.state;
    if (recorder_) {
        // Elapsed time is the source's own duration. Without a source the meters drop to zero, but
        // elapsed keeps its last value.
        state.elapsed = recorder_->duration();
        state.microphoneLevel = recorder_->microphoneLevel();
        state.systemLevel = recorder_->systemLevel();
    } else {
        state.microphoneLevel = 0;
        state.systemLevel = 0;
    }
    ctx_.notifyTick();

    // The limit, health and disk checks below run only while the state says it is capturing.
    if (!state.isCapturing())
        return;
    if (recordingLimit_) {
        // For example, with a limit of 3600 s the warning shows at 3540 s (60 s left) and the stop
        // comes at 3600 s.
        if (state.elapsed >= *recordingLimit_) {
            // The ID is taken before stopRecording, so the message still names the recording if
            // the stop clears activeID.
            const std::optional<Uuid> active = state.activeID;
            stopRecording({});
            ctx_.setMessageAbout(StatusText::limitReached, active);
            return;
        }
        if (*recordingLimit_ - state.elapsed <= limitWarningSeconds && !warnedAboutLimit_) {
            warnedAboutLimit_ = true;
            ctx_.setMessageAbout(StatusText::limitWarning, state.activeID);
        }
    }
    // Only one check or transition runs at a time; endCheck clears the flag.
    if (state.captureTransition)
        return;
    // A missing or unhealthy source takes precedence over a due check. Its sentence is read now,
    // before interruptCapture takes the source away.
    if (!recorder_ || !recorder_->isHealthy()) {
        state.captureTransition = true;
        ctx_.tasks.start(stopUnhealthyCapture(ctx_.hold(), stoppedSentence(recorder_.get())));
    } else if (state.elapsed - lastCheckpointAttempt_ >= checkpointInterval) {
        // This is set before the check starts, so a failed check is not retried on the next tick.
        // A check at 5.0 s makes the next one due at 10.0 s.
        lastCheckpointAttempt_ = state.elapsed;
        state.captureTransition = true;
        ctx_.tasks.start(checkpointCapture(ctx_.hold()));
    }
}

Task<void> CaptureController::stopUnhealthyCapture([[maybe_unused]] ModelContext::Hold hold,
                                                   StatusText sentence) {
    co_await interruptCapture();
    // endCheck clears captureTransition and runs any stop or notice held during the check.
    endCheck();
    ctx_.setMessageAbout(sentence, ctx_.state.selectedID);
}

Task<void> CaptureController::checkpointCapture([[maybe_unused]] ModelContext::Hold hold) {
    Task<void> checking = checkCapture();
    Outcome<void> checked = co_await attempt(checking);
    // Any error from the check, such as a failed reload or too little space, interrupts the
    // capture.
    if (!checked.ok()) {
        checked.drop("checking a running capture");
        co_await interruptCapture();
        ctx_.setMessageAbout(StatusText::interrupted, ctx_.state.selectedID);
    }
    endCheck();
}

Task<void> CaptureController::checkCapture() {
    ModelState& state = ctx_.state;
    std::shared_ptr<WorkspaceStore> store = state.store;
    if (!store)
        co_return;
    if (state.activeID) {
        Uuid id = *state.activeID;
        auto load = [store, id] { return store->loadRecording(id); };
        LocalRecording loaded = co_await runOn(ctx_.actors(), load);
        // The listed copy is replaced by the stored manifest, so the list shows what the source
        // has written.
        state.replaceRecording(loaded);
    }
    auto measure = [freeSpace = ctx_.deps.freeSpace, root = store->root()] { return freeSpace(root); };
    std::optional<std::int64_t> free = co_await runOn(ctx_.actors(), measure);
    // An unknown amount of free space counts as too little. With the floor at 100,000,001, a
    // volume with exactly 100,000,000 free bytes interrupts.
    if (!free || *free < freeSpaceFloor)
        throw RecordingError(RecordingError::Code::missingMedia);
}

void CaptureController::endCheck() {
    ctx_.state.captureTransition = false;
    // busy means a start is still running; in that case endStart runs the stop instead.
    if (stopRequested_ && !ctx_.state.busy) {
        // The user's stop saves the recording; a notice held meanwhile has nothing left to end.
        heldInterruption_.reset();
        runDeferredStop();
    } else {
        runHeldInterruption();
    }
}

Task<void> CaptureController::interruptCapture() {
    // Ticking stops first, so no new check or health stop starts on a source that is being
    // stopped. Once recorder_ is moved out, tick sees no source.
    cancelTicking();
    std::unique_ptr<CaptureSource> source = std::move(recorder_);
    if (source) {
        Task<LocalRecording> stopping = source->stop();
        Outcome<LocalRecording> stopped = co_await attempt(stopping);
        // The source's final manifest replaces the listed one.
        if (stopped.ok())
            ctx_.state.replaceRecording(stopped.value());
        else // what the source wrote stays in the store; recovery finishes it
            stopped.drop("stopping an interrupted source");
    }
    // This runs even when the stop failed, while activeID still names the recording. activeID is
    // cleared only afterwards.
    Task<void> marking = setActiveCaptureState(CaptureState::interrupted);
    Outcome<void> marked = co_await attempt(marking);
    // The manifest keeps its last state; the next recovery scan marks it.
    marked.drop("marking a recording interrupted");
    activity_.reset();
    ctx_.state.activeID.reset();
    ctx_.notifyChange();
}

} // namespace nuvel
