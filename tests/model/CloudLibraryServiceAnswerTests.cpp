// One rule for the service's refusals, for the library load and for opening a meeting: 401 asks
// to sign in again, 403 and 404 revoke, anything else counts as offline and keeps what the lease
// allows. Only the service's own answer is a refusal: the same statuses from a proxy or a captive
// portal, or with an empty body, count as offline and take neither the offline copy nor the
// correction draft. Every sentence is shown with the change that ends the load. Only the
// service's own 403 or 404 tells the recordings that the meeting is gone.
#include "NuvelKit/meetings/MeetingCacheError.hpp"
#include "tests/model/CloudLibraryHarness.hpp"

using namespace nuvel;
using namespace nuvel::test;

namespace {

enum class Outcome {
    signedOut,    // the library was reset
    revoked,      // the meeting left the lists and the cache
    closed,       // the open meeting was closed, the library stays, its copy and draft on disk
    offlineKept,  // offline, what was shown stays, and every copy and draft on disk
    notesMissing, // the transcript stays, without notes
};

struct Row {
    const char* request; // the failing request's line
    bool opening;        // true: while opening m1; false: while reloading the library
    int status;          // 0: no connection
    Outcome outcome;
    std::string_view message;
    // The answer's body when it is not the service's own error for the status.
    std::optional<std::string> body = std::nullopt;
};

// The service's own error for a status.
std::string serviceError(int status) {
    const char* code = status == 401   ? "unauthorized"
                       : status == 403 ? "forbidden"
                       : status == 404 ? "not_found"
                                       : "internal_error";
    return std::string(R"({"error":{"code":")") + code + R"(","message":"refused"}})";
}

// What a proxy or a captive portal in front of the service answers.
std::string proxyPage(int status) {
    return "<html><head><title>" + std::to_string(status) + "</title></head><body><h1>" +
           (status == 401   ? "Authorization Required"
            : status == 403 ? "Forbidden"
                            : "Not Found") +
           "</h1><hr><center>nginx</center></body></html>";
}

} // namespace

TEST(CloudLibraryServiceAnswers, RefusalsFollowOneRuleForLoadsAndForOpening) {
    using namespace cloud_sentences;
    const char* page = "GET /api/meetings";
    const char* reconcile = "GET /api/meetings/reconcile";
    const char* summary = "GET /api/meetings/m1";
    const char* corrected = "GET /api/meetings/m1/transcript?layer=corrected";
    const char* raw = "GET /api/meetings/m1/transcript?layer=raw";
    const char* notes = "GET /api/meetings/m1/notes";
    const char* sharing = "GET /api/meetings/m1/sharing";
    std::vector<Row> rows;
    for (const char* request : {page, reconcile}) {
        rows.push_back({request, false, 401, Outcome::signedOut, librarySignIn});
        rows.push_back({request, false, 403, Outcome::signedOut, libraryAccessRemoved});
        rows.push_back({request, false, 404, Outcome::offlineKept, libraryOffline});
        rows.push_back({request, false, 500, Outcome::offlineKept, libraryOffline});
        rows.push_back({request, false, 0, Outcome::offlineKept, libraryOffline});
    }
    for (const char* request : {summary, corrected}) {
        rows.push_back({request, true, 401, Outcome::closed, meetingSignIn});
        rows.push_back({request, true, 403, Outcome::revoked, meetingRemoved});
        rows.push_back({request, true, 404, Outcome::revoked, meetingRemoved});
        // The copy of the first opening stays on screen under its lease.
        rows.push_back({request, true, 500, Outcome::offlineKept, meetingOffline});
        rows.push_back({request, true, 0, Outcome::offlineKept, meetingOffline});
    }
    for (const char* request : {raw, notes}) {
        // A refused session closes the meeting as on the summary: the copy and draft stay.
        rows.push_back({request, true, 401, Outcome::closed, meetingSignIn});
        rows.push_back({request, true, 403, Outcome::revoked, ""});
        rows.push_back({request, true, 404, Outcome::revoked, ""});
        rows.push_back({request, true, 500, Outcome::notesMissing, notesUnavailable});
        rows.push_back({request, true, 0, Outcome::notesMissing, notesUnavailable});
    }
    // Answers that are not the service's own: a proxy's page, an empty body, another server's
    // JSON. Offline, whatever the status: nothing is revoked, purged or signed out.
    for (const int status : {401, 403, 404}) {
        for (const char* request : {summary, corrected}) {
            rows.push_back({request, true, status, Outcome::offlineKept, meetingOffline, proxyPage(status)});
            rows.push_back({request, true, status, Outcome::offlineKept, meetingOffline, ""});
        }
        for (const char* request : {page, reconcile}) {
            rows.push_back({request, false, status, Outcome::offlineKept, libraryOffline, proxyPage(status)});
            rows.push_back({request, false, status, Outcome::offlineKept, libraryOffline, ""});
        }
    }
    rows.push_back({summary, true, 403, Outcome::offlineKept, meetingOffline, R"({"message":"Forbidden"})"});
    rows.push_back({page, false, 403, Outcome::offlineKept, libraryOffline, R"({"error":"Forbidden"})"});
    rows.push_back({raw, true, 404, Outcome::notesMissing, notesUnavailable, proxyPage(404)});
    rows.push_back({notes, true, 401, Outcome::notesMissing, notesUnavailable, ""});
    rows.push_back({sharing, true, 401, Outcome::closed, meetingSignIn});
    rows.push_back({sharing, true, 403, Outcome::revoked, meetingRemoved});
    rows.push_back({sharing, true, 404, Outcome::revoked, meetingRemoved});
    rows.push_back({sharing, true, 500, Outcome::offlineKept, meetingOffline});
    rows.push_back({sharing, true, 0, Outcome::offlineKept, meetingOffline});

    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.request) + " " + std::to_string(row.status) + " " +
                     row.body.value_or(""));
        std::vector<std::string> told;
        CloudHarness h;
        h.listAndOpen(3, "m1");
        const MeetingRevisionRequest draft = MeetingRevisionRequest::make(Uuid::random(), 3, {});
        h.diskCache()->saveDraft(draft, CloudLibrary::draftKey("m1"));
        if (!row.opening)
            h.open("m0");
        h.service->fail(row.request, row.status, row.body.value_or(serviceError(row.status)));
        h.model->setOnMeetingsGone([&](const std::vector<std::string>& ids) { told = ids; });
        h.shown.clear();
        if (row.opening)
            h.open("m1");
        else {
            h.model->loadLibrary(false);
            h.queue.drain();
        }

        const CloudMeetingState& s = h.s();
        EXPECT_EQ(s.message, row.message);
        // A sentence that asks to sign in comes with the offer to.
        EXPECT_EQ(s.signInNeeded, row.message == meetingSignIn || row.message == librarySignIn);
        // The sentence is what the last change showed, and the load has ended.
        ASSERT_FALSE(h.shown.empty());
        EXPECT_EQ(h.shown.back().message, row.message);
        EXPECT_FALSE(s.loading);
        // The recordings hear that the meeting is gone only from the service's own 403 or 404,
        // never from a 401 (the session's) or another server's page.
        const bool gone = row.outcome == Outcome::revoked && !row.body && row.status != 401;
        EXPECT_EQ(told, gone ? std::vector<std::string>{"m1"} : std::vector<std::string>{});
        auto disk = h.diskCache();
        // The offline copy and the draft as the first opening left them on disk.
        const auto keptOnDisk = [&] {
            EXPECT_FALSE(disk->revocations().contains("m1"));
            EXPECT_FALSE(disk->revocations().contains("edit:m1"));
            EXPECT_EQ(disk->loadDraft<MeetingRevisionRequest>(CloudLibrary::draftKey("m1")), draft);
            EXPECT_EQ(disk->load<NativeMeetingDocument>("m1", h.wallNow()), h.service->document("m1"));
        };
        switch (row.outcome) {
        case Outcome::signedOut:
            EXPECT_FALSE(s.session);
            EXPECT_TRUE(s.meetings.empty());
            EXPECT_FALSE(s.document);
            // The workspace's cache was purged: no copy, no draft.
            EXPECT_ANY_THROW(disk->load<NativeMeetingDocument>("m1", h.wallNow()));
            EXPECT_ANY_THROW(disk->loadDraft<MeetingRevisionRequest>(CloudLibrary::draftKey("m1")));
            break;
        case Outcome::revoked:
            EXPECT_EQ(joinedIDs(s.meetings), "m0,m2");
            EXPECT_FALSE(s.document || s.selectedID || s.pendingCorrection);
            EXPECT_TRUE(disk->revocations().contains("m1"));
            EXPECT_TRUE(disk->revocations().contains("edit:m1"));
            break;
        case Outcome::closed:
            EXPECT_EQ(joinedIDs(s.meetings), "m0,m1,m2");
            EXPECT_FALSE(s.document || s.selectedID || s.pendingCorrection);
            EXPECT_TRUE(s.session);
            keptOnDisk();
            break;
        case Outcome::offlineKept:
            EXPECT_TRUE(s.offline);
            EXPECT_TRUE(s.session);
            EXPECT_EQ(joinedIDs(s.meetings), "m0,m1,m2");
            if (row.opening) {
                ASSERT_TRUE(s.document);
                EXPECT_EQ(*s.document, h.service->document("m1"));
                EXPECT_EQ(s.pendingCorrection, draft);
                EXPECT_FALSE(s.sharing);
            }
            keptOnDisk();
            break;
        case Outcome::notesMissing:
            ASSERT_TRUE(s.document);
            EXPECT_FALSE(s.document->notes);
            EXPECT_EQ(s.document->transcript, h.service->document("m1").transcript);
            EXPECT_EQ(s.document->originalTranscript.has_value(), row.request == notes);
            EXPECT_FALSE(s.offline);
            EXPECT_TRUE(s.sharing); // the load went on
            // Stored as shown, without notes.
            EXPECT_EQ(disk->load<NativeMeetingDocument>("m1", h.wallNow()), *s.document);
            EXPECT_EQ(h.service->count(notes), row.request == notes ? 2u : 1u);
            break;
        }
        // Whatever happened, the library can load again.
        h.service->failures.clear();
        h.service->clearSeen();
        h.model->loadLibrary(false);
        h.queue.drain();
        EXPECT_EQ(h.service->count(page), s.session ? 1u : 0u);
    }
}
