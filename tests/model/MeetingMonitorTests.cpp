// The meeting monitor over a scripted signal source on the virtual clock, and the meeting
// settings it reads.
#include "Nuvel/model/MeetingAppNames.hpp"
#include "Nuvel/model/MeetingMonitor.hpp"
#include "tests/support/ManualMainQueue.hpp"

#include <gtest/gtest.h>

using namespace nuvel;

namespace {

using Ids = std::vector<std::string>;
using Prompt = MeetingMonitor::Prompt;

// Hands back whatever signals the test last stored and counts every read, so a test can tell how
// many polls the monitor made by a given time.
class ScriptedSignals final : public MeetingSignalSource {
public:
    MeetingSignals currentSignals() override {
        ++reads;
        return signals;
    }
    MeetingSignals signals;
    int reads = 0;
};

// quiet clears the first flag and still lists Zoom last; zoomCall sets it, names Zoom in the
// second list and puts Finder before Zoom in the last, so the prompt has to pass Finder over.
const MeetingSignals quiet{false, std::nullopt, std::nullopt, {"us.zoom.xos"}};
const MeetingSignals zoomCall{true, Ids{"us.zoom.xos"}, std::nullopt, {"com.apple.finder", "us.zoom.xos"}};

struct Harness {
    ManualMainQueue queue{0.0};
    std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
    std::shared_ptr<MeetingPreferences> preferences = std::make_shared<MeetingPreferences>(defaults);
    std::shared_ptr<ScriptedSignals> source = std::make_shared<ScriptedSignals>();
    bool capturing = false;
    std::vector<std::pair<double, Prompt>> prompts;
    std::vector<double> ended;
    // Declared after the queue, preferences and source so that they exist when it is built; its
    // clock is the queue's virtual time, so prompt and end times read as queue seconds.
    MeetingMonitor monitor{queue, preferences, source, [this] { return Date{queue.now()}; }};

    Harness() {
        // Quiet before the first refresh, so nothing is seen until a test swaps in a call.
        source->signals = quiet;
        monitor.isCapturing = [this] { return capturing; };
        // Each prompt and each call end is logged with the queue time it arrived at, which the
        // scenarios compare exactly.
        monitor.onPrompt = [this](const Prompt& prompt) { prompts.emplace_back(queue.now(), prompt); };
        monitor.onCallEnded = [this] { ended.push_back(queue.now()); };
    }
    // Turns an absolute time into the step the queue takes, running every poll due up to t.
    void advanceTo(double t) { queue.advance(t - queue.now()); }
};

} // namespace

TEST(MeetingMonitor, PollsOnlyWhileDetectionIsOnAndStartsOverWhenSwitchedOff) {
    Harness h;
    // Absent from the defaults: detection is on.
    h.monitor.refresh();
    // Refreshing again while already polling keeps a single timer, as the next checks show.
    h.monitor.refresh();
    EXPECT_TRUE(h.monitor.isPolling());
    EXPECT_EQ(h.queue.pendingTimers(), 1u);
    h.source->signals = zoomCall;
    h.advanceTo(10);
    // Refreshed at 0, the monitor polls at 2, 4, 6, 8 and 10, hence five reads by t = 10.
    EXPECT_EQ(h.source->reads, 5) << "one poll every 2 s";
    // The poll at 2 first saw the call and the one at 6, 4 s later, prompted.
    ASSERT_EQ(h.prompts.size(), 1u);
    EXPECT_EQ(h.monitor.lastSignals(), zoomCall);

    // Switched off: no timer, a new detector, and the owner told (at every refresh).
    h.preferences->setDetectionEnabled(false);
    h.monitor.refresh();
    EXPECT_FALSE(h.monitor.isPolling());
    EXPECT_EQ(h.queue.pendingTimers(), 0u);
    // The call end is told at the refresh that switches detection off, at t = 10, with no grace.
    EXPECT_EQ(h.ended, (std::vector<double>{10}));
    EXPECT_TRUE(h.monitor.detector().lastAsked.empty());
    EXPECT_FALSE(h.monitor.detector().currentCall);
    EXPECT_FALSE(h.monitor.lastSignals());
    // Refreshing while off tells the owner once more, so ended grows to two entries.
    h.monitor.refresh();
    EXPECT_EQ(h.ended.size(), 2u);
    h.advanceTo(30);
    // No timer ran between 10 and 30, so the read count stays at five.
    EXPECT_EQ(h.source->reads, 5);

    // A stored value that is not a boolean reads as on. The new detector asks again at once,
    // although Zoom was asked 20 s ago, once the call has settled for 4 s of polling.
    h.defaults->set("meetings.detection", "off");
    h.monitor.refresh();
    EXPECT_TRUE(h.monitor.isPolling());
    // Refreshed at 30, the monitor polls at 32, 34 and 36; the poll at 32 is the first to see the
    // call, so the prompt comes at 36.
    h.advanceTo(40);
    ASSERT_EQ(h.prompts.size(), 2u);
    EXPECT_EQ(h.prompts[1].first, 36);

    // The timer does not outlive its monitor.
    {
        // Built without a clock, on the same queue and source, so its timer is counted alongside
        // h's.
        MeetingMonitor other(h.queue, h.preferences, h.source);
        other.refresh();
        EXPECT_EQ(h.queue.pendingTimers(), 2u);
    }
    // Destroying other drops its timer, leaving only h.monitor's.
    EXPECT_EQ(h.queue.pendingTimers(), 1u);
}

