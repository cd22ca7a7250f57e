// The update controller's rules over a scripted updater: which properties configure it, and
// how it answers the updater while audio work runs.

#include "Nuvel/app/UpdateController.hpp"
#include "tests/support/ManualMainQueue.hpp"

#include <gtest/gtest.h>

namespace nuvel {
namespace {

// One public key shared by every case. The line-break case appends to it.
const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

class ScriptedUpdater final : public Updater {
public:
    void start() override { ++starts; }
    // Checks are possible only after start(), so an updater the controller never started reports
    // false.
    bool canCheckForUpdates() const override { return starts > 0 && canCheck; }
    void checkForUpdates() override { ++checks; }
    int starts = 0;
    int checks = 0;
    bool canCheck = true;
};

// The baseline that counts as configured. Each case in the first test changes one entry of it.
json::Value lockedDown() {
    return {{"NuvelEnableUpdates", "YES"},
            {"SUFeedURL", "https://u.nuvel.example/feed.json"},
            {"SUPublicEDKey", key},
            {"SURequireSignedFeed", true},
            {"SUVerifyUpdateBeforeExtraction", true},
            {"SUAutomaticallyUpdate", false},
            {"SUAllowsAutomaticUpdates", false}};
}

// Wires an UpdateController to a settable busy flag, a count of change notices, and a factory that
// records the settings and the updater it makes.
struct Controller {
    ManualMainQueue queue;
    bool busy = false;
    int changes = 0;
    ScriptedUpdater* updater = nullptr;
    std::optional<UpdateController::UpdaterSettings> settings;
    std::unique_ptr<UpdateController> controller;

