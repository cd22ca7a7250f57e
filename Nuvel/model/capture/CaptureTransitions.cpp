// A running capture's transitions: pause and resume, stop and its two endings, the stops held
// while other work runs, and the sleep and device notices that end a capture.
#include "Nuvel/model/Outcome.hpp"
#include "Nuvel/model/capture/CaptureController.hpp"
#include "NuvelKit/store/RecordingError.hpp"

#include <utility>

namespace nuvel {

// Does nothing without an active recording or a store. The store pointer, state and id are copied
// into the lambda, so the write on the actor executor reads no model state; the recording it
// returns replaces the model's copy.
Task<void> CaptureController::setActiveCaptureState(CaptureState state) {
    ModelState& model = ctx_.state;
    if (!model.activeID || !model.store)
        co_return;
    std::shared_ptr<WorkspaceStore> store = model.store;
    Uuid id = *model.activeID;
    auto write = [store, state, id] { return store->setCaptureState(state, id); };
    LocalRecording written = co_await runOn(ctx_.actors(), write);
    model.replaceRecording(written);
}

// ---- Pause and resume ----

void CaptureController::togglePause() {
    // The flag is set before the task starts, so a stop or an interruption that arrives meanwhile
    // is held instead of running alongside the pause or resume.
    ctx_.state.captureTransition = true;
    ctx_.tasks.start(setPaused(ctx_.hold()));
}

// The hold is kept only as a parameter, so it lives in the coroutine frame until the task ends. A
// failed pause or resume is dropped with its context and turns into an interruption.
// finishTransition runs either way.
Task<void> CaptureController::setPaused([[maybe_unused]] ModelContext::Hold hold) {
    Task<void> changing = pauseOrResume();
    Outcome<void> changed = co_await attempt(changing);
    if (!changed.ok()) {
        changed.drop("pausing or resuming");
        co_await interruptCapture();
        ctx_.setMessageAbout(StatusText::interrupted, ctx_.state.selectedID);
    }
    finishTransition();
}

Task<void> CaptureController::pauseOrResume() {
    // A capturing recording is paused through the recorder, if there is one, and is marked paused
    // even without one. Resuming needs the recorder: without it, the RecordingError thrown here
    // reaches setPaused as a failed outcome.
    if (ctx_.state.isCapturing()) {
        if (recorder_) {
            Task<LocalRecording> pausing = recorder_->pause();
            LocalRecording paused = co_await pausing;
            ctx_.state.replaceRecording(paused);
        }
        co_await setActiveCaptureState(CaptureState::paused);
    } else {
        if (!recorder_)
            throw RecordingError(RecordingError::Code::missingMedia);
        recorder_->resume();
        co_await setActiveCaptureState(CaptureState::recording);
    }
}

// Runs endCheck first, so the windows are told only after it has run.
void CaptureController::finishTransition() {
    endCheck();
    ctx_.notifyChange();
}

// ---- Stop ----

void CaptureController::stopRecording(std::function<void()> completion) {
    // With no active recording there is nothing to stop, and the completion runs at once. The stop
    // starts here only when no pause, resume, check or other stop is running; otherwise it is
    // deferred.
    ModelState& state = ctx_.state;
    if (!state.activeID) {
        if (completion)
            completion();
        return;
    }
    if (!state.captureTransition && !state.busy) {
        state.busy = true;
        state.captureTransition = true;
        cancelTicking();
        // From here on recorder_ is empty and the source lives only in the stop's task, so a later
        // pause or resume finds no recorder.
        std::unique_ptr<CaptureSource> source = std::move(recorder_);
        ctx_.tasks.start(finishRecording(ctx_.hold(), std::move(completion), std::move(source)));
        // The windows grey what a stop holds back while it saves.
        ctx_.notifyChange();
        return;
    }
    // Held until the running work ends. Every completion is kept: the caller of each waits on it.
    stopRequested_ = true;
    if (completion) {
        // Completions are chained in request order. For stops asked with A, then B, then C, the
        // kept function runs A, then B, then C.
        if (stopCompletion_)
            stopCompletion_ = [earlier = std::move(stopCompletion_), later = std::move(completion)] {
                earlier();
                later();
            };
        else
            stopCompletion_ = std::move(completion);
    }
}

Task<void> CaptureController::finishRecording([[maybe_unused]] ModelContext::Hold hold,
                                              std::function<void()> completion,
                                              std::unique_ptr<CaptureSource> source) {
    // Whether the save succeeds or fails, finishSaved runs, so busy and captureTransition are
    // always cleared and the completion always runs.
    Task<void> saving = stopAndSave(source.get());
    Outcome<void> saved = co_await attempt(saving);
    if (saved.ok()) {
        finishSaved(std::move(completion), StatusText::saved);
        co_return;
    }
    saved.drop("stopping a recording");
    Task<void> marking = setActiveCaptureState(CaptureState::interrupted);
    // A failure to mark the recording interrupted is dropped like the first failure, and the
    // status still says it needs recovery.
    Outcome<void> marked = co_await attempt(marking);
    // The manifest keeps its last state; the next recovery scan marks it.
    marked.drop("marking a recording interrupted");
    finishSaved(std::move(completion), StatusText::needsRecovery);
}

Task<void> CaptureController::stopAndSave(CaptureSource* source) {
    // Without a source, the manifest is only set to saved.
    if (source) {
        Task<LocalRecording> stopping = source->stop();
        LocalRecording stopped = co_await stopping;
        ctx_.state.replaceRecording(stopped);
    }
    co_await setActiveCaptureState(CaptureState::saved);
}

void CaptureController::finishSaved(std::function<void()> completion, StatusText text) {
    // The windows hear of the new status line with the stop's end, after its completion.
    ctx_.writeMessageAbout(text, ctx_.state.activeID);
    // activeID is cleared before finishStop, so a deferred stop that runs from there finds no
    // active recording and only calls its kept completions.
    activity_.reset();
    ctx_.state.activeID.reset();
    finishStop(std::move(completion));
    upload_.scheduleQueueWakeup();
}

void CaptureController::finishStop(std::function<void()> completion) {
    // The flags are cleared first, so runDeferredStop below can proceed. A held interruption is
    // dropped because the recording has already ended.
    ctx_.state.busy = false;
    ctx_.state.captureTransition = false;
    heldInterruption_.reset();
    if (completion)
        completion();
    runDeferredStop();
    releaseSleep();
    ctx_.notifyChange();
}

void CaptureController::runDeferredStop() {
    // Runs only when a stop was asked for and no work is running. std::exchange hands over the
    // chained completions and leaves stopCompletion_ empty for later requests.
    if (!stopRequested_ || ctx_.state.captureTransition || ctx_.state.busy)
        return;
    stopRequested_ = false;
    stopRecording(std::exchange(stopCompletion_, {}));
}

// ---- Sleep and lost devices ----

void CaptureController::willSleep(std::function<void()> ready) {
    ctx_.requireMain("AppModel::willSleep");
    // The ready callback is queued and runs only once releaseSleep is called: at once with no
    // recording, or after the stop or interruption ends.
    if (ready)
        sleepReady_.push_back(std::move(ready));
    interruptionNoticed(Interruption::sleep);
}

void CaptureController::deviceChanged() {
    ctx_.requireMain("AppModel::deviceChanged");
    interruptionNoticed(Interruption::device);
}

void CaptureController::interruptionNoticed(Interruption kind) {
    ModelState& state = ctx_.state;
    if (!state.activeID) {
        releaseSleep();
        return;
    }
    // Only one kind is held, and a later notice replaces an earlier one while the transition runs.
    if (state.busy && state.captureTransition)
        return; // a stop is saving the recording; it lets the system sleep when it ends
    if (state.captureTransition) {
        heldInterruption_ = kind; // applied when the pause, resume or check ends
        return;
    }
    state.captureTransition = true;
    ctx_.tasks.start(interruptFor(ctx_.hold(), kind));
}

void CaptureController::runHeldInterruption() {
    if (!heldInterruption_)
        return;
    // The held kind is taken and cleared before anything else. If the recording ended meanwhile,
    // only the sleep waiters are released.
    Interruption kind = *std::exchange(heldInterruption_, std::nullopt);
    if (!ctx_.state.activeID) {
        releaseSleep();
        return;
    }
    ctx_.state.captureTransition = true;
    ctx_.tasks.start(interruptFor(ctx_.hold(), kind));
}

Task<void> CaptureController::interruptFor([[maybe_unused]] ModelContext::Hold hold, Interruption kind) {
    co_await interruptCapture();
    // This interruption ends the capture, so a held one is dropped. A deferred stop then runs with
    // no active recording and only calls its completions.
    ctx_.state.captureTransition = false;
    heldInterruption_.reset();
    runDeferredStop();
    releaseSleep();
    ctx_.setMessageAbout(kind == Interruption::sleep ? StatusText::stoppedBeforeSleep
                                                     : StatusText::deviceDisconnected,
                         ctx_.state.selectedID);
}

void CaptureController::releaseSleep() {
    // The list is swapped out before it is iterated, so a callback that queues a new waiter adds
    // it to the fresh list, not to the one being walked.
    for (auto& ready : std::exchange(sleepReady_, {}))
        ready();
}

} // namespace nuvel
