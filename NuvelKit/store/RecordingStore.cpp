/*
 * Implements the store's folder layout, its sealed manifest and annotation documents and its
 * opening checks. Each public method takes mutex_ and calls a private *Unlocked version, so one
 * public call can combine several of them (load, merge, save) without another operation running in
 * between. Documents are sealed with key_ by writeSealedDocument and opened by openSealedDocument;
 * the authenticated data ties each document to its recording and role. Saving a manifest records
 * its recording and the digest of its sealed bytes in writtenManifest_, and a later load of
 * identical bytes reuses that recording instead of decrypting and decoding again.
 */
#include "NuvelKit/store/RecordingStore.hpp"

#include "NuvelKit/store/RecordingError.hpp"
#include "NuvelKit/store/StoreFiles.hpp"
#include "NuvelKit/support/Files.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace nuvel {
namespace {

namespace fs = std::filesystem;

using Lock = std::lock_guard<std::mutex>;

// Matched exactly and case-sensitively by isWorkingFileKind; workingFileURLUnlocked rejects any
// kind not listed here.
constexpr std::array<std::string_view, 5> workingFileKinds = {"stage", "clear", "transport", "capture",
                                                              "checkpoint"};
constexpr std::array<std::string_view, 2> mediaExtensions = {"m4a", "caf"};

// Absolute against the current working directory at the time of the call, and lexical only, so
// symlinks are not resolved. With working directory /home, "store/./x/../b/" becomes
// "/home/store/b".
fs::path normalized(const fs::path& path) {
    fs::path clean = fs::absolute(path).lexically_normal();
    // "/a/b/" and "/a/b" name the same folder.
    if (!clean.has_filename() && clean.has_relative_path())
        clean = clean.parent_path();
    return clean;
}

// An empty probe becomes volumeAvailableCapacity; a probe supplied by the caller is kept.
RecordingStore::Options withDefaults(RecordingStore::Options options) {
    if (!options.availableCapacity)
        options.availableCapacity = volumeAvailableCapacity;
    return options;
}

// Differs from the manifest's bare-UUID authenticated data, so an annotations document cannot be
// opened as a manifest, nor the reverse.
std::string annotationsContext(const Uuid& recordingID) {
    return recordingID.uppercase() + "/annotations";
}

} // namespace

json::Ordered RecordingStore::Annotations::toJson() const {
    json::Ordered o = json::Ordered::object();
    o["scratchpad"] = scratchpad;
    json::Ordered marks = json::Ordered::array();
    for (const Bookmark& b : bookmarks)
        marks.push_back(b.toJson());
    o["bookmarks"] = std::move(marks);
    // Without a notepad the key is omitted, fromJson then returns no notepad, and loading keeps
    // the manifest's lines. An empty vector is written as [] and clears them.
    if (notepad) {
        json::Ordered lines = json::Ordered::array();
        for (const NotepadLine& line : *notepad)
            lines.push_back(line.toJson());
        o["notepad"] = std::move(lines);
    }
    return o;
}

RecordingStore::Annotations RecordingStore::Annotations::fromJson(const json::Reader& r) {
    Annotations a;
    a.scratchpad = r.string("scratchpad");
    a.bookmarks = r.objectList<Bookmark>("bookmarks", &Bookmark::fromJson);
    a.notepad = r.optObjectList<NotepadLine>("notepad", &NotepadLine::fromJson);
    return a;
}

RecordingStore::RecordingStore(fs::path root, SymmetricKey key, Options options)
    : root_(std::move(root)), normalizedRoot_(normalized(root_)), key_(key),
      options_(withDefaults(std::move(options))) {
    // A folder this process may not write, as a read-only mount or another user's folder has
    // it: no store is opened, and nothing in it is read or changed.
    const auto refuseUnwritable = [this](int error) {
        // Only these three errors become StoreFolderError; any other error is rethrown unchanged
        // below.
        if (error == EROFS || error == EACCES || error == EPERM)
            throw StoreFolderError(StoreFolderError::Cause::cannotWrite, root_,
                                   std::error_code(error, std::generic_category()));
    };
    try {
        createExcludedDirectory(root_);
    } catch (const fs::filesystem_error& error) {
        refuseUnwritable(error.code().value());
        throw;
    }
    // AT_EACCESS checks with the effective IDs. An existing folder passes createExcludedDirectory
    // even when it cannot be written, so it is tested here, before the lock file is made.
    if (::faccessat(AT_FDCWD, root_.c_str(), W_OK, AT_EACCESS) != 0)
        refuseUnwritable(errno);
    // Taken last, so a refused folder never gets a lock file.
    lock_ = StoreLock::take(root_, options_.holder);
}