// Each scenario refreshes a monitor at t = 0 (polls at 2, 4, 6, ...), applies its changes at
// the given times (between polls) and checks every prompt and every call end with its time.
TEST(MeetingMonitor, ReportsPromptsAndCallEndsOnThePollClock) {
    using Change = std::function<void(Harness&)>;
    // Each helper captures its value now and applies it to whichever harness the scenario loop
    // hands over.
    auto signals = [](MeetingSignals s) { return Change([s](Harness& h) { h.source->signals = s; }); };
    auto capturing = [](bool on) { return Change([on](Harness& h) { h.capturing = on; }); };
    // Muting goes through the preferences the monitor reads, not through the monitor itself.
    auto muted = [](std::set<MeetingApp> apps) {
        return Change([apps](Harness& h) { h.preferences->setMutedApps(apps); });
    };
    using Changes = std::vector<std::pair<double, Change>>;
    using Prompts = std::vector<std::pair<double, Prompt>>;
    using Ends = std::vector<double>;
    // until is the time the clock runs to after the last change; prompts and ended are the exact
    // time-stamped lists expected by then.
    struct Scenario {
        const char* name;
        Changes changes;
        double until;
        Prompts prompts;
        Ends ended;
    };
    const Prompt zoomPrompt{MeetingApp::zoom, "us.zoom.xos"};
    // Traced for the grace case: quiet at 9 is missed by the poll at 10; the call is back for the
    // poll at 38, within 30 s, so nothing ends; quiet again at 45 is missed at 46, and the end is
    // told at 76.
    const std::vector<Scenario> scenarios{
        {"a call is prompted at the poll 4 s after the first that saw it", Changes{{1, signals(zoomCall)}},
         60, Prompts{{6, zoomPrompt}}, Ends{}},
        {"a call end is told once, at the first poll 30 s after the first that missed it",
         Changes{{1, signals(zoomCall)}, {9, signals(quiet)}}, 120, Prompts{{6, zoomPrompt}}, Ends{40}},
        {"a call that comes back within the grace is the same call",
         Changes{{1, signals(zoomCall)}, {9, signals(quiet)}, {37, signals(zoomCall)}, {45, signals(quiet)}},
         120, Prompts{{6, zoomPrompt}}, Ends{76}},
        {"capturing while Zoom holds the microphone: no prompt, then or later in that call",
         Changes{{1, signals(zoomCall)}, {1.5, capturing(true)}, {3, capturing(false)}}, 60, Prompts{},
         Ends{}},
        {"only this application records: no prompt though Zoom is frontmost",
         Changes{{1, signals(MeetingSignals{true, Ids{}, "us.zoom.xos", {"us.zoom.xos"}})}}, 60, Prompts{},
         Ends{}},
        {"muted during the settle time: none; unmuted before the end: at the next poll",
         Changes{{1, signals(zoomCall)}, {3, muted({MeetingApp::zoom, MeetingApp::slack})}, {7, muted({})}},
         60, Prompts{{8, zoomPrompt}}, Ends{}},
        {"a browser call names the browser, not a helper listed before it",
         Changes{{1, signals(MeetingSignals{true,
                                            Ids{"com.google.Chrome.helper"},
                                            "com.apple.finder",
                                            {"com.google.Chrome.helper.Renderer", "com.google.Chrome"}})}},
         60, Prompts{{6, Prompt{MeetingApp::browser, "com.google.Chrome"}}}, Ends{}},
        {"a prompted application that runs only as a helper: no bundle identifier",
         Changes{
             {1, signals(MeetingSignals{
                     true, Ids{"com.google.Chrome.helper"}, std::nullopt, {"com.google.Chrome.helper"}})}},
         60, Prompts{{6, Prompt{MeetingApp::browser, std::nullopt}}}, Ends{}},
    };

    for (const auto& scenario : scenarios) {
        // A new harness per scenario, so no timer, detector state or preference carries over.
        Harness h;
        h.monitor.refresh();
        // Changes run in the listed order, each once the clock reaches its time, so every poll
        // before that time has already run.
        for (const auto& [at, change] : scenario.changes) {
            h.advanceTo(at);
            change(h);
        }
        h.advanceTo(scenario.until);
        EXPECT_EQ(h.prompts, scenario.prompts) << scenario.name;
        EXPECT_EQ(h.ended, scenario.ended) << scenario.name;
    }
}

