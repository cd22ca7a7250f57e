// The upload road end to end against the stand-in service: the order of the calls, resuming
// after a failure and after a restart, the reconciliation of an earlier commit, and the
// failures that must never send a recording twice.
#include "Nuvel/model/upload/UploadSentences.hpp"
#include "NuvelKit/support/Files.hpp"
#include "tests/model/upload/UploadStandinHarness.hpp"

using namespace nuvel;
using namespace nuvel::test;

namespace {

using Calls = std::vector<std::string>;

// Turns off every flag the tests toggle, so the POST meetings, PUT parts, POST commit and GET
// meeting calls have nothing around them; the default StandinCapabilities{} is the case the first
// test names "every capability".
StandinCapabilities allOff() {
    StandinCapabilities c;
    c.createIdempotency = c.uploadReconciliation = c.uploadHeartbeat = c.commitReconciliation = false;
    c.notepadSync = false;
    return c;
}

// Matches a PUT of any part index under any meeting id. Used with times(1), it fails only the
// first part request, which is audio/0.
const std::string anyPart = "/api/meetings/[^/]+/audio/\\d+";

} // namespace

// With partBytes 1000 from smallParts and the default transport size of 2500, the transport splits
// into parts 0..999, 1000..1999 and 2000..2499, so each case expects exactly audio/0, audio/1 and
// audio/2. Upload reconciliation adds GET upload and the heartbeat adds POST heartbeat, both
// before the first part.
TEST(UploadRoad, SendsOnceInTheOrderTheCapabilitiesAskAndEndsAccepted) {
    struct Case {
        std::string what;
        StandinCapabilities capabilities;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"every capability",
         StandinCapabilities{},
         {"POST meetings", "GET upload", "POST heartbeat", "PUT audio/0", "PUT audio/1", "PUT audio/2",
          "POST commit", "GET meeting"}},
        {"none",
         allOff(),
         {"POST meetings", "PUT audio/0", "PUT audio/1", "PUT audio/2", "POST commit", "GET meeting"}},
    };
    for (const Case& c : cases) {
        StandinUploads s(c.capabilities);
        const LocalRecording r = s.startWithOne();
        // onChange fires on every model change, not only transfer changes, so a state is recorded
        // only when it differs from the last one. This turns the run into the list of distinct
        // transfer steps.
        std::vector<TransferState> seen;
        s.app->model->onChange = [&] {
            if (seen.empty() || seen.back() != s.listed(r.id).transfer)
                seen.push_back(s.listed(r.id).transfer);
        };
        // send drains the queue, so the whole run has finished before the checks below.
        s.send(r.id);
        EXPECT_EQ(s.calls(), c.expected) << c.what;
        EXPECT_EQ(seen, (std::vector<TransferState>{TransferState::local, TransferState::creating,
                                                    TransferState::uploading, TransferState::committing,
                                                    TransferState::accepted}))
            << c.what;
        const LocalRecording stored = s.stored(r.id);
        EXPECT_EQ(stored.transfer, TransferState::accepted) << c.what;
        EXPECT_EQ(stored.uploadQueued, false) << c.what;
        EXPECT_EQ(stored.acknowledgedParts, (std::set<std::int64_t>{0, 1, 2})) << c.what;
        // Exactly one meeting exists on the service, and it is the one this recording stored. The
        // digest of the bytes the service kept equals the recorded transport digest.
        EXPECT_EQ(s.service.meetingIds(), std::vector<std::string>{*stored.remoteID}) << c.what;
        EXPECT_EQ(hexOf(*s.service.storedAudio(*stored.remoteID)), stored.transportSHA256) << c.what;
        // The client recording id goes into the creation request only when the account offers
        // create idempotency.
        EXPECT_EQ(stored.creationRequest->client_recording_id.has_value(), c.capabilities.createIdempotency)
            << c.what;
        EXPECT_EQ(s.app->model->message(), upload_sentences::sent) << c.what;
        // "queued" comes from the GET meeting that follows the commit, not from the commit's own
        // answer.
        EXPECT_EQ(s.listed(r.id).remoteState, "queued") << c.what << ": read after the commit";
        EXPECT_FALSE(s.app->model->uploading()) << c.what;

        // Requests are cleared so the second send is judged on its own. An accepted recording
        // makes no call and does not compose its transport again.
        s.service.clearRequests();
        s.send(r.id);
        EXPECT_EQ(s.calls(), Calls{}) << c.what << ": an accepted recording is never sent again";
        EXPECT_EQ(s.media->assembled, 1) << c.what;
    }
}