bool RecordingStore::isWorkingFileKind(std::string_view kind) {
    for (std::string_view k : workingFileKinds)
        if (k == kind)
            return true;
    return false;
}

bool RecordingStore::isMediaExtension(std::string_view extension) {
    for (std::string_view e : mediaExtensions)
        if (e == extension)
            return true;
    return false;
}

fs::path RecordingStore::recordingDirectory(const Uuid& recordingID) {
    Lock lock(mutex_);
    return existingRecordingDirectoryUnlocked(recordingID);
}

fs::path RecordingStore::workingFileURL(const Uuid& recordingID, const Uuid& fileID,
                                        std::string_view extension, std::string_view kind) {
    Lock lock(mutex_);
    return workingFileURLUnlocked(recordingID, fileID, extension, kind);
}

void RecordingStore::saveManifest(const LocalRecording& recording) {
    Lock lock(mutex_);
    saveManifestUnlocked(recording);
}

void RecordingStore::saveManifestKeepingAnnotations(const LocalRecording& recording) {
    Lock lock(mutex_);
    // The load and the save happen under the same hold of the mutex, so no annotation save can
    // fall between them and be overwritten.
    const LocalRecording stored = loadRecordingUnlocked(recording.id);
    LocalRecording merged = recording;
    merged.scratchpad = stored.scratchpad;
    merged.bookmarks = stored.bookmarks;
    merged.notepad = stored.notepad;
    merged.notepadRevision = stored.notepadRevision;
    merged.notepadBase = stored.notepadBase;
    saveManifestUnlocked(merged);
}

void RecordingStore::saveNotepadSync(const LocalRecording& recording) {
    Lock lock(mutex_);
    // Starts from the stored copy and takes only the three notepad fields from the caller, the
    // reverse of saveManifestKeepingAnnotations.
    LocalRecording stored = loadRecordingUnlocked(recording.id);
    stored.notepad = recording.notepad;
    stored.notepadRevision = recording.notepadRevision;
    stored.notepadBase = recording.notepadBase;
    saveManifestUnlocked(stored);
}

LocalRecording RecordingStore::loadRecording(const Uuid& id) {
    Lock lock(mutex_);
    return loadRecordingUnlocked(id);
}

void RecordingStore::saveAnnotations(const Uuid& recordingID, const Annotations& annotations) {
    Lock lock(mutex_);
    saveAnnotationsUnlocked(recordingID, annotations);
}

fs::path RecordingStore::recordingDirectoryUnlocked(const Uuid& recordingID) const {
    fs::path folder = root_ / recordingID.uppercase();
    // Used by the writers, which need the folder to exist; lookups use
    // existingRecordingDirectoryUnlocked, which creates nothing.
    createExcludedDirectory(folder);
    return folder;
}

fs::path RecordingStore::existingRecordingDirectoryUnlocked(const Uuid& recordingID) const {
    fs::path folder = root_ / recordingID.uppercase();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        // A plain file at that path gives no error code, so not-found is supplied to report it as
        // a missing folder.
        if (!ec)
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        throw fs::filesystem_error("recording folder", folder, ec);
    }
    return folder;
}

fs::path RecordingStore::workingFileURLUnlocked(const Uuid& recordingID, const Uuid& fileID,
                                                std::string_view extension, std::string_view kind) const {
    // Checked before the folder is created, so a rejected name creates nothing. "stage" and "m4a"
    // give "stage-<upper-case file UUID>.m4a".
    if (!isWorkingFileKind(kind) || !isMediaExtension(extension))
        throw RecordingError(RecordingError::Code::unsafePath);
    fs::path folder = recordingDirectoryUnlocked(recordingID);
    std::string name(kind);
    name += '-';
    name += fileID.uppercase();
    name += '.';
    name += extension;
    return folder / name;
}