TEST(MeetingMonitor, PromptNamesTheMainApplication) {
    // Each case pairs an application kind and signals with the bundle identifier promptBundleID
    // must pick, or none.
    const std::vector<std::tuple<const char*, MeetingApp, MeetingSignals, std::optional<std::string>>> cases{
        {"the frontmost application comes first", MeetingApp::browser,
         MeetingSignals{true, std::nullopt, "org.mozilla.firefox", {"com.google.Chrome"}},
         "org.mozilla.firefox"},
        {"a frontmost application of another kind is passed over", MeetingApp::zoom,
         MeetingSignals{true, std::nullopt, "com.google.Chrome", {"us.zoom.xos"}}, "us.zoom.xos"},
        {"web-content processes are passed over", MeetingApp::browser,
         MeetingSignals{
             true, std::nullopt, "com.apple.WebKit.WebContent", {"com.apple.WebKit.GPU", "com.apple.Safari"}},
         "com.apple.Safari"},
        {"helpers are passed over, case-sensitively", MeetingApp::teams,
         MeetingSignals{true,
                        std::nullopt,
                        std::nullopt,
                        {"com.microsoft.teams2.helper", "com.microsoft.teams2.Helper"}},
         "com.microsoft.teams2.Helper"},
        {"the input list is not used", MeetingApp::zoom,
         MeetingSignals{true, Ids{"us.zoom.xos"}, std::nullopt, {}}, std::nullopt},
    };
    // In the helper case only the lowercase "helper" entry is skipped, so the capitalised one is
    // named; with an empty last list nothing is named even though the second list holds Zoom.
    for (const auto& [name, app, signals, expected] : cases)
        EXPECT_EQ(MeetingMonitor::promptBundleID(app, signals), expected) << name;
}

TEST(MeetingPreferences, ReadsAndWritesTheMeetingSettings) {
    auto defaults = std::make_shared<MemoryDefaultsStore>();
    MeetingPreferences preferences(defaults);
    struct Stored {
        std::optional<json::Value> value;
        bool flag;
        std::set<MeetingApp> apps;
    };
    // The same stored value goes under all three keys; in these cases the flags are false only for
    // a stored false, and muted apps come only from an array of strings, where unknown or wrongly
    // cased names are dropped and one non-string empties the set.
    const std::vector<Stored> cases{
        {std::nullopt, true, {}},
        {json::Value(false), false, {}},
        {json::Value(true), true, {}},
        {json::Value("no"), true, {}},
        {json::Value(0), true, {}},
        {json::Value::array({"zoom", "Zoom", "skype", "browser"}),
         true,
         {MeetingApp::zoom, MeetingApp::browser}},
        {json::Value::array({"zoom", 1}), true, {}},
        {json::Value("zoom"), true, {}},
    };
    for (const auto& stored : cases) {
        // Writes or removes every key before each read, so no case sees the previous one's value.
        for (const char* key : {"meetings.detection", "meetings.reminders", "meetings.mutedApps"}) {
            if (stored.value)
                defaults->set(key, *stored.value);
            else
                defaults->remove(key);
        }
        // The value's JSON text, or "absent", labels a failing case.
        std::string shown = stored.value ? stored.value->dump() : "absent";
        EXPECT_EQ(preferences.detectionEnabled(), stored.flag) << shown;
        EXPECT_EQ(preferences.remindersEnabled(), stored.flag) << shown;
        EXPECT_EQ(preferences.mutedApps(), stored.apps) << shown;
    }

    // One set is always stored the same way: its raw values in ascending order.
    preferences.setMutedApps({MeetingApp::webex, MeetingApp::browser, MeetingApp::zoom});
    // Given as webex, browser, zoom and stored as browser, webex, zoom.
    EXPECT_EQ(defaults->value("meetings.mutedApps"), json::Value::array({"browser", "webex", "zoom"}));
    preferences.setMutedApps({});
    // An empty set is stored as an empty array, not removed.
    EXPECT_EQ(defaults->value("meetings.mutedApps"), json::Value::array());
    preferences.setDetectionEnabled(false);
    preferences.setRemindersEnabled(false);
    EXPECT_EQ(defaults->value("meetings.detection"), json::Value(false));
    EXPECT_EQ(defaults->value("meetings.reminders"), json::Value(false));

    // Only "Web browsers" goes through the localisation table.
    auto localize = [](std::string_view text) { return "«" + std::string(text) + "»"; };
    std::vector<std::string> names;
    for (MeetingApp app : allMeetingApps)
        names.push_back(displayName(app, localize));
    EXPECT_EQ(names, (Ids{"Zoom", "Microsoft Teams", "Webex", "Slack", "FaceTime", "«Web browsers»"}));
    // With no table given, the browser name reads in plain English.
    EXPECT_EQ(displayName(MeetingApp::browser), "Web browsers");
}
