// Signing out (online and offline, and a keyring that will not let go) and switching to
// another workspace of the account: the chosen contract kept for offline starts, and every
// failed switch keeping the open workspace.
#include "NuvelKit/service/NativeDiscoveryCache.hpp"
#include "tests/model/session/SessionFakes.hpp"

#include <limits>
#include <regex>
#include <tuple>

using namespace nuvel;
using namespace nuvel::test;

namespace {
// Expected when revocation throws, as `revokeFails` makes it do: the sign-out still finishes here,
// and this text is the only thing that differs from the online case.
const std::string revokeLaterText =
    "Signed out on this Mac. Revoke this device on the website when you are online.";
// Expected when the keyring refuses to remove the stored session; the model then stays signed in
// with its store, contract and recordings.
const std::string signOutFailedText = "Sign-out could not finish. Please try again.";
// Shared by every case of the failed-switch table; a store open in another process has its own
// text instead.
const std::string switchFailedText =
    "This workspace could not be opened. Your recordings remain in their original workspace.";

// The stored `sampleSession()` makes start-up find a session ("token-1"), and
// `answerEveryWorkspace` lets the contract request answer with "ws_team" when no workspace id is
// sent.
void signedInAtStart(SessionHarness& h) {
    h.storeSession(sampleSession());
    h.service->answerEveryWorkspace();
    h.startUp();
}

// The workspace the account's discovery cache holds.
std::string cachedWorkspace(SessionHarness& h) {
    // Reads the discovery cache straight from disk with the account's folder, key and id "acc_1";
    // the load time is ten seconds past the wall-clock "now" that the queue's clock maps to.
    NativeDiscoveryCache cache(h.accountFolder() / "discovery", h.accountKey(), "acc_1");
    return cache.load(Date{700000000 + 10}).bootstrap.selectedWorkspaceID;
}
} // namespace

TEST(SignOut, ForgetsTheAccountInMemoryKeepsItsFilesAndRevokesTheDevice) {
    // The offline pass only sets `revokeFails`, so `revokeDevice` throws `hostNotFound`; both
    // passes must end fully signed out and differ only in the message.
    for (const bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "online");
        SessionHarness h;
        const LocalRecording kept = sampleRecording("Kept");
        h.realStore({kept}, sampleContract());
        signedInAtStart(h);
        ASSERT_EQ(h.model->recordings().size(), 1u);
        h.service->revokeFails = offline;
        // Drops the calls made during start-up, so the later check sees just what sign-out did to
        // the cloud library: one "reset".
        h.cloud->calls.clear();

        std::vector<bool> busyWhenTold;
        h.model->onChange = [&] { busyWhenTold.push_back(h.model->busy()); };
        h.model->signOut();
        h.queue.drain();
        // Exactly two notifications: busy as the sign-out begins, not busy once it has finished.
        EXPECT_EQ(busyWhenTold, (std::vector<bool>{true, false}));
        EXPECT_EQ(h.model->message(), offline ? revokeLaterText : "");
        // The device is revoked in both passes; offline, the failed request only changes the
        // message.
        EXPECT_EQ(h.service->revoked, (std::vector<std::string>{"token-1"}));
        EXPECT_FALSE(h.model->session());
        EXPECT_FALSE(h.model->bootstrap());
        EXPECT_FALSE(h.model->store());
        EXPECT_TRUE(h.model->recordings().empty());
        EXPECT_FALSE(h.model->selectedID());
        EXPECT_EQ(h.cloud->calls, (std::vector<std::string>{"reset"}));
        EXPECT_FALSE(h.storedSession());
        // What the account keeps on this machine: its media key, store and cached contract.
        Bytes key;
        // The media key stays in the keyring under the account's name, which is what lets the same
        // store reopen after the next sign-in.
        EXPECT_EQ(h.keyring->copy(AppModel::keychainService, "media-v1-acc_1", key), keychainStatus::success);
        EXPECT_EQ(cachedWorkspace(h), "ws_team");

        // The next start finds no session; signing in again reopens the same store under the same key.
        h.restart();
        EXPECT_FALSE(h.model->session());
        // Signs in again for "ws_team", so the store that `realStore` set up with `kept` is
        // reopened.
        h.signInThroughBrowser();
        ASSERT_EQ(h.model->recordings().size(), 1u);
        EXPECT_EQ(h.model->recordings()[0].id, kept.id);
    }
}

TEST(SignOut, AKeyringThatKeepsTheSessionLeavesTheModelSignedIn) {
    SessionHarness h;
    h.nextReport.recordings = sampleRecordings(2);
    signedInAtStart(h);
    const auto store = h.model->store();
    // With `authFailed` the keyring refuses the session's removal, and the sign-out stops before
    // any revocation is sent.
    h.keyring->failWith(keychainStatus::authFailed);
    h.model->signOut();
    h.queue.drain();
    EXPECT_EQ(h.model->message(), signOutFailedText);
    EXPECT_TRUE(h.model->session());
    EXPECT_TRUE(h.model->bootstrap());
    EXPECT_EQ(h.model->store(), store);
    EXPECT_EQ(h.model->recordings().size(), 2u);
    EXPECT_FALSE(h.model->busy());
    EXPECT_TRUE(h.service->revoked.empty()) << "the device is revoked only once this machine has let go";
}

