// Audio that stays on this machine, over a real encrypted workspace store and the real media
// assembler: importing a file as a saved recording, exporting a recording's audio, playing it
// with the fake player, and removing a local copy. Files are made and checked with ffmpeg and
// ffprobe.
#include "tests/capture/AudioTestFiles.hpp"
#include "tests/model/ModelHarness.hpp"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace nuvel;
using namespace nuvel::test;
namespace fs = std::filesystem;

namespace {

// The status sentences are compared character for character with the model's message, so any
// change to the wording in the model must be made here too.
const std::string savedText = "Saved on this Mac. Send to Nuvel when you are ready.";
const std::string undecodableText = "This file could not be decoded. Try an audio export such as M4A or WAV.";
const std::string exportedText = "Audio exported. Private notes were not included.";
const std::string exportFailedText =
    "Audio could not be exported. Your saved segments are still on this Mac.";
const std::string playFailedText = "Audio could not be played. Your saved segments are still on this Mac.";
const std::string removedText = "Local copy removed. This does not delete a meeting on Nuvel.";
const std::string removeFailedText = "The local copy could not be removed. Please try again.";

// A recording's folder is the store root joined with the recording's UUID in upper case. Tests use
// it to check that a folder was removed, that a manifest is still there, or that a player file
// sits inside it.
fs::path folderOf(const WorkspaceStore& store, const Uuid& id) {
    return store.root() / id.uppercase();
}

// Clear working files ("stage-", "clear-", "transport-") anywhere under `root`.
std::vector<std::string> workingFilesUnder(const fs::path& root) {
    // Returns an empty list when `root` does not exist, so a test can still call it after a folder
    // has been removed. Tests compare the result with an empty vector, so a failure prints the
    // stray paths.
    std::vector<std::string> found;
    if (!fs::exists(root))
        return found;
    // The walk is recursive, so working files inside any recording folder are found.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        // `rfind(kind, 0) == 0` matches only at the start of the name. The three prefixes cannot
        // both match one name, so each path is listed at most once.
        for (const char* kind : {"stage-", "clear-", "transport-"})
            if (name.rfind(kind, 0) == 0)
                found.push_back(entry.path().string());
    }
    return found;
}

std::string contentsOf(const fs::path& file) {
    // The file is read in binary mode. It is used only to show that an overwritten export no
    // longer holds its old bytes.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A saved recording whose manifest names no audio at all.
LocalRecording savedSilentRecording(WorkspaceStore& store) {
    // The state is set to saved so that export and playback treat the recording as finished. The
    // manifest is written to the store so that later `loadRecording` checks can compare the
    // recording with what is on disk.
    LocalRecording silent = sampleRecording("No audio");
    silent.capture = CaptureState::saved;
    store.saveManifest(silent);
    return silent;
}

// A recording queued to be sent in ten minutes, added at the end of the list: whatever task
// ends next should arm the upload-queue wake-up for it.
void addQueuedLater(PartsHarness& h) {
    // The retry time is counted from the harness's wall clock at start plus the fake queue's
    // current time. If the queue clock reads 30 s, `retryAt` is the start time plus 630 s, which
    // is 600 s ahead of "now". Because the recording is appended, later index checks expect it
    // last, as in the `"Queued"` title check.
    auto& list = h.state().recordings;
    LocalRecording queued = sampleRecording("Queued", "acc_1", 100);
    queued.capture = CaptureState::saved;
    queued.uploadQueued = true;
    queued.retryAt = Date{h.wallClockAtStart + h.queue.now() + 600};
    list.push_back(queued);
}

// The wake-up task as it is now, to tell a new one from it later.
std::shared_ptr<TaskState> wakeupNow(PartsHarness& h) {
    // The shared task state is returned so that a later check can compare it by pointer identity.
    return h.parts->upload.queueWakeup().state();
}

// All four conditions must hold. A wake-up that is still pending but has the same state as
// `before` was never re-armed, so it fails the check.
void expectWakeupArmed(PartsHarness& h, const std::shared_ptr<TaskState>& before, const std::string& what) {
    const TaskHandle& wakeup = h.parts->upload.queueWakeup();
    EXPECT_TRUE(wakeup.isValid() && !wakeup.isFinished() && !wakeup.isCancelled() && wakeup.state() != before)
        << what << ": the upload-queue wake-up was not scheduled again";
}

class ImportTest : public ::testing::Test {
protected:
    // Each test starts signed in with an empty recording list on a real store. The store is kept
    // so tests can inspect its folders, and `files` holds the input files and export destinations.
    void SetUp() override { store = h.signedInWithRealStore({}, sampleContract()); }

    PartsHarness h;
    std::shared_ptr<WorkspaceStore> store;
    TempDir files{"import-files"};
};

using ExportTest = ImportTest;
using PlaybackTest = ImportTest;

} // namespace