// Part 1 fails once with 503. Part 0 is already acknowledged, so after the restart only parts 1
// and 2 go out, and the meeting is not created again.
TEST(UploadRoad, AFailedPartIsResumedAfterARestartWithOnlyTheMissingParts) {
    for (bool reconciliation : {true, false}) {
        StandinCapabilities capabilities;
        capabilities.uploadReconciliation = reconciliation;
        StandinUploads s(capabilities);
        const LocalRecording r = s.startWithOne();
        s.service.addFault("PUT", "/api/meetings/[^/]+/audio/1", StandinFault::error(503, "busy").times(1));
        s.send(r.id);
        LocalRecording stored = s.stored(r.id);
        EXPECT_EQ(stored.transfer, TransferState::failed);
        EXPECT_EQ(stored.errorCode, "busy");
        EXPECT_EQ(stored.acknowledgedParts, (std::set<std::int64_t>{0}));
        ASSERT_TRUE(stored.retryAt);
        // retryAt is wall-clock time, while the queue keeps its own virtual clock. The delay is
        // therefore retryAt minus (wall clock at start + queue time), and it must land in [8, 12].
        const double in = stored.retryAt->sinceReferenceDate - (s.app->wallClockAtStart + s.app->queue.now());
        EXPECT_GE(in, 8);
        EXPECT_LE(in, 12);
        EXPECT_EQ(s.app->model->message(), upload_sentences::paused);

        s.app->restart();
        s.service.clearRequests();
        // Advancing 12.5 virtual seconds passes the latest allowed retry time of 12.
        s.app->queue.advance(12.5);
        Calls expected = {"PUT audio/1", "PUT audio/2", "POST commit", "GET meeting"};
        if (reconciliation)
            expected.insert(expected.begin(), "GET upload");
        // The heartbeat is on in both cases, so it comes first without reconciliation and second,
        // after GET upload, with it.
        expected.insert(expected.begin() + (reconciliation ? 1 : 0), "POST heartbeat");
        EXPECT_EQ(s.calls(), expected) << "reconciliation " << reconciliation;
        stored = s.stored(r.id);
        EXPECT_EQ(stored.transfer, TransferState::accepted);
        EXPECT_EQ(stored.retryAttempts, 0);
        EXPECT_EQ(s.service.meetingIds().size(), 1u);
        EXPECT_EQ(hexOf(*s.service.storedAudio(*stored.remoteID)), stored.transportSHA256);
        // The sealed transport from the first run survives the restart, so it is not composed
        // again.
        EXPECT_EQ(s.media->assembled, 1) << "the sealed transport is reused";
    }
}

