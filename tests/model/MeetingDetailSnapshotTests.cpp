// Building the detail screen's snapshot from an opened meeting, and its display copy.
#include "Nuvel/model/detail/MeetingDetailSnapshot.hpp"
#include "tests/model/MeetingDetailFixtures.hpp"

#include <gtest/gtest.h>

namespace nuvel {
namespace {

using namespace nuvel::test;
using namespace nuvel::meetingdetail;
using Word = MeetingDetailSnapshot::Word;

TEST(MeetingDetailSnapshot, WordsTakeTheFirstCorrectionAndTheDocumentsFields) {
    NativeMeetingDocument document =
        meetingOf({word("w1", "Hello", 0, 400, "S1"), word("w2", "budget", 500, 900),
                   word("w3", "plan", 1000, 1400, "S2")});
    document.transcript.corrections = MeetingJSON::decode(R"([
        {"id": "w2", "from": "budgit"}, {"id": "w2", "from": "later"},
        {"id": "w1"}, {"from": "x"}, {"id": 3, "from": "y"}, "text", {"id": "w3", "from": null},
        {"id": "w9", "from": "absent word"}])");
    document.transcript.original_revision = 3;
    document.summary.recorded_at = 1690000000;
    const MeetingDetailSnapshot s = MeetingDetailSnapshot::make(document, nullptr);

    EXPECT_EQ(s.words, (std::vector<Word>{{"w1", "Hello", "Hello", "S1", 0, 400},
                                          {"w2", "budget", "budgit", "", 500, 900},
                                          {"w3", "plan", "plan", "S2", 1000, 1400}}));
    EXPECT_EQ(s.speakers, (std::map<std::string, std::string>{{"S1", "Ada"}, {"S2", "Ben"}}));
    EXPECT_EQ(s.id, "m1");
    EXPECT_EQ(s.title, "Planning");
    EXPECT_EQ(s.revision, "4");
    EXPECT_EQ(s.transcriptLayer, "corrected");
    EXPECT_EQ(s.notesSourceRevision, "3"); // without notes: the transcript's original revision
    EXPECT_EQ(s.notesSourceLayer, std::nullopt);
    EXPECT_EQ(s.notesStatus, "pending");
    EXPECT_FALSE(s.notesStale);
    EXPECT_TRUE(s.notes.empty());
    EXPECT_EQ(s.recordedAt, 1690000000);
    EXPECT_EQ(s.durationMS, 90500);
    EXPECT_TRUE(s.shares.empty() && s.links.empty());