void RecordingStore::saveManifestUnlocked(const LocalRecording& recording) const {
    // Checked before the cache is cleared, so a rejected manifest changes nothing.
    if (recording.version != 1)
        throw RecordingError(RecordingError::Code::invalidManifest);
    // Forgotten first: after a failed write the file may hold the old document or the new one.
    writtenManifest_.reset();
    const Bytes sealed =
        writeSealedDocument(recording.id, manifestFileName, recording.encoded(), recording.id.uppercase());
    // Set only after atomicWrite and chmod have succeeded, and holds the digest of exactly the
    // bytes written.
    writtenManifest_ = WrittenManifest{recording.id, Sha256::hash(sealed), recording};
}

LocalRecording RecordingStore::loadRecordingUnlocked(const Uuid& id) const {
    // Only read: an unknown id fails as the manifest's not-found and leaves no folder behind.
    const fs::path folder = root_ / id.uppercase();
    const Bytes sealed = files::readFile(folder / manifestFileName);
    // Both the id and the digest of the bytes read must match; any other file content is opened
    // and decoded. Annotations are applied to the resulting copy, so the cache keeps the manifest
    // as it was saved.
    LocalRecording recording = writtenManifest_ && writtenManifest_->id == id &&
                                       writtenManifest_->sealedDigest == Sha256::hash(sealed)
                                   ? writtenManifest_->recording
                                   : LocalRecording::decode(openSealedDocument(sealed, id.uppercase()));

    const fs::path annotationsFile = folder / annotationsFileName;
    // fs::exists throws on errors other than not-found, so an unreadable folder fails the load.
    if (fs::exists(annotationsFile)) {
        const json::Value document =
            json::parse(openSealedDocument(files::readFile(annotationsFile), annotationsContext(id)));
        Annotations annotations = Annotations::fromJson(json::Reader(document));
        recording.scratchpad = std::move(annotations.scratchpad);
        recording.bookmarks = std::move(annotations.bookmarks);
        if (annotations.notepad)
            recording.notepad = std::move(annotations.notepad);
    }

    // Runs on the merged result, on the cached path as well as the decoded one.
    recording.validate(id);
    return recording;
}

void RecordingStore::saveAnnotationsUnlocked(const Uuid& recordingID, const Annotations& annotations) const {
    // Writes the recording's folder, creating it when it is missing, and leaves writtenManifest_
    // as it is because that cache covers only the manifest file.
    writeSealedDocument(recordingID, annotationsFileName, json::dump(annotations.toJson()),
                        annotationsContext(recordingID));
}

Bytes RecordingStore::writeSealedDocument(const Uuid& recordingID, std::string_view name,
                                          std::string_view document,
                                          std::string_view authenticatedData) const {
    // Sealed before anything on disk is touched, so a sealing failure leaves the folder and the
    // file unchanged.
    Bytes sealed = aesgcm::seal(key_, viewOf(document), viewOf(authenticatedData));
    const fs::path file = recordingDirectoryUnlocked(recordingID) / name;
    // The temporary file is created 0600 with O_EXCL, synced, renamed over the old document and
    // the folder synced: a crash leaves the old document or the new one, never neither.
    files::atomicWrite(file, sealed);
    // Created 0600 already; set again so the document's mode never rests on how it was created.
    if (::chmod(file.c_str(), 0600) != 0)
        files::throwErrno("chmod", file, errno);
    return sealed;
}

std::string RecordingStore::openSealedDocument(ByteView contents, std::string_view authenticatedData) const {
    const SealedBox box = SealedBox::fromCombined(contents);
    // Fails when the key or the authenticated data differs from what the document was sealed with.
    return stringOf(aesgcm::open(key_, box, viewOf(authenticatedData)));
}

fs::path RecordingStore::assetPath(const fs::path& folder, const Uuid& assetID) {
    // For example folder/<upper-case asset UUID>.nuvel.
    return folder / (assetID.uppercase() + std::string(assetExtension));
}

std::string RecordingStore::assetContext(const Uuid& recordingID, const Uuid& assetID) {
    return recordingID.uppercase() + "/" + assetID.uppercase();
}

} // namespace nuvel