TEST(UploadRoad, AnEarlierCommitIsReconciledWithoutSendingAndAForeignOneNeedsReview) {
    // The commit took effect but its answer was lost: the next run finds it accepted.
    StandinUploads s;
    const LocalRecording r = s.startWithOne();
    // The commit takes effect on the service but its answer is dropped, so the client records a
    // transfer_failed failure.
    s.service.addFault("POST", "/api/meetings/[^/]+/commit", StandinFault::loseAnswer().times(1));
    s.send(r.id);
    EXPECT_EQ(s.stored(r.id).transfer, TransferState::failed);
    EXPECT_EQ(s.stored(r.id).errorCode, "transfer_failed");
    s.service.clearRequests();
    s.app->queue.advance(12.5);
    // Reconciliation finds the upload already committed, so the retry only reads the upload and
    // the meeting: no part and no commit.
    EXPECT_EQ(s.calls(), (Calls{"GET upload", "GET meeting"}));
    EXPECT_EQ(s.stored(r.id).transfer, TransferState::accepted);
    EXPECT_EQ(s.stored(r.id).errorCode, "transfer_failed") << "kept from the last failure";
    EXPECT_EQ(s.service.meetingIds().size(), 1u);

    // Another file was committed to the meeting meanwhile: never sent again on its own.
    StandinUploads other;
    const LocalRecording o = other.startWithOne();
    // The first part request fails, so the meeting exists with no part of this recording in it.
    other.service.addFault("PUT", anyPart, StandinFault::error(503, "busy").times(1));
    other.send(o.id);
    const std::string meetingID = *other.stored(o.id).remoteID;
    // A separate client, using the same token, puts different bytes into part 0 of that meeting
    // and commits them outside the model.
    NuvelAPI direct(other.service.origin(), std::make_shared<CurlTransport>());
    const Bytes foreign = bytesOf("another file altogether");
    direct.uploadPart(meetingID, 0, foreign, other.session.token);
    direct.commitUpload(meetingID, 1, hexOf("another file altogether"), other.session.token);
    other.service.clearRequests();
    other.app->queue.advance(12.5);
    // The retry stops after GET upload. The committed upload does not match this recording, so the
    // recording is marked for review instead of being sent again.
    EXPECT_EQ(other.calls(), Calls{"GET upload"});
    const LocalRecording stored = other.stored(o.id);
    EXPECT_EQ(stored.transfer, TransferState::needsReview);
    EXPECT_EQ(stored.errorCode, "ambiguous_request");
    EXPECT_EQ(other.app->model->message(), upload_sentences::ambiguous);
}

TEST(UploadRoad, FailuresThatMustNotSendTwiceOrAtAll) {
    // Larger than the workspace takes: refused before any request, and not retried.
    StandinLimits small = StandinUploads::smallParts();
    // The transport is 2500 bytes, one more than this limit. The model refuses it before any
    // request and sets no retryAt.
    small.maxSourceBytes = 2499;
    StandinUploads tooLarge(StandinCapabilities{}, small);
    const LocalRecording big = tooLarge.startWithOne();
    tooLarge.send(big.id);
    EXPECT_EQ(tooLarge.calls(), Calls{});
    EXPECT_EQ(tooLarge.stored(big.id).errorCode, "too_large");
    EXPECT_FALSE(tooLarge.stored(big.id).retryAt);
    EXPECT_EQ(tooLarge.app->model->message(), upload_sentences::tooLarge);

    // Exactly at the limit passes.
    small.maxSourceBytes = 2500;
    StandinUploads atLimit(StandinCapabilities{}, small);
    const LocalRecording fits = atLimit.startWithOne();
    atLimit.send(fits.id);
    EXPECT_EQ(atLimit.stored(fits.id).transfer, TransferState::accepted);

    // A connection dropped during the commit, without commit reconciliation: review, no retry.
    StandinCapabilities noCommitCheck;
    noCommitCheck.commitReconciliation = false;
    StandinUploads dropped(noCommitCheck);
    const LocalRecording r = dropped.startWithOne();
    // The connection drops at the commit every time. Without commit reconciliation the model
    // cannot tell whether the commit landed, so it marks the recording for review and leaves it
    // unqueued.
    dropped.service.addFault("POST", "/api/meetings/[^/]+/commit", StandinFault::dropConnection());
    dropped.send(r.id);
    EXPECT_EQ(dropped.stored(r.id).transfer, TransferState::needsReview);
    EXPECT_EQ(dropped.stored(r.id).uploadQueued, false);
    EXPECT_EQ(dropped.app->model->message(), upload_sentences::ambiguous);
    dropped.service.clearRequests();
    // An hour, a restart and another hour give any automatic retry a chance to appear. Requests
    // were cleared before this, so the counts cover only that time.
    dropped.app->queue.advance(3600);
    dropped.app->restart();
    dropped.app->queue.advance(3600);
    EXPECT_EQ(dropped.count("POST commit"), 0) << "never sent again by itself";
    EXPECT_EQ(dropped.count("PUT audio/0"), 0);

    // A creation whose answer was lost, without an idempotency key: review, one meeting at most.
    StandinCapabilities noKey;
    noKey.createIdempotency = false;
    StandinUploads lost(noKey);
    const LocalRecording l = lost.startWithOne();
    // The service creates the meeting but the answer never arrives. With no idempotency key a
    // second POST could create a second meeting, so the model stops at needsReview.
    lost.service.addFault("POST", "/api/meetings", StandinFault::loseAnswer());
    lost.send(l.id);
    EXPECT_EQ(lost.stored(l.id).transfer, TransferState::needsReview);
    lost.app->queue.advance(3600);
    // Only the one POST meetings ever goes out, and the service holds exactly one meeting.
    EXPECT_EQ(lost.count("POST meetings"), 1);
    EXPECT_EQ(lost.service.meetingIds().size(), 1u);
}

