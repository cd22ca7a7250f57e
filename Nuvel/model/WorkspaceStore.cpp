/*
 * Adapts RecordingStore to the WorkspaceStore interface by forwarding every method unchanged to
 * the one store it owns, so results and exceptions are RecordingStore's own. The only addition is
 * the holder text, which is passed through RecordingStore::Options when the store is built. `open`
 * passes no holder, so the constructor's default applies. `opener` makes a factory that gives
 * every store it opens the same holder. Both hand out stores as shared_ptr<WorkspaceStore>, the
 * type the model keeps in its state.
 */
#include "Nuvel/model/WorkspaceStore.hpp"

namespace nuvel {

namespace {

// Only the holder is set; every other option keeps its default.
RecordingStore::Options holding(std::string holder) {
    RecordingStore::Options options;
    options.holder = std::move(holder);
    return options;
}

} // namespace

// The wrapped store is built in the initialiser, so any exception from RecordingStore's
// constructor leaves this one and no adapter is made.
RecordingWorkspaceStore::RecordingWorkspaceStore(std::filesystem::path root, const SymmetricKey& key,
                                                 std::string holder)
    : store_(std::move(root), key, holding(std::move(holder))) {}

std::shared_ptr<WorkspaceStore> RecordingWorkspaceStore::open(const std::filesystem::path& root,
                                                              const SymmetricKey& key) {
    return std::make_shared<RecordingWorkspaceStore>(root, key);
}

// The holder is moved into the closure once and copied into each store, so every store opened
// through this factory carries the same holder.
WorkspaceStoreFactory RecordingWorkspaceStore::opener(std::string holder) {
    return [holder = std::move(holder)](const std::filesystem::path& root, const SymmetricKey& key) {
        // The explicit conversion makes the lambda return the base pointer that
        // WorkspaceStoreFactory expects, not shared_ptr<RecordingWorkspaceStore>.
        return std::shared_ptr<WorkspaceStore>(std::make_shared<RecordingWorkspaceStore>(root, key, holder));
    };
}

RecoveryReport RecordingWorkspaceStore::recover(const std::string& accountID) {
    return store_.recover(accountID);
}

LocalRecording RecordingWorkspaceStore::loadRecording(const Uuid& id) {
    return store_.loadRecording(id);
}

void RecordingWorkspaceStore::saveManifest(const LocalRecording& recording) {
    store_.saveManifest(recording);
}

void RecordingWorkspaceStore::saveManifestKeepingAnnotations(const LocalRecording& recording) {
    store_.saveManifestKeepingAnnotations(recording);
}

void RecordingWorkspaceStore::saveNotepadSync(const LocalRecording& recording) {
    store_.saveNotepadSync(recording);
}

void RecordingWorkspaceStore::saveAnnotations(const Uuid& recordingID,
                                              const RecordingStore::Annotations& annotations) {
    store_.saveAnnotations(recordingID, annotations);
}

LocalRecording RecordingWorkspaceStore::setCaptureState(CaptureState state, const Uuid& recordingID) {
    return store_.setCaptureState(state, recordingID);
}

std::filesystem::path RecordingWorkspaceStore::workingFileURL(const Uuid& recordingID, const Uuid& fileID,
                                                              std::string_view extension,
                                                              std::string_view kind) {
    return store_.workingFileURL(recordingID, fileID, extension, kind);
}

void RecordingWorkspaceStore::sealClearMedia(const std::filesystem::path& source, const Uuid& recordingID,
                                             const Uuid& assetID, RecordingStore::MediaDigest* digest) {
    store_.sealClearMedia(source, recordingID, assetID, digest);
}

// Unlike sealClearMedia, this takes the digest by reference, so the caller must supply one.
std::filesystem::path
RecordingWorkspaceStore::sealClearMediaKeepingCopy(const std::filesystem::path& source,
                                                   const Uuid& recordingID, const Uuid& assetID,
                                                   RecordingStore::MediaDigest& digest) {
    return store_.sealClearMediaKeepingCopy(source, recordingID, assetID, digest);
}

std::filesystem::path RecordingWorkspaceStore::openClearCopy(const Uuid& recordingID, const Uuid& assetID,
                                                             std::string_view extension,
                                                             RecordingStore::MediaDigest* digest) {
    return store_.openClearCopy(recordingID, assetID, extension, digest);
}

void RecordingWorkspaceStore::removeWorkingFiles(const std::filesystem::path& file) {
    store_.removeWorkingFiles(file);
}

void RecordingWorkspaceStore::deleteRecording(const Uuid& id, const std::string& accountID) {
    store_.deleteRecording(id, accountID);
}

} // namespace nuvel