    // The controller is built at once with these properties. The factory lambda captures `this`,
    // so a Controller must not be copied or moved.
    explicit Controller(json::Value properties = lockedDown()) {
        controller = std::make_unique<UpdateController>(
            InfoProperties(std::move(properties)), [this] { return busy; }, [this] { ++changes; },
            [this](const UpdateController::UpdaterSettings& s, UpdaterDelegate&) {
                // Keeps the settings the controller derived from the properties, so tests can read
                // the feed URL and key.
                settings = s;
                auto made = std::make_unique<ScriptedUpdater>();
                // The controller owns the updater. This raw pointer only lets the test read its
                // counters.
                updater = made.get();
                return made;
            },
            queue, nullptr);
    }
    // Lets `c->` reach the controller's own methods.
    UpdateController* operator->() { return controller.get(); }
};

// Each case breaks one requirement of the baseline. The enabling value must be the exact text
// "YES", the automatic-update key must be present, the signed-feed flag must be a boolean, and the
// key must not carry a line break.
TEST(UpdateController, onlyALockedDownBuildGetsAnUpdater) {
    const std::vector<std::pair<const char*, std::function<void(json::Value&)>>> cases = {
        {"no enabling key", [](json::Value& v) { v.erase("NuvelEnableUpdates"); }},
        {"enabled in lower case", [](json::Value& v) { v["NuvelEnableUpdates"] = "yes"; }},
        {"enabled as a boolean", [](json::Value& v) { v["NuvelEnableUpdates"] = true; }},
        {"silent installation by default", [](json::Value& v) { v.erase("SUAutomaticallyUpdate"); }},
        {"signed feed as text", [](json::Value& v) { v["SURequireSignedFeed"] = "true"; }},
        {"key with a line break", [](json::Value& v) { v["SUPublicEDKey"] = key + "\n"; }},
    };
    for (const auto& [name, change] : cases) {
        json::Value properties = lockedDown();
        change(properties);
        Controller c(properties);
        EXPECT_FALSE(c->configured()) << name;
        EXPECT_EQ(c->status(), "Signed updates are not configured for this build.") << name;
        c->checkForUpdates();
        // Exactly one change notice and no updater call: an unconfigured check only sets the
        // status.
        EXPECT_EQ(c.changes, 1) << name << ": the check only tells its observer";
        EXPECT_FALSE(c->canCheckForUpdates()) << name;
    }
    Controller c;
    ASSERT_TRUE(c->configured());
    EXPECT_EQ(c.settings->feedURL, "https://u.nuvel.example/feed.json");
    // The key from the properties reaches the settings as 32 bytes.
    EXPECT_EQ(c.settings->publicKey.size(), 32u);
    EXPECT_EQ(c->status(), "Signed updates are ready. Automatic checks require your permission; installation "
                           "always requires confirmation.");
}

// startIfReady starts the updater only once start-up restoration has begun and the busy test is
// false, and only once in total.
TEST(UpdateController, startsOnceWhenIdleAndRefusesChecksWhileBusy) {
    Controller c;
    c->startIfReady();
    EXPECT_EQ(c.updater->starts, 0) << "not before start-up restoration began";
    c->setStartupRestorationBegan(true);
    c.busy = true;
    c->startIfReady();
    EXPECT_EQ(c.updater->starts, 0) << "not while busy";
    c->checkForUpdates();
    EXPECT_EQ(c->status(), "Finish recording and uploading before checking for updates.");
    EXPECT_EQ(c.updater->checks, 0);
    c.busy = false;
    c->startIfReady();
    c->startIfReady();
    // Two idle startIfReady calls still give one start.
    EXPECT_EQ(c.updater->starts, 1);
    EXPECT_TRUE(c->canCheckForUpdates());
    c->checkForUpdates();
    EXPECT_EQ(c.updater->checks, 1);
    // A check that went through marks the controller as updating.
    EXPECT_TRUE(c->isUpdating());
    // Once the updater refuses, the controller neither calls it nor reports that a check is
    // possible.
    c.updater->canCheck = false;
    c->checkForUpdates();
    EXPECT_EQ(c.updater->checks, 1) << "the updater cannot check now";
    EXPECT_FALSE(c->canCheckForUpdates());
}

// Runs the same updater questions idle and busy. Busy, each question is refused with the same text
// and the relaunch is held until the next idle startIfReady.
TEST(UpdateController, answersTheUpdaterByTheBusyTest) {
    const std::string refusal = "Finish recording and uploading before updating Nuvel.";
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy" : "idle");
        Controller c;
        c.busy = busy;
        EXPECT_EQ(c->mayPerformUpdateCheck(), busy ? std::optional(refusal) : std::nullopt);
        EXPECT_EQ(c->isUpdating(), !busy);
        EXPECT_EQ(c->shouldProceedWithUpdate({}), busy ? std::optional(refusal) : std::nullopt);
        int relaunches = 0;
        // The relaunch callback counts its calls. Busy, it is kept for later instead of being run
        // now.
        EXPECT_EQ(c->shouldPostponeRelaunch([&] { return ++relaunches > 0; }), busy);
        EXPECT_EQ(c->hasDeferredRelaunch(), busy);
        c->didFinishUpdateCycle(std::nullopt);
        // Busy, the held relaunch keeps isUpdating true after the cycle ends. Idle, the cycle's
        // end clears it.
        EXPECT_EQ(c->isUpdating(), busy) << "a held relaunch keeps the update going";
        EXPECT_EQ(c->status(), busy ? "Update installation is waiting for recording and uploading to finish."
                                    : "Update check finished.");
        // False in both runs, because these controllers never started their updater.
        EXPECT_EQ(c->canCheckForUpdates(), false);
        c.busy = false;
        c->startIfReady();
        // The idle startIfReady runs the held relaunch exactly once and then drops it.
        EXPECT_EQ(relaunches, busy ? 1 : 0);
        EXPECT_FALSE(c->hasDeferredRelaunch());
    }
    // A cycle ending with an error text gives the failure status and ends the update.
    Controller failed;
    failed->didFinishUpdateCycle(std::string("offline"));
    EXPECT_EQ(failed->status(), "Update check could not finish. Try again later.");
    EXPECT_FALSE(failed->isUpdating());
}

// A check never blocks recording, and a busy moment during it ends the cycle. Only consent to
// install, through shouldProceedWithUpdate, sets isInstalling.
TEST(UpdateController, aCheckGivesWayToARecordingAndOnlyAnInstallHoldsOneBack) {
    const std::string refusal = "Finish recording and uploading before updating Nuvel.";
    Controller c;
    c->setStartupRestorationBegan(true);
    c->startIfReady();
    c->checkForUpdates();
    ASSERT_TRUE(c->isUpdating());
    EXPECT_FALSE(c->isInstalling()) << "a check holds no recording back";
    EXPECT_EQ(c->mayPerformUpdateCheck(), std::nullopt);
    // A recording starts while the feed is fetched: the check ends before anyone is asked.
    c.busy = true;
    // An offer made while busy is refused. The cycle then ends with that refusal.
    EXPECT_EQ(c->mayOfferUpdate({}), std::optional(refusal));
    c->didFinishUpdateCycle(refusal);
    EXPECT_FALSE(c->isUpdating());
    EXPECT_FALSE(c->isInstalling());

    // Idle, the release is offered and the user consents: from then on until the cycle ends,
    // no recording starts, and the observer hears of it as it begins.
    c.busy = false;
    EXPECT_EQ(c->mayPerformUpdateCheck(), std::nullopt);
    EXPECT_EQ(c->mayOfferUpdate({}), std::nullopt);
    EXPECT_FALSE(c->isInstalling());
    int before = c.changes;
    // Consent sets isInstalling and notifies the observer at once.
    EXPECT_EQ(c->shouldProceedWithUpdate({}), std::nullopt);
    EXPECT_TRUE(c->isInstalling());
    EXPECT_GT(c.changes, before);
    // A failed cycle clears isInstalling.
    c->didFinishUpdateCycle(std::string("the archive did not come"));
    EXPECT_FALSE(c->isInstalling());

    // An install whose relaunch is held holds recordings back until it has run.
    c->mayPerformUpdateCheck();
    c->shouldProceedWithUpdate({});
    c.busy = true;
    // The held relaunch returns false when run later, which stands for a relaunch that fails.
    ASSERT_TRUE(c->shouldPostponeRelaunch([] { return false; }));
    c->didFinishUpdateCycle(std::nullopt);
    EXPECT_TRUE(c->isInstalling());
    c.busy = false;
    before = c.changes;
    // Running the held relaunch ends the install even though the relaunch failed, and notifies the
    // observer.
    c->startIfReady();
    EXPECT_FALSE(c->isInstalling()) << "the relaunch failed: the running build goes on";
    EXPECT_GT(c.changes, before);
}

// A failed held relaunch must end the update, clear the held relaunch, and leave the failure
// status.
TEST(UpdateController, aHeldRelaunchThatFailsEndsTheUpdateAndDoesNotStick) {
    Controller c;
    c.busy = true;
    c->mayPerformUpdateCheck();
    c.busy = true;
    ASSERT_TRUE(c->shouldPostponeRelaunch([] { return false; }));
    c->didFinishUpdateCycle(std::nullopt);
    ASSERT_TRUE(c->isUpdating());
    c.busy = false;
    const int before = c.changes;
    c->startIfReady();
    EXPECT_FALSE(c->isUpdating());
    EXPECT_FALSE(c->hasDeferredRelaunch());
    EXPECT_EQ(c->status(), "Update check could not finish. Try again later.");
    EXPECT_GT(c.changes, before);
}

} // namespace
} // namespace nuvel