// Case 1: the first accepted save fails and the status refresh's save succeeds, so the stored
// manifest reads accepted. Case 2: both saves fail, so the manifest stays at committing, the
// message reports the refresh, and the next run writes accepted.
TEST(UploadRoad, AnAcceptedRecordingWhoseSaveFailsStaysAcceptedAndIsWrittenAtTheNextSave) {
    struct Case {
        int failures; // saves of the accepted manifest that fail
        TransferState storedAfterRun;
        std::string_view message;
    };
    const std::vector<Case> cases = {
        {1, TransferState::accepted, upload_sentences::sent},                 // the status refresh writes it
        {2, TransferState::committing, upload_sentences::statusNotRefreshed}, // the next run writes it
    };
    for (const Case& c : cases) {
        StandinUploads s;
        const LocalRecording first = s.recording("First"), second = s.recording("Second");
        s.startWith({first, second});
        std::vector<TransferState> seen;
        s.app->model->onChange = [&] {
            if (seen.empty() || seen.back() != s.listed(first.id).transfer)
                seen.push_back(s.listed(first.id).transfer);
        };
        *s.acceptedSaveFailures = c.failures;
        s.send(first.id);
        // The failed saves never show in the model's list: it ends accepted and never passes
        // through failed or needsReview.
        EXPECT_EQ(seen.back(), TransferState::accepted) << c.failures;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), TransferState::failed), 0) << c.failures;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), TransferState::needsReview), 0) << c.failures;
        EXPECT_EQ(s.listed(first.id).uploadQueued, false) << c.failures;
        EXPECT_EQ(s.app->model->message(), c.message) << c.failures;
        EXPECT_EQ(s.stored(first.id).transfer, c.storedAfterRun) << c.failures;
        // Both cases use up every failure they arranged.
        EXPECT_EQ(*s.acceptedSaveFailures, 0) << c.failures;
        s.service.clearRequests();
        s.app->queue.advance(3600);
        // In case 2 the stored state is committing, yet nothing is sent again over an hour.
        EXPECT_EQ(s.calls(), Calls{}) << c.failures << ": nothing is retried";

        // The second recording's run saves the model's state, and that save writes the first
        // recording as accepted.
        s.send(second.id);
        const LocalRecording stored = s.stored(first.id);
        EXPECT_EQ(stored.transfer, TransferState::accepted) << c.failures;
        EXPECT_EQ(stored.uploadQueued, false) << c.failures;
        EXPECT_EQ(s.stored(second.id).transfer, TransferState::accepted) << c.failures;
        // Requests were cleared before the hour, so this single commit is the second recording's.
        EXPECT_EQ(s.count("POST commit"), 1) << c.failures << ": only the second is sent";
        EXPECT_EQ(s.service.meetingIds().size(), 2u) << c.failures;
    }
}