// ---- Import ----

TEST_F(ImportTest, AWavAndAnM4aBecomeSavedRecordingsFirstInTheListWithTheirSealedAudio) {
    // The two inputs differ in container, codec and sample rate (PCM WAV at 44.1 kHz, AAC at 48
    // kHz), so the import must convert both.
    makeWithFfmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:a pcm_s16le",
                   files / "tone.wav");
    makeWithFfmpeg("-f lavfi -i sine=frequency=660:sample_rate=48000:duration=2 -c:a aac",
                   files / "tone.m4a");

    // The IDs are kept newest first, the same order the recordings list is expected to have.
    std::vector<Uuid> imported;
    for (const char* name : {"tone.wav", "tone.m4a"}) {
        SCOPED_TRACE(name);
        // The change counter is reset so that each import counts only its own notifications.
        h.changes = 0;
        h.parts->files.importAudio(files / name, true);
        // The work is queued rather than done inline, so busy is already set before the queue is
        // drained.
        EXPECT_TRUE(h.state().busy);
        h.queue.drain();

        EXPECT_EQ(h.state().message, savedText);
        EXPECT_FALSE(h.state().busy);
        EXPECT_GE(h.changes, 2) << "at the start and at the end";
        // Each import adds exactly one recording: one after the first pass, two after the second.
        ASSERT_EQ(h.state().recordings.size(), imported.size() + 1);
        // A new import goes to the front of the list and becomes the selection.
        const LocalRecording& recording = h.state().recordings.front();
        EXPECT_EQ(h.state().selectedID, recording.id);
        // Imported recordings start untitled, with AI notes on, and take the account and workspace
        // of the signed-in harness.
        EXPECT_EQ(recording.title, "");
        EXPECT_TRUE(recording.aiNotes);
        EXPECT_EQ(recording.accountID, "acc_1");
        EXPECT_EQ(recording.workspaceID, std::optional<std::string>("ws_team"));
        EXPECT_EQ(recording.capture, CaptureState::saved);
        EXPECT_EQ(recording.transfer, TransferState::local);
        ASSERT_EQ(recording.segments.size(), 1u);
        const RecordingSegment& segment = recording.segments[0];
        // Both inputs are stored as M4A whatever their own format. There is no capture file kind
        // because the audio was not captured live.
        EXPECT_EQ(segment.fileExtension, std::optional<std::string>("m4a"));
        EXPECT_EQ(segment.captureFileKind, std::nullopt);
        EXPECT_EQ(segment.startedAt, recording.createdAt);
        // The stored duration must match ffprobe's reading of the input within 0.1 s.
        EXPECT_NEAR(segment.duration, probedDuration(files / name), 0.1);

        // Only the sealed asset is on disk: no clear copy of the user's audio stays behind.
        fs::path folder = folderOf(*store, recording.id);
        // The sealed asset is named after the segment's upper-case UUID with the `.nuvel`
        // extension.
        EXPECT_TRUE(fs::exists(folder / (segment.id.uppercase() + ".nuvel")));
        EXPECT_EQ(workingFilesUnder(store->root()), std::vector<std::string>{});

        // The sealed asset decrypts to the converted audio.
        fs::path clear = store->openClearCopy(recording.id, segment.id, "m4a");
        EXPECT_NEAR(probedDuration(clear), segment.duration, 0.05);
        EXPECT_EQ(probe(clear)["codec_name"], "aac");
        store->removeWorkingFiles(clear);

        // The manifest on disk must equal the recording held in memory.
        EXPECT_EQ(store->loadRecording(recording.id), recording);
        imported.insert(imported.begin(), recording.id);
    }
    // After both passes, `imported` is {m4a, wav}, so the WAV recording must now sit second in the
    // list.
    EXPECT_EQ(h.state().recordings[1].id, imported[1]) << "the earlier import moves down";

    // A fresh scan of the store finds both as they were saved.
    RecoveryReport report = store->recover("acc_1");
    EXPECT_EQ(report.unreadable, 0);
    ASSERT_EQ(report.recordings.size(), 2u);
    // Each recording is looked up by ID, so the test does not depend on the order recovery returns
    // them in.
    for (const LocalRecording& listed : h.state().recordings) {
        auto found = std::find_if(report.recordings.begin(), report.recordings.end(),
                                  [&](const LocalRecording& r) { return r.id == listed.id; });
        ASSERT_NE(found, report.recordings.end());
        EXPECT_EQ(found->segments, listed.segments);
        EXPECT_EQ(found->capture, CaptureState::saved);
    }
}

