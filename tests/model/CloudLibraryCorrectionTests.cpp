// Transcript corrections: the draft is sealed on disk before the request leaves, a retry sends
// the same request key, each service answer ends in its sentence and completion, and a correction
// confirmed late never takes a newer one's draft with it.
#include "tests/model/CloudLibraryHarness.hpp"

using namespace nuvel;
using namespace nuvel::test;

namespace {

// The line the fake service records for a correction of m0; the tests count and fail requests by
// it.
const char* revision = "PATCH /api/meetings/m0/revision";

// The completions a correction produced, as "saved,conflict".
struct Completions {
    // Each call makes a new callback appending to the same list, so one Completions collects
    // several corrections' answers in order; the lambda holds this, so the Completions must
    // outlive every callback it made.
    CorrectionCompletion make() {
        return [this](bool saved, bool conflict) {
            seen.push_back(std::string(saved ? "saved" : "unsaved") + (conflict ? ",conflict" : ""));
        };
    }
    std::vector<std::string> seen;
};

// One word edit, w0 to "Hello", used wherever the content of a correction does not matter.
std::vector<MeetingRevisionOperation> fixHello() {
    return {MeetingRevisionOperation::wordText("w0", "Hello")};
}

// Reads m0's sealed draft through a freshly opened cache, as another reader on disk would; any
// load failure, no draft included, counts as none.
std::optional<MeetingRevisionRequest> diskDraft(const CloudHarness& h) {
    try {
        return h.diskCache()->loadDraft<MeetingRevisionRequest>(CloudLibrary::draftKey("m0"));
    } catch (...) {
        return std::nullopt;
    }
}

// The operation_id inside a sent correction's body, the key a retry must repeat.
std::string sentKey(const SeenRequest& request) {
    return MeetingRevisionRequest::decode(request.body).operation_id;
}

// One step can queue work for the other: draining the main queue may hand the executor new held
// work. So both run in turns until nothing stays held.
void settle(CloudHarness& h) {
    do {
        h.executor.runAll();
        h.queue.drain();
    } while (!h.executor.held.empty());
}

using Seen = std::vector<std::string>;

// The expected end of one correction for one kind of service answer.
struct AnswerRow {
    const char* name;
    int status; // -1: success; 0: no connection
    Seen completions;
    std::string_view message;
    // Whether the draft stays both on disk and as the model's pending correction.
    bool keepsDraft;
    bool signedOut;
    // Whether the open meeting is deselected while the session stays.
    bool revoked;
    std::optional<std::string> body = std::nullopt; // the answer's, when not the service's error
};

} // namespace

TEST(CloudLibraryCorrections, EachServiceAnswerEndsInItsSentenceAndCompletion) {
    using namespace cloud_sentences;
    const std::vector<AnswerRow> rows = {
        {"success", -1, {"saved"}, "", false, false, false},
        {"conflict", 409, {"unsaved,conflict"}, correctionConflict, true, false, false},
        {"server error", 500, {"unsaved"}, correctionNotSent, true, false, false},
        {"no connection", 0, {"unsaved"}, correctionNotSent, true, false, false},
        {"session rejected", 401, {}, meetingSignIn, false, true, false},
        {"access removed", 403, {}, "", false, false, true},
        {"meeting gone", 404, {}, "", false, false, true},
        // Not the service's own answer: a correction that did not go out, its draft kept.
        {"a proxy's sign-in page", 401, Seen{"unsaved"}, correctionNotSent, true, false, false,
         "<html><body><h1>401 Authorization Required</h1></body></html>"},
        {"a proxy's refusal", 403, Seen{"unsaved"}, correctionNotSent, true, false, false,
         "<html><body><h1>403 Forbidden</h1></body></html>"},
        {"an empty not found", 404, {"unsaved"}, correctionNotSent, true, false, false, ""},
    };
    // A fresh harness per row, so failures, drafts and sessions never leak between rows.
    for (const AnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        CloudHarness h;
        h.listAndOpen(2, "m0");
        // Success (-1) leaves the service's normal answer; any other status installs a failure,
        // with a custom body when the answer is not the service's own JSON error.
        if (row.status >= 0 && row.body)
            h.service->fail(revision, row.status, *row.body);
        else if (row.status >= 0)
            h.service->fail(revision, row.status);
        // The draft is on disk, sealed, when the request arrives.
        std::optional<MeetingRevisionRequest> draftAtSend;
        // The hook runs inside send before any answer, so it captures what is on disk at that
        // moment; that is how the test proves the draft was written before the request went out.
        h.service->onRequest = [&](const SeenRequest& r) {
            if (r.line() == revision)
                draftAtSend = diskDraft(h);
        };
        Completions done;
        h.service->clearSeen();
        // Revision 3 matches the revision every fake summary carries.
        h.model->submitCorrection(fixHello(), 3, done.make());
        // The pending correction is set synchronously, before the queue runs anything.
        ASSERT_TRUE(h.s().pendingCorrection);
        const MeetingRevisionRequest submitted = *h.s().pendingCorrection;
        h.queue.drain();

        ASSERT_TRUE(draftAtSend);
        EXPECT_EQ(*draftAtSend, submitted);
        ASSERT_EQ(h.service->count(revision), 1u);
        const MeetingRevisionRequest sent = MeetingRevisionRequest::decode(h.service->seen().front().body);
        EXPECT_EQ(sent, submitted);
        EXPECT_EQ(sent.revision, 3);
        EXPECT_EQ(done.seen, row.completions);
        EXPECT_EQ(h.s().message, row.message);
        // Draft on disk and pending correction are expected to go or stay together.
        EXPECT_EQ(diskDraft(h).has_value(), row.keepsDraft);
        EXPECT_EQ(h.s().pendingCorrection.has_value(), row.keepsDraft);
        EXPECT_EQ(!h.s().session, row.signedOut);
        if (row.signedOut) { // every cached meeting of the workspace went with the session
            EXPECT_THROW(h.diskCache()->loadWithLease<NativeMeetingDocument>("m1", h.wallNow()),
                         std::exception);
        }
        // Signed-out rows are left out, so revoked means the selection was cleared while the
        // session stayed.
        EXPECT_EQ(h.s().selectedID == std::nullopt && !row.signedOut, row.revoked);
        if (row.status == -1) { // the meeting reloads with the new revision
            EXPECT_EQ(h.service->count("GET /api/meetings/m0"), 1u);
        }
    }
}

