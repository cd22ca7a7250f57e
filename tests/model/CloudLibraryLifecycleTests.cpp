// The cloud library's lifecycle: attaching to a workspace, reset, the network state, the open
// meeting's lease and its expiry on the continuous clock, and exporting the open meeting.
#include "Nuvel/model/cloud/ContinuousSleep.hpp"
#include "NuvelKit/meetings/MeetingCacheError.hpp"
#include "NuvelKit/support/Files.hpp"
#include "tests/model/CloudLibraryHarness.hpp"

#include <cmath>
#include <fstream>
#include <limits>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// Creates the parent folders first, so a nested path such as playback/nested/B.m4a can be written
// in one call; the temporary stream replaces any existing file and closes at the end of the
// statement.
void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Reads the whole file as bytes and copies them unchanged into a string, so an export can be
// compared byte for byte with MeetingExport's output.
std::string readFile(const fs::path& file) {
    Bytes bytes = files::readFile(file);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// The rows show how the lease is derived: absent, zero, negative, infinite and NaN seconds all
// give 0, and a finite positive value is kept but capped at a day, e.g. 3600 stays 3600 and 90000
// becomes 86400.
TEST(CloudLibraryLifecycle, ConfigureDerivesTheLeasePreparesItsFoldersAndLoadsTheFirstPage) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        std::optional<double> offlineSeconds;
        double lease;
        bool playbackFiles; // the playback folder holds files from an earlier run
    };
    const Row rows[] = {
        {std::nullopt, 0, false}, {0.0, 0, true},       {-5.0, 0, false},        {inf, 0, false},
        {std::nan(""), 0, false}, {3600.0, 3600, true}, {90000.0, 86400, false},
    };
    for (const Row& row : rows) {
        // NaN and infinity are printed through to_string, so each failure names the row that
        // caused it.
        SCOPED_TRACE(row.offlineSeconds ? std::to_string(*row.offlineSeconds) : "absent");
        CloudHarness h;
        h.list(3);
        // The service's value sits at the one-day cap, so the expected lease depends only on the
        // row's own seconds.
        h.service->offlineSeconds = 86400; // the page does not narrow the lease here
        const fs::path playback = h.cacheRoot() / "playback";
        const fs::path outside = h.cacheRoot().parent_path() / "outside";
        if (row.playbackFiles) {
            writeFile(playback / "A.m4a", "old audio");
            writeFile(playback / "nested" / "B.m4a", "old audio");
            // A link to a folder of the user's goes itself; what it points to stays.
            writeFile(outside / "mine.m4a", "the user's");
            // The link is made after the user's file exists, so the check below shows that
            // emptying playback removes the link itself and does not reach through it.
            fs::create_directory_symlink(outside, playback / "nested" / "linked");
        }
        h.attach(row.offlineSeconds);

        EXPECT_EQ(h.s().offlineLease, row.lease);
        EXPECT_EQ(h.s().session->token, "token-1");
        EXPECT_EQ(h.s().workspaceID, "ws_1");
        EXPECT_EQ(h.s().cacheRoot, h.cacheRoot());
        EXPECT_EQ(joinedIDs(h.s().meetings), "m0,m1,m2");
        // Exactly one list request shows that attaching loads the first page once and does not
        // repeat it.
        EXPECT_EQ(h.service->count("GET /api/meetings"), 1u);
        if (row.playbackFiles) {
            // Leftover files are cleared, but the playback folder itself stays as an empty folder.
            EXPECT_TRUE(fs::is_directory(playback));
            EXPECT_TRUE(fs::is_empty(playback));
            EXPECT_TRUE(fs::exists(outside / "mine.m4a"));
        }
    }
}