namespace {

// Media work that answers as a test says: conversion only.
class ScriptedMedia final : public MediaAssembler {
public:
    // Any attempt to assemble audio throws `missingMedia`, so only the import conversion path can
    // succeed here.
    std::filesystem::path assemble(const LocalRecording&, WorkspaceStore&) override {
        throw RecordingError(RecordingError::Code::missingMedia);
    }
    // The digest and part reads return empty values because import never needs them in these
    // cases.
    FileDigest fileDigest(const std::filesystem::path&) override { return {}; }
    Bytes readPart(const std::filesystem::path&, std::int64_t, std::int64_t) override { return {}; }
    // The paths are ignored. The call throws when `failConversion` is set and otherwise reports
    // `duration` as the converted length.
    double convertImport(const std::filesystem::path&, const std::filesystem::path&) override {
        if (failConversion)
            throw RecordingError(RecordingError::Code::invalidTransport);
        return duration;
    }
    bool failConversion = false;
    // The default of 2 s is a valid length. The case that sets it to -1 expects the import to
    // reject the segment.
    double duration = 2;
};

// Recording folders (named by their UUID) under a store's root.
std::vector<std::string> recordingFolders(const fs::path& root) {
    // Only direct entries of `root` whose names parse as a UUID are listed; the walk is not
    // recursive.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(root))
        if (Uuid::parse(entry.path().filename().string()))
            found.push_back(entry.path().filename().string());
    return found;
}

} // namespace