// The first attempt runs offline so a draft stays; the retry must reuse its key.
TEST(CloudLibraryCorrections, ARetrySendsTheSameLowerCaseKeyWithoutSavingAgain) {
    CloudHarness h;
    h.listAndOpen(1, "m0");
    h.service->offline = true;
    Completions done;
    h.model->submitCorrection(fixHello(), 3, done.make());
    h.queue.drain();
    ASSERT_EQ(done.seen, std::vector<std::string>{"unsaved"});
    ASSERT_TRUE(h.s().pendingCorrection);
    const std::string key = h.s().pendingCorrection->operation_id;
    // 36 characters of lower-case hex and dashes, the length of a textual UUID.
    ASSERT_EQ(key.size(), 36u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef-"), std::string::npos) << key;

    h.service->offline = false;
    h.service->clearSeen();
    // The current session and generation are passed, so the retry counts as one for the meeting
    // still shown.
    runToCompletion(h.queue, h.model->retryCorrection("m0", *h.s().pendingCorrection, done.make(), h.session,
                                                      h.s().generation));
    h.queue.drain();
    ASSERT_EQ(h.service->count(revision), 1u);
    EXPECT_EQ(sentKey(h.service->seen().front()), key);
    // The same Completions holds both answers, the offline one first, then the retry's.
    EXPECT_EQ(done.seen, (std::vector<std::string>{"unsaved", "saved"}));
    EXPECT_FALSE(diskDraft(h));

    // A retry for a generation or meeting no longer shown sends nothing and answers nothing.
    h.service->clearSeen();
    // A request with a fresh random key, used for two retries: one under a random generation, one
    // for an unshown meeting.
    MeetingRevisionRequest stale = MeetingRevisionRequest::make(Uuid::random(), 3, fixHello());
    runToCompletion(h.queue, h.model->retryCorrection("m0", stale, done.make(), h.session, Uuid::random()));
    runToCompletion(h.queue, h.model->retryCorrection("m9", stale, done.make(), h.session, h.s().generation));
    EXPECT_EQ(h.service->count(revision), 0u);
    // Still only the two earlier answers: neither stale retry called its completion.
    EXPECT_EQ(done.seen.size(), 2u);
}

TEST(CloudLibraryCorrections, AnOlderCorrectionConfirmedLateKeepsTheNewerDraft) {
    CloudHarness h;
    h.listAndOpen(1, "m0");
    h.service->offline = true;
    Completions done;
    h.model->submitCorrection(fixHello(), 3, done.make()); // R1: kept as the draft
    h.queue.drain();
    const MeetingRevisionRequest r1 = *h.s().pendingCorrection;
    h.service->offline = false;

    // While holding, the executor keeps work until a test runs it by index, so the two corrections
    // can finish in a chosen order.
    h.executor.holding = true;
    h.model->submitCorrection({MeetingRevisionOperation::speakerLabel("s1", "Ada L.")}, 3, done.make()); // R2
    const MeetingRevisionRequest r2 = *h.s().pendingCorrection;
    h.queue.drain();
    h.executor.run(0); // R2's draft is written
    h.queue.drain();   // R2's request is on its way
    ASSERT_EQ(h.executor.held.size(), 1u);
    // spawn starts the retry without waiting, since its work will sit held in the executor.
    spawn(h.queue, h.model->retryCorrection("m0", r1, done.make(), h.session, h.s().generation));
    h.queue.drain();
    ASSERT_EQ(h.executor.held.size(), 2u);
    h.executor.run(1); // R1 is confirmed first
    h.queue.drain();
    EXPECT_EQ(done.seen.back(), "saved");
    // R1's success removes only its own draft; R2's newer draft stays on disk.
    EXPECT_EQ(diskDraft(h), r2);

    // Installed before settle runs the held R2 work, so R2 meets a lost connection.
    h.service->fail(revision, 0); // R2 then fails and stays for a retry
    settle(h);
    EXPECT_EQ(done.seen.back(), "unsaved");
    EXPECT_EQ(diskDraft(h), r2);
    EXPECT_EQ(h.s().pendingCorrection, r2);
}

// Each row changes something after the draft is written but before the request leaves.
TEST(CloudLibraryCorrections, ACorrectionThatCannotGoOutEndsTheWaitOnlyWhileItsMeetingIsShown) {
    struct Row {
        const char* name;
        std::function<void(CloudHarness&)> meanwhile; // between the draft and the request
        Seen completions;
        bool draftStays;
    };
    const std::vector<Row> rows = {
        {"the clock went back before the lease", [](CloudHarness& h) { h.clockShift = -7200; },
         Seen{"unsaved"}, true},
        {"another meeting was opened", [](CloudHarness& h) { h.model->openMeeting("m1", false); }, {}, true},
        {"signed out", [](CloudHarness& h) { h.model->reset(); }, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CloudHarness h;
        h.listAndOpen(2, "m0");
        h.service->clearSeen();
        // Holding stops after the draft, leaving the request step held while the row's change
        // happens.
        h.executor.holding = true;
        Completions done;
        const std::string message = h.s().message;
        h.model->submitCorrection(fixHello(), 3, done.make());
        h.queue.drain();
        h.executor.run(0); // the draft
        row.meanwhile(h);
        // Later work runs inline, so settle finishes what was held and anything it queues.
        h.executor.holding = false;
        settle(h);
        EXPECT_EQ(h.service->count(revision), 0u);
        // Only while m0 is still shown does the wait end in "unsaved"; after opening m1 or a reset
        // no completion is called.
        EXPECT_EQ(done.seen, row.completions);
        EXPECT_EQ(diskDraft(h).has_value(), row.draftStays);
    }
}

TEST(CloudLibraryCorrections, NothingIsSavedOrSentWithoutTheRightOrWhenTheDraftCannotBeWritten) {
    using namespace cloud_sentences;
    {
        CloudHarness h;
        h.list(1);
        // The meeting grants only "share", not "edit", so a correction is refused before any draft
        // or request.
        h.service->library[0].access = rights({"share"});
        h.attach();
        h.open("m0");
        h.service->clearSeen();
        Completions done;
        h.model->submitCorrection(fixHello(), 3, done.make());
        EXPECT_EQ(done.seen, std::vector<std::string>{"unsaved"}); // at once
        h.queue.drain();
        EXPECT_EQ(h.service->count(revision), 0u);
        EXPECT_FALSE(h.s().pendingCorrection);
        EXPECT_FALSE(diskDraft(h));
    }
    {
        CloudHarness h;
        h.listAndOpen(1, "m0");
        // A folder where the draft file goes: the sealed write cannot replace it.
        std::unique_ptr<MeetingCache> cache = h.diskCache();
        cache->saveDraft(MeetingRevisionRequest{}, CloudLibrary::draftKey("m0"));
        fs::path draftFile;
        for (const fs::directory_entry& item : fs::directory_iterator(cache->root()))
            if (item.path().filename().string().rfind("draft-", 0) == 0)
                draftFile = item.path();
        ASSERT_FALSE(draftFile.empty());
        fs::remove(draftFile);
        fs::create_directories(draftFile / "blocker");
        h.service->clearSeen();
        Completions done;
        h.model->submitCorrection(fixHello(), 3, done.make());
        h.queue.drain();
        EXPECT_EQ(done.seen, std::vector<std::string>{"unsaved"});
        EXPECT_EQ(h.s().message, draftNotSaved);
        EXPECT_EQ(h.service->count(revision), 0u);
        EXPECT_TRUE(h.s().pendingCorrection); // still on screen for another try
    }
}