    // Corrections that are not an array give no originals.
    document.transcript.corrections = MeetingJSON::decode(R"({"id": "w2", "from": "budgit"})");
    EXPECT_EQ(MeetingDetailSnapshot::make(document, nullptr).words[1].original, "budget");
}

TEST(MeetingDetailSnapshot, PermissionsTimesAndDurations) {
    using Can = std::map<std::string, bool>;
    struct Case {
        const char* name;
        Can summaryCan, transcriptCan;
        double duration;
        std::int64_t transcriptMS;
        std::optional<double> recordedAt;
        bool canEdit, canShare, canExport, canDownloadAudio;
        std::int64_t durationMS;
        double shownRecordedAt;
    } cases[] = {
        {"all from their own document", Can{{"share", true}, {"export", true}, {"audio", true}},
         Can{{"edit", true}}, 61.25, 5, 10.0, true, true, true, true, 61250, 10.0},
        {"edit is the transcript's, not the summary's", Can{{"edit", true}}, Can{{"share", true}}, 0, 7000,
         std::nullopt, false, false, false, false, 7000, 1700000000},
        {"false and absent are alike", Can{{"export", false}, {"audio", false}}, Can{{"edit", false}}, -3, 0,
         0.0, false, false, false, false, 0, 0.0},
        {"a duration too large to count falls back", Can{}, Can{}, 1e300, 42, std::nullopt, false, false,
         false, false, 42, 1700000000},
    };
    for (const Case& c : cases) {
        NativeMeetingDocument document = meetingOf({});
        document.summary.access = accessAllowing(c.summaryCan);
        document.transcript.access = accessAllowing(c.transcriptCan);
        document.summary.duration = c.duration;
        document.transcript.duration_ms = c.transcriptMS;
        document.summary.recorded_at = c.recordedAt;
        const auto s = MeetingDetailSnapshot::make(document, nullptr);
        EXPECT_EQ(s.canEdit, c.canEdit) << c.name;
        EXPECT_EQ(s.canShare, c.canShare) << c.name;
        EXPECT_EQ(s.canExport, c.canExport) << c.name;
        EXPECT_EQ(s.canDownloadAudio, c.canDownloadAudio) << c.name;
        EXPECT_EQ(s.durationMS, c.durationMS) << c.name;
        EXPECT_EQ(s.recordedAt, c.shownRecordedAt) << c.name;
    }
}

TEST(MeetingDetailSnapshot, NotesStatusWordAndProvenance) {
    const std::string oneItem = R"({"meeting": {"output": {"decisions": [{"decision": "Ship"}]}}})";
    const struct {
        const char* name;
        std::optional<MeetingNotesDocument> notes;
        const char* status;
        std::size_t noteCount;
    } cases[] = {
        {"no notes document", std::nullopt, "pending", 0},
        {"notes without a run", notesDocument(oneItem), "ready", 1},
        {"empty notes without a run", notesDocument("{}"), "pending", 0},
        {"the run's state", notesDocument(oneItem, "null", R"({"state": "running", "status": "x"})"),
         "running", 1},
        {"the run's status when the state is no string",
         notesDocument("{}", "null", R"({"state": 1, "status": "failed"})"), "failed", 0},
        {"a run of neither", notesDocument(oneItem, "null", R"({"phase": "x"})"), "ready", 1},
        {"notes switched off, whatever the run says",
         notesDocument(oneItem, "null", R"({"state": "completed"})", false), "disabled", 0},
    };
    for (const auto& c : cases) {
        NativeMeetingDocument document = meetingOf({word("w1", "Ship", 0, 400)});
        document.notes = c.notes;
        const auto s = MeetingDetailSnapshot::make(document, nullptr);
        EXPECT_EQ(s.notesStatus, c.status) << c.name;
        EXPECT_EQ(s.notes.size(), c.noteCount) << c.name;
        if (c.notes) {
            EXPECT_EQ(s.notesSourceRevision, "2") << c.name;
            EXPECT_EQ(s.notesSourceLayer, "raw") << c.name;
        }
    }
    NativeMeetingDocument stale = meetingOf({});
    stale.notes = notesDocument("{}", "null", "null", true, "corrected", true);
    EXPECT_TRUE(MeetingDetailSnapshot::make(stale, nullptr).notesStale);
}

TEST(MeetingDetailSnapshot, SharesAndLinksTakeTheirDefaults) {
    const MeetingSharingDocument sharing = MeetingSharingDocument::decode(R"({
        "can": {}, "workspace_id": "ws", "plan_required": false,
        "shares": [{"id": "s1", "kind": "guest", "email": "a@b.c", "permission": "viewer"},
                   {"id": "s2", "kind": "member"}],
        "links": [{"id": "l1", "expires_at": "in a week", "include_audio": true},
                  {"id": "l2", "expires_at": 1736089440, "include_audio": "yes"},
                  {"id": "l3", "expires_at": true},
                  {"id": "l4"},
                  {"id": 5, "expires_at": "dropped"}, "dropped", null]})");
    meetingdetail::DetailLocale locale;
    locale.formatDate = [](double seconds, DateStyle date, DateStyle time) {
        EXPECT_EQ(date, DateStyle::medium);
        EXPECT_EQ(time, DateStyle::short_);
        return "date " + std::to_string(std::int64_t(seconds));
    };
    locale.localize = [](std::string_view text) { return "<" + std::string(text) + ">"; };
    const auto s = MeetingDetailSnapshot::make(meetingOf({}), &sharing, locale);
    using Share = MeetingDetailSnapshot::Share;
    using Link = MeetingDetailSnapshot::Link;
    EXPECT_EQ(s.shares, (std::vector<Share>{{"s1", "a@b.c", "viewer", true},
                                            {"s2", "<Workspace member>", "<View only>", true}}));
    EXPECT_EQ(s.links, (std::vector<Link>{{"l1", "in a week", true},
                                          {"l2", "date 1736089440", false},
                                          {"l3", "<No expiry>", false},
                                          {"l4", "<No expiry>", false}}));
}

