/*
 * Keeps the status sentence and its scope fields in step, and answers lookups over the recording
 * list. Each write sets message, messageAboutRecording, messageRecording and messageAboutUpdate
 * together, so a stale recording id or update flag never outlives its sentence. The showing
 * functions clear a recording's sentence once the windows move off it. Lookups are linear scans
 * that return pointers into `recordings`, which stay valid only until that vector changes.
 */
#include "Nuvel/model/ModelState.hpp"

namespace nuvel {

void ModelState::writeMessage(std::string text) {
    message = std::move(text);
    messageAboutRecording = false;
    messageRecording.reset();
    messageAboutUpdate = false;
}

void ModelState::writeMessageAbout(std::string text, std::optional<Uuid> recording) {
    message = std::move(text);
    messageAboutRecording = true;
    messageRecording = recording;
    messageAboutUpdate = false;
}

// writeMessageAbout resets messageAboutUpdate, so the flag must be set after that call.
void ModelState::writeMessageAboutUpdate(std::string text, std::optional<Uuid> recording) {
    writeMessageAbout(std::move(text), recording);
    messageAboutUpdate = true;
}

// The sentence is kept when shown equals messageRecording, which includes both being none for the
// empty pane. A cleared sentence becomes an empty one about the application.
bool ModelState::showingRecording(const std::optional<Uuid>& shown) {
    if (!messageAboutRecording || shown == messageRecording)
        return false;
    writeMessage({});
    return true;
}

bool ModelState::showingNoRecording() {
    if (!messageAboutRecording)
        return false;
    writeMessage({});
    return true;
}

bool ModelState::isCapturing() const {
    // This depends on activeID naming a listed recording; an activeID that is not in the list
    // reads as neither capturing nor paused.
    const LocalRecording* active = recordingMatching(activeID);
    return active && active->capture == CaptureState::recording;
}

bool ModelState::isPaused() const {
    const LocalRecording* active = recordingMatching(activeID);
    return active && active->capture == CaptureState::paused;
}

const LocalRecording* ModelState::recordingMatching(const std::optional<Uuid>& id) const {
    if (!id)
        return nullptr;
    for (const auto& recording : recordings)
        if (recording.id == *id)
            return &recording;
    return nullptr;
}

LocalRecording* ModelState::findRecording(const Uuid& id) {
    for (auto& recording : recordings)
        if (recording.id == id)
            return &recording;
    return nullptr;
}

std::optional<std::string> ModelState::selectedWorkspaceID() const {
    if (!bootstrap)
        return std::nullopt;
    return bootstrap->selectedWorkspaceID;
}

// Only needsReview is restricted. Every other transfer state may be offered again.
bool ModelState::canSend(const LocalRecording& recording) const {
    if (recording.transfer != TransferState::needsReview)
        return true;
    // A recording that needs review goes again only when the service can recognise the earlier
    // attempt: by the meeting it already made, or by the client's own recording id.
    if (recording.remoteID)
        return bootstrap && bootstrap->capabilities.uploadReconciliation;
    if (recording.creationRequest && recording.creationRequest->client_recording_id)
        return bootstrap && bootstrap->capabilities.createIdempotency;
    return false;
}

void ModelState::replaceRecording(const LocalRecording& recording) {
    LocalRecording* listed = findRecording(recording.id);
    if (!listed)
        return;
    // Everything comes from the store's copy except the annotation fields, which are taken from
    // the listed recording.
    LocalRecording copy = recording;
    copy.scratchpad = listed->scratchpad;
    copy.bookmarks = listed->bookmarks;
    copy.notepad = listed->notepad;
    copy.notepadRevision = listed->notepadRevision;
    copy.notepadBase = listed->notepadBase;
    *listed = std::move(copy);
}

} // namespace nuvel