TEST(ImportFailure, EveryFailedStepRemovesTheRecordingItHadSaved) {
    // `removesRecording` says whether the store must record a deletion of the saved recording.
    // `removesStagingFile` says whether exactly one separate file removal is expected.
    struct Case {
        std::string what;
        std::function<void(FakeStore&, ScriptedMedia&)> arrange;
        bool removesRecording;
        bool removesStagingFile;
    };
    // Each `failManifestSave` value picks which manifest save fails, as the case names say. When
    // the first save fails nothing has been saved, so nothing should be deleted.
    const std::vector<Case> cases = {
        {"the first manifest", [](FakeStore& s, ScriptedMedia&) { s.failManifestSave = 1; }, false, false},
        {"the staging file", [](FakeStore& s, ScriptedMedia&) { s.stages = false; }, true, false},
        {"the conversion", [](FakeStore&, ScriptedMedia& m) { m.failConversion = true; }, true, false},
        {"the segment's duration", [](FakeStore&, ScriptedMedia& m) { m.duration = -1; }, true, false},
        {"the second manifest", [](FakeStore& s, ScriptedMedia&) { s.failManifestSave = 2; }, true, false},
        {"sealing", [](FakeStore& s, ScriptedMedia&) { s.failSeal = true; }, true, false},
        {"sealing, and then the removal",
         [](FakeStore& s, ScriptedMedia&) {
             // The expected counts show that a separate staging-file removal is expected only when
             // deleting the whole recording also fails.
             s.failSeal = true;
             s.failDelete = true;
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh media double and harness are made per case so that no failure flag carries over
        // into the next case.
        auto media = std::make_shared<ScriptedMedia>();
        PartsHarness h([media](AppModelDependencies& d) { d.media = media; });
        auto store = h.signedInWith(0);
        // Staging is switched on first, so only the staging case, which turns it off, sees that
        // step fail.
        store->stages = true;
        c.arrange(*store, *media);
        h.parts->files.importAudio("/tmp/meeting.wav", false);
        h.queue.drain();
        EXPECT_EQ(h.state().message, undecodableText);
        EXPECT_FALSE(h.state().busy);
        EXPECT_TRUE(h.state().recordings.empty());
        if (c.removesRecording) {
            ASSERT_FALSE(store->manifests.empty());
            // The fake store logs each deletion as the upper-case recording ID, a space and the
            // account, and `manifests[0]` is the first manifest saved during the import.
            EXPECT_EQ(store->deleted,
                      (std::vector<std::string>{store->manifests[0].id.uppercase() + " acc_1"}));
        } else {
            EXPECT_TRUE(store->deleted.empty());
        }
        EXPECT_EQ(store->removedFiles.size(), c.removesStagingFile ? 1u : 0u);
    }
}

TEST(ImportFailure, AFileThatCannotBeDecodedOrIsNotAPlainMediaFileLeavesNothingThatComesBackAfterARestart) {
    // This test runs against the full model and a real store, so a restart can show what is left
    // on disk.
    AppHarness h;
    TempDir files{"import-files"};
    auto store = h.signedInWithRealStore({}, sampleContract());
    // Another file of the user's that a hostile "recording" names, hoping to have it imported.
    makeWithFfmpeg("-f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame", files / "private.mp3");
    // The named pipe and the folder both carry a `.wav` name, so a check based on the extension
    // alone would accept them.
    ASSERT_EQ(::mkfifo((files / "pipe.wav").c_str(), 0600), 0);
    fs::create_directory(files / "folder.wav");

    struct Row {
        std::string what;
        fs::path input;
        std::string contents; // written to `input` unless empty
        fs::path linkTo;      // `input` is made a symbolic link to it unless empty
    };
    // Every row uses its own path, so files made by earlier rows do not affect later ones.
    const std::vector<Row> rows = {
        {"noise", files / "noise.m4a", garbage(64 * 1024), {}},
        {"an empty file", files / "empty.wav", "", {}},
        {"a missing file", files / "missing.wav", "", {}},
        {"a playlist naming another file", files / "meeting.wav",
         "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nprivate.mp3\n#EXT-X-ENDLIST\n", fs::path()},
        {"a concatenation list", files / "list.wav", "ffconcat version 1.0\nfile private.mp3\nduration 2\n",
         fs::path()},
        {"a named pipe", files / "pipe.wav", "", {}},
        {"a device", "/dev/zero", "", {}},
        {"a folder", files / "folder.wav", "", {}},
        {"a link to a device", files / "zero.wav", "", "/dev/zero"},
        {"a link to a named pipe", files / "to-pipe.wav", "", files / "pipe.wav"},
        {"a link to a folder", files / "to-folder.wav", "", files / "folder.wav"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Empty contents normally mean "write nothing", so the empty-file row is named here to get
        // a zero-byte file. The missing-file row gets no file at all.
        if (!row.contents.empty() || row.what == "an empty file")
            writeBytes(row.input, row.contents);
        if (!row.linkTo.empty())
            fs::create_symlink(row.linkTo, row.input);
        // Capture starts before each import and is read back after it, so each row's output is
        // checked separately.
        testing::internal::CaptureStderr();
        h.model->importAudio(row.input, false);
        h.queue.drain();
        // The status sentence answers the user's choice; the error stream, kept for faults, says nothing.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(h.model->message(), undecodableText);
        EXPECT_FALSE(h.model->busy());
        EXPECT_TRUE(h.model->recordings().empty());
        EXPECT_EQ(h.model->selectedID(), std::nullopt);
        EXPECT_EQ(workingFilesUnder(store->root()), std::vector<std::string>{});
        // Besides leaving no working files, a failed import must leave no recording folder either.
        EXPECT_EQ(recordingFolders(store->root()), std::vector<std::string>{});
    }
    // The test's handle on the store is dropped before the restart so that the restarted model
    // works only from what is on disk.
    store.reset();
    h.restart();
    EXPECT_TRUE(h.model->recordings().empty()) << "no empty recording comes back";
    // An empty message after the restart shows that the store raised nothing to recover.
    EXPECT_EQ(h.model->message(), "") << "and nothing needs recovery";
}

TEST(ImportFailure, ASealThatFailsAfterTheConversionLeavesNoClearCopyAndNoSavedRecording) {
    AppHarness h;
    TempDir files{"import-files"};
    auto store = h.signedInWithRealStore({}, sampleContract());
    makeWithFfmpeg("-f lavfi -i sine=frequency=440:duration=2 -c:a pcm_s16le", files / "tone.wav");
    makeWithFfmpeg("-f lavfi -i sine=frequency=880:duration=1 -c:a aac", files / "other.m4a");

    // Step through the store and media work; once the file is converted, put a different sealed
    // asset under the segment's name so that sealing the staged copy is refused.
    h.executor.holding = true;
    h.model->importAudio(files / "tone.wav", false);
    h.queue.drain();
    for (int job = 0; job < 3; ++job) { // first manifest, staging path, conversion
        // Exactly one job is waiting at each step, so the jobs run one after another rather than
        // side by side.
        ASSERT_EQ(h.executor.held.size(), 1u) << "job " << job;
        h.executor.runNewest();
        h.queue.drain();
    }
    std::vector<std::string> working = workingFilesUnder(store->root());
    // After the conversion, the only working file is the staged clear copy of the input.
    ASSERT_EQ(working.size(), 1u);
    const fs::path staged = working[0];
    std::string name = staged.filename().string();
    ASSERT_EQ(name.rfind("stage-", 0), 0u) << name;
    const Uuid recordingID = *Uuid::parse(staged.parent_path().filename().string());
    // The recording ID is the parent folder's name. The segment ID is the 36-character UUID that
    // follows the six-character `stage-` prefix.
    const Uuid segmentID = *Uuid::parse(name.substr(6, 36));
    // The decoy gets a random segment ID so it cannot clash with the staged file. Sealing it under
    // the real segment ID then takes the asset name that the import will try to use.
    fs::path decoy = store->workingFileURL(recordingID, Uuid::random(), "m4a", "stage");
    fs::copy_file(files / "other.m4a", decoy);
    store->sealClearMedia(decoy, recordingID, segmentID);

    // Releasing the held jobs lets the import try to seal, and that attempt must be refused.
    h.releaseHeld();
    EXPECT_EQ(h.model->message(), undecodableText);
    EXPECT_FALSE(h.model->busy());
    EXPECT_TRUE(h.model->recordings().empty());
    EXPECT_FALSE(fs::exists(staged)) << "the clear copy of the user's file outlived the failed import";
    EXPECT_EQ(recordingFolders(store->root()), std::vector<std::string>{}) << "its recording went with it";

    store.reset();
    h.restart();
    // No recording without audio must come back from disk after the restart.
    EXPECT_TRUE(h.model->recordings().empty()) << "no saved recording without audio comes back";
    EXPECT_EQ(h.model->message(), "");
}

// ---- Export ----

TEST_F(ExportTest, ExportWritesAValidM4aToANewPathAndOverAnExistingFile) {
    // The recording has 7 s of saved audio, which is the length the probe checks below.
    LocalRecording recording = savedRecording(*store, 7, "Review");
    h.state().recordings = {recording};
    h.state().selectedID = recording.id;

    const fs::path fresh = files / "fresh.m4a";
    const fs::path existing = files / "existing.m4a";
    // This file already has content, so the export must replace an existing file as well as create
    // a new one.
    writeBytes(existing, "the old export");
    for (const fs::path& destination : {fresh, existing}) {
        SCOPED_TRACE(destination.filename().string());
        // A new recording is queued on each pass, so each export has its own wake-up to re-arm.
        addQueuedLater(h);
        auto wakeup = wakeupNow(h);
        h.parts->files.exportAudio(destination);
        EXPECT_TRUE(h.state().busy);
        h.queue.drain();

        EXPECT_EQ(h.state().message, exportedText);
        EXPECT_FALSE(h.state().busy);
        expectWakeupArmed(h, wakeup, "export");
        auto fields = probe(destination);
        EXPECT_EQ(fields["codec_name"], "aac");
        EXPECT_NEAR(probedDuration(destination), 7.0, 0.2);
        // The exported file must be readable and writable by its owner only.
        EXPECT_EQ(modeOf(destination), 0600u);
        EXPECT_EQ(workingFilesUnder(store->root()), std::vector<std::string>{});
    }
    // The old bytes are gone, so the export really overwrote the existing file.
    EXPECT_NE(contentsOf(existing), "the old export");
    // Nothing but the two exports in the destination folder: no temporary file left over.
    EXPECT_EQ(test::namesIn(files.path()), (std::set<std::string>{"existing.m4a", "fresh.m4a"}));
    // Exporting reads the recording but must leave its manifest unchanged.
    EXPECT_EQ(store->loadRecording(recording.id), recording) << "the recording is not changed";
}

TEST_F(ExportTest, AnImpossibleDestinationOrARecordingWithoutAudioFailsAndLeavesNoWorkingFile) {
    LocalRecording withAudio = savedRecording(*store, 3, "With audio");
    const LocalRecording silent = savedSilentRecording(*store);

    struct Case {
        std::string what;
        LocalRecording recording;
        fs::path destination;
    };
    // The three cases are a missing parent folder, a destination that is the fixture's own folder,
    // and a recording with no segments.
    const std::vector<Case> cases = {
        {"a folder that does not exist", withAudio, files / "no such folder" / "out.m4a"},
        {"a destination that is a folder", withAudio, files.path()},
        {"a recording without audio", silent, files / "silent.m4a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list is replaced on each pass, so `addQueuedLater` always appends to a list of one.
        h.state().recordings = {c.recording};
        h.state().selectedID = c.recording.id;
        addQueuedLater(h);
        auto wakeup = wakeupNow(h);
        h.parts->files.exportAudio(c.destination);
        h.queue.drain();
        EXPECT_EQ(h.state().message, exportFailedText);
        EXPECT_FALSE(h.state().busy);
        // The upload-queue wake-up must be re-armed even when the export fails.
        expectWakeupArmed(h, wakeup, c.what);
        EXPECT_EQ(workingFilesUnder(store->root()), std::vector<std::string>{});
        EXPECT_EQ(store->loadRecording(c.recording.id), c.recording);
    }
    // The failed silent export must leave no file behind, and the folder destination must still be
    // a folder.
    EXPECT_FALSE(fs::exists(files / "silent.m4a"));
    EXPECT_TRUE(fs::is_directory(files.path()));
}

// ---- Playback ----

TEST_F(PlaybackTest, PlaybackStartsAtTheBookmarkOrAtTheBeginningFromAClearM4a) {
    LocalRecording recording = savedRecording(*store, 20, "Long");
    // The bookmark is stored in milliseconds. 12500 ms is passed on as 12.5 s and reaches the
    // player as `seek 12.500000`.
    recording.bookmarks.push_back(Bookmark::make(12500, "", Date{700000000}));
    h.state().recordings = {recording};
    h.state().selectedID = recording.id;
    addQueuedLater(h);

    auto wakeup = wakeupNow(h);
    h.parts->playback.togglePlayback(double(recording.bookmarks[0].mediaMilliseconds) / 1000);
    // Starting playback marks the model busy until the queued work finishes.
    EXPECT_TRUE(h.state().busy);
    h.queue.drain();
    EXPECT_FALSE(h.state().busy);
    // A successful start leaves the message empty.
    EXPECT_EQ(h.state().message, "");
    EXPECT_EQ(h.playerLog, (std::vector<std::string>{"seek 12.500000", "play"}));
    EXPECT_EQ(h.state().playbackID, recording.id);
    EXPECT_TRUE(h.parts->playback.hasPlayer());
    expectWakeupArmed(h, wakeup, "playback");

    // The player got one clear M4A of the whole recording, in the recording's own folder.
    ASSERT_EQ(h.playerFiles.size(), 1u);
    const fs::path played = h.playerFiles[0];
    EXPECT_EQ(played.parent_path(), folderOf(*store, recording.id));
    EXPECT_EQ(probe(played)["codec_name"], "aac");
    // The clear file holds the whole 20 s recording, not just the part after the bookmark.
    EXPECT_NEAR(probedDuration(played), 20.0, 0.2);

    // Stopping removes the clear file; a second start without a time begins at zero.
    h.parts->playback.stopPlayback();
    h.queue.drain();
    EXPECT_FALSE(fs::exists(played));
    h.playerLog.clear();
    h.parts->playback.togglePlayback(std::nullopt);
    h.queue.drain();
    EXPECT_EQ(h.playerLog, (std::vector<std::string>{"seek 0.000000", "play"}));
    EXPECT_EQ(h.state().playbackID, recording.id);
    ASSERT_EQ(h.playerFiles.size(), 2u);
    // A new start after a stop composes a new file rather than reusing the removed path.
    EXPECT_NE(h.playerFiles[1], played) << "a new file is composed after a stop";
    EXPECT_TRUE(fs::exists(h.playerFiles[1]));
}

TEST_F(PlaybackTest, AFailedStartSaysSoAndRemovesTheClearFile) {
    LocalRecording recording = savedRecording(*store, 3, "Short");
    const LocalRecording silent = savedSilentRecording(*store);

    struct Case {
        std::string what;
        LocalRecording recording;
        bool failPlayer, refuses;
        std::size_t playersMade;
    };
    // `playersMade` counts the files handed to player creation. A failed creation still counts
    // one, while a recording with nothing to compose never reaches the player.
    const std::vector<Case> cases = {
        {"the player cannot be made", recording, true, false, 1},
        {"the player refuses to play", recording, false, true, 1},
        {"no audio to compose", silent, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        h.state().recordings = {c.recording};
        h.state().selectedID = c.recording.id;
        addQueuedLater(h);
        // Both flags are reset on every pass, so a failure set for one case does not carry into
        // the next.
        h.failPlayer = c.failPlayer;
        h.playerRefusesToPlay = c.refuses;
        // The list of player files is cleared so that `playersMade` counts only this case's
        // attempts.
        h.playerFiles.clear();
        auto wakeup = wakeupNow(h);
        h.parts->playback.togglePlayback(1.0);
        h.queue.drain();

        EXPECT_EQ(h.state().message, playFailedText);
        EXPECT_FALSE(h.state().busy);
        // A failed start leaves no recording marked as playing and no player loaded.
        EXPECT_EQ(h.state().playbackID, std::nullopt);
        EXPECT_FALSE(h.parts->playback.hasPlayer());
        expectWakeupArmed(h, wakeup, c.what);
        ASSERT_EQ(h.playerFiles.size(), c.playersMade);
        for (const fs::path& file : h.playerFiles)
            EXPECT_FALSE(fs::exists(file)) << "the clear working file stayed";
        EXPECT_EQ(workingFilesUnder(store->root()), std::vector<std::string>{});
    }
}

TEST_F(PlaybackTest, ThePlayerIsMadeAndDrivenOnTheExecutorInTheOrderAskedWithoutNewWork) {
    LocalRecording recording = savedRecording(*store, 3, "Loaded");
    h.state().recordings = {recording};
    h.state().selectedID = recording.id;
    LocalPlayback& playback = h.parts->playback;

    // With jobs held, draining the main queue alone cannot compose the file or make the player.
    h.executor.holding = true;
    playback.togglePlayback(std::nullopt);
    h.queue.drain();
    EXPECT_TRUE(h.playerFiles.empty()) << "the file is composed and the player made off the main queue";
    h.releaseHeld();
    ASSERT_EQ(h.state().playbackID, recording.id);
    ASSERT_EQ(h.playerFiles.size(), 1u);
    EXPECT_TRUE(h.state().playbackPlaying);
    h.playerLog.clear();
    h.changes = 0;

    // The windows see a pause as soon as the player has paused.
    playback.togglePlayback(std::nullopt);
    h.queue.drain();
    EXPECT_FALSE(h.state().playbackPlaying);
    playback.togglePlayback(std::nullopt);
    h.queue.drain();
    EXPECT_TRUE(h.state().playbackPlaying);
    h.playerLog.clear();
    h.changes = 0;

    // Jobs are held again so that the three requests queue up together.
    h.executor.holding = true;
    playback.togglePlayback(std::nullopt);
    playback.togglePlayback(std::nullopt);
    // Asking for a time produces a seek followed by play.
    playback.togglePlayback(12.5);
    h.queue.drain();
    EXPECT_TRUE(h.playerLog.empty()) << "no call to the player ran on the main queue";
    // Only one player call waits at a time, so the player sees the requests in the order they were
    // made.
    EXPECT_EQ(h.executor.held.size(), 1u) << "one call at a time";
    // Controlling an already loaded player does not mark the model busy.
    EXPECT_FALSE(h.state().busy);
    h.releaseHeld();
    EXPECT_EQ(h.playerLog, (std::vector<std::string>{"pause", "play", "seek 12.500000", "play"}));
    // There is one notification for each of the three requests.
    EXPECT_EQ(h.changes, 3) << "the windows hear of each";
    EXPECT_EQ(h.playerFiles.size(), 1u) << "the loaded recording plays the same file";

    // Stopping releases the player and removes the clear file, telling no observer.
    playback.stopPlayback();
    h.queue.drain();
    EXPECT_EQ(h.playerLog.back(), "stop");
    EXPECT_FALSE(playback.hasPlayer());
    EXPECT_EQ(h.state().playbackID, std::nullopt);
    EXPECT_FALSE(h.state().playbackPlaying);
    EXPECT_FALSE(fs::exists(h.playerFiles[0]));
    // Stopping does not raise the change count.
    EXPECT_EQ(h.changes, 3);
    const std::size_t calls = h.playerLog.size();
    // A stop with nothing loaded must not call the player or leave any task running.
    playback.stopPlayback(); // nothing loaded: nothing to do
    h.queue.drain();
    EXPECT_EQ(h.playerLog.size(), calls);
    EXPECT_EQ(h.context().tasks.running(), 0u);
}

TEST_F(PlaybackTest, PlayingASecondRecordingStopsTheFirstAndRemovesItsClearFile) {
    LocalRecording first = savedRecording(*store, 2, "First");
    LocalRecording second = savedRecording(*store, 3, "Second");
    h.state().recordings = {first, second};
    // The first recording is selected because playback starts with the selection.
    h.state().selectedID = first.id;

    h.parts->playback.togglePlayback(std::nullopt);
    h.queue.drain();
    ASSERT_EQ(h.state().playbackID, first.id);
    ASSERT_EQ(h.playerFiles.size(), 1u);

    h.state().selectedID = second.id;
    h.parts->playback.togglePlayback(std::nullopt);
    h.queue.drain();
    // Starting the second recording stops the first, logged as `stop`, before the new seek and
    // play.
    EXPECT_EQ(h.playerLog,
              (std::vector<std::string>{"seek 0.000000", "play", "stop", "seek 0.000000", "play"}));
    EXPECT_EQ(h.state().playbackID, second.id);
    ASSERT_EQ(h.playerFiles.size(), 2u);
    EXPECT_FALSE(fs::exists(h.playerFiles[0]));
    EXPECT_EQ(h.playerFiles[1].parent_path(), folderOf(*store, second.id));
    EXPECT_NEAR(probedDuration(h.playerFiles[1]), 3.0, 0.2);
    // No working file of the first recording is left in its folder.
    EXPECT_EQ(workingFilesUnder(folderOf(*store, first.id)), std::vector<std::string>{});
}

// ---- Removing a local copy ----

TEST(LocalCopy, RemovingOneOfThreeSelectsTheFirstOfTheOthersAndDeletesItsFolder) {
    PartsHarness h;
    // Three manifests are saved to the real store. A fourth recording, D, gets 2 s of sealed
    // audio, and the queued one is appended after it, only in memory.
    std::vector<LocalRecording> list = {sampleRecording("A"), sampleRecording("B", "acc_1", 1),
                                        sampleRecording("C", "acc_1", 2)};
    auto store = h.signedInWithRealStore(list);
    LocalRecording withAudio = savedRecording(*store, 2, "D");
    list.push_back(withAudio);
    h.state().recordings = list;
    addQueuedLater(h);

    // Removing the one with audio while it plays: the folder goes with its sealed asset.
    h.state().selectedID = withAudio.id;
    h.parts->playback.togglePlayback(std::nullopt);
    h.queue.drain();
    ASSERT_EQ(h.state().playbackID, withAudio.id);
    // Removing the recording marks the model busy while the removal is queued.
    h.parts->files.discardRecording();
    EXPECT_TRUE(h.state().busy);
    h.queue.drain();
    EXPECT_EQ(h.state().playbackID, std::nullopt);
    EXPECT_FALSE(fs::exists(folderOf(*store, withAudio.id)));

    // After D is gone the list is A, B, C, Queued. Removing B should leave A, C, Queued and select
    // A.
    h.state().selectedID = list[1].id;
    auto wakeup = wakeupNow(h);
    h.parts->files.discardRecording();
    h.queue.drain();
    EXPECT_EQ(h.state().message, removedText);
    EXPECT_FALSE(h.state().busy);
    expectWakeupArmed(h, wakeup, "removal");
    ASSERT_EQ(h.state().recordings.size(), 3u);
    EXPECT_EQ(h.state().recordings[0].id, list[0].id);
    EXPECT_EQ(h.state().recordings[1].id, list[2].id);
    EXPECT_EQ(h.state().recordings[2].title, "Queued");
    EXPECT_EQ(h.state().selectedID, list[0].id);
    EXPECT_FALSE(fs::exists(folderOf(*store, list[1].id)));
    // The manifests of the other recordings must still be on disk.
    EXPECT_TRUE(fs::exists(folderOf(*store, list[0].id) / "manifest.nuvel"));
    EXPECT_TRUE(fs::exists(folderOf(*store, list[2].id) / "manifest.nuvel"));
}

TEST(LocalCopy, RemovingTheOnlyRecordingLeavesNoSelection) {
    PartsHarness h;
    // No selection is set here; after the removal the list is empty and nothing is selected.
    auto store = h.signedInWithRealStore({sampleRecording("Only")});
    const Uuid id = h.state().recordings[0].id;
    h.parts->files.discardRecording();
    h.queue.drain();
    EXPECT_EQ(h.state().message, removedText);
    EXPECT_TRUE(h.state().recordings.empty());
    EXPECT_EQ(h.state().selectedID, std::nullopt);
    EXPECT_FALSE(h.state().busy);
    EXPECT_FALSE(fs::exists(folderOf(*store, id)));
}

TEST(LocalCopy, AnotherAccountsRecordingIsNotRemoved) {
    PartsHarness h;
    LocalRecording mine = sampleRecording("Mine");
    LocalRecording theirs = sampleRecording("Theirs", "acc_2");
    auto store = h.signedInWithRealStore({mine, theirs});
    // The other account's recording is added to the in-memory list directly, while its manifest is
    // also on disk.
    h.state().recordings.push_back(theirs); // listed as a store of another account could list it
    addQueuedLater(h);
    h.state().selectedID = theirs.id;
    // A copy of the list is kept so the test can show that the failed removal changes nothing.
    auto before = h.state().recordings;

    auto wakeup = wakeupNow(h);
    h.parts->files.discardRecording();
    h.queue.drain();
    EXPECT_EQ(h.state().message, removeFailedText);
    EXPECT_FALSE(h.state().busy);
    // The wake-up is re-armed even though the removal fails.
    expectWakeupArmed(h, wakeup, "failed removal");
    EXPECT_EQ(h.state().recordings, before);
    EXPECT_EQ(h.state().selectedID, theirs.id);
    // The other account's manifest must still be on disk.
    EXPECT_TRUE(fs::exists(folderOf(*store, theirs.id) / "manifest.nuvel"));
}