TEST(MeetingDetailSnapshot, DisplayCopyShowsTheOriginalLayerReadOnly) {
    NativeMeetingDocument document = meetingOf({word("w1", "budget", 0, 400, "S1")});
    document.transcript.corrections = MeetingJSON::decode(R"([{"id": "w1", "from": "budgit"}])");
    const auto snapshot = MeetingDetailSnapshot::make(document, nullptr);
    MeetingTranscriptDocument original = MeetingTranscriptDocument::make(
        "raw", 1, 500,
        MeetingTranscript{1,
                          {word("r1", "budgit", 10, 390), word("r2", "now", 400, 800, "X")},
                          {{"X", MeetingSpeaker{"Xavier"}}}},
        accessAllowing({{"edit", true}}));
    original.original_revision = 2;

    EXPECT_EQ(snapshot.displayCopy(&original, false), snapshot);
    EXPECT_EQ(snapshot.displayCopy(nullptr, true), snapshot);
    const auto copy = snapshot.displayCopy(&original, true);
    EXPECT_EQ(copy.words, (std::vector<Word>{{"r1", "budgit", "budgit", "", 10, 390},
                                             {"r2", "now", "now", "X", 400, 800}}));
    EXPECT_EQ(copy.speakers, (std::map<std::string, std::string>{{"X", "Xavier"}}));
    EXPECT_EQ(copy.revision, "2");
    EXPECT_EQ(copy.transcriptLayer, "raw");
    EXPECT_FALSE(copy.canEdit);
    MeetingDetailSnapshot rest = copy;
    rest.words = snapshot.words, rest.speakers = snapshot.speakers, rest.revision = snapshot.revision;
    rest.transcriptLayer = snapshot.transcriptLayer, rest.canEdit = snapshot.canEdit;
    EXPECT_EQ(rest, snapshot); // nothing else changes
}

TEST(MeetingDetailSnapshot, PendingLinkOnlyOnTheServiceWebHost) {
    const std::string host = "app.getnuvel.com";
    const struct {
        std::optional<std::string> url;
        bool kept;
    } cases[] = {
        {"https://app.getnuvel.com/s/abc#key", true},
        {"https://app.getnuvel.com:8443/s/abc", true},
        {"http://app.getnuvel.com/s/abc", false},
        {"https://evil.example/s/abc", false},
        {"https://app.getnuvel.com.evil.example/s/abc", false},
        {"https://user@app.getnuvel.com/s/abc", false},
        {"https://user:secret@app.getnuvel.com/s/abc", false},
        {"https:///s/abc", false},
        {"not a url", false},
        {std::nullopt, false},
        {"https://App.GetNuvel.com/s/abc", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(acceptedPendingLink(c.url, host), c.kept ? c.url : std::nullopt)
            << c.url.value_or("(none)");
    // A stand-in service on this machine serves its pages over plain http; nowhere else may.
    EXPECT_EQ(acceptedPendingLink("http://127.0.0.1:8123/s/#k", "127.0.0.1"), "http://127.0.0.1:8123/s/#k");
    EXPECT_EQ(acceptedPendingLink("http://LocalHost:8123/s/#k", "localhost"), "http://LocalHost:8123/s/#k");
    EXPECT_EQ(acceptedPendingLink("http://127.0.0.1:8123/s/#k", host), std::nullopt);
}

} // namespace
} // namespace nuvel
