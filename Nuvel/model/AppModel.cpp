/*
 * Implements AppModel's entry points as thin gates over the model's parts. make builds the model,
 * and install then wires the context's observers, the cloud model's callbacks and the network
 * monitor through weak references. That wiring needs the model already owned by a shared_ptr. Each
 * entry point checks that it runs on the main queue, refuses silently what the shared state
 * forbids, and hands the rest to the capture, files, playback, annotations, session, workspaces or
 * upload part. System reports are posted to the main queue and dropped once the model has gone,
 * except sleep notices, whose ready callback is still answered.
 */
#include "Nuvel/model/AppModel.hpp"

#include <utility>

namespace nuvel {

// ---- Construction ----

std::shared_ptr<AppModel> AppModel::make(AppModelDependencies dependencies) {
    // Plain new instead of make_shared because the constructor is private.
    std::shared_ptr<AppModel> model(new AppModel(std::move(dependencies)));
    // install needs weak_from_this, which yields a usable reference only once the shared_ptr above
    // owns the model, so it cannot run in the constructor.
    model->install();
    return model;
}

AppModel::AppModel(AppModelDependencies dependencies) : parts_(std::move(dependencies)) {}

void AppModel::install() {
    parts_.context.setOwner(weak_from_this());
    parts_.context.setObservers(
        [this] {
            // The observer is copied before the call, so an observer that replaces onChange while
            // it runs keeps itself alive until it returns.
            auto observer = onChange;
            if (observer)
                observer();
        },
        [this] {
            auto observer = onTick;
            if (observer)
                observer();
        });
    std::weak_ptr<AppModel> weak = weak_from_this();
    // The cloud model's callbacks capture a weak reference, so a call after the model has gone
    // does nothing.
    parts_.context.cloud->setOnChange([weak] {
        auto self = weak.lock();
        if (self && self->onChange)
            self->onChange();
    });
    parts_.context.cloud->setOnPlaybackTick([weak] {
        auto self = weak.lock();
        if (self && self->onTick)
            self->onTick();
    });
    // Meetings that disappear from the cloud are handed to the upload part to forget.
    parts_.context.cloud->setOnMeetingsGone([weak](const std::vector<std::string>& meetingIDs) {
        if (auto self = weak.lock())
            self->parts_.upload.forgetMeetings(meetingIDs);
    });
    if (parts_.context.deps.network) {
        MainQueue* main = parts_.context.deps.mainQueue;
        // Reports may arrive on any thread, so each is posted to the main queue and checks there
        // that the model still exists; the queue pointer must outlive the monitor.
        parts_.context.deps.network->start([weak, main](bool satisfied) {
            main->post([weak, satisfied] {
                if (auto self = weak.lock())
                    self->pathUpdated(satisfied);
            });
        });
    }
}

AppModel::~AppModel() {
    // The reporters hold the main queue and a weak reference to the model: silence them first.
    const AppModelDependencies& d = parts_.context.deps;
    if (d.network)
        d.network->stop();
    if (d.sleepNotices)
        d.sleepNotices->stop();
    if (d.deviceRemovals)
        d.deviceRemovals->stop();
    // What is left runs for a model that has gone: the waits of the notepad and the upload queue.
    parts_.context.tasks.cancelAll();
    // The observers set in install capture this; clearing them keeps anything that outlives the
    // model from calling into it.
    parts_.context.setObservers({}, {});
}

void AppModel::setUpdateInProgress(bool inProgress) {
    requireMain("AppModel::setUpdateInProgress");
    // A repeated value returns without notifying or waking the upload queue.
    if (inProgress == state().updateInProgress)
        return;
    state().updateInProgress = inProgress;
    // Only the end of an update clears the status line, and only when the line holds the sentence
    // about the update.
    if (!inProgress && state().messageAboutUpdate)
        state().writeMessage({});
    // Every control that an update holds back follows it now, not at the next redraw.
    parts_.context.notifyChange();
    // An update holds the queue; a retry that fell due meanwhile goes once it has ended.
    parts_.upload.scheduleQueueWakeup();
}

std::string AppModel::workspaceTitle() const {
    const auto& contract = state().bootstrap;
    // No bootstrap, or a workspace whose kind is "personal", gives the localised personal title
    // instead of a name.
    if (contract && contract->workspace.kind != "personal")
        return contract->workspace.name;
    return parts_.context.localized(StatusText::personalWorkspace);
}

void AppModel::pathUpdated(bool satisfied) {
    // Every report is handled, also one that repeats the last state.
    state().networkAvailable = satisfied;
    // Going online may let a waiting upload retry run, so the queue wake-up is scheduled on every
    // report.
    parts_.context.cloud->setOnline(satisfied);
    parts_.upload.scheduleQueueWakeup();
}

// ---- Entry points: each refuses, silently, what the model's state forbids ----

void AppModel::start() {
    requireMain("AppModel::start");
    // While busy stays set, every entry point that checks it refuses, so requests made during
    // startup change nothing.
    state().busy = true;
    parts_.context.notifyChange();
    parts_.session.startUp();

    std::weak_ptr<AppModel> weak = weak_from_this();
    MainQueue* main = parts_.context.deps.mainQueue;
    if (parts_.context.deps.sleepNotices) {
        // A sleep notice carries a ready callback that must be answered: the capture part receives
        // it, or it is called at once when the model has gone.
        parts_.context.deps.sleepNotices->start([weak, main](std::function<void()> ready) {
            main->post([weak, ready] {
                if (auto self = weak.lock())
                    self->parts_.capture.willSleep(ready);
                else
                    ready();
            });
        });
    }
    if (parts_.context.deps.deviceRemovals) {
        parts_.context.deps.deviceRemovals->start([weak, main] {
            main->post([weak] {
                if (auto self = weak.lock())
                    self->parts_.capture.deviceChanged();
            });
        });
    }
}

void AppModel::startNewRecording(NewRecording request) {
    requireMain("AppModel::startNewRecording");
    const ModelState& s = state();
    // An update in progress or a busy model refuses the start just as a missing session or store
    // does.
    if (!s.session || !s.store || s.isRecording() || s.busy || s.updateInProgress) {
        // Nothing starts: what the source check kept running for this start goes at once.
        if (parts_.context.deps.capture)
            parts_.context.deps.capture->startEnded();
        return;
    }
    parts_.capture.startNewRecording(std::move(request));
}

void AppModel::setMessage(std::string_view text) {
    requireMain("AppModel::setMessage");
    state().writeMessage(parts_.context.localized(text));
    parts_.context.notifyChange();
}

void AppModel::setAttemptMessage(std::string_view text) {
    requireMain("AppModel::setAttemptMessage");
    // The sentence is tied to the selected recording, and attemptSentences counts every one
    // written, a repeated text included.
    state().writeMessageAbout(parts_.context.localized(text), state().selectedID);
    ++state().attemptSentences;
    parts_.context.notifyChange();
}

void AppModel::tellUpdateInstalling() {
    requireMain("AppModel::tellUpdateInstalling");
    // Written as the update's sentence, so setUpdateInProgress(false) also clears it.
    state().writeMessageAboutUpdate(parts_.context.localized(StatusText::updateInstalling),
                                    state().selectedID);
    ++state().attemptSentences;
    parts_.context.notifyChange();
}

void AppModel::select(std::optional<Uuid> id) {
    requireMain("AppModel::select");
    // Selecting the recording already selected changes nothing and keeps any sentence about it.
    if (id == state().selectedID)
        return;
    state().selectedID = id;
    state().showingRecording(id);
    parts_.context.notifyChange();
}

void AppModel::showingNoRecording() {
    requireMain("AppModel::showingNoRecording");
    // Notifies only when the state reports that it removed something.
    if (state().showingNoRecording())
        parts_.context.notifyChange();
}

void AppModel::signIn() {
    requireMain("AppModel::signIn");
    const ModelState& s = state();
    // The browser never reports that the user gave up: a pending attempt does not block a new one.
    if (s.busy || s.isRecording() || s.uploading)
        return;
    parts_.session.signIn();
}

void AppModel::endKeyringWaits() {
    parts_.context.vault.endWaits();
}

void AppModel::completeSignIn(const std::string& callbackURL) {
    requireMain("AppModel::completeSignIn");
    parts_.session.completeSignIn(callbackURL);
}

void AppModel::signOut() {
    requireMain("AppModel::signOut");
    const ModelState& s = state();
    if (!s.session || s.isRecording() || s.uploading || s.busy)
        return;
    parts_.session.signOut();
}

void AppModel::stopRecording(std::function<void()> completion) {
    requireMain("AppModel::stopRecording");
    parts_.capture.stopRecording(std::move(completion));
}

void AppModel::togglePause() {
    requireMain("AppModel::togglePause");
    const ModelState& s = state();
    if (!s.activeID || s.captureTransition || s.busy)
        return;
    parts_.capture.togglePause();
}

void AppModel::addBookmark() {
    requireMain("AppModel::addBookmark");
    parts_.annotations.addBookmark();
}

void AppModel::stopPlayback() {
    requireMain("AppModel::stopPlayback");
    // Read before stopping, since stopping can clear playbackID; the windows are told only when
    // something was playing.
    const bool playing = state().playbackID.has_value();
    parts_.playback.stopPlayback();
    if (playing)
        parts_.context.notifyChange();
}

void AppModel::togglePlayback(std::optional<double> at) {
    requireMain("AppModel::togglePlayback");
    const ModelState& s = state();
    // Playback needs a selected recording and an open store, and waits while the model is busy or
    // recording.
    if (!selectedRecording() || !s.store || s.busy || s.isRecording())
        return;
    parts_.playback.togglePlayback(at);
}

void AppModel::discardRecording() {
    requireMain("AppModel::discardRecording");
    const ModelState& s = state();
    // Discarding also needs a session and no upload in flight.
    if (!selectedRecording() || !s.store || !s.session || s.busy || s.isRecording() || s.uploading)
        return;
    parts_.files.discardRecording();
}

void AppModel::setScratchpad(std::string text, const Uuid& id) {
    requireMain("AppModel::setScratchpad");
    parts_.annotations.setScratchpad(std::move(text), id);
}

void AppModel::setNotepad(std::string_view text, const Uuid& id) {
    requireMain("AppModel::setNotepad");
    parts_.annotations.setNotepad(text, id);
}

void AppModel::importAudio(std::filesystem::path file, bool aiNotes, std::function<void()> imported) {
    requireMain("AppModel::importAudio");
    const ModelState& s = state();
    // An import needs no selected recording, only a session and an open store.
    if (!s.session || !s.store || s.busy || s.isRecording())
        return;
    parts_.files.importAudio(std::move(file), aiNotes, std::move(imported));
}

void AppModel::exportAudio(std::filesystem::path destination) {
    requireMain("AppModel::exportAudio");
    const ModelState& s = state();
    if (!selectedRecording() || !s.store || s.busy || s.isRecording())
        return;
    parts_.files.exportAudio(std::move(destination));
}

void AppModel::selectWorkspace(std::string workspaceID) {
    requireMain("AppModel::selectWorkspace");
    const ModelState& s = state();
    if (!s.session || s.isRecording() || s.busy || s.uploading)
        return;
    parts_.workspaces.selectWorkspace(std::move(workspaceID));
}

void AppModel::startUploadIfAllowed(const Uuid& id, bool automatic) {
    requireMain("AppModel::startUploadIfAllowed");
    parts_.upload.startUploadIfAllowed(id, automatic);
}

void AppModel::refreshSelectedStatus() {
    requireMain("AppModel::refreshSelectedStatus");
    // With nothing selected, the refresh does nothing.
    if (state().selectedID)
        parts_.upload.startStatusRefresh(*state().selectedID);
}

} // namespace nuvel
