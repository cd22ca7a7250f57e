// The processing-status refresh of a sent recording against the stand-in service: what it
// takes from the meeting, what it leaves alone, its one sentence when it cannot refresh, and
// which answers say the meeting is gone.
#include "Nuvel/model/cloud/CloudSentences.hpp"
#include "Nuvel/model/upload/UploadSentences.hpp"
#include "NuvelKit/meetings/NativeMeetingClient.hpp"
#include "tests/model/upload/UploadStandinHarness.hpp"

using namespace nuvel;
using namespace nuvel::test;

namespace {

// The model's parts over the stand-in, signed in to its personal workspace.
struct PartsOverStandin {
    PartsOverStandin() {
        service.start();
        session =
            DeviceSession{service.issueToken(), DeviceAccount{StandinService::defaultAccountId, "", {}}};
        api = std::make_shared<NuvelAPI>(service.origin(), std::make_shared<CurlTransport>());
        contract = api->bootstrap(session.token, std::nullopt);
        h = std::make_unique<PartsHarness>([this](AppModelDependencies& d) {
            d.api = api;
            d.media = media;
        });
        h->realStores = true;
        runToCompletion(h->queue, h->parts->workspaces.openWorkspace(session, contract, std::nullopt));
        h->queue.drain();
    }
    ModelState& state() { return h->state(); }
    const LocalRecording& listed(const Uuid& id) { return *state().findRecording(id); }

    StandinService service;
    std::shared_ptr<NuvelAPI> api;
    std::shared_ptr<SizedTransportMedia> media = std::make_shared<SizedTransportMedia>();
    DeviceSession session;
    std::optional<NativeBootstrap> contract;
    std::unique_ptr<PartsHarness> h;
};

} // namespace

