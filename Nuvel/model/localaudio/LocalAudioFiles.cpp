/*
 * Imports an audio file the user picked as a new local recording, exports the selected recording's
 * audio to a chosen file, and removes the selected local copy. Each public entry point checks what
 * it needs, sets `state.busy`, notifies the window and starts a coroutine on `ctx_.tasks` that
 * carries `ctx_.hold()`. The coroutine runs the store and media work through `runOn` or
 * `attemptOn` on `ctx_.actors()`. When that work is done, it writes one status message, clears
 * `busy`, notifies again and wakes the upload queue. During an import, `convert` records in
 * `ImportProgress` how far it has got, so that `undoImport` can remove just what was already
 * written.
 */
#include "Nuvel/model/localaudio/LocalAudioFiles.hpp"

#include "Nuvel/model/Outcome.hpp"
#include "NuvelKit/capture/AudioMediaError.hpp"
#include "NuvelKit/store/RecordingError.hpp"
#include "NuvelKit/store/RecordingSegment.hpp"
#include "NuvelKit/support/Files.hpp"

#include <algorithm>
#include <vector>

namespace nuvel {

namespace {

// Copies `source` over `destination` in one step: readers of the destination see the old file or
// the whole new one, and a failure leaves the old one in place.
void replaceWithCopy(const std::filesystem::path& source, const std::filesystem::path& destination) {
    files::FileDescriptor input = files::openForReading(source);
    files::atomicWriteWith(destination, [&](const files::FileDescriptor& output) {
        // A 1 << 20 buffer is 1,048,576 bytes, allocated once and reused for every read.
        std::vector<std::uint8_t> buffer(1 << 20);
        for (;;) {
            std::size_t got = input.readUpTo(buffer.data(), buffer.size(), source);
            // A read of zero bytes marks the end of the source and ends the copy.
            if (got == 0)
                break;
            // Only the `got` bytes from this read are written, so a short last read of, say, 300
            // bytes does not carry stale bytes from the buffer's tail.
            output.writeAll(ByteView(buffer.data(), got), destination);
        }
    });
}

// The chosen file is not there, is no plain file or holds no audio this program reads: the
// user's choice, which the status sentence answers, not a fault of the program's.
bool choseNoAudio(const Failure& failure, const std::filesystem::path& chosen) {
    // A filesystem error counts as the user's choice only when it names the chosen path; one about
    // any other path is treated as the program's fault.
    if (const auto* file = failure.errorAs<std::filesystem::filesystem_error>())
        return file->path1() == chosen;
    const MediaError* media = failure.errorAs<MediaError>();
    // An error that is neither a filesystem error nor a media error is never put down to the
    // user's choice.
    if (media == nullptr)
        return false;
    const MediaError::Code code = media->code();
    // Media codes other than these three return false, so importFile passes those failures to
    // `drop`.
    return code == MediaError::Code::unreadable || code == MediaError::Code::noAudioTrack ||
           code == MediaError::Code::decodeFailed;
}

} // namespace

// ---- Import ----

void LocalAudioFiles::importAudio(std::filesystem::path file, bool aiNotes, std::function<void()> imported) {
    ModelState& state = ctx_.state;
    // `busy` is set and announced before the task starts, and the task clears it when it ends, so
    // the window stays busy for the whole import.
    state.busy = true;
    ctx_.notifyChange();
    // `state.session` is dereferenced here, so a session must exist when the import is requested;
    // the task keeps its own session and store.
    ctx_.tasks.start(
        importFile(ctx_.hold(), std::move(file), *state.session, aiNotes, state.store, std::move(imported)));
}

Task<void> LocalAudioFiles::importFile([[maybe_unused]] ModelContext::Hold hold, std::filesystem::path file,
                                       DeviceSession session, bool aiNotes,
                                       std::shared_ptr<WorkspaceStore> store,
                                       std::function<void()> imported) {
    // The progress record lives in this frame; `convert` fills it in through a pointer, so it
    // stays readable after `convert` has thrown.
    ImportProgress progress;
    Task<LocalRecording> conversion = convert(file, session, aiNotes, store, &progress);
    Outcome<LocalRecording> converted = co_await attempt(conversion);
    ModelState& state = ctx_.state;
    if (converted.ok()) {
        // The new recording becomes the selection and goes to the front of the list.
        state.selectedID = converted.value().id;
        state.recordings.insert(state.recordings.begin(), std::move(converted.value()));
        ctx_.writeMessageAbout(StatusText::saved, state.selectedID);
        if (imported)
            imported();
    } else {
        // Only a failure that was not the user's choice reaches `drop`, with its context; a file
        // without usable audio is answered by the status sentence alone.
        if (!choseNoAudio(converted, file))
            converted.drop("importing a file");
        // The leftovers are removed before the message is written, so the undo has finished by the
        // time the failure is reported.
        co_await undoImport(store, progress, session.account.id);
        // Of no recording: it stays over the pane on screen until the user moves on.
        ctx_.writeMessageAbout(StatusText::undecodable, state.selectedID);
    }
    // Both the success and the failure path end here, clearing `busy` and waking the upload queue.
    state.busy = false;
    ctx_.notifyChange();
    upload_.scheduleQueueWakeup();
}

Task<LocalRecording> LocalAudioFiles::convert(std::filesystem::path file, DeviceSession session, bool aiNotes,
                                              std::shared_ptr<WorkspaceStore> store,
                                              ImportProgress* progress) {
    // The new recording starts with an empty title, a fresh random id and the selected workspace.
    LocalRecording recording = LocalRecording::make(session.account.id, ctx_.state.selectedWorkspaceID(), "",
                                                    aiNotes, ctx_.now(), Uuid::random());
    auto save = [store, recording] { store->saveManifest(recording); };
    co_await runOn(ctx_.actors(), save);
    // The id is recorded only after the manifest save returns; if that save throws, there is
    // nothing on disk for `undoImport` to delete.
    progress->savedRecording = recording.id;

    // The segment id is chosen first, so that the staging path, the segment entry and the seal all
    // name the same segment.
    const Uuid segmentID = Uuid::random();
    const Uuid recordingID = recording.id;
    auto stage = [store, recordingID, segmentID] {
        return store->workingFileURL(recordingID, segmentID, "m4a", "stage");
    };
    std::filesystem::path target = co_await runOn(ctx_.actors(), stage);
    // The staging path is recorded before the conversion, so a conversion that fails partway still
    // leaves `undoImport` a path to clean up.
    progress->staging = target;

    std::shared_ptr<MediaAssembler> media = ctx_.deps.media;
    auto conversion = [media, file, target] {
        if (!media)
            throw RecordingError(RecordingError::Code::invalidTransport);
        return media->convertImport(file, target);
    };
    // The duration returned by the conversion becomes the single segment's duration.
    double duration = co_await runOn(ctx_.actors(), conversion);

    recording.segments = {
        RecordingSegment::make(segmentID, recording.createdAt, "m4a", std::nullopt, std::nullopt, duration)};
    recording.capture = CaptureState::saved;
    auto saveAgain = [store, recording] { store->saveManifest(recording); };
    // This second manifest save carries the segment and the saved capture state that the first one
    // lacked.
    co_await runOn(ctx_.actors(), saveAgain);

    auto seal = [store, target, recordingID, segmentID] {
        store->sealClearMedia(target, recordingID, segmentID);
    };
    // Sealing comes last; if it throws, `savedRecording` is already set, so the undo deletes the
    // whole recording.
    co_await runOn(ctx_.actors(), seal);
    co_return recording;
}

Task<void> LocalAudioFiles::undoImport(std::shared_ptr<WorkspaceStore> store, ImportProgress progress,
                                       std::string accountID) {
    // A recording without its audio would come back from the next recovery scan as an empty
    // "interrupted" or "saved" one: its folder goes, staging file and all.
    if (progress.savedRecording) {
        Uuid id = *progress.savedRecording;
        auto remove = [store, id, accountID] { store->deleteRecording(id, accountID); };
        Outcome<void> removed = co_await attemptOn(ctx_.actors(), remove);
        // A successful folder removal also takes the staging file with it, so the undo ends here.
        if (removed.ok())
            co_return;
        // If the folder could not be removed, the undo goes on to delete at least the staging
        // file.
        removed.drop("removing a failed import");
    }
    // The clear copy of the user's file must not outlive the failed import.
    if (progress.staging) {
        std::filesystem::path leftover = *progress.staging;
        auto remove = [store, leftover] { store->removeWorkingFiles(leftover); };
        Outcome<void> removed = co_await attemptOn(ctx_.actors(), remove);
        removed.drop("removing a failed import's staging file");
    }
}

// ---- Export ----

void LocalAudioFiles::exportAudio(std::filesystem::path destination) {
    ModelState& state = ctx_.state;
    const LocalRecording* recording = state.recordingMatching(state.selectedID);
    // With no selected recording, the export does nothing, and `busy` is left untouched.
    if (!recording)
        return;
    // The pointer points into `state.recordings`, which can change while the task runs, so the
    // task takes its own copy.
    LocalRecording copy = *recording;
    state.busy = true;
    ctx_.notifyChange();
    ctx_.tasks.start(exportFile(ctx_.hold(), state.store, std::move(copy), std::move(destination)));
}

Task<void> LocalAudioFiles::exportFile(ModelContext::Hold hold, std::shared_ptr<WorkspaceStore> store,
                                       LocalRecording recording, std::filesystem::path destination) {
    std::shared_ptr<MediaAssembler> media = ctx_.deps.media;
    auto compose = [media, store, recording] {
        if (!media)
            throw RecordingError(RecordingError::Code::missingMedia);
        return media->assemble(recording, *store);
    };
    Outcome<std::filesystem::path> assembled = co_await attemptOn(ctx_.actors(), compose);
    bool exported = false;
    if (assembled.ok()) {
        std::filesystem::path from = assembled.value();
        auto copy = [from, destination] { replaceWithCopy(from, destination); };
        Outcome<void> copied = co_await attemptOn(ctx_.actors(), copy);
        copied.drop("writing the export");
        // The export counts as done only when the copy succeeded; an assembly failure leaves
        // `exported` false.
        exported = copied.ok();
        // Not awaited: the export is over for the user once the copy is written.
        ctx_.tasks.start(removeWorkingFile(hold, store, from));
    } else {
        assembled.drop("composing the export");
    }
    // The message goes to the exported recording's id, even if the selection has moved on in the
    // meantime.
    ctx_.writeMessageAbout(exported ? StatusText::exported : StatusText::exportFailed, recording.id);
    ctx_.state.busy = false;
    ctx_.notifyChange();
    upload_.scheduleQueueWakeup();
}

Task<void> LocalAudioFiles::removeWorkingFile([[maybe_unused]] ModelContext::Hold hold,
                                              std::shared_ptr<WorkspaceStore> store,
                                              std::filesystem::path file) {
    auto remove = [store, file] { store->removeWorkingFiles(file); };
    Outcome<void> removed = co_await attemptOn(ctx_.actors(), remove);
    // A working file left behind goes with its recording's folder.
    removed.drop("removing a working file");
}

// ---- Removing a local copy ----

void LocalAudioFiles::discardRecording() {
    ModelState& state = ctx_.state;
    const LocalRecording* recording = state.recordingMatching(state.selectedID);
    if (!recording)
        return;
    LocalRecording copy = *recording;
    // Playback stops before deletion begins, so nothing keeps playing from files that are being
    // removed.
    playback_.stopPlayback();
    state.busy = true;
    ctx_.notifyChange();
    ctx_.tasks.start(removeLocalCopy(ctx_.hold(), state.store, *state.session, std::move(copy)));
}

Task<void> LocalAudioFiles::removeLocalCopy([[maybe_unused]] ModelContext::Hold hold,
                                            std::shared_ptr<WorkspaceStore> store, DeviceSession session,
                                            LocalRecording recording) {
    const Uuid id = recording.id;
    const std::string account = session.account.id;
    auto remove = [store, id, account] { store->deleteRecording(id, account); };
    Outcome<void> removed = co_await attemptOn(ctx_.actors(), remove);
    ModelState& state = ctx_.state;
    if (removed.ok()) {
        // The recording leaves the list only once the store has deleted it; a failed deletion
        // keeps it listed.
        std::erase_if(state.recordings, [&](const LocalRecording& listed) { return listed.id == id; });
        // The selection moves to the first remaining recording, or to none when the list is now
        // empty.
        state.selectedID =
            state.recordings.empty() ? std::nullopt : std::optional<Uuid>(state.recordings.front().id);
        // Over the recording shown in its place, until the user moves on.
        ctx_.writeMessageAbout(StatusText::removed, state.selectedID);
    } else {
        removed.drop("removing a local copy");
        // A failed removal reports on the recording that could not be removed, which stays
        // selected.
        ctx_.writeMessageAbout(StatusText::removeFailed, id);
    }
    state.busy = false;
    ctx_.notifyChange();
    upload_.scheduleQueueWakeup();
}

} // namespace nuvel
