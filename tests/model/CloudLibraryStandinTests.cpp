// The cloud library with the real meeting client over HTTP against the stand-in service: paging
// and reconciliation of a real library, the retention, a meeting that opens from its sealed copy
// with the service gone while the lease holds, and not after, and the copy and the unsent
// correction that only the service's own refusal takes away.
#include "Nuvel/model/cloud/CloudLibrary.hpp"
#include "Nuvel/model/cloud/CloudSentences.hpp"
#include "NuvelKit/meetings/MeetingCache.hpp"
#include "NuvelKit/service/CurlTransport.hpp"
#include "tests/support/ManualMainQueue.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/standin-service/StandinService.hpp"

#include <gtest/gtest.h>

using namespace nuvel;
using namespace nuvel::test;
namespace fs = std::filesystem;

namespace {

// Each test gets a running service, a real client on it over curl, and a model fed by a manual
// main queue. Tests drain the queue after each call before checking state. Both clocks come from
// the queue's time, so queue.advance ages leases without waiting. attach must run before any
// meeting is opened.
class CloudLibraryStandin : public ::testing::Test {
protected:
    void SetUp() override {
        service.start();
        client = std::make_shared<NativeMeetingClient>(service.origin(), std::make_shared<CurlTransport>());
        CloudLibraryDependencies d;
        d.mainQueue = &queue;
        d.actorExecutor = &executor;
        d.client = client;
        // The wall clock is a fixed base plus the queue's seconds, and the continuous clock is the
        // queue's time itself, so one queue.advance moves both together.
        d.now = [this] { return Date{800'000'000 + queue.now()}; };
        d.continuousNow = [this] { return queue.now(); };
        model = makeCloudMeetingModel(std::move(d));
        // A fresh token from the service for its default account. A test that revokes it must
        // issue another and attach again.
        session = DeviceSession{service.issueToken(), DeviceAccount{StandinService::defaultAccountId,
                                                                    "you@nuvel.test", std::nullopt}};
    }

    // Configures the model with this session, workspace, cache directory, key and an offline lease
    // in seconds. It waits for that task on the queue, then drains what it scheduled.
    void attach(double offlineSeconds) {
        runToCompletion(queue,
                        model->configure(session, workspace, dir / "cloud-documents", key, offlineSeconds));
        queue.drain();
    }
    void open(const std::string& id) {
        model->openMeeting(id, false);
        queue.drain();
    }
    // A second cache on the same directory with the same key and account-and-workspace scope, so
    // tests read what the model wrote. Each call builds a new one, so every read sees the disk as
    // it is now.
    std::unique_ptr<MeetingCache> diskCache() {
        return std::make_unique<MeetingCache>(dir / "cloud-documents", key,
                                              MeetingCacheScope{session.account.id, workspace});
    }
    std::vector<std::string> listedIDs() const {
        std::vector<std::string> ids;
        for (const MeetingSummary& meeting : model->state().meetings)
            ids.push_back(meeting.id);
        return ids;
    }
    const CloudMeetingState& s() const { return model->state(); }

    TempDir dir{"cloud-standin"};
    StandinService service;
    // Queue time starts at 0, so lease seconds count from the first openings.
    ManualMainQueue queue{0};
    InlineExecutor executor;
    std::shared_ptr<NativeMeetingClient> client;
    std::unique_ptr<CloudMeetingModel> model;
    DeviceSession session;
    const std::string workspace = "ws_personal";
    // A new key per test; diskCache must use this same key to read the model's files.
    const SymmetricKey key = SymmetricKey::random();
};

} // namespace

TEST_F(CloudLibraryStandin, PagesTheLibraryAndRevokesAMeetingTheServiceNoLongerHas) {
    // 120 meetings take several pages. loadLibrary(true) fetches the next page while hasMore
    // holds, and the full list ends in the service's order.
    const std::vector<std::string> ids = service.seedMeetings(120);
    attach(86400);
    while (s().hasMore) {
        model->loadLibrary(true);
        queue.drain();
    }
    EXPECT_EQ(listedIDs(), service.meetingIds());
    EXPECT_EQ(s().message, "");

    open(ids[5]);
    ASSERT_TRUE(s().document);
    EXPECT_EQ(s().document->summary.id, ids[5]);
    EXPECT_TRUE(s().document->notes);
    EXPECT_TRUE(s().sharing);
    // Opening also wrote an offline copy that is readable at the model's current wall time.
    EXPECT_NO_THROW(diskCache()->load<NativeMeetingDocument>(ids[5], Date{800'000'000 + queue.now()}));

    // Deleting through the client leaves the model unaware. A fresh load, not a next page, lists
    // only the first 50 remaining meetings and closes the missing one as revoked, without a
    // sentence.
    client->deleteMeeting(ids[5], session.token);
    model->loadLibrary(false);
    queue.drain();
    std::vector<std::string> expected = service.meetingIds();
    expected.resize(50);
    EXPECT_EQ(listedIDs(), expected);
    EXPECT_FALSE(s().selectedID || s().document);
    EXPECT_EQ(s().message, "");
    EXPECT_TRUE(diskCache()->revocations().contains(ids[5]));
}