// The run that seals the transport sends from the bytes it composed and digested, decrypting
// nothing; it dies before its second part, leaving that clear copy behind. Recovery at the next
// start deletes it, and the next run decrypts the sealed transport and checks it against the
// stored digest before any request: a transport that fails either check is never sent.
TEST(UploadRoad, ALaterRunDecryptsAndChecksTheTransportThatTheSealingRunSentFromItsClearBytes) {
    struct Case {
        std::string what;
        std::function<void(StandinUploads&, const LocalRecording&)> damage;
    };
    const std::vector<Case> cases = {
        {"intact", {}},
        {"another digest stored",
         [](StandinUploads& s, const LocalRecording& r) {
             LocalRecording stored = s.stored(r.id);
             // The manifest now holds a digest that the sealed transport's bytes do not match.
             stored.transportSHA256 = hexOf("other bytes");
             s.app->model->store()->saveManifest(stored);
         }},
        {"asset changed on disk",
         [](StandinUploads& s, const LocalRecording& r) {
             // The sealed asset lives at root / recording id / asset id + ".nuvel", with both ids
             // uppercased.
             const auto asset = s.app->model->store()->root() / r.id.uppercase() /
                                (s.stored(r.id).transportAssetID->uppercase() + ".nuvel");
             Bytes sealed = files::readFile(asset);
             // Flips the low bit of the middle byte, so the sealed file no longer decrypts to what
             // was recorded.
             sealed[sealed.size() / 2] ^= 1;
             std::ofstream(asset, std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(sealed.data()), std::streamsize(sealed.size()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandinUploads s;
        const LocalRecording r = s.startWithOne();
        const auto folder = s.app->model->store()->root() / r.id.uppercase();
        // Lists the working files named clear- or transport- in the recording's folder, which are
        // the unencrypted copies.
        auto clearFiles = [&] {
            std::set<std::string> names;
            for (const std::string& name : namesIn(folder))
                if (name.starts_with("clear-") || name.starts_with("transport-"))
                    names.insert(name);
            return names;
        };
        // Before part 1, the hook turns on savesLost and throws. The part request is never made,
        // and from then on manifest saves and file removals vanish, as if the process had died.
        // savesLost then stays true, so the hook throws only once.
        s.api->beforePart = [&](std::int64_t index) {
            if (index == 1 && !*s.savesLost) {
                *s.savesLost = true;
                throw std::runtime_error("the process died");
            }
        };
        s.send(r.id);
        // The sealing run uploaded part 0 from the bytes it had just composed, so it opened no
        // clear copy.
        EXPECT_EQ(*s.clearCopies, 0) << "the sealing run decrypts nothing";
        EXPECT_EQ(s.count("PUT audio/0"), 1);
        // The clear file's removal was lost, so it is still on disk.
        EXPECT_EQ(clearFiles().size(), 1u) << "the dead run's clear copy is still there";

        *s.savesLost = false;
        if (c.damage)
            c.damage(s, r);
        s.service.clearRequests();
        // The restart runs recovery, and recovery removes the leftover clear file. Requests were
        // cleared before it, so the startup's bootstrap is counted.
        s.app->restart();
        EXPECT_EQ(clearFiles(), std::set<std::string>{}) << "recovery deleted it";
        s.app->queue.advance(1);

        // The later run decrypts the sealed transport once, in every case, before it can check it.
        EXPECT_EQ(*s.clearCopies, 1);
        EXPECT_EQ(s.media->assembled, 1);
        const LocalRecording stored = s.stored(r.id);
        if (!c.damage) {
            // Part 0 is acknowledged, so the resumed run sends only parts 1 and 2. calls() keeps
            // the bootstrap path whole because it is not a meeting path.
            EXPECT_EQ(s.calls(), (Calls{"GET /api/bootstrap", "GET upload", "POST heartbeat", "PUT audio/1",
                                        "PUT audio/2", "POST commit", "GET meeting"}));
            EXPECT_EQ(stored.transfer, TransferState::accepted);
            EXPECT_EQ(hexOf(*s.service.storedAudio(*stored.remoteID)), stored.transportSHA256);
        } else {
            // A transport that fails either check stops the run before any meeting request.
            EXPECT_EQ(s.calls(), Calls{"GET /api/bootstrap"});
            EXPECT_EQ(stored.transfer, TransferState::failed);
            EXPECT_EQ(stored.errorCode, "transfer_failed");
        }
        EXPECT_EQ(clearFiles(), std::set<std::string>{}) << "the later run's copy is removed";
    }
}