TEST(UploadStatusRefresh, TakesOnlyItsOwnFieldsIntoTheRecordingAsItIsWhenTheAnswerArrives) {
    PartsOverStandin s;
    LocalRecording r = LocalRecording::make(StandinService::defaultAccountId, "ws_personal", "Standup", false,
                                            Date{700000000}, Uuid::random());
    r.capture = CaptureState::saved;
    r.segments = {RecordingSegment::make(Uuid::random(), r.createdAt, "m4a", std::nullopt, std::nullopt, 60)};
    s.state().store->saveManifest(r);
    s.state().recordings.push_back(r);
    UploadQueue& upload = s.h->parts->upload;
    upload.startUploadIfAllowed(r.id, false);
    s.h->queue.drain();
    ASSERT_EQ(s.listed(r.id).transfer, TransferState::accepted);
    const std::string meeting = *s.listed(r.id).remoteID;
    auto stored = [&] { return s.state().store->loadRecording(r.id); };

    struct Case {
        std::string what;
        std::string state;
        TransferState before;
        TransferState after;
    };
    const std::vector<Case> cases = {
        {"failed processing still holds the upload", "failed", TransferState::failed,
         TransferState::accepted},
        {"completed", "completed", TransferState::needsReview, TransferState::accepted},
        {"a word outside the list", "archived", TransferState::failed, TransferState::failed},
    };
    for (const Case& c : cases) {
        s.service.setProcessingState(meeting, c.state);
        ModelState& state = s.state();
        state.findRecording(r.id)->transfer = c.before;
        s.h->executor.holding = true;
        upload.startStatusRefresh(r.id);
        s.h->queue.drain();
        // Saved meanwhile by other work: kept, not overwritten by a copy taken before the request.
        state.findRecording(r.id)->retryAttempts = 4;
        state.findRecording(r.id)->title = "Renamed meanwhile";
        s.h->releaseHeld();
        const LocalRecording& listed = s.listed(r.id);
        EXPECT_EQ(listed.remoteState, c.state) << c.what;
        EXPECT_EQ(listed.transfer, c.after) << c.what;
        EXPECT_EQ(listed.retryAttempts, 4) << c.what;
        EXPECT_NE(listed.title, "Renamed meanwhile") << c.what << ": the service's title wins";
        ASSERT_TRUE(listed.resultURL) << c.what;
        EXPECT_EQ(listed.resultURL->path(), "/m/" + meeting) << c.what;
        EXPECT_EQ(stored().retryAttempts, 4) << c.what;
    }

    // Answers that say nothing of the meeting: a refresh that failed, one sentence, nothing
    // changed, in the list or as stored.
    const std::vector<std::pair<std::string, StandinFault>> failures = {
        {"a busy service", StandinFault::error(503, "busy")},
        {"a proxy's page for a 404", StandinFault::htmlPage(404)},
        {"a proxy's page for a 403", StandinFault::htmlPage(403)},
        {"an empty 404", StandinFault::respond(404, "", "text/plain")},
        {"Not Found from a server that is starting", StandinFault::respond(404, "Not Found", "text/plain")},
        {"the session's 401", StandinFault::error(401, "unauthorized")},
    };
    s.service.setProcessingState(meeting, "completed");
    upload.startStatusRefresh(r.id);
    s.h->queue.drain();
    ASSERT_TRUE(s.listed(r.id).resultURL);
    for (const auto& [what, fault] : failures) {
        s.state().message.clear();
        s.service.addFault("GET", "/api/meetings/[^/]+", StandinFault(fault).times(1));
        const LocalRecording before = s.listed(r.id);
        upload.startStatusRefresh(r.id);
        s.h->queue.drain();
        EXPECT_EQ(s.listed(r.id), before) << what;
        EXPECT_EQ(stored().remoteState, before.remoteState) << what;
        EXPECT_EQ(stored().resultURL, before.resultURL) << what;
        EXPECT_EQ(s.state().message, upload_sentences::statusNotRefreshed) << what;
    }

    // The service itself says the meeting is gone for this user, no longer theirs to read or
    // deleted on Nuvel: the recording still reads as sent, without a processing state or a way to
    // the meeting, also as stored.
    auto expectForgotten = [&](const std::string& what) {
        for (const LocalRecording& seen : {s.listed(r.id), stored()}) {
            EXPECT_EQ(seen.transfer, TransferState::accepted) << what;
            EXPECT_EQ(seen.remoteID, meeting) << what;
            EXPECT_EQ(seen.remoteState, std::nullopt) << what;
            EXPECT_FALSE(seen.resultURL) << what;
        }
        EXPECT_EQ(s.state().message, cloud_sentences::meetingRemoved) << what;
    };
    s.service.addFault("GET", "/api/meetings/[^/]+", StandinFault::error(403, "forbidden").times(1));
    upload.startStatusRefresh(r.id);
    s.h->queue.drain();
    expectForgotten("the service's own 403");

    // Said while another workspace is open, it is not said there, nor does it change the
    // recording: a later refresh in its own workspace will.
    s.service.setProcessingState(meeting, "completed");
    upload.startStatusRefresh(r.id);
    s.h->queue.drain();
    ASSERT_TRUE(s.listed(r.id).resultURL);
    const std::shared_ptr<WorkspaceStore> personal = s.state().store;
    s.service.addFault("GET", "/api/meetings/[^/]+", StandinFault::error(404, "not_found").times(1));
    s.state().message.clear();
    s.h->executor.holding = true;
    upload.startStatusRefresh(r.id);
    s.h->queue.drain();
    s.h->executor.holding = false;
    runToCompletion(s.h->queue, s.h->parts->workspaces.openWorkspace(
                                    s.session, s.api->bootstrap(s.session.token, "ws_team"), std::nullopt));
    ASSERT_NE(s.state().store, personal);
    s.h->releaseHeld();
    EXPECT_EQ(s.state().message, "");
    EXPECT_TRUE(personal->loadRecording(r.id).resultURL);
    runToCompletion(s.h->queue, s.h->parts->workspaces.openWorkspace(s.session, s.contract, std::nullopt));
    s.h->queue.drain();
    ASSERT_TRUE(s.listed(r.id).resultURL);

    NativeMeetingClient(s.service.origin(), std::make_shared<CurlTransport>())
        .deleteMeeting(meeting, s.session.token);
    upload.startStatusRefresh(r.id);
    s.h->queue.drain();
    expectForgotten("the service's own 404 once the meeting was deleted");

    // Another account's recording is not asked for.
    s.state().message.clear();
    s.state().findRecording(r.id)->accountID = "acct_other";
    s.service.clearRequests();
    upload.startStatusRefresh(r.id);
    s.h->queue.drain();
    EXPECT_TRUE(s.service.requests().empty());
    EXPECT_EQ(s.state().message, upload_sentences::statusNotRefreshed);
}