// Each row must raise exactly one kind of error: a filesystem_error when playback cannot be used
// as a folder, or a MeetingCacheError with the invalidScope code for an empty account id.
TEST(CloudLibraryLifecycle, ConfigureFailuresPassTheErrorOnAndLeaveNoCache) {
    struct Row {
        const char* what;
        std::function<void(CloudHarness&)> arrange;
        bool fileSystemError;
    };
    const Row rows[] = {
        {"playback is a file", [](CloudHarness& h) { writeFile(h.cacheRoot() / "playback", "x"); }, true},
        {"playback is a link to a folder of the user's",
         [](CloudHarness& h) {
             const fs::path outside = h.cacheRoot().parent_path() / "outside";
             writeFile(outside / "mine.m4a", "the user's");
             // The cache root must exist before the playback link can be created inside it.
             fs::create_directories(h.cacheRoot());
             fs::create_directory_symlink(outside, h.cacheRoot() / "playback");
         },
         true},
        {"empty account", [](CloudHarness& h) { h.session.account.id = ""; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CloudHarness h;
        h.list(2);
        row.arrange(h);
        bool fileError = false, cacheError = false;
        try {
            h.attach();
        } catch (const fs::filesystem_error&) {
            fileError = true;
        } catch (const MeetingCacheError& error) {
            // Any other cache error code leaves both flags false, so the check on the next lines
            // fails.
            cacheError = error.code() == MeetingCacheError::Code::invalidScope;
        }
        EXPECT_EQ(fileError, row.fileSystemError);
        EXPECT_EQ(cacheError, !row.fileSystemError);
        const fs::path outside = h.cacheRoot().parent_path() / "outside";
        // Only the link row creates the outside folder, so for the other rows this check is
        // skipped.
        if (fs::exists(outside)) {
            EXPECT_TRUE(fs::exists(outside / "mine.m4a")) << "nothing is removed through a link";
        }
        // Session, workspace and lease stay; nothing that needs the cache runs.
        EXPECT_TRUE(h.s().session);
        EXPECT_EQ(h.s().workspaceID, "ws_1");
        // attach() without an argument still yields a lease of 3600, and the failure leaves it in
        // place.
        EXPECT_EQ(h.s().offlineLease, 3600);
        h.model->loadLibrary(false);
        h.model->openMeeting("m0", false);
        h.queue.drain();
        // Listing and opening would normally reach the service, so an empty request log shows that
        // neither ran without a cache.
        EXPECT_TRUE(h.service->seen().empty());
        EXPECT_FALSE(h.s().selectedID);
    }
}

TEST(CloudLibraryLifecycle, AWorkspaceSwitchDropsEveryLateResultOfTheOldOne) {
    CloudHarness h;
    h.list(3);
    h.service->searchAnswers["plan"].results = {
        MeetingSearchPage::Hit{1, "m1", "Plan", "corrected", "text", 0, {}}};
    h.attach();
    // While holding is on, background work is queued and not run, so the opened meeting's cache
    // read and the search stay pending across the switch.
    h.executor.holding = true;
    h.model->openMeeting("m1", false);
    h.model->search("plan");
    h.queue.drain();
    ASSERT_EQ(h.executor.held.size(), 2u); // the meeting's cached copy and the search

    h.executor.holding = false;
    h.workspace = "ws_2";
    h.list(1);
    h.attach();
    // The old workspace's jobs finish only after ws_2 is attached, and their results must be
    // dropped rather than applied to the new state.
    h.executor.runAll();
    h.queue.drain();

    EXPECT_EQ(h.s().workspaceID, "ws_2");
    EXPECT_EQ(joinedIDs(h.s().meetings), "m0");
    EXPECT_FALSE(h.s().document);
    EXPECT_FALSE(h.s().selectedID);
    EXPECT_TRUE(h.s().searchResults.empty());
    EXPECT_FALSE(h.s().loading);
    // m1 came from the cache, so no network fetch for it may have been sent.
    EXPECT_EQ(h.service->count("GET /api/meetings/m1"), 0u);
}

TEST(CloudLibraryLifecycle, ResetForgetsTheAttachmentButNotTheWorkspaceLeaseOrNetwork) {
    CloudHarness h;
    h.listAndOpen(3, "m1");
    // Loading retention here gives reset a retentionDays value to clear.
    runToCompletion(h.queue, h.model->refreshServerRetention(h.s().generation, h.session));
    h.model->setOnline(false); // the meeting holds its lease offline
    ASSERT_TRUE(h.s().document);
    ASSERT_TRUE(h.s().retentionDays);

    const Uuid before = h.s().generation;
    const std::size_t changes = h.shown.size();
    h.model->reset();
    const Uuid first = h.s().generation;
    h.model->reset();
    // Each reset produces exactly one change notification, including the second reset on a state
    // that is already detached.
    EXPECT_EQ(h.shown.size(), changes + 2);
    EXPECT_NE(first, before);
    // Every reset issues a new generation, even when nothing was attached.
    EXPECT_NE(h.s().generation, first);

    const CloudMeetingState& s = h.s();
    EXPECT_FALSE(s.session || s.cacheRoot || s.document || s.originalTranscript || s.sharing ||
                 s.selectedID || s.nextCursor || s.retentionDays || s.documentValidatedAt ||
                 s.documentExpiresAt);
    EXPECT_TRUE(s.meetings.empty() && s.retentionChoices.empty());
    EXPECT_FALSE(s.loading || s.hasMore || s.offline);
    EXPECT_EQ(s.message, "");
    EXPECT_EQ(s.workspaceID, "ws_1");
    EXPECT_EQ(s.offlineLease, 3600);
    EXPECT_FALSE(s.online);
    // No file is deleted: the copy is still there for the next attachment.
    EXPECT_NO_THROW(h.diskCache()->load<NativeMeetingDocument>("m1", h.wallNow()));
    // Detached: nothing runs.
    h.service->clearSeen();
    h.model->loadLibrary(false);
    h.model->search("x");
    h.model->openMeeting("m1", false);
    h.queue.drain();
    EXPECT_TRUE(h.service->seen().empty());
    // Calls made while detached send no notifications either.
    EXPECT_EQ(h.shown.size(), changes + 2);

    // A session the service no longer knows: detached the same way, saying so and offering the
    // sign-in until the next attachment.
    h.attach();
    // A refused session detaches like reset, but it also sets the sign-in sentence and flag; the
    // next attach clears the flag.
    h.model->refuseSession();
    EXPECT_FALSE(h.s().session || h.s().document);
    EXPECT_EQ(h.s().message, cloud_sentences::librarySignIn);
    EXPECT_TRUE(h.s().signInNeeded);
    EXPECT_EQ(h.shown.back().message, cloud_sentences::librarySignIn);
    h.attach();
    EXPECT_FALSE(h.s().signInNeeded);
}

// A dated lease is valid from validation up to, but not including, its end: 100 s is already
// invalid, and so is 0.001 s before validation. While online an invalid lease keeps the meeting
// open; going offline closes it. Without dates the lease is valid only while online.
TEST(CloudLibraryLifecycle, TheLeaseHoldsFromValidationUpToItsEndAndGoingOfflineClosesOutsideIt) {
    struct Row {
        const char* what;
        double lease;      // the workspace's offline seconds (0: no lease dates)
        double clockShift; // the wall clock moved without the timers noticing
        bool online;       // then reported by the network monitor
        bool valid;
        bool stays;
    };
    const Row rows[] = {
        {"at validation", 100, 0, true, true, true},
        {"just before the end", 100, 99.999, true, true, true},
        {"at the end, online", 100, 100, true, false, true},
        {"before validation", 100, -0.001, true, false, true},
        {"offline inside the lease", 100, 50, false, true, true},
        {"offline past the lease", 100, 101, false, false, false},
        {"undated, online", 0, 0, true, true, true},
        {"undated, a day later", 0, 86400, true, true, true},
        {"undated, offline", 0, 0, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CloudHarness h;
        h.list(2);
        // A lease of 0 leaves the service with no offline seconds, so the document gets no
        // validation or expiry dates.
        h.service->offlineSeconds = row.lease > 0 ? std::optional<double>(row.lease) : std::nullopt;
        h.attach(row.lease);
        h.open("m1");
        ASSERT_TRUE(h.s().document);
        EXPECT_EQ(h.s().documentValidatedAt.has_value(), row.lease > 0);
        if (row.lease > 0) {
            EXPECT_EQ(h.s().documentExpiresAt->sinceReferenceDate -
                          h.s().documentValidatedAt->sinceReferenceDate,
                      row.lease);
        }
        // Only the wall clock moves, so no expiry timer fires and only the setOnline check can
        // close the meeting.
        h.clockShift = row.clockShift;
        const std::size_t changes = h.shown.size();
        h.model->setOnline(row.online);
        EXPECT_EQ(h.model->documentLeaseIsValid(), row.valid);
        EXPECT_EQ(h.s().document.has_value(), row.stays);
        EXPECT_EQ(h.s().selectedID.has_value(), row.stays);
        EXPECT_EQ(h.s().message, row.stays ? "" : cloud_sentences::leaseExpired);
        // Closing notifies exactly once; staying open notifies nothing.
        EXPECT_EQ(h.shown.size(), changes + (row.stays ? 0 : 1));
        EXPECT_EQ(joinedIDs(h.s().meetings), "m0,m1"); // the list is not the meeting's lease
    }
}

// A's expiry timer, due at 100 s, must not close B, which was opened at 50 s and is due at 150 s.
TEST(CloudLibraryLifecycle, TheOpenMeetingExpiresAtItsLeaseEndCountingSleep) {
    CloudHarness h;
    h.list(3);
    h.service->offlineSeconds = 100;
    h.attach();

    // A: the lease ends at 100 s; B opened at 50 s ends at 150 s. A's expiry does nothing.
    h.open("m0");
    h.queue.advance(50);
    h.open("m1");
    h.queue.advance(50);
    EXPECT_EQ(h.s().selectedID, "m1");
    EXPECT_EQ(h.s().message, "");
    // At 149.9 s the meeting is still open; 0.2 s later, at 150.1 s, it has expired.
    h.queue.advance(49.9);
    EXPECT_TRUE(h.s().document);
    h.queue.advance(0.2);
    EXPECT_FALSE(h.s().document);
    EXPECT_FALSE(h.s().selectedID);
    EXPECT_EQ(h.s().message, cloud_sentences::leaseExpired);

    // The computer sleeps past the lease: the expiry follows within one step after waking.
    h.open("m2");
    h.queue.advance(10);
    // Sleep adds 500 s on the continuous clock, so the lease is already invalid, but the closing
    // waits for the next timer step.
    h.suspended += 500;
    EXPECT_FALSE(h.model->documentLeaseIsValid());
    h.queue.advance(continuousSleepStep);
    EXPECT_FALSE(h.s().document);
    EXPECT_EQ(h.s().message, cloud_sentences::leaseExpired);

    // After a reset nothing expires.
    h.open("m0");
    h.model->reset();
    // 1000 s lies past any lease here, so an empty message shows that reset cancelled the pending
    // expiry.
    h.queue.advance(1000);
    EXPECT_EQ(h.s().message, "");
}

TEST(CloudLibraryLifecycle, ExportWritesTheChosenLayerOnlyWhileTheLeaseHolds) {
    struct Row {
        const char* what;
        MeetingExport::Format format;
        std::string variant;
        std::function<void(CloudHarness&)> arrange; // before opening
        std::function<void(CloudHarness&)> panel;   // while the panel is open
        bool cancel;
        bool panelShown;
        bool written;
        bool missingFolder;
        std::string message;
    };
    // Used for rows that need no setup before opening or no action while the panel is open.
    auto none = [](CloudHarness&) {};
    const std::string unavailable(cloud_sentences::exportUnavailable);
    const Row rows[] = {
        {"markdown", MeetingExport::Format::markdown, "corrected", none, none, false, true, true, false, ""},
        {"raw text", MeetingExport::Format::plainText, "raw", none, none, false, true, true, false, ""},
        {"raw without the layer", MeetingExport::Format::markdown, "raw",
         [](CloudHarness& h) { h.service->fail("GET /api/meetings/m1/transcript?layer=raw", 500); }, none,
         false, false, false, false, std::string(cloud_sentences::notesUnavailable)},
        {"subtitles without timings", MeetingExport::Format::srt, "corrected",
         [](CloudHarness& h) { h.service->untimed = true; }, none, false, false, false, false, unavailable},
        {"no export right", MeetingExport::Format::vtt, "corrected",
         [](CloudHarness& h) {
             // The access rights lack export, so no panel opens and no message is set.
             h.service->library[1].access = rights({"edit", "share"});
         },
         none, false, false, false, false, ""},
        {"cancelled", MeetingExport::Format::vtt, "corrected", none, none, true, true, false, false, ""},
        {"lease ends while choosing", MeetingExport::Format::markdown, "corrected", none,
         [](CloudHarness& h) { h.clockShift = 3600; }, false, true, false, false, ""},
        {"another meeting opened while choosing", MeetingExport::Format::markdown, "corrected", none,
         [](CloudHarness& h) { h.model->openMeeting("m0", false); }, false, true, false, false, ""},
        {"write fails", MeetingExport::Format::markdown, "corrected", none, none, false, true, false, true,
         unavailable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CloudHarness h;
        h.list(2);
        h.attach();
        row.arrange(h);
        h.open("m1");
        // The missing folder is never created, so the write fails after the panel.
        const fs::path target = row.missingFolder ? h.dir / "missing" / "out" : h.dir / "out";
        // An absent choice stands for cancelling the save panel.
        h.exportChoice = row.cancel ? std::nullopt : std::optional<fs::path>(target);
        // Captures h and row by reference; both outlive the exportMeeting call that runs it.
        h.whilePanelOpen = [&] { row.panel(h); };
        const std::size_t changes = h.shown.size();
        h.model->exportMeeting(row.format, row.variant);
        h.queue.drain();

        EXPECT_EQ(h.proposedNames.size(), row.panelShown ? 1u : 0u);
        if (row.panelShown) {
            // The proposed file name is Nuvel plus the raw value of the format.
            EXPECT_EQ(h.proposedNames[0], "Nuvel." + std::string(MeetingExport::rawValue(row.format)));
        }
        EXPECT_EQ(fs::exists(target), row.written);
        if (row.written) {
            NativeMeetingDocument expected = h.service->document("m1");
            if (row.variant == "raw")
                expected.transcript = *expected.originalTranscript;
            EXPECT_EQ(readFile(target), MeetingExport::export_(expected, row.format));
            // A success writes no sentence; the window is told once, to tell a screen reader.
            EXPECT_EQ(h.shown.size(), changes + 1);
            ASSERT_TRUE(h.s().lastQuietChange);
            EXPECT_EQ(h.s().lastQuietChange->kind, CloudMeetingState::QuietChange::Kind::meetingExported);
        }
        // A quiet change is counted only for a written file; a cancellation, a refusal or a failed
        // write count none.
        EXPECT_EQ(h.s().quietChanges, row.written ? 1u : 0u);
        EXPECT_EQ(h.s().message, row.message);
    }
}