TEST_F(CloudLibraryStandin, AMeetingOpensFromItsCopyWithTheServiceGoneOnlyWhileTheLeaseHolds) {
    StandinLimits limits;
    // The service's limit and attach both use 600 seconds, so the copy of ids[0], taken at time 0,
    // holds until 600.
    limits.offlineAccessSeconds = 600;
    service.setLimits(StandinService::defaultAccountId, limits);
    const std::vector<std::string> ids = service.seedMeetings(3);
    attach(600);
    open(ids[0]);
    const NativeMeetingDocument seen = *s().document;
    open(ids[1]);
    queue.advance(300);

    service.stop();
    // At 300 seconds, with the service stopped, ids[0] reopens from its copy as offline, exactly
    // as first seen.
    open(ids[0]);
    ASSERT_TRUE(s().document);
    EXPECT_EQ(*s().document, seen);
    EXPECT_TRUE(s().offline);
    EXPECT_FALSE(s().loading);
    EXPECT_TRUE(model->documentLeaseIsValid());
    EXPECT_EQ(s().message, cloud_sentences::meetingOffline);
    EXPECT_EQ(s().meetings.size(), 3u);
    open(ids[2]); // never opened: nothing to show
    EXPECT_FALSE(s().document);
    EXPECT_EQ(s().message, cloud_sentences::meetingOffline);

    open(ids[0]);
    ASSERT_TRUE(s().document);
    // Another 300 seconds makes 600 since time 0, the whole lease. The open document closes on its
    // own with leaseExpired, without any new call.
    queue.advance(300);
    EXPECT_FALSE(s().document);
    EXPECT_EQ(s().message, cloud_sentences::leaseExpired);
    EXPECT_TRUE(s().meetings.empty()); // the library's lease ended with it
    // Past the lease the copy no longer opens, and the sentence falls back to the offline one.
    open(ids[0]);
    EXPECT_FALSE(s().document);
    EXPECT_EQ(s().message, cloud_sentences::meetingOffline);
}