TEST(WorkspaceSwitch, OpensTheChosenWorkspaceAndKeepsItsContractForOfflineStarts) {
    SessionHarness h;
    signedInAtStart(h);
    // Busy is already on before the queue runs anything, so no other work can start during the
    // switch.
    h.model->selectWorkspace("ws_other");
    EXPECT_TRUE(h.model->busy());
    h.queue.drain();
    // The fake records "token|workspace" for each request, so this shows the switch asked for
    // "ws_other" with the signed-in token.
    EXPECT_EQ(h.service->bootstrapCalls.back(), "token-1|ws_other");
    const auto chosen = h.accountFolder() / ("workspace-" + hexOf("ws_other"));
    EXPECT_EQ(h.openedRoots.back(), chosen);
    EXPECT_EQ(h.model->store()->root(), chosen);
    EXPECT_EQ(h.model->bootstrap()->selectedWorkspaceID, "ws_other");
    EXPECT_EQ(h.cloud->configuredWorkspace, "ws_other");
    EXPECT_FALSE(h.model->busy());
    EXPECT_EQ(h.model->message(), "");
    EXPECT_EQ(cachedWorkspace(h), "ws_other");

    // The folder name is "workspace-" plus `hexOf` of the id, and must be exactly 64 lower-case
    // hex digits, whatever the id's text.
    EXPECT_TRUE(std::regex_match(chosen.filename().string(), std::regex("workspace-[0-9a-f]{64}")));

    // With no answer `bootstrap` throws `cannotConnect`, so the restart has only the discovery
    // cache, which now holds "ws_other".
    h.service->answer = nullptr; // offline from now on
    h.restart();
    EXPECT_EQ(h.openedRoots.back(), chosen);
    EXPECT_EQ(h.model->bootstrap()->selectedWorkspaceID, "ws_other");

    // A personal workspace has the one "personal" store, whatever its id.
    h.service->answer = [](const std::optional<std::string>& id) { return sampleContract("personal", *id); };
    // Both ids map to the same "personal" folder, because the contract's kind, not the id, picks
    // the store; the answer dereferences `id`, since the switch always sends the chosen one.
    for (const std::string id : {"ws_me", "ws_me_renamed"}) {
        h.model->selectWorkspace(id);
        h.queue.drain();
        EXPECT_EQ(h.openedRoots.back(), h.accountFolder() / "personal") << id;
        EXPECT_EQ(h.model->workspaceTitle(), "Personal workspace") << id;
    }
}

TEST(WorkspaceSwitch, AFailedSwitchSaysSoAndKeepsTheOpenWorkspace) {
    using Answer = std::function<NativeBootstrap(const std::optional<std::string>&)>;
    struct Case {
        std::string what;
        Answer answer;
        bool storeFails;
        std::string cachedAfter; // a contract that was fetched and checked is kept
    };
    // Builds an answer that ignores the requested id, so a case can return a contract for the
    // wrong account or the wrong workspace.
    auto contractFor = [](std::string account, std::string selected) -> Answer {
        return [account, selected](const std::optional<std::string>&) {
            NativeBootstrap contract = sampleContract("team", selected);
            contract.account.id = account;
            return contract;
        };
    };
    // The first four cases fail before the contract is accepted, so "ws_team" stays cached; only
    // in the last is the contract checked and kept before the store fails to open.
    const std::vector<Case> cases = {
        {"the service cannot be reached", nullptr, false, "ws_team"},
        {"the service refuses",
         [](const std::optional<std::string>&) -> NativeBootstrap { throw APIError(403, "forbidden"); },
         false, "ws_team"},
        {"a contract for another account", contractFor("acc_2", "ws_other"), false, "ws_team"},
        {"an answer for another workspace", contractFor("acc_1", "ws_team"), false, "ws_team"},
        {"the chosen store does not open", contractFor("acc_1", "ws_other"), true, "ws_other"},
    };
    for (const Case& c : cases) {
        SessionHarness h;
        h.nextReport.recordings = sampleRecordings(2);
        signedInAtStart(h);
        const auto store = h.model->store();
        const auto recordings = h.model->recordings();
        // A null answer makes `bootstrap` throw `cannotConnect`, which is the "cannot be reached"
        // case.
        h.service->answer = c.answer;
        h.failOpenStore = c.storeFails;
        h.model->selectWorkspace("ws_other");
        h.queue.drain();
        EXPECT_EQ(h.model->message(), switchFailedText) << c.what;
        EXPECT_EQ(h.model->store(), store) << c.what;
        EXPECT_EQ(h.model->recordings().size(), recordings.size()) << c.what;
        EXPECT_EQ(h.model->bootstrap()->selectedWorkspaceID, "ws_team") << c.what;
        EXPECT_FALSE(h.model->busy()) << c.what;
        EXPECT_EQ(cachedWorkspace(h), c.cachedAfter) << c.what;
        // The next offline start opens the workspace the cache holds: a chosen one whose opening
        // failed, too.
        h.service->answer = nullptr;
        h.failOpenStore = false;
        // The offline restart opens whatever the cache holds: in the last case, "ws_other", even
        // though the switch to it failed.
        h.restart();
        ASSERT_TRUE(h.model->bootstrap()) << c.what;
        EXPECT_EQ(h.model->bootstrap()->selectedWorkspaceID, c.cachedAfter) << c.what;
    }
}

