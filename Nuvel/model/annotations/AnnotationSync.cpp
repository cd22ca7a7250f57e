/*
 * Keeps a recording's scratchpad, bookmarks and notepad in the model state, writes them to the
 * workspace store, and sends the notepad to the service. Each edit copies all three annotations
 * and queues a save that waits for the one before it, so saves land in order and the last copy
 * wins. A notepad edit on an accepted recording restarts a wait for that recording which ends in
 * syncNotepad. syncNotepad lets one sync run per recording and turns further requests into one
 * more pass. Each pass sends the lines with the last saved revision, merges on conflict, then
 * stores the new base and revision and keeps any edit made meanwhile.
 */
#include "Nuvel/model/annotations/AnnotationSync.hpp"

#include "Nuvel/model/Outcome.hpp"
#include "NuvelKit/store/Bookmark.hpp"
#include "NuvelKit/store/Notepad.hpp"

namespace nuvel {

bool notepadNeedsSync(const LocalRecording& recording) {
    // A recording the service does not know yet never needs a sync.
    if (!recording.remoteID)
        return false;
    // Only the local side is normalized, because notepadPass stores the base already normalized; a
    // missing notepad or base counts as empty.
    auto local = Notepad::normalize(recording.notepad.value_or(std::vector<NotepadLine>{}));
    return local != recording.notepadBase.value_or(std::vector<NotepadLine>{});
}

void AnnotationSync::setScratchpad(std::string text, const Uuid& id) {
    LocalRecording* recording = ctx_.state.findRecording(id);
    if (!recording)
        return;
    recording->scratchpad = std::move(text);
    startAnnotationTask(*recording);
}

void AnnotationSync::setNotepad(std::string_view text, const Uuid& id) {
    ModelState& state = ctx_.state;
    LocalRecording* recording = state.findRecording(id);
    if (!recording)
        return;
    std::optional<std::int64_t> stamp;
    // Only the recording being captured gets a time stamp: its elapsed time in whole milliseconds.
    // Other recordings pass none.
    if (state.activeID == id)
        stamp = Bookmark::wholeMilliseconds(state.elapsed);
    const std::vector<NotepadLine> current = recording->notepad.value_or(std::vector<NotepadLine>{});
    std::vector<NotepadLine> lines = Notepad::lines(text, current, stamp, Notepad::makeLineID);
    // An unchanged result neither saves nor restarts the wait.
    if (lines == current)
        return;
    recording->notepad = std::move(lines);
    startAnnotationTask(*recording);
    // Each edit cancels this recording's pending wait and starts a new one, so only the last edit
    // of a burst reaches syncNotepad. The account scope ends the wait when the account's work
    // ends.
    if (recording->transfer == TransferState::accepted) {
        auto pending = notepadDebounce_.find(id);
        if (pending != notepadDebounce_.end())
            pending->second.cancel();
        notepadDebounce_[id] =
            ctx_.tasks.start(debounceNotepad(ctx_.weakOwner(), id), ModelTasks::Scope::account);
    }
}

void AnnotationSync::addBookmark() {
    ModelState& state = ctx_.state;
    if (!state.activeID)
        return;
    LocalRecording* active = state.findRecording(*state.activeID);
    if (!active)
        return;
    // The bookmark sits at the capture's elapsed time, with an empty label.
    active->bookmarks.push_back(Bookmark::make(Bookmark::wholeMilliseconds(state.elapsed), "", ctx_.now()));
    startAnnotationTask(*active);
    ctx_.notifyChange();
}

void AnnotationSync::startAnnotationTask(const LocalRecording& recording) {
    // With no open store nothing is saved, and the edit lives only in memory.
    if (!ctx_.state.store)
        return;
    // The fields are copied now, so this save writes them as they are at this moment.
    // annotationTask_ is one handle for all recordings, so every save waits for the one before.
    RecordingStore::Annotations annotations{recording.scratchpad, recording.bookmarks, recording.notepad};
    TaskHandle previous = annotationTask_;
    annotationTask_ = ctx_.tasks.start(
        saveAfter(ctx_.hold(), previous, ctx_.state.store, recording.id, std::move(annotations)));
}

Task<void> AnnotationSync::saveAfter([[maybe_unused]] ModelContext::Hold hold, TaskHandle previous,
                                     std::shared_ptr<WorkspaceStore> store, Uuid recordingID,
                                     RecordingStore::Annotations annotations) {
    // Waiting here keeps two writes from racing, and keeps an older copy from landing after a
    // newer one.
    if (previous.isValid())
        co_await previous.join();
    auto job = [store, recordingID, annotations] { store->saveAnnotations(recordingID, annotations); };
    Outcome<void> saved = co_await attemptOn(ctx_.actors(), job);
    // The edits stay in the list; the next save writes them all again.
    if (!saved.ok()) {
        saved.drop("saving annotations");
        ctx_.setMessageAbout(StatusText::noteNotSaved, recordingID);
    }
}

Task<void> AnnotationSync::debounceNotepad(std::weak_ptr<const void> model, Uuid recordingID) {
    const bool waited = co_await ctx_.sleepUnlessCancelled(notepadDebounceSeconds);
    if (!waited)
        co_return; // a newer edit took over, or the account's work ended
    // The model may be gone after the wait; then nothing is synced.
    auto alive = model.lock();
    if (!alive)
        co_return;
    co_await syncNotepad(recordingID);
}

void AnnotationSync::startNotepadSync(const Uuid& id) {
    ctx_.tasks.start(runNotepadSync(ctx_.hold(), id), ModelTasks::Scope::account);
}

Task<void> AnnotationSync::runNotepadSync([[maybe_unused]] ModelContext::Hold hold, Uuid recordingID) {
    co_await syncNotepad(recordingID);
}

Task<void> AnnotationSync::syncNotepad(Uuid recordingID) {
    const ModelState& state = ctx_.state;
    // The capability counts as off when the bootstrap does not give it.
    const bool enabled = state.bootstrap && state.bootstrap->capabilities.notepadSync.value_or(false);
    if (!enabled || !state.session || !state.store)
        co_return;
    if (notepadSyncing_.contains(recordingID)) {
        notepadAgain_.insert(recordingID); // the running sync makes one more pass
        co_return;
    }
    notepadSyncing_.insert(recordingID);
    // A request left over from an earlier run is cleared, so the first pass is not followed by a
    // needless second.
    notepadAgain_.erase(recordingID);
    for (;;) {
        Task<bool> pass = notepadPass(recordingID);
        Outcome<bool> passed = co_await attempt(pass);
        if (!passed.ok()) {
            // Nothing was written: the next sync sends the same difference again.
            passed.drop("syncing a notepad");
            break;
        }
        // Another pass runs only when this one sent something and a request came in meanwhile;
        // erase returns 1 only for such a request.
        if (!passed.value() || !notepadAgain_.erase(recordingID))
            break;
    }
    notepadSyncing_.erase(recordingID);
}

Task<bool> AnnotationSync::notepadPass(Uuid recordingID) {
    ModelState& state = ctx_.state;
    const LocalRecording* listed = state.findRecording(recordingID);
    // Returning false means nothing was sent, which ends syncNotepad's loop.
    if (!listed || !listed->remoteID || !state.session || !state.store)
        co_return false;
    const std::vector<NotepadLine> none;
    const std::vector<NotepadLine> raw = listed->notepad.value_or(none);
    std::vector<NotepadLine> local = Notepad::normalize(raw);
    std::vector<NotepadLine> base = listed->notepadBase.value_or(none);
    if (local == base)
        co_return false;
    // A notepad that was never saved goes with revision 0.
    std::int64_t revision = listed->notepadRevision.value_or(0);
    // These values are copied because the listed recording can change or go during each await.
    std::shared_ptr<NuvelAPI> api = ctx_.deps.api;
    std::shared_ptr<WorkspaceStore> store = state.store;
    const std::string meetingID = *listed->remoteID;
    const std::string token = state.session->token;

    std::optional<std::int64_t> saved;
    // attempt counts conflicts. With notepadSavesPerPass at 3, a pass sends at most three saves.
    for (int attempt = 0; !saved;) {
        const std::vector<NotepadLine> sending = local;
        const std::int64_t sentBase = revision;
        auto put = [api, meetingID, sentBase, sending, token](std::stop_token stop) {
            return api->saveNotepad(meetingID, sentBase, sending, token, stop);
        };
        const NotepadSaveResult answer = co_await runOn(ctx_.network(), put);
        if (const auto* done = std::get_if<NotepadSaved>(&answer)) {
            saved = done->revision;
            break;
        }
        const auto& conflict = std::get<NotepadConflicted>(answer);
        if (conflict.revision < 0 || ++attempt >= notepadSavesPerPass)
            co_return true; // left ahead of the service, with the old base and revision
        // This is a three-way merge. base is the common ancestor, local holds this side's lines
        // and conflict.lines the service's. The service's lines become the new base, and its
        // revision is the one sent next.
        std::vector<NotepadLine> merged =
            Notepad::normalize(Notepad::merge(base, local, conflict.lines, Notepad::makeLineID));
        base = conflict.lines;
        local = std::move(merged);
        revision = conflict.revision;
    }

    // The recording may have been removed while the save ran; then nothing is stored.
    const LocalRecording* current = state.findRecording(recordingID);
    if (!current)
        co_return false;
    LocalRecording updated = *current;
    const std::vector<NotepadLine> now = current->notepad.value_or(none);
    // An edit made while the save ran is laid over the saved lines; the next pass sends it.
    updated.notepad = now == raw ? local : Notepad::merge(raw, now, local, Notepad::makeLineID);
    updated.notepadRevision = *saved;
    updated.notepadBase = local;
    // Only the notepad's fields: an upload or a status refresh may have saved the others since
    // this copy was taken.
    auto write = [store, updated] { store->saveNotepadSync(updated); };
    co_await runOn(ctx_.actors(), write);
    if (LocalRecording* entry = state.findRecording(recordingID)) {
        // An edit made during the manifest save stays; the next pass merges and sends it.
        if (entry->notepad.value_or(none) == now)
            entry->notepad = updated.notepad;
        entry->notepadRevision = updated.notepadRevision;
        entry->notepadBase = updated.notepadBase;
        // The annotation save writes the whole notepad, including any edit kept above.
        startAnnotationTask(*entry);
    }
    ctx_.notifyChange();
    co_return true;
}

} // namespace nuvel