// A proxy or a captive portal in front of the service answers in its place: an error page or an
// empty body, whatever its status, is being offline, or audio that could not be loaded. The
// service's own refusals follow the rule.
TEST_F(CloudLibraryStandin, OnlyTheServicesOwnRefusalTakesTheOfflineCopyAndTheDraft) {
    const std::vector<std::string> ids = service.seedMeetings(3);
    attach(86400);
    // Opened from ids[2] to ids[0], so all three have copies and ids[0] is the one open
    // afterwards.
    for (const std::string& id : {ids[2], ids[1], ids[0]})
        open(id);
    const NativeMeetingDocument seen = *s().document;
    const MeetingRevisionRequest draft = MeetingRevisionRequest::make(Uuid::random(), 3, {});
    for (const std::string& id : ids)
        diskCache()->saveDraft(draft, CloudLibrary::draftKey(id));
    // Checks that an id's draft and offline copy are both still readable from disk.
    const auto keeps = [&](const std::string& id) {
        EXPECT_EQ(diskCache()->loadDraft<MeetingRevisionRequest>(CloudLibrary::draftKey(id)), draft) << id;
        EXPECT_NO_THROW(diskCache()->load<NativeMeetingDocument>(id, Date{800'000'000 + queue.now()})) << id;
    };

    const std::string meeting = "/api/meetings/" + ids[0];
    const struct {
        const char* name;
        std::string path;
        StandinFault answer;
    } foreign[] = {
        {"a proxy's 404 page on the summary", meeting, StandinFault::htmlPage(404)},
        {"a proxy's 403 page on the summary", meeting, StandinFault::htmlPage(403)},
        {"a proxy's 401 page on the summary", meeting, StandinFault::htmlPage(401)},
        {"an empty 404 on the summary", meeting, StandinFault::respond(404, "", "")},
        {"an empty 403 on the corrected transcript", meeting + "/transcript",
         StandinFault::respond(403, "", "")},
        {"a proxy's 403 page on the library", "/api/meetings", StandinFault::htmlPage(403)},
        {"an empty 403 on the library", "/api/meetings", StandinFault::respond(403, "", "")},
        {"a proxy's 404 page on the library", "/api/meetings", StandinFault::htmlPage(404)},
        {"a proxy's 403 page on the audio", meeting + "/audio", StandinFault::htmlPage(403)},
        {"an empty 403 on the audio", meeting + "/audio", StandinFault::respond(403, "", "")},
        {"a proxy's 401 page on the audio", meeting + "/audio", StandinFault::htmlPage(401)},
        {"a proxy's 404 page on the audio", meeting + "/audio", StandinFault::htmlPage(404)},
    };
    for (const auto& row : foreign) {
        SCOPED_TRACE(row.name);
        // The fault's handle is removed at the end of the row, so each row faces only its own
        // fault.
        const int fault = service.addFault("GET", row.path, row.answer);
        // Audio rows open the meeting normally and fault only playback. That gives audioNotLoaded,
        // stays online and still offers audio.
        const bool audio = row.path.ends_with("/audio");
        if (row.path == "/api/meetings") {
            model->loadLibrary(false);
            queue.drain();
            EXPECT_EQ(s().message, cloud_sentences::libraryOffline);
        } else {
            open(ids[0]);
            if (audio) {
                model->play(0);
                queue.drain();
            }
            ASSERT_TRUE(s().document);
            EXPECT_EQ(*s().document, seen);
            EXPECT_EQ(s().pendingCorrection, draft);
            EXPECT_EQ(s().message, audio ? cloud_sentences::audioNotLoaded : cloud_sentences::meetingOffline);
            EXPECT_TRUE(s().audioAvailable);
        }
        service.removeFault(fault);
        EXPECT_EQ(s().offline, !audio);
        EXPECT_TRUE(s().session);
        EXPECT_FALSE(s().signInNeeded);
        EXPECT_EQ(listedIDs().size(), 3u);
        // No answer from anything but the service revokes anything on disk.
        EXPECT_TRUE(diskCache()->revocations().empty());
        keeps(ids[0]);
        keeps(ids[1]);
    }

    // The service's own 401: the audio is not loaded, the meeting then closes and asks to sign
    // in; nothing leaves the disk.
    open(ids[0]);
    // Revoking the token makes the service itself answer 401.
    service.revokeToken(session.token);
    model->play(0);
    queue.drain();
    ASSERT_TRUE(s().document);
    // Playback fails but the document stays, now with the offer to sign in.
    EXPECT_EQ(s().message, cloud_sentences::audioNotLoaded);
    EXPECT_TRUE(s().signInNeeded);
    keeps(ids[0]);
    // Reopening then closes the meeting with the sign-in sentence, and the disk is untouched.
    open(ids[0]);
    EXPECT_FALSE(s().document);
    EXPECT_EQ(s().message, cloud_sentences::meetingSignIn);
    EXPECT_TRUE(s().signInNeeded);
    keeps(ids[0]);
    // A new token and a new attach let the model work again for the cases below.
    session.token = service.issueToken();
    attach(86400);

    // Its own 404 of a meeting deleted elsewhere: that meeting's copy and draft go, no other.
    client->deleteMeeting(ids[0], session.token);
    // The service's 404 removes the meeting, and the revocations name both its id and its draft
    // key.
    open(ids[0]);
    EXPECT_EQ(s().message, cloud_sentences::meetingRemoved);
    EXPECT_TRUE(diskCache()->revocations().contains(ids[0]));
    EXPECT_TRUE(diskCache()->revocations().contains(CloudLibrary::draftKey(ids[0])));
    keeps(ids[1]);

    // Its own 403 on the audio of a meeting the user may no longer play: that meeting's copy and
    // draft go, no other.
    open(ids[2]);
    // Editing is still allowed but audio is not, so only playback meets the 403.
    service.setMeetingAccess(ids[2],
                             StandinAccess{"member", "workspace", {{"edit", true}, {"audio", false}}});
    model->play(0);
    queue.drain();
    EXPECT_EQ(s().message, cloud_sentences::audioAccessRemoved);
    EXPECT_FALSE(s().selectedID || s().document);
    EXPECT_TRUE(diskCache()->revocations().contains(ids[2]));
    EXPECT_TRUE(diskCache()->revocations().contains(CloudLibrary::draftKey(ids[2])));
    keeps(ids[1]);

    // Its own 403 on the library, the workspace no longer the user's: the workspace's cache goes.
    service.setWorkspaces(StandinService::defaultAccountId, {StandinWorkspace{"ws_other"}}, "ws_other");
    // With the default account moved to ws_other, loading ws_personal gets the service's 403.
    model->loadLibrary(false);
    queue.drain();
    EXPECT_EQ(s().message, cloud_sentences::libraryAccessRemoved);
    EXPECT_FALSE(s().session);
    // The whole workspace cache was purged, so even ids[1]'s draft, never refused before, no
    // longer loads.
    EXPECT_ANY_THROW(diskCache()->loadDraft<MeetingRevisionRequest>(CloudLibrary::draftKey(ids[1])));
}

TEST_F(CloudLibraryStandin, TheRetentionShownIsTheOneTheServiceHolds) {
    attach(86400);
    // Refreshes with the current generation and session and waits for it; the service holds 30
    // days by default.
    runToCompletion(queue, model->refreshServerRetention(s().generation, session));
    EXPECT_EQ(s().retentionDays, 30);
    ASSERT_FALSE(s().retentionChoices.empty());
    // The new retention is shown once the queue drains, with no sentence.
    model->setServerRetentionDays(90);
    queue.drain();
    EXPECT_EQ(s().retentionDays, 90);
    EXPECT_EQ(s().message, "");
}