// The chosen workspace is open in another Nuvel: this one keeps its own workspace, and hands
// nothing over, since it is running for a workspace of its own.
TEST(WorkspaceSwitch, ToAStoreOpenInAnotherProcessKeepsTheOpenOneAndSaysWhy) {
    SessionHarness h;
    h.nextReport.recordings = sampleRecordings(2);
    signedInAtStart(h);
    const auto store = h.model->store();
    // `handOverTaken` is set, yet `handOvers` must stay empty: a switch never hands its work to
    // the other process.
    h.handOverTaken = true;
    h.storeOpenElsewhere = "the other Nuvel";
    h.model->selectWorkspace("ws_other");
    h.queue.drain();
    EXPECT_EQ(h.model->message(),
              "Nuvel is already running for this folder, in another session or on another computer.");
    EXPECT_TRUE(h.handOvers.empty());
    EXPECT_EQ(h.model->store(), store);
    EXPECT_EQ(h.model->recordings().size(), 2u);
    EXPECT_FALSE(h.model->busy());
    EXPECT_EQ(cachedWorkspace(h), "ws_other") << "the choice was kept before its store was tried";
}

TEST(WorkspaceSwitch, BeginsOnlyAfterTheRunningAnnotationSave) {
    SessionHarness h;
    h.nextReport.recordings = sampleRecordings(1);
    signedInAtStart(h);
    auto old = std::dynamic_pointer_cast<FakeStore>(h.model->store());
    // Holding the executor leaves the scratchpad's save queued, so the switch is asked for while
    // that save is still running.
    h.executor.holding = true;
    h.model->setScratchpad("before the switch", h.model->recordings()[0].id);
    h.queue.drain();
    ASSERT_EQ(h.executor.held.size(), 1u) << "the save waits on the executor";
    // No contract request may be sent while the save is held; this count is checked again after
    // the save has run.
    const std::size_t fetches = h.service->bootstrapCalls.size();
    h.model->selectWorkspace("ws_other");
    h.queue.drain();
    EXPECT_EQ(h.executor.held.size(), 1u) << "the switch waits for the save";
    // Runs the only held job, the save, which must land in the old store and not the one being
    // switched to.
    h.executor.runNewest();
    h.queue.drain();
    EXPECT_EQ(old->annotationSaves.size(), 1u) << "saved into the store it started with";
    EXPECT_EQ(h.service->bootstrapCalls.size(), fetches);
    // Releasing the rest lets the switch go ahead: it fetches the contract for "ws_other" and
    // opens it.
    h.releaseHeld();
    EXPECT_EQ(h.service->bootstrapCalls.back(), "token-1|ws_other");
    EXPECT_EQ(h.model->bootstrap()->selectedWorkspaceID, "ws_other");
}

// Worked cases, with "now" at 700000000: no limit gives the contract's 3600 seconds; a limit at
// now+90.5 gives 90.5; now-5 is clamped to 0; and NaN also gives 0.
TEST(WorkspaceOpening, TheCloudLibraryGetsTheLeaseLeftOfACachedContractNeverBelowZero) {
    // The queue's clock starts at 1000: "now" is 700000000 on the wall clock.
    const std::vector<std::tuple<std::string, std::optional<Date>, std::optional<double>>> cases = {
        {"no offline limit: the contract's own span", std::nullopt, 3600.0},
        {"a limit ahead", Date{700000000 + 90.5}, 90.5},
        {"a limit passed", Date{700000000 - 5}, 0.0},
        {"a limit that is no time", Date{std::numeric_limits<double>::quiet_NaN()}, 0.0},
    };
    for (const auto& [what, until, seconds] : cases) {
        PartsHarness h;
        // Opens the workspace directly through the parts, without the model, and runs the queue
        // until the opening has finished.
        runToCompletion(h.queue, h.parts->workspaces.openWorkspace(sampleSession(), sampleContract(), until));
        EXPECT_EQ(h.cloud->configuredOfflineSeconds, seconds) << what;
        // The cloud cache root is the same in every case, "cloud-documents" under the account
        // folder, whatever the lease.
        EXPECT_EQ(h.cloud->configuredCacheRoot, h.accountFolder() / "cloud-documents") << what;
    }
}
