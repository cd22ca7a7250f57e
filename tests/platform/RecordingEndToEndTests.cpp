// The whole road of one recording through the real program's own interface, driven over the
// accessibility bus as an assistive tool would: Nuvel on an X server of its own signs in with
// the stand-in service through the browser, opens the new-recording sheet, takes the consent,
// runs the source check on the test microphone, records for three seconds on the wall clock,
// stops and saves, plays it to its end, exports the audio, sends the recording, finds the
// meeting the service made of it in the Nuvel library, opens it, exports it as Markdown through
// the save panel, corrects a word, makes a view-only link and quits from the menu.
#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/model/WorkspaceStore.hpp"
#include "Nuvel/platform/keyring/LibsecretBackend.hpp"
#include "NuvelKit/capture/CafFile.hpp"
#include "NuvelKit/service/CurlTransport.hpp"
#include "NuvelKit/service/NuvelAPI.hpp"
#include "NuvelKit/store/KeychainVault.hpp"
#include "NuvelKit/support/Json.hpp"
#include "tests/platform/PulseTestSupport.hpp"
#include "tests/ui/AccessibilityDriver.hpp"
#include "tests/ui/AccessibleHunt.hpp"
#include "tests/ui/DisplayKeyboard.hpp"
#include "tests/ui/NuvelDesktop.hpp"
#include "tests/ui/NuvelProcesses.hpp"
#include "tests/ui/StatusNotifierWatcher.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <regex>
#include <set>
#include <signal.h>
#include <string_view>
#include <sys/stat.h>
#include <utility>

using namespace nuvel;
using namespace nuvel::test;

namespace {

constexpr const char* title = "Standup on the end-to-end road";
constexpr const char* consentText = "I have permission to record and process this conversation.";

// Whether a screen reader's `lines` (what it heard, or was shown) hold `line` from their `from`th on.
bool holdsSince(const std::vector<std::string>& lines, std::size_t from, const std::string& line) {
    return std::find(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end(), line) !=
           lines.end();
}

// A screen reader's `lines` from their `from`th on, as a failure shows them.
std::string linesSince(const std::vector<std::string>& lines, std::size_t from) {
    return testing::PrintToString(
        std::vector<std::string>(lines.begin() + std::ptrdiff_t(std::min(from, lines.size())), lines.end()));
}

// Whether a screen reader's `lines`, which grow as it is told, hold `line` from their `from`th on
// within `milliseconds`; if not, what they hold since.
testing::AssertionResult comesSince(const std::vector<std::string>& lines, std::size_t from,
                                    const std::string& line, int milliseconds = 10000) {
    if (eventually([&] { return holdsSince(lines, from, line); }, milliseconds))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "no \"" << line << "\" in " << linesSince(lines, from);
}

// One running Nuvel and the way to its accessible tree.
class RunningNuvel {
public:
    RunningNuvel(const AccessibilityBus& bus, const InstalledNuvel& nuvel, const QProcessEnvironment& env)
        : bus_(bus) {
        process_.setProcessEnvironment(env);
        process_.start(nuvel.program(), {});
        process_.waitForStarted();
    }
    ~RunningNuvel() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(60000);
        }
    }

    // The first element on screen that matches, once one does.
    std::optional<AccessibleElement> waitFor(const AccessibleQuery& query, int milliseconds = 60000) {
        std::optional<AccessibleElement> found;
        eventually(
            [&] {
                if (const auto application = bus_.application(int(process_.processId())))
                    found = application->find(query);
                return found && (query.hiddenToo || found->enabled());
            },
            milliseconds);
        return found;
    }

    // Whether the element comes to have the state.
    bool holds(const AccessibleQuery& query, bool (AccessibleElement::*state)() const,
               int milliseconds = 60000) {
        return eventually(
            [&] {
                const std::optional<AccessibleElement> element = waitFor(query, 0);
                return element && (*element.*state)();
            },
            milliseconds);
    }

    // Whether a label on screen comes to read a text that `wanted` accepts.
    bool showsLabel(const std::function<bool(const std::string&)>& wanted, int milliseconds) {
        return eventually(
            [&] {
                const auto application = bus_.application(int(process_.processId()));
                if (!application)
                    return false;
                for (const AccessibleElement& label : application->findAll({"label", ""}))
                    if (wanted(label.name()))
                        return true;
                return false;
            },
            milliseconds);
    }

    // The elements that say they have the keyboard focus: the control, and a list's row with
    // its list. A group that passes its focus on to a child (a message box's row of buttons)
    // says it has it too: the child is the one.
    std::vector<AccessibleElement> focusedElements() {
        std::vector<AccessibleElement> found;
        if (const auto application = bus_.application(int(process_.processId())))
            for (const AccessibleElement& element : application->findAll({}))
                if (element.focused() && element.role() != "panel")
                    found.push_back(element);
        return found;
    }
    // The element that has the keyboard focus.
    std::optional<AccessibleElement> focusedElement() {
        std::vector<AccessibleElement> found = focusedElements();
        if (found.empty())
            return std::nullopt;
        return found.front();
    }
    // Its role and name ("" when none has the focus).
    std::string focused() {
        const std::optional<AccessibleElement> element = focusedElement();
        return element ? "[" + element->role() + "] " + element->name() : std::string();
    }
    // Whether the focus is on the detail side of the divider.
    bool focusOnDetailSide() {
        const std::optional<AccessibleElement> element = focusedElement();
        const std::optional<AccessibleElement> divider = waitFor({"", "Divider"}, 0);
        const auto at = element ? element->box() : std::nullopt;
        const auto line = divider ? divider->box() : std::nullopt;
        return at && line && (*at)[0] > (*line)[0];
    }

    // Waits for the element and performs `action` on it.
    bool act(const AccessibleQuery& query, const std::string& action = "Press") {
        const std::optional<AccessibleElement> element = waitFor(query);
        return element && element->perform(action);
    }

    // Everything the program has written to its error stream so far.
    std::string said() {
        said_ += process_.readAllStandardError().toStdString();
        return said_;
    }
    // The program's accessible tree and what it wrote, for failure messages.
    std::string state() {
        std::string text = "nuvel said: " + said();
        if (const auto application = bus_.application(int(process_.processId())))
            text += "\nits windows:\n" + application->describe();
        return text;
    }

    QProcess& process() { return process_; }

private:
    const AccessibilityBus& bus_;
    QProcess process_;
    std::string said_;
};

// Signs in through the browser, which comes back to the window.
void signIn(RunningNuvel& app, const SignInDesktop& desktop) {
    ASSERT_TRUE(app.act({"push button", "Sign in to Nuvel"})) << app.state();
    ASSERT_TRUE(app.waitFor({"label", "you@nuvel.test"}, 60000))
        << "pages: " << desktop.pages() << " handed over: " << desktop.handedOver() << "\n"
        << app.state();
}

// Signs in, then records the test microphone under `title` from the new-recording sheet, past
// its consent and source check.
void signInAndStartRecording(RunningNuvel& app, const SignInDesktop& desktop, const char* title) {
    signIn(app, desktop);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    // The sheet: a title, the consent, then the source check on the test microphone.
    ASSERT_TRUE(app.act({"push button", "New recording"})) << app.state();
    const std::optional<AccessibleElement> sheet = app.waitFor({"dialog", "", false});
    ASSERT_TRUE(sheet) << app.state();
    const std::optional<AccessibleElement> titleField = sheet->find({"text", ""});
    ASSERT_TRUE(titleField && titleField->setText(title)) << app.state();
    ASSERT_TRUE(
        app.act({"check box", "I have permission to record and process this conversation."}, "Toggle"))
        << app.state();
    ASSERT_TRUE(app.act({"push button", "Check sources"})) << app.state();
    // "Start recording" comes on once the microphone has been heard.
    ASSERT_TRUE(app.act({"push button", "Start recording"})) << app.state();
    // A second on the clock: the recording holds audio, which a loaded machine may not have handed
    // over yet at the press, and a stop keeps something to send.
    ASSERT_TRUE(
        app.showsLabel([](const std::string& text) { return text.size() == 5 && text >= "00:01"; }, 60000))
        << app.state();
}

// What the service holds for the signed-in account, asked as the website would.
class CloudMeetings {
public:
    CloudMeetings(const std::string& origin, std::string token)
        : api_(origin, std::make_shared<CurlTransport>()), token_(std::move(token)) {}

    // The personal workspace's meetings, newest first.
    json::Value listed() const {
        return json::parse(api_.send("meetings", "GET", token_, std::nullopt, false,
                                     {{"workspace_id", "ws_personal"}}))
            .at("meetings");
    }
    // The meeting's corrected transcript: its words and speakers.
    json::Value transcript(const std::string& meetingID) const {
        return json::parse(api_.send("meetings/" + meetingID + "/transcript", "GET", token_, std::nullopt,
                                     false, {{"layer", "corrected"}}))
            .at("transcript");
    }

    // Who the meeting is shared with and its view-only links.
    json::Value sharing(const std::string& meetingID) const {
        return json::parse(
            api_.send("meetings/" + meetingID + "/sharing", "GET", token_, std::nullopt, false, {}));
    }

    // Corrects the first word of the meeting's transcript to `text`, as another device would,
    // once the service has made the transcript (each read of the meeting moves it on); false when
    // the service would not.
    bool correctFirstWord(const std::string& meetingID, const std::string& text) const {
        try {
            api_.send("meetings/" + meetingID, "GET", token_, std::nullopt, false, {});
            const json::Value corrected =
                json::parse(api_.send("meetings/" + meetingID + "/transcript", "GET", token_, std::nullopt,
                                      false, {{"layer", "corrected"}}));
            const auto revision = corrected.at("revision").get<std::int64_t>();
            json::Ordered operation = json::Ordered::object();
            operation["type"] = "word_text";
            operation["word_id"] = corrected.at("transcript").at("words").at(0).at("id").get<std::string>();
            operation["text"] = text;
            json::Ordered body = json::Ordered::object();
            body["operation_id"] = "op-" + std::to_string(revision);
            body["revision"] = revision;
            body["operations"] = json::Ordered::array({operation});
            const std::string bytes = body.dump();
            api_.send("meetings/" + meetingID + "/revision", "PATCH", token_,
                      ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), false);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    mutable NuvelAPI api_;
    std::string token_;
};

// The desktop each case runs Nuvel on: its own X server, the session's accessibility bus and
// keyring (signed out before and after), the stand-in service and a private home.
class RecordingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        NUVEL_CONNECT_PULSE(pulse);
        ASSERT_TRUE(display.ready()) << "Xvfb is needed (scripts/install-deps installs it)";
        ASSERT_TRUE(SignInDesktop::missingPrograms().isEmpty())
            << "needed (scripts/install-deps installs them):"
            << SignInDesktop::missingPrograms().toStdString();
        const QString sessionBus = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        ASSERT_FALSE(sessionBus.isEmpty()) << "a session bus is needed: run inside scripts/test-env";
        bus = std::make_unique<AccessibilityBus>();
        ASSERT_TRUE(bus->connected()) << "the accessibility bus did not start (at-spi2-core)";
        ASSERT_FALSE(standin.origin().empty()) << standin.banner();
        installFor(standin);
        ASSERT_FALSE(HasFatalFailure());
        vault.remove(KeychainVault::deviceSessionAccount);
        keyboard = std::make_unique<DisplayKeyboard>(display.name().toStdString());
        ASSERT_TRUE(keyboard->connected()) << "the X server has no test extension";
    }
    // The session's keyring outlives the test: it leaves no session behind.
    void TearDown() override { vault.remove(KeychainVault::deviceSessionAccount); }

    // Nuvel installed for `service`, on a desktop that hands its sign-in back to it.
    void installFor(const StandinProcess& service) {
        nuvel = std::make_unique<InstalledNuvel>(service.origin());
        desktop = std::make_unique<SignInDesktop>(home, *nuvel, display);
        ASSERT_FALSE(desktop->registerNuvel());
        // On the session's bus, where its accessibility bus and keyring are.
        desktop->environment().insert("DBUS_SESSION_BUS_ADDRESS",
                                      qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        desktop->environment().insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }

    std::unique_ptr<RunningNuvel> start() {
        return std::make_unique<RunningNuvel>(*bus, *nuvel, desktop->environment());
    }

    // Gives the keyboard to the newest window on screen titled `title`, as a click on it would.
    bool focusWindow(const std::string& title) {
        std::vector<unsigned long> found;
        return eventually([&] { return !(found = keyboard->windows(title)).empty(); }, 60000) &&
               keyboard->focus(found.back());
    }

    // Presses Tab (Shift+Tab `backwards`) until the focus is on `wanted`: "[role] name", or a
    // name alone, of any role.
    testing::AssertionResult tabTo(RunningNuvel& app, const std::string& wanted, bool backwards = false) {
        std::string walked;
        for (int tabs = 0; tabs < 60; ++tabs) {
            const std::string now = app.focused();
            if (now == wanted || (now.ends_with("] " + wanted) && wanted.find(']') == std::string::npos))
                return testing::AssertionSuccess() << walked;
            walked += now + " | ";
            if (!keyboard->type({backwards ? "shift+Tab" : "Tab"}))
                break;
            // The focus moves before the next Tab goes.
            eventually([&] { return app.focused() != now; }, 10000);
        }
        return testing::AssertionFailure() << "walked: " << walked << "\n" << app.state();
    }

    // Presses `keys`, as the key that acts, and waits until `settled` holds, the keyboard is on
    // `lands` ("[role] name") and a screen reader has heard it land there. The focus goes there
    // once: a reader hears of no other place on the way (the toolbar, the list, a row made current
    // while the keyboard is elsewhere), and no other element says it has the keyboard.
    testing::AssertionResult landsOnce(
        RunningNuvel& app, const ShowingEvents& reader, const std::vector<std::string>& keys,
        const std::string& lands, const std::function<bool()>& settled = [] { return true; },
        const std::function<bool()>& afterKeys = [] { return true; }) {
        const std::size_t from = reader.heard().size();
        if (!keyboard->type(keys) || !afterKeys())
            return testing::AssertionFailure() << app.state();
        std::string holders;
        const bool landed = eventually(
            [&] {
                holders.clear();
                for (const AccessibleElement& element : app.focusedElements())
                    if (element.role() != "list") // a list says it has the keyboard with its row
                        holders += "[" + element.role() + "] " + element.name() + "\n";
                return settled() && holders == lands + "\n" &&
                       holdsSince(reader.heard(), from, "focus " + lands);
            },
            60000);
        // A redraw that rebuilds the pane around the keyboard gives it to the rebuilt control with
        // the same name, which tells of its focus again: the same place, not a stop on the way.
        std::string heard;
        for (std::size_t i = from; i < reader.heard().size(); ++i)
            if (reader.heard()[i].starts_with("focus ") && !heard.ends_with(reader.heard()[i] + "\n"))
                heard += reader.heard()[i] + "\n";
        if (!landed || heard != "focus " + lands + "\n")
            return testing::AssertionFailure() << "after " << keys.back() << " the focus went:\n"
                                               << heard << "and is on:\n"
                                               << holders << "not once on " << lands;
        return testing::AssertionSuccess();
    }

    // Selects the whole transcript and chooses More ▸ Correct selection…. The menu's item comes on
    // with a selection; the keys again should they have come before the window had the keyboard.
    bool chooseCorrectSelection(RunningNuvel& app) {
        return eventually(
            [&] {
                if (!keyboard->type({"ctrl+a"}) || !app.act({"push button", "More"}, "ShowMenu"))
                    return false;
                const auto item = app.waitFor({"menu item", "Correct selection…"}, 3000);
                if (item && item->enabled())
                    return item->perform("Press");
                keyboard->type({"Escape"});
                eventually([&] { return !app.waitFor({"menu item", "Rename…"}, 0); }, 5000);
                return false;
            },
            30000);
    }

    // The keys that type `text` on the server's US layout: letters, digits, spaces, full stops
    // and at signs.
    static std::vector<std::string> keysOf(const std::string& text) {
        std::vector<std::string> keys;
        for (const char c : text)
            keys.push_back(c == ' '   ? std::string("space")
                           : c == '.' ? std::string("period")
                           : c == '@' ? std::string("shift+2")
                           : std::isupper(static_cast<unsigned char>(c))
                               ? "shift+" + std::string(1, char(std::tolower(static_cast<unsigned char>(c))))
                               : std::string(1, c));
        return keys;
    }

    QApplication& app_ = application();
    VirtualDisplay display;
    std::unique_ptr<AccessibilityBus> bus;
    StandinProcess standin;
    PrivateHome home;
    std::unique_ptr<InstalledNuvel> nuvel;
    std::unique_ptr<SignInDesktop> desktop;
    std::unique_ptr<DisplayKeyboard> keyboard;
    const KeychainVault vault{AppModel::keychainService, makeSystemSecretBackend()};
};

TEST_F(RecordingEndToEnd, RecordSendOpenAndExportAMeetingThroughTheInterface) {
    // A screen reader listens all along; and the home has the empty Music folder of a new
    // desktop user, where the audio export's save panel opens.
    ShowingEvents screenReader;
    ASSERT_TRUE(screenReader.listening());
    std::filesystem::create_directories(home.path("home") / "Music");
    auto app = start();
    signInAndStartRecording(*app, *desktop, title);
    ASSERT_FALSE(HasFatalFailure());

    // Three seconds on the window's own clock, then the pane's stop.
    const auto pastThreeSeconds = [](const std::string& text) {
        return text.size() == 5 && text >= "00:03" && text <= "00:59";
    };
    ASSERT_TRUE(app->showsLabel(pastThreeSeconds, 60000)) << app->state();
    ASSERT_TRUE(app->act({"push button", "Stop and save"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Send to Nuvel"}, 60000)) << app->state();

    // On this computer: one recording with its sealed audio and no live file left.
    const std::vector<std::filesystem::path> folders = recordingFolders(home.path("data") / "Nuvel");
    ASSERT_EQ(folders.size(), 1u);
    std::size_t assets = 0, live = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folders.front())) {
        const std::string name = entry.path().filename().string();
        assets +=
            entry.path().extension() == ".nuvel" && name != "manifest.nuvel" && name != "annotations.nuvel";
        live += name.starts_with("live-");
    }
    EXPECT_GE(assets, 1u);
    EXPECT_EQ(live, 0u);

    // Played to its end: the pane offers Play again, the player's stream has closed and no clear
    // copy of the audio is left beside the sealed one.
    NUVEL_CONNECT_PULSE(pulse);
    const auto playerStreams = [&] {
        std::size_t streams = 0;
        for (const PulseSinkInputInfo& input : listSinkInputs(*pulse))
            streams += input.processID == app->process().processId();
        return streams;
    };
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folders.front()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const auto show = [&](const char* when) {
        std::string names;
        for (const std::string& name : listing())
            names += "  " + name + "\n";
        std::printf("The recording's folder %s:\n%s", when, names.c_str());
    };
    const std::set<std::string> sealed = listing();
    ASSERT_TRUE(app->act({"push button", "Play"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Pause playback"}, 60000)) << app->state();
    EXPECT_TRUE(eventually([&] { return playerStreams() == 1; }, 10000)) << "no stream plays";
    EXPECT_EQ(listing().size(), sealed.size() + 1) << "the clear copy being played";
    show("while it plays");
    ASSERT_TRUE(app->waitFor({"push button", "Play"}, 60000)) << app->state();
    EXPECT_TRUE(eventually([&] { return playerStreams() == 0; }, 10000)) << "the player's stream stayed open";
    EXPECT_TRUE(eventually([&] { return listing() == sealed; }, 10000));
    show("once its playback ended");

    // The audio, exported through the save panel.
    const std::filesystem::path audio = home.path("home") / "Standup.m4a";
    ASSERT_TRUE(app->act({"push button", "Export audio…"})) << app->state();
    const std::optional<AccessibleElement> audioPanel = app->waitFor({"dialog", "Save As"});
    ASSERT_TRUE(audioPanel) << app->state();
    // Shown as a list, its files are none in the empty folder.
    ASSERT_TRUE(app->act({"push button", "List View"})) << app->state();
    const std::optional<AccessibleElement> files = app->waitFor({"list", "Files"});
    ASSERT_TRUE(files) << app->state();
    EXPECT_TRUE(files->children().empty()) << files->describe();
    const std::optional<AccessibleElement> audioName = audioPanel->find({"text", "File name:"});
    ASSERT_TRUE(audioName && audioName->setText(audio.string())) << app->state();
    ASSERT_TRUE(app->act({"push button", "Save"})) << app->state();
    ASSERT_TRUE(eventually(
        [&] { return std::filesystem::exists(audio) && std::filesystem::file_size(audio) > 0; }, 60000))
        << app->state();
    ASSERT_TRUE(eventually([&] { return !app->waitFor({"dialog", "Save As"}, 0); }, 30000)) << app->state();

    // Not in the cloud until it is sent.
    const std::optional<Bytes> stored = vault.load(KeychainVault::deviceSessionAccount);
    ASSERT_TRUE(stored);
    const DeviceSession session = DeviceSession::decode(
        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    const CloudMeetings cloud(standin.origin(), session.token);
    EXPECT_TRUE(cloud.listed().empty()) << cloud.listed().dump();

    // Sent, it becomes a meeting of the personal workspace under its title.
    ASSERT_TRUE(app->act({"push button", "Send to Nuvel"})) << app->state();
    json::Value meeting;
    ASSERT_TRUE(eventually(
        [&] {
            const json::Value listed = cloud.listed();
            if (listed.empty())
                return false;
            meeting = listed.front();
            return true;
        },
        60000))
        << app->state();
    EXPECT_EQ(meeting.at("title"), title);
    EXPECT_EQ(cloud.listed().size(), 1u);

    // In the Nuvel library: the meeting's row opens its detail screen.
    ASSERT_TRUE(app->act({"page tab", "Nuvel library"})) << app->state();
    ASSERT_TRUE(app->holds({"page tab", "Nuvel library"}, &AccessibleElement::selected)) << app->state();
    ASSERT_TRUE(app->act({"list item", title}, "Toggle")) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Export meeting"}, 60000)) << app->state();

    // Markdown, saved where the save panel is told.
    const std::filesystem::path exported = home.path("home") / "Standup notes.md";
    // The export button opens its menu, which shows in the tree while it is open, and its
    // Markdown item is pressed there. Opened so, while the meeting just opened is still being
    // drawn, it is on its first item, which a screen reader hears.
    const std::size_t showMenuFrom = screenReader.heard().size();
    ASSERT_TRUE(app->act({"push button", "Export meeting"}, "ShowMenu")) << app->state();
    ASSERT_TRUE(app->holds({"push button", "Export meeting"}, &AccessibleElement::pressed)) << app->state();
    ASSERT_TRUE(app->waitFor({"menu item", "Markdown"})) << app->state();
    EXPECT_TRUE(eventually(
        [&] { return holdsSince(screenReader.heard(), showMenuFrom, "focus [menu item] Markdown"); }, 10000))
        << linesSince(screenReader.heard(), showMenuFrom);
    EXPECT_TRUE(display.screenshot(artifactsFolder() / "e2e-export-menu-open.png"));
    ASSERT_TRUE(app->act({"menu item", "Markdown"})) << app->state();
    const std::optional<AccessibleElement> panel = app->waitFor({"dialog", "Save As"});
    ASSERT_TRUE(panel) << app->state();
    const std::optional<AccessibleElement> fileName = panel->find({"text", "File name:"});
    ASSERT_TRUE(fileName && fileName->setText(exported.string())) << app->state();
    ASSERT_TRUE(app->act({"push button", "Save"})) << app->state();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(exported); }, 60000)) << app->state();

    // The title, then every word the service transcribed, each on its line with its time and speaker.
    const json::Value transcript = cloud.transcript(meeting.at("id"));
    const std::string markdown = fileContents(exported);
    EXPECT_EQ(markdown.rfind("# " + std::string(title) + "\n\n## Corrected transcript", 0), 0u) << markdown;
    const json::Value& words = transcript.at("words");
    ASSERT_FALSE(words.empty());
    std::size_t lines = 0;
    for (const json::Value& word : words) {
        const std::string speaker =
            transcript.at("speakers").at(word.at("speaker").get<std::string>()).at("label");
        const std::string line = "] " + speaker + ": " + word.at("text").get<std::string>() + "\n";
        lines += markdown.find(line) != std::string::npos;
    }
    EXPECT_EQ(lines, words.size()) << markdown;
    EXPECT_EQ(std::count(markdown.begin(), markdown.end(), '['), std::ptrdiff_t(words.size())) << markdown;

    EXPECT_TRUE(display.screenshot(artifactsFolder() / "e2e-meeting-exported.png"));
    ASSERT_TRUE(eventually([&] { return !app->waitFor({"dialog", "Save As"}, 0); }, 30000)) << app->state();

    // A word corrected: the transcript's words selected with the keyboard, "Correct selection…"
    // from the More menu, the draft retyped and saved.
    const std::string meetingID = meeting.at("id");
    ASSERT_TRUE(app->act({"page tab", "Transcript"})) << app->state();
    const std::optional<AccessibleElement> shownTranscript = app->waitFor({"", "Meeting transcript"});
    ASSERT_TRUE(shownTranscript && focusWindow("Nuvel") && shownTranscript->perform("SetFocus"))
        << app->state();
    ASSERT_TRUE(app->holds({"", "Meeting transcript"}, &AccessibleElement::focused)) << app->state();
    ASSERT_TRUE(chooseCorrectSelection(*app)) << app->state();
    const std::optional<AccessibleElement> draft = app->waitFor({"text", "Correction draft"});
    ASSERT_TRUE(draft && draft->setText("Corrected")) << app->state();
    ASSERT_TRUE(app->act({"push button", "Save correction"})) << app->state();
    ASSERT_TRUE(eventually(
        [&] {
            const json::Value corrected = cloud.transcript(meetingID).at("words");
            return !corrected.empty() && corrected.front().at("text") == "Corrected";
        },
        60000))
        << cloud.transcript(meetingID).dump() << app->state();
    ASSERT_TRUE(eventually(
        [&] {
            return !app->waitFor({"dialog", "Correct transcript"}, 0);
        },
        30000))
        << app->state();

    // Shared: a view-only link.
    ASSERT_TRUE(app->act({"push button", "Share…"})) << app->state();
    ASSERT_TRUE(app->waitFor({"dialog", "Sharing"})) << app->state();
    ASSERT_TRUE(app->act({"push button", "Create link"})) << app->state();
    EXPECT_TRUE(eventually([&] { return cloud.sharing(meetingID).at("links").size() == 1; }, 60000))
        << cloud.sharing(meetingID).dump();
    ASSERT_TRUE(eventually([&] { return !app->waitFor({"dialog", "Sharing"}, 0); }, 30000)) << app->state();

    // Quit from the menu. All along, nothing was written to the error stream: it is for faults.
    ASSERT_TRUE(app->act({"menu item", "Quit Nuvel", false, true})) << app->state();
    ASSERT_TRUE(app->process().waitForFinished(60000)) << app->state();
    EXPECT_EQ(app->process().exitCode(), 0) << app->state();
    const std::string said = app->said();
    std::ofstream(artifactsFolder() / "e2e-session-stderr.txt") << said;
    EXPECT_EQ(said, "");

    // Sent, the local copy stays, and it holds the test microphone's tone for as long as the clock ran.
    RecordingWorkspaceStore store(folders.front().parent_path(), vault.mediaKey(session.account.id, true));
    const RecoveryReport report = store.recover(session.account.id);
    ASSERT_EQ(report.recordings.size(), 1u);
    const LocalRecording& saved = report.recordings.front();
    EXPECT_EQ(saved.title, title);
    EXPECT_EQ(saved.capture, CaptureState::saved);
    EXPECT_GE(saved.totalDuration(), 3.0);
    EXPECT_LT(saved.totalDuration(), 8.0);
    ASSERT_FALSE(saved.segments.empty());
    const auto clear = store.openClearCopy(saved.id, saved.segments.front().id, "caf");
    CafReader reader = CafReader::open(clear);
    std::vector<float> samples(std::size_t(reader.format().frames));
    samples.resize(reader.read(samples));
    EXPECT_GT(rms(samples), 0.1);
    store.removeWorkingFiles(clear);
}

// The main road with the keyboard alone, as someone without a mouse or a screen reader takes it:
// Ctrl+N, the consent with Space, Return for the check and for the start, then Tab to "Stop and
// save", "Play" and "Send to Nuvel". Each redraw leaves the keyboard in the recording's pane,
// though the button that had it is gone; and after each step a screen reader hears the focus
// land once, on what is pressed next.
TEST_F(RecordingEndToEnd, TheKeyboardAloneRecordsStopsAndSends) {
    ShowingEvents reader;
    ASSERT_TRUE(reader.listening());
    auto app = start();
    signIn(*app, *desktop);
    ASSERT_FALSE(HasFatalFailure());
    // The sign-in is told on its own, before anything the user does next joins it.
    ASSERT_TRUE(comesSince(reader.shown(), 0, "[notification] you@nuvel.test"));
    ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    // Without the permission, twice: each time a screen reader hears why nothing started, which
    // the window shows under the sheet.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(keyboard->type({"ctrl+n"}));
        ASSERT_TRUE(app->waitFor({"check box", "I have permission to record and process this conversation."}))
            << app->state();
        const std::size_t from = reader.shown().size();
        ASSERT_TRUE(focusWindow("Nuvel") && keyboard->type({"Return"})) << app->state();
        EXPECT_TRUE(eventually(
            [&] {
                return holdsSince(reader.shown(), from,
                                  "[notification] Confirm permission before starting a recording.");
            },
            10000))
            << "attempt " << attempt << ": " << testing::PrintToString(reader.shown());
        ASSERT_TRUE(eventually(
            [&] {
                return !app->waitFor(
                    {"check box", "I have permission to record and process this conversation."}, 0);
            },
            10000))
            << app->state();
        ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    }
    ASSERT_TRUE(keyboard->type({"ctrl+n"}));
    ASSERT_TRUE(app->waitFor({"check box", "I have permission to record and process this conversation."}))
        << app->state();
    // The sheet gives its consent box the keyboard; its default button checks the sources.
    ASSERT_TRUE(focusWindow("Nuvel") && keyboard->type({"space", "Return"})) << app->state();
    ASSERT_TRUE(focusWindow("Check recording sources")) << app->state();
    // "Start recording" is the default button once the microphone has been heard. The window
    // has the keyboard back as the sheet goes, on the recording's first control; the new row of
    // the list, chosen while the keyboard is elsewhere, says nothing.
    ASSERT_TRUE(app->waitFor({"push button", "Start recording"})) << app->state();
    EXPECT_TRUE(landsOnce(
        *app, reader, {"Return"}, "[push button] Pause", [] { return true; },
        [&] {
            return app->waitFor({"push button", "Stop and save"}) && focusWindow("Nuvel");
        }));

    // Moments marked with the keyboard: a reader hears the time each was marked at, which the pane
    // shows among the marked moments, and the button it knows once, not again as it is rebuilt, at
    // any press.
    ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    ASSERT_TRUE(tabTo(*app, "[push button] Mark moment"));
    for (int press = 1; press <= 3; ++press) {
        SCOPED_TRACE("press " + std::to_string(press));
        const std::size_t shownFrom = reader.shown().size(), heardFrom = reader.heard().size();
        ASSERT_TRUE(keyboard->type({"Return"}));
        EXPECT_TRUE(eventually(
            [&] {
                return std::any_of(reader.shown().begin() + std::ptrdiff_t(shownFrom), reader.shown().end(),
                                   [](const std::string& one) {
                                       return one.starts_with("[notification] ") &&
                                              one.find("Marked moments: 00:") != std::string::npos;
                                   });
            },
            10000))
            << linesSince(reader.shown(), shownFrom);
        EXPECT_FALSE(holdsSince(reader.heard(), heardFrom, "focus [push button] Mark moment"))
            << linesSince(reader.heard(), heardFrom);
    }

    // Tab to a button of the pane; no control keeps the Tab key (the notes editor passes it on).
    ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    ASSERT_TRUE(tabTo(*app, "[push button] Stop and save"));
    ASSERT_TRUE(
        app->showsLabel([](const std::string& text) { return text.size() == 5 && text >= "00:02"; }, 60000));
    // The pane is rebuilt without "Stop and save": the keyboard stays in it, on the control now
    // in its place.
    EXPECT_TRUE(landsOnce(*app, reader, {"space"}, "[push button] Export audio…", [&] {
        return app->waitFor({"push button", "Send to Nuvel"}, 0).has_value();
    }));
    EXPECT_TRUE(app->focusOnDetailSide()) << app->focused();
    EXPECT_TRUE(display.screenshot(artifactsFolder() / "e2e-keyboard-after-stop.png"));
    // Played: the keyboard waits while the player opens, and lands on its control.
    ASSERT_TRUE(tabTo(*app, "[push button] Play"));
    EXPECT_TRUE(landsOnce(*app, reader, {"space"}, "[push button] Pause playback"));
    // Sent: the keyboard waits while the audio goes, then lands on the pane's next action. A reader
    // hears that the recording was sent once, in the window's sentence, not again in its line.
    ASSERT_TRUE(tabTo(*app, "[push button] Send to Nuvel"));
    const std::size_t sentFrom = reader.shown().size();
    EXPECT_TRUE(landsOnce(*app, reader, {"space"}, "[push button] Refresh status", [&] {
        return app->showsLabel([](const std::string& text) { return text.starts_with("Sent to Nuvel · "); },
                               0);
    }));
    EXPECT_TRUE(eventually(
        [&] {
            return std::any_of(
                reader.shown().begin() + std::ptrdiff_t(sentFrom), reader.shown().end(),
                [](const std::string& one) { return one.starts_with("[notification] Sent to Nuvel. "); });
        },
        10000))
        << linesSince(reader.shown(), sentFrom);
    for (std::size_t i = sentFrom; i < reader.shown().size(); ++i) {
        if (reader.shown()[i].starts_with("[notification] ")) {
            EXPECT_EQ(reader.shown()[i].find("Sent to Nuvel · "), std::string::npos) << reader.shown()[i];
        }
    }

    const std::optional<Bytes> stored = vault.load(KeychainVault::deviceSessionAccount);
    ASSERT_TRUE(stored);
    const DeviceSession session = DeviceSession::decode(
        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    const CloudMeetings cloud(standin.origin(), session.token);
    ASSERT_TRUE(eventually([&] { return cloud.listed().size() == 1; }, 60000)) << app->state();
    // And again without "Send to Nuvel".
    EXPECT_TRUE(eventually([&] { return app->focusOnDetailSide(); }, 10000)) << app->focused();
}

// A word of a million characters with no place to break it, wherever a user, an assistive tool, a
// paste or the service puts it: set into a recording's meeting notes by a tool, its box asked for
// as a screen reader shows it, pasted with the keyboard into the private notes, shown again at the
// next start, and corrected into a meeting's transcript on the service. The toolkit laid out one
// such line in a time growing with the square of its length: the window held still for half a
// minute, and at every later start as long. Here the window answers every question within a
// second all along, or the few layouts of an ordinary text as long where the machine is slower: of
// its own time, which on a loaded machine a wait counts beside what other programs ran.
TEST_F(RecordingEndToEnd, AWordOfAMillionCharactersHoldsNeitherTheWindowNorTheNextStart) {
    constexpr int length = 1'000'000;
    std::string word(length, ' ');
    for (std::size_t i = 0; i < word.size(); ++i)
        word[i] = char('a' + i % 26);
    constexpr const char* noted = "Notes without a break";
    const long long ordinary = ordinaryTextLaidOut(length);
    const long long within = answersWithin(ordinary);
    std::printf("%-40s %6lld ms\n", "a bare editor, an ordinary text as long", ordinary);
    auto app = start();
    signInAndStartRecording(*app, *desktop, noted);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(app->act({"push button", "Stop and save"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Send to Nuvel"}, 60000)) << app->state();
    // Every wait for an answer from here on, from a thread of its own: the longest must stay short.
    const auto watchAnswers = [&](RunningNuvel& running) {
        std::unique_ptr<AnswerWatch> watch;
        if (const auto application = bus->application(int(running.process().processId())))
            watch = std::make_unique<AnswerWatch>(*application);
        EXPECT_TRUE(watch && eventually([&] { return watch->watching(); }, 30000));
        return watch;
    };
    std::unique_ptr<AnswerWatch> watch = watchAnswers(*app);
    ASSERT_TRUE(watch);
    const auto told = [&](const char* step) {
        std::printf("%-40s the longest wait for an answer %6lld ms, the window's own time in it %6lld ms\n",
                    step, watch->longestWait(), watch->longestBusy());
    };

    // Set by an assistive tool; its answer may come after the tool stopped waiting for it.
    const std::optional<AccessibleElement> notes = app->waitFor({"text", "Meeting notes"});
    ASSERT_TRUE(notes) << app->state();
    notes->setText(word);
    ASSERT_TRUE(eventually([&] { return notes->characterCount() == length; }, 120000)) << app->state();
    told("set into the meeting notes");
    EXPECT_LT(watch->longestBusy(), within) << "while the notes were set";

    // Its box, as a screen reader asks for the word it reads: many lines within the editor's width.
    watch = watchAnswers(*app);
    const std::optional<std::array<int, 4>> box = notes->rangeBox(0, length);
    const std::optional<std::array<int, 4>> editor = notes->box();
    told("the box of the whole word");
    ASSERT_TRUE(box && editor) << app->state();
    EXPECT_GE((*box)[0], (*editor)[0]);
    EXPECT_LE((*box)[0] + (*box)[2], (*editor)[0] + (*editor)[2]);
    EXPECT_GT((*box)[3], 100 * (*editor)[3]) << "the word takes many lines";
    EXPECT_LT(watch->longestBusy(), within) << "while the word's box was asked for";

    // Copied and pasted into the private notes with the keyboard.
    ASSERT_TRUE(focusWindow("Nuvel") && notes->perform("SetFocus")) << app->state();
    ASSERT_TRUE(app->holds({"text", "Meeting notes"}, &AccessibleElement::focused, 10000)) << app->state();
    ASSERT_TRUE(keyboard->type({"ctrl+a", "ctrl+c"}));
    ASSERT_TRUE(eventually([&] { return notes->selectedText().size() == word.size(); }, 60000))
        << app->state();
    ASSERT_TRUE(app->act({"page tab", "Private notes"})) << app->state();
    const std::optional<AccessibleElement> privateNotes = app->waitFor({"text", "Private notes"});
    ASSERT_TRUE(privateNotes && focusWindow("Nuvel") && privateNotes->perform("SetFocus")) << app->state();
    ASSERT_TRUE(app->holds({"text", "Private notes"}, &AccessibleElement::focused, 10000)) << app->state();
    watch = watchAnswers(*app);
    ASSERT_TRUE(keyboard->type({"ctrl+v"}));
    ASSERT_TRUE(eventually([&] { return privateNotes->characterCount() == length; }, 120000)) << app->state();
    told("pasted into the private notes");
    EXPECT_LT(watch->longestBusy(), within) << "while the word was pasted";

    // Saved, and shown again at the next start as soon as the window is: the meeting notes first.
    ASSERT_TRUE(app->act({"page tab", "Meeting notes"})) << app->state();
    ASSERT_TRUE(app->waitFor({"text", "Meeting notes"}, 60000)) << app->state();
    watch.reset();
    ::kill(pid_t(app->process().processId()), SIGTERM);
    ASSERT_TRUE(app->process().waitForFinished(120000)) << app->state();
    EXPECT_EQ(app->process().exitCode(), 0) << app->said();
    app = start();
    ASSERT_TRUE(
        eventually([&] { return bus->application(int(app->process().processId())).has_value(); }, 60000))
        << app->state();
    watch = watchAnswers(*app);
    ASSERT_TRUE(watch);
    const std::optional<AccessibleElement> reopened = app->waitFor({"text", "Meeting notes"}, 120000);
    ASSERT_TRUE(reopened && eventually([&] { return reopened->characterCount() == length; }, 60000))
        << app->state();
    told("from the next start to the notes shown");
    EXPECT_LT(watch->longestBusy(), within) << "while the program started";

    // Sent; a word of its transcript corrected on the service to the million characters, and the
    // meeting opened in the library.
    ASSERT_TRUE(app->act({"push button", "Send to Nuvel"})) << app->state();
    const std::optional<Bytes> stored = vault.load(KeychainVault::deviceSessionAccount);
    ASSERT_TRUE(stored);
    const DeviceSession session = DeviceSession::decode(
        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    const CloudMeetings cloud(standin.origin(), session.token);
    std::string meetingID;
    ASSERT_TRUE(eventually(
        [&] {
            const json::Value listed = cloud.listed();
            if (listed.empty())
                return false;
            meetingID = listed.front().at("id");
            return cloud.correctFirstWord(meetingID, word);
        },
        60000))
        << app->state();
    watch = watchAnswers(*app);
    ASSERT_TRUE(app->act({"page tab", "Nuvel library"})) << app->state();
    ASSERT_TRUE(app->act({"list item", noted}, "Toggle")) << app->state();
    ASSERT_TRUE(app->act({"page tab", "Transcript"})) << app->state();
    const std::optional<AccessibleElement> transcript = app->waitFor({"", "Meeting transcript"}, 120000);
    ASSERT_TRUE(transcript && eventually([&] { return transcript->characterCount() > length; }, 120000))
        << app->state();
    told("the meeting opened on its transcript");
    EXPECT_LT(watch->longestBusy(), within) << "while the transcript was shown";
    watch = watchAnswers(*app);
    const std::optional<std::array<int, 4>> transcriptBox = transcript->rangeBox(0, length);
    EXPECT_TRUE(transcriptBox && (*transcriptBox)[3] > 0) << app->state();
    EXPECT_LT(watch->longestBusy(), within) << "while the transcript's box was asked for";
    EXPECT_TRUE(display.screenshot(artifactsFolder() / "e2e-million-character-word.png"));
}

// A tool's press of a control whose action opens a modal window is answered at once, before the
// window closes: "Import audio…" on the toolbar and in the File menu, "About Nuvel" in the Nuvel
// menu. The toolkit answered a press once its action had returned, and an action that opens a modal
// window returns when that closes: the tool that pressed waited (up to 25 s) for nothing.
TEST_F(RecordingEndToEnd, APressThatOpensAModalWindowIsAnsweredBeforeItCloses) {
    auto app = start();
    signIn(*app, *desktop);
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        const char* name;
        AccessibleQuery control;
        AccessibleQuery opened;
        AccessibleQuery closes;
    } presses[] = {
        {"the toolbar's Import audio…",
         {"push button", "Import audio…"},
         {"dialog", ""},
         {"push button", "Cancel"}},
        {"the File menu's Import audio…",
         {"menu item", "Import audio…", false, true},
         {"dialog", ""},
         {"push button", "Cancel"}},
        {"the Nuvel menu's About Nuvel",
         {"menu item", "About Nuvel", false, true},
         {"", "About Nuvel"},
         {"push button", "OK"}},
    };
    for (const auto& press : presses) {
        const std::optional<AccessibleElement> control = app->waitFor(press.control);
        ASSERT_TRUE(control) << press.name << "\n" << app->state();
        EXPECT_TRUE(control->performAnswered("Press", 5000))
            << press.name << ": no answer while its window is open";
        ASSERT_TRUE(app->waitFor(press.opened, 60000)) << press.name << "\n" << app->state();
        ASSERT_TRUE(app->act(press.closes)) << press.name << "\n" << app->state();
        ASSERT_TRUE(eventually([&] { return !app->waitFor(press.opened, 0); }, 30000)) << press.name << "\n"
                                                                                       << app->state();
    }
}

// Behind a network that holds the library's searches open, answering each with a byte every half
// second for good (Wi-Fi that stalls, a captive portal, a hung server): with twenty searches held,
// the recording sheet opens, the sources are checked, a recording starts, stops and saves, and
// SIGTERM ends the program at once. Each step's time is printed beside the same step's with
// nothing held, taken first in the same run.
TEST_F(RecordingEndToEnd, SearchesHeldOpenKeepNothingFromARecordingOrFromQuitting) {
    StandinProcess trickling({"--trickle", "/api/search"});
    ASSERT_FALSE(trickling.origin().empty()) << trickling.banner();
    installFor(trickling);
    ASSERT_FALSE(HasFatalFailure());
    auto app = start();
    signIn(*app, *desktop);
    ASSERT_FALSE(HasFatalFailure());

    // From New recording to the sheet, from Check sources to Start recording on, from there to the
    // recording's Stop and save, and from that to the saved recording's Send to Nuvel.
    using Steps = std::array<double, 4>;
    const auto record = [&](Steps& took) {
        QElapsedTimer clock;
        const auto lap = [&](std::size_t step) { took[step] = double(clock.restart()) / 1000; };
        clock.start();
        ASSERT_TRUE(app->act({"push button", "New recording"})) << app->state();
        ASSERT_TRUE(app->waitFor({"check box", consentText}, 60000)) << app->state();
        lap(0);
        ASSERT_TRUE(app->act({"check box", consentText}, "Toggle")) << app->state();
        clock.restart();
        ASSERT_TRUE(app->act({"push button", "Check sources"})) << app->state();
        ASSERT_TRUE(app->waitFor({"push button", "Start recording"}, 60000)) << app->state();
        lap(1);
        ASSERT_TRUE(app->act({"push button", "Start recording"})) << app->state();
        ASSERT_TRUE(app->waitFor({"push button", "Stop and save"}, 60000)) << app->state();
        lap(2);
        ASSERT_TRUE(app->act({"push button", "Stop and save"})) << app->state();
        ASSERT_TRUE(eventually(
            [&] {
                return !app->waitFor({"push button", "Stop and save"}, 0) &&
                       app->waitFor({"push button", "Send to Nuvel"}, 0);
            },
            60000))
            << app->state();
        lap(3);
    };
    Steps free{}, held{};
    record(free);
    ASSERT_FALSE(HasFatalFailure());

    // Twenty searches, each typed once the one before is held: a pause in the typing sends one.
    ASSERT_TRUE(app->act({"page tab", "Nuvel library"})) << app->state();
    const std::optional<AccessibleElement> search = app->waitFor({"text", "Search Nuvel library"});
    ASSERT_TRUE(search) << app->state();
    constexpr int searches = 20;
    for (int typed = 1; typed <= searches; ++typed) {
        ASSERT_TRUE(search->setText("weekly sync " + std::to_string(typed))) << app->state();
        ASSERT_TRUE(eventually([&] { return trickling.told("held GET /api/search") >= typed; }, 60000))
            << typed << " searches typed, " << trickling.told("held ") << " held\n"
            << app->state();
    }
    ASSERT_TRUE(app->act({"page tab", "On this computer"})) << app->state();
    record(held);
    ASSERT_FALSE(HasFatalFailure());

    const int open = trickling.told("held GET /api/search") - trickling.told("let go GET /api/search");
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(app->process().processId()), SIGTERM);
    ASSERT_TRUE(app->process().waitForFinished(60000)) << open << " searches held open";
    const double ended = double(clock.elapsed()) / 1000;
    EXPECT_TRUE(app->process().exitStatus() == QProcess::NormalExit && app->process().exitCode() == 0)
        << app->said();
    EXPECT_GT(open, 0) << "every search had ended before the program was asked to";
    EXPECT_LT(ended, 10) << "the program waited for the held searches";
    const char* names[] = {"the sheet", "the source check", "the start", "the stop and save"};
    for (std::size_t step = 0; step < free.size(); ++step)
        std::printf("%-18s %6.2f s with %d searches held open, %6.2f s with none (%.2fx)\n", names[step],
                    held[step], searches, free[step], held[step] / std::max(free[step], 0.001));
    std::printf("SIGTERM with %d searches held open: ended in %.2f s\n", open, ended);
}

// "Check for Updates…" against a feed that never answers (a stalled network, a hung server): while
// the check waits, New recording opens the sheet at once, from the keyboard (Ctrl+N) and from the
// toolbar, and a recording starts; once the check has ended, nothing is held back and no sentence
// about an update stays. Each step's time is printed.
TEST_F(RecordingEndToEnd, AnUpdateCheckThatGetsNoAnswerKeepsNobodyFromRecording) {
    auto feed = std::make_unique<StandinProcess>(QStringList{"--hold", "/feed.json"});
    ASSERT_FALSE(feed->origin().empty()) << feed->banner();
    // This build's updater, over the feed that holds every request.
    std::ofstream(nuvel->binary().parent_path() / "Info.json")
        << R"({"NuvelServiceOrigin": ")" << standin.origin()
        << R"(", "NuvelEnableUpdates": "YES", "SUFeedURL": ")" << feed->origin()
        << R"(/feed.json", "SUPublicEDKey": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", )"
        << R"("SURequireSignedFeed": true, "SUVerifyUpdateBeforeExtraction": true, )"
        << R"("SUAutomaticallyUpdate": false, "SUAllowsAutomaticUpdates": false})"
        << "\n";
    auto app = start();
    signIn(*app, *desktop);
    ASSERT_FALSE(HasFatalFailure());

    const auto check = app->waitFor({"menu item", "Check for Updates…", false, true});
    ASSERT_TRUE(check && check->perform(check->actions().empty() ? "Press" : check->actions().front()))
        << app->state();
    ASSERT_TRUE(eventually([&] { return feed->told("held GET /feed.json") >= 1; }, 60000)) << app->state();

    QElapsedTimer clock;
    const auto sheetShown = [&] { return app->waitFor({"check box", consentText}, 20000).has_value(); };
    // Ctrl+N, then Escape closes the sheet.
    ASSERT_TRUE(focusWindow("Nuvel"));
    clock.start();
    ASSERT_TRUE(keyboard->type({"ctrl+n"}));
    ASSERT_TRUE(sheetShown()) << "Ctrl+N opened no sheet during the check\n" << app->state();
    const double byKeyboard = double(clock.elapsed()) / 1000;
    ASSERT_TRUE(keyboard->type({"Escape"}));
    ASSERT_TRUE(eventually(
        [&] {
            return !app->waitFor({"check box", consentText}, 0);
        },
        20000))
        << app->state();
    // The toolbar's New recording, then a recording through the sheet and the source check.
    clock.restart();
    ASSERT_TRUE(app->act({"push button", "New recording"})) << app->state();
    ASSERT_TRUE(sheetShown()) << "the toolbar opened no sheet during the check\n" << app->state();
    const double byToolbar = double(clock.elapsed()) / 1000;
    ASSERT_TRUE(app->act({"check box", consentText}, "Toggle")) << app->state();
    ASSERT_TRUE(app->act({"push button", "Check sources"})) << app->state();
    ASSERT_TRUE(app->act({"push button", "Start recording"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Stop and save"}, 60000)) << app->state();
    EXPECT_EQ(feed->told("let go GET /feed.json"), 0) << "the check was still waiting for the feed";

    // The feed goes away: the check ends while the recording runs, which goes on and saves.
    clock.restart();
    feed.reset();
    ASSERT_TRUE(app->act({"push button", "Stop and save"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Send to Nuvel"}, 60000)) << app->state();
    // Nothing held back, and no sentence about an update stays.
    EXPECT_TRUE(app->holds({"push button", "New recording"}, &AccessibleElement::enabled, 20000))
        << app->state();
    EXPECT_FALSE(app->showsLabel(
        [](const std::string& text) { return text.find("Finish the update") != std::string::npos; }, 2000))
        << app->state();
    std::printf("during an update check that gets no answer: the sheet after Ctrl+N in %.2f s, after the "
                "toolbar's New recording in %.2f s\n",
                byKeyboard, byToolbar);
    EXPECT_LT(byKeyboard, 10);
    EXPECT_LT(byToolbar, 10);
}

// An online meeting whose application quits after its sources were checked, before Start: Start
// makes no recording and the status line says the application is unavailable; the next New
// recording opens its sheet.
TEST_F(RecordingEndToEnd, AnApplicationThatQuitsAfterItsCheckMakesNoRecording) {
    ChildProcess call({"ffmpeg", "-nostdin", "-v", "quiet", "-re", "-f", "lavfi", "-i",
                       "sine=frequency=1000:sample_rate=48000", "-f", "pulse", "-name", "Team Call",
                       "default"});
    NUVEL_CONNECT_PULSE(pulse);
    const auto plays = [&] {
        const std::vector<PulseSinkInputInfo> inputs = listSinkInputs(*pulse);
        return std::any_of(inputs.begin(), inputs.end(),
                           [&](const PulseSinkInputInfo& input) { return input.processID == call.pid(); });
    };
    ASSERT_TRUE(eventually(plays, 30000))
        << "the call does not play (ffmpeg with its PulseAudio output is needed)";
    auto app = start();
    signIn(*app, *desktop);
    ASSERT_FALSE(HasFatalFailure());
    const auto choose = [&](const char* name, const std::string& wanted) {
        const std::optional<AccessibleElement> box = app->waitFor({"combo box", name});
        if (!box || !box->perform("SetFocus") ||
            !app->holds({"combo box", name}, &AccessibleElement::focused))
            return false;
        for (int presses = 0; presses < 12 && !box->text().starts_with(wanted); ++presses) {
            const std::string now = box->text();
            if (!keyboard->type({"Down"}) || !eventually([&] { return box->text() != now; }, 3000))
                return false;
        }
        return box->text().starts_with(wanted);
    };
    ASSERT_TRUE(app->act({"push button", "New recording"})) << app->state();
    ASSERT_TRUE(choose("Recording mode", "Online meeting")) << app->state();
    ASSERT_TRUE(app->act({"check box", consentText}, "Toggle")) << app->state();
    ASSERT_TRUE(app->act({"push button", "Check sources"})) << app->state();
    ASSERT_TRUE(choose("Meeting application", "Team Call")) << app->state();
    ASSERT_TRUE(app->act({"push button", "Check sources"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Start recording"}, 60000)) << app->state();

    call.stop();
    ASSERT_TRUE(eventually([&] { return !plays(); }, 30000));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(app->act({"push button", "Start recording"})) << app->state();
    const std::string unavailable =
        "The selected application is unavailable. Choose it again before recording.";
    EXPECT_TRUE(app->showsLabel([&](const std::string& text) { return text == unavailable; }, 60000))
        << app->state();
    const double said = double(clock.elapsed()) / 1000;
    EXPECT_FALSE(app->waitFor({"push button", "Stop and save"}, 2000)) << app->state();
    EXPECT_FALSE(app->showsLabel(
        [](const std::string& text) {
            return text.starts_with("Recording could not start") || text.starts_with("Recovered after");
        },
        1000))
        << app->state();
    EXPECT_TRUE(recordingFolders(home.path("data") / "Nuvel").empty()) << "a recording was made";
    // Nothing holds the next recording back.
    ASSERT_TRUE(app->act({"push button", "New recording"})) << app->state();
    EXPECT_TRUE(app->waitFor({"check box", consentText}, 20000)) << app->state();
    std::printf("an application gone before Start: the sentence %.2f s after Start\n", said);
}

// A start whose contract request the network holds (no answer at all): within seconds the window
// shows the stored account and its recordings, and a recording starts; the time from the start
// to each is printed.
TEST_F(RecordingEndToEnd, AStartWhoseContractIsHeldShowsTheAccountAndRecordsWithinSeconds) {
    TempDir state("standin-state");
    {
        StandinProcess service({"--state", QString::fromStdString(state.path().string())});
        ASSERT_FALSE(service.origin().empty()) << service.banner();
        installFor(service);
        ASSERT_FALSE(HasFatalFailure());
        auto app = start();
        signInAndStartRecording(*app, *desktop, "Before the stall");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(app->act({"push button", "Stop and save"})) << app->state();
        ASSERT_TRUE(app->waitFor({"push button", "Send to Nuvel"}, 60000)) << app->state();
        ::kill(pid_t(app->process().processId()), SIGTERM);
        ASSERT_TRUE(app->process().waitForFinished(60000)) << app->state();
    }
    // The same service, whose network now holds the contract's request.
    StandinProcess stalled(
        {"--state", QString::fromStdString(state.path().string()), "--hold", "/api/bootstrap"});
    ASSERT_FALSE(stalled.origin().empty()) << stalled.banner();
    installFor(stalled);
    ASSERT_FALSE(HasFatalFailure());
    QElapsedTimer clock;
    clock.start();
    auto app = start();
    ASSERT_TRUE(app->waitFor({"label", "you@nuvel.test"}, 60000)) << app->state();
    const double account = double(clock.elapsed()) / 1000;
    ASSERT_TRUE(app->waitFor({"list item", "Before the stall"}, 60000)) << app->state();
    const double recordings = double(clock.elapsed()) / 1000;
    EXPECT_GE(stalled.told("held GET /api/bootstrap"), 1) << "the contract's request was held";
    ASSERT_TRUE(app->act({"push button", "New recording"})) << app->state();
    ASSERT_TRUE(app->act({"check box", consentText}, "Toggle")) << app->state();
    ASSERT_TRUE(app->act({"push button", "Check sources"})) << app->state();
    ASSERT_TRUE(app->act({"push button", "Start recording"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Stop and save"}, 60000)) << app->state();
    const double recording = double(clock.elapsed()) / 1000;
    ASSERT_TRUE(app->act({"push button", "Stop and save"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Send to Nuvel"}, 60000)) << app->state();
    std::printf("with the contract's request held: the account shown %.2f s after the start, its recordings "
                "%.2f s, a recording running (through the sheet and the three-second check) %.2f s\n",
                account, recordings, recording);
    EXPECT_LT(account, 15) << "the start waited for the held contract";
}

// A cloud meeting with the keyboard alone, left to right and then under an Arabic interface: the
// library's side chosen with Tab, Space and the arrows, the meeting's row with Return, the
// transcript shown, a word found with Ctrl+F, corrected through More (Return opens it) and saved
// with Return; the audio played and paused with Return, a view-only link made in the sharing
// sheet with Return on its buttons, Markdown exported through the Export menu, the meeting
// deleted. The second time the word is corrected through the transcript's own menu, the
// Menu key's. Each change reaches the service; after the correction the keyboard is back in
// the transcript, after the deletion in the list.
TEST_F(RecordingEndToEnd, TheKeyboardAloneWorksThroughACloudMeeting) {
    ShowingEvents reader;
    ASSERT_TRUE(reader.listening());
    StandinProcess seeded({"--seed"});
    ASSERT_FALSE(seeded.origin().empty()) << seeded.banner();
    installFor(seeded);
    ASSERT_FALSE(HasFatalFailure());
    std::optional<CloudMeetings> cloud;
    const auto meetingTitled = [&](const std::string& wanted) -> std::string {
        for (const json::Value& meeting : cloud->listed())
            if (meeting.at("title") == wanted)
                return meeting.at("id");
        return {};
    };
    const auto press = [&](RunningNuvel& app, const std::vector<std::string>& keys) {
        return keyboard->type(keys) ? testing::AssertionSuccess()
                                    : testing::AssertionFailure() << app.state();
    };
    // Tab reaches the chosen segment of a pair, the arrows the other; Space chooses it.
    const auto choose = [&](RunningNuvel& app, const std::vector<std::string>& pair,
                            const std::string& wanted) {
        if (!tabTo(app, pair[0]) && !tabTo(app, pair[1]))
            return testing::AssertionFailure() << "Tab reaches neither segment\n" << app.state();
        for (const char* arrow : {"Right", "Left"})
            if (!app.focused().ends_with("] " + wanted)) {
                const std::string was = app.focused();
                keyboard->type({arrow});
                eventually([&] { return app.focused() != was; }, 5000);
            }
        if (!app.focused().ends_with("] " + wanted))
            return testing::AssertionFailure() << "the arrows went to " << app.focused();
        // Space tells a screen reader the tab is selected, though the arrows chose it already.
        const std::size_t from = reader.heard().size();
        if (testing::AssertionResult pressed = press(app, {"space"}); !pressed)
            return pressed;
        if (!eventually([&] { return holdsSince(reader.heard(), from, "selected [page tab] " + wanted); },
                        10000))
            return testing::AssertionFailure()
                   << "Space on " << wanted << " tells nothing: " << linesSince(reader.heard(), from);
        return testing::AssertionSuccess();
    };
    for (const bool arabic : {false, true}) {
        SCOPED_TRACE(arabic ? "Arabic" : "left to right");
        const std::string suffix = arabic ? "-arabic" : "-ltr";
        // The library window's title: the product's name, in Arabic script under an Arabic interface.
        const std::string window = arabic ? "نوفل" : "Nuvel";
        if (arabic)
            desktop->environment().insert("LANGUAGE", "ar_EG:en_US");
        auto app = start();
        if (!arabic) {
            const std::size_t signInFrom = reader.shown().size();
            signIn(*app, *desktop);
            ASSERT_FALSE(HasFatalFailure());
            // The window changes where the user is not looking: the account it signed in to is told.
            EXPECT_TRUE(comesSince(reader.shown(), signInFrom, "[notification] you@nuvel.test"));
            const std::optional<Bytes> stored = vault.load(KeychainVault::deviceSessionAccount);
            ASSERT_TRUE(stored);
            cloud.emplace(seeded.origin(),
                          DeviceSession::decode(
                              std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()))
                              .token);
        }
        ASSERT_TRUE(app->waitFor({"label", "you@nuvel.test"})) << app->state();
        ASSERT_TRUE(focusWindow(window)) << app->state();

        // The Nuvel library, its newest meeting opened from the list, its transcript shown.
        const std::string title = arabic ? "Weekly design sync" : "Beta launch review";
        const std::string meetingID = meetingTitled(title);
        ASSERT_FALSE(meetingID.empty()) << cloud->listed().dump();
        ASSERT_TRUE(choose(*app, {"On this computer", "Nuvel library"}, "Nuvel library"));
        ASSERT_TRUE(app->waitFor({"list item", title})) << app->state();
        ASSERT_TRUE(tabTo(*app, "Recordings") || tabTo(*app, title));
        // Down and Up go from row to row, each opening its meeting: a screen reader hears the
        // focus land on the row the keyboard comes to, which keeps it as its meeting opens.
        if (!arabic)
            for (const auto& [key, row] : {std::pair<std::string, std::string>{"Down", "Weekly design sync"},
                                           std::pair<std::string, std::string>{"Up", title}}) {
                const std::size_t from = reader.heard().size();
                ASSERT_TRUE(press(*app, {key}));
                const auto opened = [&] {
                    const std::optional<AccessibleElement> shown = app->waitFor({"text", "Meeting title"}, 0);
                    return shown && shown->text() == row;
                };
                EXPECT_TRUE(eventually(
                    [&] { return opened() && holdsSince(reader.heard(), from, "focus [list item] " + row); },
                    10000))
                    << key << " to " << row << ": " << linesSince(reader.heard(), from);
            }
        // Return chooses the row the keyboard is on, as Space does.
        ASSERT_TRUE(press(*app, {"Return"}));
        ASSERT_TRUE(app->waitFor({"push button", "Export meeting"})) << app->state();
        ASSERT_TRUE(choose(*app, {"Notes", "Transcript"}, "Transcript"));
        ASSERT_TRUE(app->waitFor({"", "Meeting transcript"})) << app->state();
        // Tab goes round the window through named controls that show where the keyboard is:
        // never the frame the meeting scrolls in, nor the one-pixel divider.
        if (!arabic) {
            const std::string first = app->focused();
            std::string now = first, walk, astray;
            for (int tabs = 0; tabs < 60 && (tabs == 0 || now != first); ++tabs) {
                walk += now + " | ";
                if (now.ends_with("] ") || now.ends_with("] Divider"))
                    astray += now + " | ";
                ASSERT_TRUE(press(*app, {"Tab"}));
                const std::string was = now;
                eventually([&] { return (now = app->focused()) != was; }, 5000);
            }
            EXPECT_EQ(now, first) << walk;
            EXPECT_EQ(astray, "") << walk;
        }

        // The word found, then the correction sheet over it.
        ASSERT_TRUE(press(*app, {"ctrl+f"}));
        ASSERT_TRUE(eventually([&] { return app->focused().ends_with("] Find in this meeting"); }, 10000))
            << app->focused();
        std::vector<std::string> find = keysOf("Thanks");
        find.push_back("Return");
        ASSERT_TRUE(press(*app, find));
        ASSERT_TRUE(tabTo(*app, "Meeting transcript"));
        if (!arabic) {
            ASSERT_TRUE(tabTo(*app, "More"));
            // Opened from the keyboard, the menu is on its first item, which a screen reader hears.
            const std::size_t menuFrom = reader.heard().size();
            const std::size_t openFrom = reader.events().size();
            ASSERT_TRUE(press(*app, {"Return"}));
            ASSERT_TRUE(app->waitFor({"menu item", "Correct selection…"})) << app->state();
            EXPECT_TRUE(comesSince(reader.heard(), menuFrom, "focus [menu item] Correct selection…"));
            // Escape closes it, and the reader hears the keyboard back on the button; the window
            // stays active all along, which the reader is not told again (it would take the menu
            // for gone while it shows). Opened again, the menu is heard on its item again.
            const std::size_t escapeFrom = reader.heard().size();
            ASSERT_TRUE(press(*app, {"Escape"}));
            EXPECT_TRUE(comesSince(reader.heard(), escapeFrom, "focus [push button] More"));
            const std::size_t againFrom = reader.heard().size();
            ASSERT_TRUE(press(*app, {"Return"}));
            ASSERT_TRUE(app->waitFor({"menu item", "Correct selection…"})) << app->state();
            EXPECT_TRUE(eventually(
                [&] { return holdsSince(reader.heard(), againFrom, "focus [menu item] Correct selection…"); },
                10000));
            EXPECT_TRUE(std::none_of(reader.events().begin() + std::ptrdiff_t(openFrom),
                                     reader.events().end(), [](const ShowingEvents::Event& event) {
                                         return event.type == "object:state-changed:active";
                                     }));
            ASSERT_TRUE(press(*app, {"Return"}));
        } else {
            ASSERT_TRUE(press(*app, {"Menu", "Down", "Down", "Down", "Return"}));
        }
        const std::optional<AccessibleElement> sheet = app->waitFor({"dialog", "Correct transcript"});
        ASSERT_TRUE(sheet) << app->state();
        const std::optional<AccessibleElement> draft = sheet->find({"text", "Correction draft"});
        ASSERT_TRUE(draft) << app->state();
        EXPECT_EQ(draft->text(), "Thanks");
        ASSERT_TRUE(eventually([&] { return app->focused().ends_with("] Correction draft"); }, 10000))
            << app->focused();
        EXPECT_TRUE(display.screenshot(artifactsFolder() / ("e2e-keyboard-correction" + suffix + ".png")));
        std::vector<std::string> correction = {"ctrl+a"};
        for (const std::string& key : keysOf(arabic ? "Thank you all" : "Thank you"))
            correction.push_back(key);
        correction.push_back("Return");
        const std::string corrected = arabic ? "Thank you all" : "Thank you";
        const std::vector<unsigned long> library = keyboard->windows(window);
        ASSERT_FALSE(library.empty());
        ASSERT_TRUE(press(*app, correction));
        // With no window manager on this server, the window gets the keyboard back as from one:
        // the moment the sheet over it has gone, while the meeting loads again with the correction.
        QElapsedTimer waited;
        waited.start();
        while (!keyboard->windows("Correct transcript").empty() && waited.elapsed() < 60000)
            QThread::usleep(500);
        ASSERT_TRUE(keyboard->focus(library.back())) << app->state();
        ASSERT_TRUE(eventually(
            [&] {
                const json::Value words = cloud->transcript(meetingID).at("words");
                return !words.empty() && words.front().at("text") == corrected;
            },
            60000))
            << cloud->transcript(meetingID).dump() << app->state();
        // Back in the transcript, on the words corrected.
        EXPECT_TRUE(eventually(
            [&] {
                const std::optional<AccessibleElement> now = app->focusedElement();
                return now && now->name() == "Meeting transcript" && now->selectedText() == corrected;
            },
            10000))
            << "after the correction the keyboard is at " << app->focused() << ", on \""
            << (app->focusedElement() ? app->focusedElement()->selectedText() : std::string()) << "\"";
        EXPECT_TRUE(
            display.screenshot(artifactsFolder() / ("e2e-keyboard-after-correction" + suffix + ".png")));
        if (arabic)
            continue;

        // The audio played and paused with Return, as with Space: the position moves on, then stays.
        // The button's change of name goes to a screen reader with its new name, which it says.
        ASSERT_TRUE(tabTo(*app, "[push button] Play"));
        const std::size_t playFrom = reader.heard().size();
        ASSERT_TRUE(press(*app, {"Return"}));
        EXPECT_TRUE(app->showsLabel(
            [](const std::string& text) {
                return text.find(" / ") != std::string::npos && !text.starts_with("0:00 ");
            },
            30000))
            << app->state();
        ASSERT_TRUE(eventually([&] { return app->focused() == "[push button] Pause"; }, 10000))
            << app->focused();
        EXPECT_TRUE(comesSince(reader.heard(), playFrom, "named [push button] Pause: Pause"));
        const std::size_t pauseFrom = reader.heard().size();
        ASSERT_TRUE(press(*app, {"Return"}));
        ASSERT_TRUE(eventually([&] { return app->focused() == "[push button] Play"; }, 10000))
            << app->focused();
        EXPECT_TRUE(comesSince(reader.heard(), pauseFrom, "named [push button] Play: Play"));

        // A guest invited and a view-only link made, with Return on each button.
        ASSERT_TRUE(tabTo(*app, "Share…"));
        ASSERT_TRUE(press(*app, {"Return"}));
        ASSERT_TRUE(app->waitFor({"dialog", "Sharing"})) << app->state();
        const std::size_t guests = cloud->sharing(meetingID).at("shares").size();
        // The sheet closes once the service took the step, and the keyboard goes back to the window.
        const auto sheetCloses = [&] {
            return eventually(
                       [&] {
                           return !app->waitFor({"dialog", "Sharing"}, 0);
                       },
                       30000) &&
                   focusWindow(window);
        };
        ASSERT_TRUE(tabTo(*app, "[text] Guest email address"));
        ASSERT_TRUE(press(*app, keysOf("ada@example.com")));
        ASSERT_TRUE(tabTo(*app, "[check box] I understand the guest can play retained audio"));
        ASSERT_TRUE(press(*app, {"space"}));
        ASSERT_TRUE(tabTo(*app, "[push button] Invite guest"));
        ASSERT_TRUE(press(*app, {"Return"}));
        EXPECT_TRUE(
            eventually([&] { return cloud->sharing(meetingID).at("shares").size() == guests + 1; }, 60000))
            << cloud->sharing(meetingID).dump();
        ASSERT_TRUE(sheetCloses()) << app->state();
        ASSERT_TRUE(tabTo(*app, "Share…"));
        ASSERT_TRUE(press(*app, {"Return"}));
        ASSERT_TRUE(app->waitFor({"dialog", "Sharing"})) << app->state();
        ASSERT_TRUE(tabTo(*app, "Create link"));
        const std::size_t linkFrom = reader.shown().size();
        ASSERT_TRUE(press(*app, {"Return"}));
        EXPECT_TRUE(eventually([&] { return cloud->sharing(meetingID).at("links").size() == 1; }, 60000))
            << cloud->sharing(meetingID).dump();
        ASSERT_TRUE(sheetCloses()) << app->state();
        // A screen reader hears that the link exists and that its address is shown only once, and
        // the keyboard is where the address can be copied, which says the address.
        EXPECT_TRUE(comesSince(reader.shown(), linkFrom,
                               "[notification] View-only link created. Copy it now; its address is shown "
                               "only once."));
        static const std::regex address(R"(https?://\S+/s/#\S{64})");
        EXPECT_TRUE(eventually(
            [&] {
                const std::optional<AccessibleElement> now = app->focusedElement();
                return now && app->focused() == "[push button] Copy new link" &&
                       std::regex_match(now->description(), address);
            },
            10000))
            << app->focused() << ": "
            << (app->focusedElement() ? app->focusedElement()->description() : std::string());
        // The guest's access revoked with Return: the sheet closes, and a reader hears whose access
        // went, which the window shows only in the sheet's list.
        ASSERT_TRUE(tabTo(*app, "Share…"));
        ASSERT_TRUE(press(*app, {"Return"}));
        ASSERT_TRUE(app->waitFor({"dialog", "Sharing"})) << app->state();
        ASSERT_TRUE(tabTo(*app, "[push button] Revoke access for ada@example.com"));
        const std::size_t revokeFrom = reader.shown().size();
        ASSERT_TRUE(press(*app, {"Return"}));
        EXPECT_TRUE(
            eventually([&] { return cloud->sharing(meetingID).at("shares").size() == guests; }, 60000))
            << cloud->sharing(meetingID).dump();
        ASSERT_TRUE(sheetCloses()) << app->state();
        EXPECT_TRUE(
            comesSince(reader.shown(), revokeFrom, "[notification] Access revoked for ada@example.com."));

        // Markdown through the Export menu, which Return opens with Markdown highlighted.
        ASSERT_TRUE(tabTo(*app, "Export meeting"));
        const std::size_t exportFrom = reader.heard().size();
        ASSERT_TRUE(press(*app, {"Return"}));
        ASSERT_TRUE(app->waitFor({"menu item", "Markdown"})) << app->state();
        ASSERT_TRUE(eventually(
            [&] { return holdsSince(reader.heard(), exportFrom, "focus [menu item] Markdown"); }, 10000));
        ASSERT_TRUE(press(*app, {"Return"}));
        const std::optional<AccessibleElement> panel = app->waitFor({"dialog", "Save As"}, 180000);
        ASSERT_TRUE(panel) << app->state();
        const std::filesystem::path exported = home.path("home") / "Launch review.md";
        const std::optional<AccessibleElement> fileName = panel->find({"text", "File name:"});
        ASSERT_TRUE(fileName && fileName->setText(exported.string())) << app->state();
        ASSERT_TRUE(eventually([&] { return app->focused().ends_with("] File name:"); }, 10000))
            << app->focused();
        const std::size_t savedFrom = reader.shown().size();
        ASSERT_TRUE(press(*app, {"Return"}));
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(exported); }, 60000)) << app->state();
        EXPECT_NE(fileContents(exported).find("Thank you"), std::string::npos) << fileContents(exported);
        // Nothing on screen says so: a reader is told.
        EXPECT_TRUE(comesSince(reader.shown(), savedFrom,
                               "[notification] Meeting exported. Private notes were not included."));
        ASSERT_TRUE(eventually(
            [&] {
                return !app->waitFor({"dialog", "Save As"}, 0);
            },
            30000))
            << app->state();
        ASSERT_TRUE(focusWindow(window)) << app->state();

        // Renamed through More: the title comes back from the service, which the reader is told.
        std::string shownTitle = title;
        if (!arabic) {
            shownTitle = title + " two";
            ASSERT_TRUE(tabTo(*app, "More"));
            ASSERT_TRUE(press(*app, {"Return"}));
            ASSERT_TRUE(app->act({"menu item", "Rename…"})) << app->state();
            ASSERT_TRUE(app->waitFor({"dialog", "Rename meeting"})) << app->state();
            ASSERT_TRUE(focusWindow("Rename meeting")) << app->state();
            ASSERT_TRUE(eventually([&] { return app->focused() == "[text] Meeting title"; }, 10000))
                << app->focused();
            const std::size_t renameFrom = reader.shown().size();
            std::vector<std::string> keys = {"ctrl+a"};
            for (const std::string& key : keysOf(shownTitle))
                keys.push_back(key);
            keys.push_back("Return");
            ASSERT_TRUE(press(*app, keys));
            ASSERT_TRUE(eventually([&] { return !meetingTitled(shownTitle).empty(); }, 60000))
                << cloud->listed().dump();
            EXPECT_TRUE(comesSince(reader.shown(), renameFrom, "[notification] " + shownTitle, 30000));
            ASSERT_TRUE(focusWindow(window)) << app->state();
        }

        // Deleted, after the question; the keyboard stays in the list, on the meeting now in its place.
        ASSERT_TRUE(tabTo(*app, "More"));
        ASSERT_TRUE(press(*app, {"Return"}));
        ASSERT_TRUE(app->waitFor({"menu item", "Delete meeting…"})) << app->state();
        // Up from the first item goes round to the last.
        ASSERT_TRUE(press(*app, {"Up", "Return"}));
        ASSERT_TRUE(app->waitFor({"push button", "Delete meeting"})) << app->state();
        ASSERT_TRUE(tabTo(*app, "[push button] Delete meeting"));
        ASSERT_TRUE(press(*app, {"space"}));
        ASSERT_TRUE(eventually([&] { return meetingTitled(shownTitle).empty(); }, 60000))
            << cloud->listed().dump();
        ASSERT_TRUE(eventually(
            [&] {
                return !app->waitFor({"list item", shownTitle}, 0);
            },
            30000))
            << app->state();
        ASSERT_TRUE(focusWindow(window)) << app->state();
        EXPECT_TRUE(eventually(
            [&] {
                const std::string now = app->focused();
                return now == "[list] Recordings" || now.starts_with("[list item] ");
            },
            10000))
            << "after the deletion the keyboard is at " << app->focused();
        // A search with one result: the arrows over its row say it, and Return opens it.
        if (!arabic) {
            const auto rows = [&] {
                const auto application = bus->application(int(app->process().processId()));
                const auto list = application ? application->find({"list", "Recordings"}) : std::nullopt;
                return list ? list->findAll({"list item", ""}).size() : std::size_t(0);
            };
            ASSERT_TRUE(tabTo(*app, "[text] Search Nuvel library"));
            std::vector<std::string> search = keysOf("Weekly");
            search.push_back("Return");
            ASSERT_TRUE(press(*app, search));
            ASSERT_TRUE(eventually(
                [&] {
                    return rows() == 1 && app->waitFor({"list item", "Weekly design sync"}, 0);
                },
                30000))
                << app->state();
            ASSERT_TRUE(tabTo(*app, "Recordings") || tabTo(*app, "Weekly design sync"));
            for (const char* key : {"Down", "Up"}) {
                const std::size_t from = reader.heard().size();
                ASSERT_TRUE(press(*app, {key}));
                EXPECT_TRUE(eventually(
                    [&] { return holdsSince(reader.heard(), from, "focus [list item] Weekly design sync"); },
                    10000))
                    << key << " over the one result: " << linesSince(reader.heard(), from);
            }
            ASSERT_TRUE(press(*app, {"Return"}));
            EXPECT_TRUE(eventually(
                [&] {
                    const std::optional<AccessibleElement> shown = app->waitFor({"text", "Meeting title"}, 0);
                    return shown && shown->text() == "Weekly design sync";
                },
                30000))
                << app->state();
        }
        ::kill(pid_t(app->process().processId()), SIGTERM);
        ASSERT_TRUE(app->process().waitForFinished(60000));
    }
}

// What the window shows stays what is true along the road of one recording beside a library of
// three processed meetings: the pane comes back from an export started with the keyboard (whose
// redraw leaves the keyboard in the notes editor), a sent recording's pane follows the service's
// processing to its end at each refresh, the library opened from the pane lists the new meeting
// and highlights it alone (the sentence about the sending stays with the recording), and after
// the meeting is deleted no row is highlighted until one is chosen, which then opens; the
// recording then reads as sent, with no processing state and no way to the meeting, also after
// a restart. A screen reader hears that the meeting was deleted, and at last that the local
// copy was removed, which the window shows only by the row going.
TEST_F(RecordingEndToEnd, ThePaneAndTheListFollowAnExportASendAndADelete) {
    ShowingEvents reader;
    ASSERT_TRUE(reader.listening());
    const StandinProcess samples({"--seed"});
    ASSERT_FALSE(samples.origin().empty()) << samples.banner();
    installFor(samples);
    ASSERT_FALSE(HasFatalFailure());
    // Whether the reader has been told `sentence` since it had heard `from` things.
    const auto told = [&](std::size_t from, const std::string& sentence) {
        return eventually([&] { return holdsSince(reader.shown(), from, "[notification] " + sentence); },
                          10000);
    };
    constexpr const char* sent = "Retro on the pane road";
    auto app = start();
    signInAndStartRecording(*app, *desktop, sent);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(
        app->showsLabel([](const std::string& text) { return text.size() == 5 && text >= "00:02"; }, 60000))
        << app->state();
    ASSERT_TRUE(app->act({"push button", "Stop and save"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Send to Nuvel"}, 60000)) << app->state();
    const auto showsText = [&](const std::string& wanted, int milliseconds = 30000) {
        return app->showsLabel([&](const std::string& text) { return text == wanted; }, milliseconds);
    };
    const auto highlighted = [&] {
        std::string rows;
        if (const auto application = bus->application(int(app->process().processId())))
            for (const AccessibleElement& row : application->findAll({"list item", ""}))
                if (row.selected())
                    rows += "[" + row.name() + "]";
        return rows;
    };
    const std::string choose = "Choose a meeting to review its notes, transcript and evidence.";

    // The library read while this computer's recording is highlighted: no meeting is open, so
    // none of its rows is.
    ASSERT_TRUE(app->act({"page tab", "Nuvel library"})) << app->state();
    ASSERT_TRUE(app->waitFor({"list item", "Beta launch review"})) << app->state();
    EXPECT_TRUE(showsText(choose)) << app->state();
    EXPECT_TRUE(eventually([&] { return highlighted().empty(); }, 10000)) << highlighted();
    ASSERT_TRUE(app->act({"page tab", "On this computer"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Send to Nuvel"}, 60000)) << app->state();

    // Export audio with the keyboard; Save in the panel.
    ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    ASSERT_TRUE(tabTo(*app, "[push button] Export audio…"));
    ASSERT_TRUE(keyboard->type({"space"}));
    const std::optional<AccessibleElement> panel = app->waitFor({"dialog", "Save As"});
    ASSERT_TRUE(panel) << app->state();
    const std::filesystem::path exported = home.path("home") / "Retro.m4a";
    const std::optional<AccessibleElement> fileName = panel->find({"text", "File name:"});
    ASSERT_TRUE(fileName && fileName->setText(exported.string())) << app->state();
    ASSERT_TRUE(app->act({"push button", "Save"})) << app->state();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(exported); }, 60000)) << app->state();
    EXPECT_TRUE(showsText("Audio exported. Private notes were not included.")) << app->state();
    EXPECT_TRUE(app->waitFor({"push button", "Remove local copy…"}, 10000)) << app->state();
    EXPECT_TRUE(app->waitFor({"push button", "Send to Nuvel"}, 10000)) << app->state();
    EXPECT_TRUE(display.screenshot(artifactsFolder() / "e2e-pane-after-export.png"));

    // Sent while the keyboard is in the notes, then refreshed: the stand-in moves the meeting on at
    // each read, to its end. The pane built again around the notes editor keeps its Tab order:
    // back from the editor is the notes' switch, on the notes shown, not the sidebar.
    ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    ASSERT_TRUE(tabTo(*app, "[text] Meeting notes"));
    ASSERT_TRUE(app->act({"push button", "Send to Nuvel"})) << app->state();
    ASSERT_TRUE(showsText("Sent to Nuvel · Queued", 60000)) << app->state();
    EXPECT_EQ(app->focused(), "[text] Meeting notes");
    ASSERT_TRUE(keyboard->type({"shift+Tab"}));
    EXPECT_TRUE(eventually([&] { return app->focused() == "[page tab] Meeting notes"; }, 10000))
        << app->focused();
    for (const char* state : {"Processing", "Completed"}) {
        ASSERT_TRUE(app->act({"push button", "Refresh status"})) << app->state();
        ASSERT_TRUE(showsText(std::string("Sent to Nuvel · ") + state)) << state << "\n" << app->state();
    }
    EXPECT_TRUE(display.screenshot(artifactsFolder() / "e2e-pane-after-send.png"));
    const std::string sentSentence = "Sent to Nuvel. Your local audio is kept until you choose to remove it.";
    EXPECT_TRUE(showsText(sentSentence, 0)) << app->state();

    // Opened from the pane with the keyboard: the list, read before the meeting was made, shows
    // it, highlighted, and the keyboard goes once to its row.
    ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    ASSERT_TRUE(tabTo(*app, "[push button] Open in Nuvel library"));
    EXPECT_TRUE(landsOnce(*app, reader, {"space"}, "[list item] " + std::string(sent), [&] {
        return app->waitFor({"push button", "Export meeting"}, 0).has_value();
    }));
    EXPECT_TRUE(eventually([&] { return !showsText(sentSentence, 0); }, 10000))
        << "the recording's sentence over its meeting\n"
        << app->state();
    EXPECT_TRUE(eventually([&] { return highlighted() == "[" + std::string(sent) + "]"; }, 30000))
        << highlighted() << "\n"
        << app->state();

    // Three rounds of rebuilding the window, this computer's side and the meeting opened again:
    // a reader hears nothing of a control a redraw then destroys, so it never asks about one
    // that is gone.
    const auto quiet = [&] {
        // Until the window has told nothing for a second.
        eventually(
            [&] {
                return !reader.events().empty() && ShowingEvents::now() - reader.events().back().at > 1000;
            },
            30000);
    };
    quiet();
    std::size_t roundsFrom = reader.events().size();
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(app->act({"page tab", "On this computer"})) << app->state();
        ASSERT_TRUE(app->waitFor({"push button", "Remove local copy…"}, 60000)) << app->state();
        ASSERT_TRUE(app->act({"page tab", "Nuvel library"})) << app->state();
        ASSERT_TRUE(app->act({"list item", sent}, "Toggle")) << app->state();
        ASSERT_TRUE(app->waitFor({"push button", "Export meeting"}, 60000)) << app->state();
    }
    quiet();
    std::size_t gone = 0;
    std::string goneTypes;
    // But for the toolkit's own word that the focus has left the list's row it told of last, which
    // the list's reload, as it changes side, has replaced.
    for (std::size_t i = roundsFrom; i < reader.events().size(); ++i)
        if (const ShowingEvents::Event& event = reader.events()[i];
            event.gone && !(event.type == "object:state-changed:focused" && event.detail == 0)) {
            ++gone;
            goneTypes += event.type + "\n";
        }
    std::printf("three rounds of rebuilding the window: %zu events, %zu of them from elements gone\n",
                reader.events().size() - roundsFrom, gone);
    EXPECT_EQ(gone, 0u) << goneTypes;

    // Deleted, confirmed with the keyboard: the meeting leaves the list, no row is highlighted,
    // and the keyboard goes once to the row now in its place.
    ASSERT_TRUE(app->act({"push button", "More"}, "ShowMenu")) << app->state();
    ASSERT_TRUE(app->act({"menu item", "Delete meeting…"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Delete meeting"})) << app->state();
    ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    ASSERT_TRUE(tabTo(*app, "[push button] Delete meeting"));
    // The alert goes, and the window has the keyboard back, as a window manager gives it.
    std::size_t heard = reader.shown().size();
    EXPECT_TRUE(landsOnce(
        *app, reader, {"space"}, "[list item] Beta launch review",
        [&] {
            return !app->waitFor({"list item", sent}, 0);
        },
        [&] {
            return eventually(
                       [&] {
                           return !app->waitFor({"push button", "Delete meeting"}, 0);
                       },
                       60000) &&
                   focusWindow("Nuvel");
        }));
    EXPECT_TRUE(told(heard, "Meeting deleted from Nuvel.")) << testing::PrintToString(reader.shown());
    // Once the redraw has settled: a reader that drops what it takes for a flood (Orca, more
    // than fifty events in its queue) does not drop the sentence with the redraw's events.
    quiet();
    const auto sentence =
        std::find_if(reader.events().rbegin(), reader.events().rend(), [](const ShowingEvents::Event& event) {
            return event.shown == "[notification] Meeting deleted from Nuvel.";
        });
    ASSERT_NE(sentence, reader.events().rend());
    const std::size_t around =
        std::count_if(reader.events().begin(), reader.events().end(), [&](const ShowingEvents::Event& event) {
            return std::abs(event.at - sentence->at) <= 1000;
        });
    std::printf("events within a second of the deletion's sentence: %zu\n", around);
    std::map<std::string, int> kinds;
    for (const ShowingEvents::Event& event : reader.events())
        if (std::abs(event.at - sentence->at) <= 1000)
            ++kinds[(event.at < sentence->at ? "before " : "after ") + event.type];
    EXPECT_LE(around, 50u) << testing::PrintToString(kinds);
    EXPECT_TRUE(showsText(choose)) << app->state();
    EXPECT_TRUE(eventually([&] { return highlighted().empty(); }, 10000)) << highlighted();
    EXPECT_TRUE(display.screenshot(artifactsFolder() / "e2e-library-after-delete.png"));
    // The row in its place opens its meeting when chosen.
    ASSERT_TRUE(app->act({"list item", "Beta launch review"}, "Toggle")) << app->state();
    EXPECT_TRUE(app->waitFor({"push button", "Export meeting"}, 60000)) << app->state();
    EXPECT_TRUE(eventually([&] { return highlighted() == "[Beta launch review]"; }, 30000)) << highlighted();

    // Back on this computer, the recording reads as sent, no more; and so after a restart.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "after the deletion" : "after a restart");
        ASSERT_TRUE(app->act({"page tab", "On this computer"})) << app->state();
        ASSERT_TRUE(app->act({"list item", sent}, "Toggle")) << app->state();
        EXPECT_TRUE(showsText("Sent to Nuvel")) << app->state();
        EXPECT_FALSE(showsText("Sent to Nuvel · Completed", 0)) << app->state();
        EXPECT_FALSE(app->waitFor({"push button", "Open in Nuvel library"}, 0)) << app->state();
        EXPECT_FALSE(app->waitFor({"push button", "Send to Nuvel"}, 0)) << app->state();
        if (run == 0) {
            EXPECT_TRUE(display.screenshot(artifactsFolder() / "e2e-pane-after-delete.png"));
            ::kill(pid_t(app->process().processId()), SIGTERM);
            ASSERT_TRUE(app->process().waitForFinished(60000));
            // The window given the keyboard as it shows, while it is still being filled: the list
            // has it from the first moment, and a reader hears the row it is on.
            const std::size_t from = reader.heard().size();
            app = start();
            ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
            EXPECT_TRUE(eventually(
                [&] {
                    return holdsSince(reader.heard(), from, "focus [list item] " + std::string(sent)) &&
                           app->focused() == "[list] Recordings";
                },
                30000))
                << app->focused() << " after " << linesSince(reader.heard(), from);
        }
    }

    // The local copy removed, after the question.
    ASSERT_TRUE(app->act({"push button", "Remove local copy…"})) << app->state();
    heard = reader.shown().size();
    ASSERT_TRUE(app->act({"push button", "Remove local copy"})) << app->state();
    ASSERT_TRUE(eventually([&] { return !app->waitFor({"list item", sent}, 0); }, 60000)) << app->state();
    EXPECT_TRUE(told(heard, "Local copy removed. This does not delete a meeting on Nuvel."))
        << testing::PrintToString(reader.shown());
}

// Meeting after meeting as a screen reader's user records them: an online meeting (an
// application playing beside the test microphone) recorded, stopped and saved, and sent. The
// reader reads the window while it records, and again the moment "Stop and save" is pressed, as
// the pane is rebuilt: first what it knew from before, then every element afresh. While it
// records, the library window is closed, the reader asks again what it learnt of it, and the
// program started again shows it again. The meeting's title is typed by a tool that gives a
// length past the text's own. The program answers each request within a second, outlives every
// read and writes nothing to its error stream, and every meeting is saved and reaches the
// service. NUVEL_ROAD_CYCLES meetings, 2 unless set; what each read asked is written
// to accessibility-road.txt.
TEST_F(RecordingEndToEnd, AReaderAtEachStopOfMeetingAfterMeetingEndsNothing) {
    const int cycles = std::max(1, qEnvironmentVariableIsSet("NUVEL_ROAD_CYCLES")
                                       ? qEnvironmentVariableIntValue("NUVEL_ROAD_CYCLES")
                                       : 2);
    // The meeting's other side, playing before the program looks for an application.
    const ChildProcess call({"ffmpeg", "-nostdin", "-v", "quiet", "-re", "-f", "lavfi", "-i",
                             "sine=frequency=1000:sample_rate=48000", "-f", "pulse", "-name", "Team Call",
                             "default"});
    NUVEL_CONNECT_PULSE(pulse);
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<PulseSinkInputInfo> inputs = listSinkInputs(*pulse);
            return std::any_of(inputs.begin(), inputs.end(), [&](const PulseSinkInputInfo& input) {
                return input.processID == call.pid();
            });
        },
        30000))
        << "the call does not play (ffmpeg with its PulseAudio output is needed)";
    auto app = start();
    signIn(*app, *desktop);
    ASSERT_FALSE(HasFatalFailure());
    const std::optional<Bytes> stored = vault.load(KeychainVault::deviceSessionAccount);
    ASSERT_TRUE(stored);
    const DeviceSession session = DeviceSession::decode(
        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    const CloudMeetings cloud(standin.origin(), session.token);
    const int pid = int(app->process().processId());
    const std::optional<AccessibleElement> root = bus->application(pid);
    ASSERT_TRUE(root);
    AccessibleHunt reader(pid);

    // Chooses the entry that starts with `wanted` in the combo box `name` with the arrow keys,
    // as its value reads; from the top when Down goes no further.
    const auto choose = [&](const char* name, const std::string& wanted) {
        const std::optional<AccessibleElement> box = app->waitFor({"combo box", name});
        if (!box || !box->perform("SetFocus") ||
            !app->holds({"combo box", name}, &AccessibleElement::focused))
            return false;
        bool fromTop = false;
        for (int presses = 0; presses < 12; ++presses) {
            const std::string now = box->text();
            if (now.starts_with(wanted))
                return true;
            if (!keyboard->type({"Down"}))
                return false;
            if (!eventually([&] { return box->text() != now; }, 3000)) {
                if (fromTop || !keyboard->type({"Home"}))
                    return false;
                fromTop = true;
                eventually([&] { return box->text() != now; }, 3000);
            }
        }
        return false;
    };
    const auto labelled = [&](const std::string& start) {
        return app->showsLabel([&](const std::string& text) { return text.starts_with(start); }, 60000);
    };
    HuntTally recording, atStops;
    std::size_t fewest = SIZE_MAX, most = 0;
    std::string road;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        SCOPED_TRACE("meeting " + std::to_string(cycle));
        const std::string title = "Road meeting " + std::to_string(cycle);
        ASSERT_TRUE(app->act({"push button", "New recording"})) << app->state();
        const std::optional<AccessibleElement> sheet = app->waitFor({"dialog", "", false});
        ASSERT_TRUE(sheet) << app->state();
        // Typed by a tool that gives a length past the text's own: the title, and nothing after it.
        const std::optional<AccessibleElement> titleField = sheet->find({"text", ""});
        ASSERT_TRUE(titleField && titleField->setText("") &&
                    titleField->insertText(0, title, int(title.size()) + 40))
            << app->state();
        EXPECT_EQ(titleField->text(), title);
        EXPECT_EQ(titleField->characterCount(), int(title.size()));
        ASSERT_TRUE(choose("Recording mode", "Online meeting")) << app->state();
        ASSERT_TRUE(
            app->act({"check box", "I have permission to record and process this conversation."}, "Toggle"))
            << app->state();
        ASSERT_TRUE(app->act({"push button", "Check sources"})) << app->state();
        ASSERT_TRUE(labelled("Choose the meeting application")) << app->state();
        ASSERT_TRUE(choose("Meeting application", "Team Call")) << app->state();
        ASSERT_TRUE(app->act({"push button", "Check sources"})) << app->state();
        ASSERT_TRUE(app->act({"push button", "Start recording"})) << app->state();
        ASSERT_TRUE(app->showsLabel(
            [](const std::string& text) { return text.size() == 5 && text >= "00:02"; }, 60000))
            << app->state();

        HuntTally before = reader.hunt(*root);
        ASSERT_EQ(before.crashes + before.hangs, 0) << before.fault << "\n" << app->said();
        // The library window, which the user may close while recording: what the reader learnt
        // of it is asked again once it is closed. Started again, the program shows it again.
        const std::vector<unsigned long> libraries = keyboard->windows("Nuvel");
        ASSERT_TRUE(!libraries.empty() && keyboard->close(libraries.back())) << app->state();
        ASSERT_TRUE(eventually([&] { return !app->waitFor({"frame", "Nuvel"}, 0); }, 60000)) << app->state();
        before += reader.reask();
        ASSERT_EQ(before.crashes + before.hangs, 0) << before.fault << "\n" << app->said();
        QProcess again;
        again.setProcessEnvironment(desktop->environment());
        again.start(nuvel->program(), {});
        ASSERT_TRUE(again.waitForFinished(60000) && app->waitFor({"push button", "Stop and save"}))
            << app->state();
        EXPECT_TRUE(before.unanswered.empty() && before.admitted.empty()) << before.summary();
        recording += before;
        ASSERT_TRUE(app->act({"push button", "Stop and save"})) << app->state();
        // At once, while the pane is rebuilt.
        HuntTally atStop = reader.reask();
        atStop += reader.hunt(*root);
        road += "meeting " + std::to_string(cycle) + ", recording: " + before.summary() + "\nmeeting " +
                std::to_string(cycle) + ", at Stop and save: " + atStop.summary() + "\n";
        std::ofstream(artifactsFolder() / "accessibility-road.txt") << road;
        ASSERT_EQ(atStop.crashes + atStop.hangs, 0) << atStop.fault << "\n" << app->said();
        EXPECT_TRUE(atStop.unanswered.empty() && atStop.admitted.empty()) << atStop.summary();
        atStops += atStop;
        fewest = std::min(fewest, atStop.requests);
        most = std::max(most, atStop.requests);

        ASSERT_TRUE(app->act({"push button", "Send to Nuvel"})) << app->state();
        ASSERT_TRUE(labelled("Sent to Nuvel")) << app->state();
        ASSERT_TRUE(eventually([&] { return cloud.listed().size() == std::size_t(cycle); }, 60000))
            << app->state();
        ASSERT_TRUE(reader.alive()) << app->said();
    }
    road += "all " + std::to_string(cycles) + " meetings, recording: " + recording.summary() +
            "\nall at Stop and save: " + atStops.summary() + "; " + std::to_string(fewest) + " to " +
            std::to_string(most) + " requests a read\n";
    std::ofstream(artifactsFolder() / "accessibility-road.txt") << road;
    std::printf("%s", road.c_str());

    ASSERT_TRUE(app->act({"menu item", "Quit Nuvel", false, true})) << app->state();
    ASSERT_TRUE(app->process().waitForFinished(60000)) << app->state();
    EXPECT_EQ(app->process().exitCode(), 0) << app->state();
    // Nothing the reader asked made the program complain, of elements the rebuild took away and
    // of windows closed alike.
    const std::string said = app->said();
    std::ofstream(artifactsFolder() / "accessibility-road-stderr.txt") << said;
    EXPECT_EQ(said, "");

    // Each meeting saved whole, of the application and the microphone, and accepted by the service.
    const std::vector<std::filesystem::path> folders = recordingFolders(home.path("data") / "Nuvel");
    ASSERT_EQ(folders.size(), std::size_t(cycles));
    RecordingWorkspaceStore store(folders.front().parent_path(), vault.mediaKey(session.account.id, true));
    const RecoveryReport report = store.recover(session.account.id);
    ASSERT_EQ(report.recordings.size(), std::size_t(cycles));
    std::set<std::string> titles;
    for (const LocalRecording& saved : report.recordings) {
        SCOPED_TRACE(saved.title);
        titles.insert(saved.title);
        EXPECT_EQ(saved.capture, CaptureState::saved);
        EXPECT_EQ(saved.captureMode, "application_and_microphone");
        EXPECT_EQ(saved.transfer, TransferState::accepted);
        EXPECT_GE(saved.totalDuration(), 2.0);
    }
    EXPECT_EQ(titles.size(), std::size_t(cycles));
    EXPECT_EQ(cloud.listed().size(), std::size_t(cycles));
}

// Every control on screen in each state of the windows has a name a screen reader says and an
// action it can take; every window, the status item's panel included, is named as a window, and
// every row of page tabs; no label is empty or says its text again as its description; no
// name, description or text holds direction marks or markup; and each Tab stop is a named
// control that takes the keyboard, with nothing else saying it has it. The count per state is
// printed, so that a new control shows in it. A screen reader asking all along about every
// element makes the program write nothing to its error stream.
TEST_F(RecordingEndToEnd, EveryControlOnScreenHasANameAndAnAction) {
    // A panel's tray on the session bus before the program looks for one, so that it shows its
    // status item, whose click opens the popover.
    const StatusNotifierWatcher tray;
    ASSERT_TRUE(tray.owned()) << "another tray host holds the session's watcher";
    // Listening as a screen reader does, before the program starts.
    ShowingEvents showing;
    ASSERT_TRUE(showing.listening());
    auto app = start();
    // At each state, and at the moment of Stop and save, a reader asks everything of everything.
    AccessibleHunt hunt(int(app->process().processId()));
    HuntTally atStop;
    // Clicks the program's tray icon, as a panel at the top right of the screen does.
    const auto clickTrayIcon = [&] {
        std::optional<QString> item;
        return eventually([&] { return (item = tray.itemOf(app->process().processId())).has_value(); },
                          60000) &&
               tray.activate(*item, 1260, 12);
    };
    const auto close = [&](const char* button) { return app->act({"push button", button}); };
    // Closes the dialog with its button and waits for it to go: a menu opened while it goes would
    // close with it, as the library window takes the activation back.
    const auto closeDialog = [&](const char* button, const char* dialog) {
        return close(button) && eventually([&] { return !app->waitFor({"dialog", dialog}, 0); }, 60000);
    };
    struct State {
        const char* name;
        std::function<bool()> reach;
        // The window Tab goes round: its title on the screen and its accessible name.
        std::string window = "Nuvel";
        std::string windowName = "Nuvel";
        // Whether Tab is followed round it: not in a menu, which arrows go through, nor in the
        // meeting prompt, which never takes the keyboard from the application in front, nor in
        // the toolkit's own file panels (their file list takes the focus cell by cell).
        bool tabRound = true;
        // The role of the window Tab goes round, where another window is titled as it is (a
        // message box is titled as the library window); empty for any.
        std::string windowRole;
        // Texts the state shows that a screen reader must be able to read.
        std::vector<std::string> reads = {};
        // Whether the keyboard is to reach every control that acts: not in a window that never
        // takes it, nor in the toolkit's own panels.
        bool keyboard = true;
        // How the screen reader hears of a window that comes by itself: "[role] name".
        std::optional<std::string> announced = std::nullopt;
        // In a file panel, what its list of files reads: each file and folder it shows, once.
        std::optional<std::vector<std::string>> files = std::nullopt;
    };
    // A program named like a meeting application, recording the test microphone while a row
    // needs it.
    const std::filesystem::path zoom = home.path("run") / "zoom";
    std::filesystem::copy_file("/usr/bin/pacat", zoom);
    std::filesystem::permissions(zoom, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    std::unique_ptr<ChildProcess> meetingApp;
    // An application playing, as a call does, while the new-recording sheet asks for one.
    std::unique_ptr<ChildProcess> teamCall;
    // An audio file to import, which the import sheet offers once it is chosen.
    const std::filesystem::path audio = home.path("home") / "Interview.wav";
    // Long enough that its import ends after the window has the keyboard back.
    writeToneWav(audio, 440, 60.0, 0.5);
    // The meeting's provenance, as its info popover reads.
    const auto provenance = [](const std::string& text) {
        return text.find("Source revision") != std::string::npos;
    };
    const State states[] = {
        {"library, this computer, signed out", [] { return true; }},
        {"library, Nuvel library, signed out",
         [&] {
             return app->act({"page tab", "Nuvel library"});
         }},
        {"library, this computer, signed in",
         [&] {
             signIn(*app, *desktop);
             return !HasFatalFailure() && app->act({"page tab", "On this computer"});
         }},
        {"library, Nuvel library, signed in",
         [&] {
             return app->act({"page tab", "Nuvel library"});
         }},
        {"new-recording sheet",
         [&] {
             return app->act({"page tab", "On this computer"}) &&
                    app->act({"push button", "New recording"}) && app->waitFor({"dialog", ""}).has_value();
         },
         "", "Nuvel", true, "dialog"},
        // An online meeting's recording asks which application it is to hear, among those playing.
        {"new-recording sheet, meeting application",
         [&] {
             const auto mode = [&] {
                 const std::optional<AccessibleElement> box = app->waitFor({"combo box", "Recording mode"});
                 return box && box->perform("SetFocus") &&
                        app->holds({"combo box", "Recording mode"}, &AccessibleElement::focused) &&
                        keyboard->type({"Down"});
             };
             teamCall = std::make_unique<ChildProcess>(std::vector<std::string>{
                 "pacat", "--playback", "--property=application.name=Team Call", "/dev/zero"});
             const auto asked = [](const std::string& text) {
                 return text == "Choose the meeting application";
             };
             return mode() &&
                    app->act({"check box", "I have permission to record and process this conversation."},
                             "Toggle") &&
                    app->act({"push button", "Check sources"}) && app->showsLabel(asked, 60000);
         },
         "", "Nuvel", true, "dialog"},
        {"settings, General",
         [&] {
             return close("Cancel") && app->act({"menu item", "Settings…", false, true});
         },
         "General", "General"},
        {"settings, Account",
         [&] {
             return app->act({"page tab", "Account"});
         },
         "Account", "Account"},
        {"settings, Capture",
         [&] {
             return app->act({"page tab", "Capture"});
         },
         "Capture", "Capture"},
        {"settings, Meetings",
         [&] {
             return app->act({"page tab", "Meetings"});
         },
         "Meetings", "Meetings"},
        {"settings, Privacy & Storage",
         [&] {
             return app->act({"page tab", "Privacy & Storage"});
         },
         "Privacy & Storage", "Privacy & Storage"},
        {"settings, Diagnostics",
         [&] {
             return app->act({"page tab", "Diagnostics"});
         },
         "Diagnostics", "Diagnostics"},
        {"settings, diagnostics preview",
         [&] {
             return app->act({"push button", "Preview diagnostics…"}) &&
                    app->waitFor({"dialog", "Preview diagnostics"}).has_value();
         },
         "Preview diagnostics", "Preview diagnostics"},
        {"source check",
         [&] {
             teamCall.reset();
             // Titled, so that the meeting made of it is found in the Nuvel library.
             const auto titled = [&] {
                 const std::optional<AccessibleElement> sheet = app->waitFor({"dialog", "", false});
                 const std::optional<AccessibleElement> field =
                     sheet ? sheet->find({"text", ""}) : std::nullopt;
                 return field && field->setText(title);
             };
             // Settings closed with Escape, after which a reader asks again what it learnt there.
             const auto settingsClosed = [&] {
                 return focusWindow("Diagnostics") && keyboard->type({"Escape"}) &&
                        eventually(
                            [&] {
                                return !app->waitFor({"frame", "Diagnostics"}, 0);
                            },
                            60000);
             };
             // With AI notes, whose citations the meeting's notes show as chips.
             return closeDialog("Cancel", "Preview diagnostics") && settingsClosed() &&
                    app->act({"push button", "New recording"}) && titled() &&
                    app->act({"check box", "Generate AI notes when I send this recording"}, "Toggle") &&
                    app->act({"check box", "I have permission to record and process this conversation."},
                             "Toggle") &&
                    app->act({"push button", "Check sources"}) &&
                    app->waitFor({"push button", "Start recording"});
         },
         "Check recording sources", "Check recording sources"},
        {"library, recording",
         [&] {
             return app->act({"push button", "Start recording"}) &&
                    app->waitFor({"push button", "Stop and save"});
         }},
        // The popover a click on the status item opens, with the recording's remote control.
        {"popover, recording",
         [&] {
             if (!clickTrayIcon() || !app->waitFor({"push button", "Open library"}))
                 return false;
             EXPECT_TRUE(display.screenshot(artifactsFolder() / "e2e-popover-open.png"));
             return true;
         },
         "", "Nuvel", true, "dialog"},
        {"library, saved recording",
         [&] {
             // A second click closes the popover.
             return clickTrayIcon() &&
                    eventually(
                        [&] {
                            return !app->waitFor({"push button", "Open library"}, 0);
                        },
                        10000) &&
                    app->act({"push button", "Stop and save"}) &&
                    // Read at once, while the pane is rebuilt: what the reader knew, then all.
                    ((atStop = hunt.reask()) += hunt.hunt(*bus->application(int(app->process().processId()))),
                     atStop.crashes + atStop.hangs == 0) &&
                    app->waitFor({"push button", "Send to Nuvel"});
         }},
        // The meeting the service made of the recording, opened from the Nuvel library.
        {"meeting, notes",
         [&] {
             const auto sent = [](const std::string& text) { return text.starts_with("Sent to Nuvel."); };
             return app->act({"push button", "Send to Nuvel"}) && app->showsLabel(sent, 60000) &&
                    app->act({"page tab", "Nuvel library"}) && app->act({"list item", title}, "Toggle") &&
                    app->waitFor({"push button", "Export meeting"});
         },
         "Nuvel",
         "Nuvel",
         true,
         "",
         {title}},
        {"meeting, transcript",
         [&] {
             return app->act({"page tab", "Transcript"}) &&
                    app->holds({"page tab", "Transcript"}, &AccessibleElement::selected);
         },
         "Nuvel",
         "Nuvel",
         true,
         "",
         {title}},
        // A word the meeting does not hold, looked for with the find field's Return: the status
        // line says so.
        {"meeting, find without a match",
         [&] {
             const std::optional<AccessibleElement> find = app->waitFor({"text", "Find in this meeting"});
             if (!find || !find->setText("xylophone") || !focusWindow("Nuvel") ||
                 !find->perform("SetFocus") ||
                 !app->holds({"text", "Find in this meeting"}, &AccessibleElement::focused) ||
                 !keyboard->type({"Return"}))
                 return false;
             // The sentence shows at once; whether it reads is the audit's to say.
             const auto said = [](const std::string& text) {
                 return text.find("No matches") != std::string::npos;
             };
             eventually(
                 [&] {
                     const auto application = bus->application(int(app->process().processId()));
                     if (application)
                         for (const AccessibleElement& element : application->findAll({}))
                             if (said(element.text()) || said(element.name()))
                                 return true;
                     return false;
                 },
                 10000);
             return true;
         },
         "Nuvel",
         "Nuvel",
         false,
         "",
         {title, "No matches in this meeting."}},
        {"meeting, sharing sheet",
         [&] {
             return app->act({"push button", "Share…"}) && app->waitFor({"dialog", "Sharing"});
         },
         "Sharing", "Sharing"},
        {"meeting, export menu",
         [&] {
             return closeDialog("Done", "Sharing") &&
                    app->act({"push button", "Export meeting"}, "ShowMenu") &&
                    app->waitFor({"menu item", "Markdown"});
         },
         "", "", false},
        // The toolkit's save panel, for Markdown, shown as a list; cancelled, it writes nothing. A
        // loaded machine may take long to show it.
        {"meeting, export save panel",
         [&] {
             return app->act({"menu item", "Markdown"}) && app->waitFor({"dialog", "Save As"}, 180000) &&
                    app->act({"push button", "List View"});
         },
         "",
         "",
         false,
         "",
         {},
         false,
         std::nullopt,
         std::vector<std::string>{}},
        {"meeting, more menu",
         [&] {
             return closeDialog("Cancel", "Save As") && app->act({"push button", "More"}, "ShowMenu") &&
                    app->waitFor({"menu item", "Rename…"});
         },
         "", "", false},
        {"meeting, rename sheet",
         [&] {
             return app->act({"menu item", "Rename…"}) && app->waitFor({"dialog", "Rename meeting"});
         },
         "Rename meeting", "Rename meeting"},
        // The transcript's words, selected with the keyboard, are corrected from the menu.
        {"meeting, correction sheet",
         [&] {
             const std::optional<AccessibleElement> transcript = app->waitFor({"", "Meeting transcript"});
             if (!close("Cancel") || !transcript || !focusWindow("Nuvel") ||
                 !transcript->perform("SetFocus") ||
                 !app->holds({"", "Meeting transcript"}, &AccessibleElement::focused))
                 return false;
             return chooseCorrectSelection(*app) && app->waitFor({"dialog", "Correct transcript"});
         },
         "Correct transcript", "Correct transcript"},
        // The meeting's provenance, in a panel under the More button, which Escape closes.
        {"meeting, info popover",
         [&] {
             return closeDialog("Cancel", "Correct transcript") &&
                    app->act({"push button", "More"}, "ShowMenu") && app->act({"menu item", "Show Info"}) &&
                    app->showsLabel(provenance, 60000);
         },
         "", "", false},
        // Deleting the meeting asks first; the audit cancels, and the meeting stays.
        {"meeting, delete confirmation",
         [&] {
             return keyboard->type({"Escape"}) &&
                    eventually([&] { return !app->showsLabel(provenance, 0); }, 10000) &&
                    app->act({"push button", "More"}, "ShowMenu") &&
                    app->act({"menu item", "Delete meeting…"}) &&
                    app->waitFor({"push button", "Delete meeting"});
         },
         "Nuvel", "Nuvel", true, "alert"},
        {"import, open panel",
         [&] {
             // Cancelled, the deletion leaves the meeting in the library.
             return close("Cancel") && app->waitFor({"list item", title}) &&
                    app->act({"push button", "Import audio…"}) && app->waitFor({"dialog", "Open"}) &&
                    app->act({"push button", "List View"});
         },
         "",
         "",
         false,
         "",
         {},
         false,
         std::nullopt,
         std::vector<std::string>{"Interview.wav"}},
        {"import, confirmation",
         [&] {
             const std::optional<AccessibleElement> panel = app->waitFor({"dialog", "Open"});
             const std::optional<AccessibleElement> name =
                 panel ? panel->find({"text", "File name:"}) : std::nullopt;
             return name && name->setText(audio.string()) && app->act({"push button", "Open"}) &&
                    app->waitFor({"push button", "Confirm and import"});
         },
         "Nuvel", "Nuvel", true, "alert"},
        {"meeting prompt",
         [&] {
             meetingApp = std::make_unique<ChildProcess>(
                 std::vector<std::string>{zoom.string(), "--record", "-d", "testmic", "/dev/null"});
             return app->waitFor({"push button", "Dismiss"}).has_value();
         },
         "",
         "",
         false,
         "",
         {},
         false,
         "[notification] Record this meeting?"},
    };
    // Requests that killed or froze the program, each asked of every element at the state where a
    // reader met it, before the state's hunt.
    const std::pair<const char*, const char*> cases[] = {
        // A child one past the end of a scroll area: the library's detail pane.
        {"library, this computer, signed out", "Accessible.GetChildAtIndex(count)"},
        // Cells that are not there, on every list: the sidebar's recordings, the combo boxes' lists.
        {"library, saved recording", "Table.IsSelected(-1,-1)"},
        {"library, saved recording", "Table.GetRowExtentAt(-1,-1)"},
        {"library, saved recording", "Table.GetColumnExtentAt(-1,-1)"},
        {"library, saved recording", "Table.GetRowColumnExtentsAtIndex(-1)"},
        {"library, saved recording", "Table.IsSelected(500,0)"},
        {"library, saved recording", "Table.IsSelected(0,columns)"},
        {"library, saved recording", "Table.GetRowExtentAt(0,columns)"},
        // The last word of a readout (the meeting's title, its status, its audio), and the end
        // read as -1.
        {"meeting, notes", "Text.GetTextAtOffset(length,WORD_START)"},
        {"meeting, notes", "Text.GetTextAtOffset(-1,WORD_END)"},
    };
    std::string hunted;
    const std::set<std::string> actionable = {"push button", "check box",   "toggle button", "radio button",
                                              "menu item",   "combo box",   "text",          "list item",
                                              "slider",      "spin button", "page tab"};
    // Roles that say nothing of what a control does: a Tab stop with one is a trap.
    const std::set<std::string> noControl = {"filler", "panel", "label", "unknown", "redundant object"};
    const auto identity = [](const AccessibleElement& element) {
        const auto box = element.box();
        return "[" + element.role() + "] \"" + element.name() + "\" at " +
               (box ? std::to_string((*box)[0]) + "," + std::to_string((*box)[1]) : std::string("?"));
    };
    // What a screen reader is never to be handed: the invisible marks that set a text's writing
    // direction, which belong to the text as drawn, or markup, which it would read as written.
    const auto unreadable = [](const std::string& text) -> const char* {
        for (const char* mark : {"\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E",
                                 "\u2066", "\u2067", "\u2068", "\u2069"})
            if (text.find(mark) != std::string::npos)
                return "direction marks";
        static const std::regex markup(
            R"(<\s*/?[A-Za-z][A-Za-z0-9]*(\s[^<>]*)?/?>|&(lt|gt|amp|quot|nbsp|#[0-9]+);)");
        return std::regex_search(text, markup) ? "markup" : nullptr;
    };
    // The roles a screen reader announces as a window, by its name.
    const std::set<std::string> windowRoles = {"frame", "dialog", "alert", "notification", "file chooser"};
    // A button inside a text field (its clear button) acts on what the field's keys edit too.
    const auto inField = [](const AccessibleElement& element) {
        const std::optional<AccessibleElement> parent = element.parent();
        return parent && parent->role() == "text" && parent->focusable();
    };
    // What can be done to it besides taking the focus.
    const auto acts = [](const AccessibleElement& element) {
        for (const std::string& action : element.actions())
            if (action != "SetFocus")
                return true;
        return false;
    };
    // What a screen reader does not hear of an element as it is shown.
    const auto whatAReaderMisses = [](const AccessibleElement& element, bool ours) -> std::string {
        const std::string role = element.role();
        // A choice of ours says its current value, which a reader reads as its text.
        if (ours && role == "combo box" && (!element.hasText() || element.text().empty()))
            return "a combo box whose value a screen reader cannot read";
        // Only windows are frames; a pane passed through is named or says nothing.
        if (role == "frame" && element.parent() && element.parent()->role() != "application")
            return "announced as a window";
        if (role == "layered pane" && element.name().empty())
            return "an unnamed layered pane";
        // A line a reader reviews on screen says where its characters are.
        if (role == "text" && !element.focusable() && !element.text().empty()) {
            const auto first = element.characterBox(0);
            if (!first || element.offsetAt((*first)[0] + (*first)[2] / 2, (*first)[1] + (*first)[3] / 2) != 0)
                return "a text whose characters a screen reader cannot place on screen";
        }
        // A button that shows or hides a part of the window says which it does now.
        if (element.name() == "Toggle sidebar" && !element.checked())
            return "a toggle that does not say it is on";
        // A choice has no selected text unless it has the keyboard: a reader asked what is
        // selected in a field beside it read the choice too.
        if (role == "combo box" && !element.focused() && !element.selectedText().empty())
            return "a combo box whose value reads as selected text without the keyboard";
        return {};
    };
    // Runs this program's events the moment they come until `done` holds: the program waits only
    // the toolkit's 100 ms for a screen reader's answer to a key before acting on the key itself.
    const auto answering = [](const std::function<bool()>& done, int milliseconds) {
        QTimer wake;
        wake.start(10);
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < milliseconds)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    };
    // The events the reader heard of since `from` that start with `kind` ("value [spin button]
    // Audio position").
    const auto heardSince = [&](std::size_t from, const std::string& kind) {
        const std::vector<std::string>& all = showing.heard();
        return std::count_if(all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end(),
                             [&](const std::string& one) { return one.starts_with(kind); });
    };
    // Keys by their X keysyms.
    constexpr unsigned keypadEnter = 0xff8d, tabKey = 0xff09;
    // Presses `key` on the focused choice `name` and waits until the reader hears its new value
    // with the keyboard still on it; what went otherwise.
    const auto stepChoice = [&](const std::string& name, const char* key) -> std::string {
        const std::size_t from = showing.heard().size();
        const std::optional<AccessibleElement> shown = app->waitFor({"combo box", name});
        const std::string before = shown ? shown->text() : "";
        if (!keyboard->type({key}))
            return "no keys";
        std::string value;
        const bool heard = eventually(
            [&] {
                const std::optional<AccessibleElement> box = app->waitFor({"combo box", name}, 0);
                value = box ? box->text() : "";
                return value != before &&
                       holdsSince(showing.heard(), from, "inserted [combo box] " + name + ": " + value);
            },
            10000);
        if (!heard)
            return std::string(key) + " on " + name + ": the new value \"" + value + "\" is not heard; ";
        if (app->focused() != "[combo box] " + name)
            return std::string(key) + " on " + name + " sent the keyboard to " + app->focused() + "; ";
        return {};
    };
    // A change a state's user makes that a screen reader must hear, per state: what it missed.
    const std::map<std::string, std::function<std::string()>> changesHeard = {
        // A key a screen reader keeps for itself (keypad Enter, Orca's "where am I") reaches it
        // before the window acts on it, beside the message's default button: nothing is pressed.
        // Return, which the reader leaves to the window, still presses the default button from
        // the empty list.
        {"library, this computer, signed in",
         [&] {
             const auto onList = [&] { return focusWindow("Nuvel") && tabTo(*app, "[list] Recordings"); };
             if (!onList())
                 return std::string("the list takes no focus");
             std::string missed;
             {
                 ScreenReaderKeys reader({keypadEnter});
                 if (!reader.listening())
                     return std::string("no screen reader's keys");
                 const auto pressed = [&](unsigned key) {
                     return std::count(reader.pressed().begin(), reader.pressed().end(), key) > 0;
                 };
                 if (!keyboard->type({"KP_Enter", "Tab"}) ||
                     !answering([&] { return pressed(tabKey) && app->focused() != "[list] Recordings"; },
                                10000))
                     missed += "Tab after keypad Enter did not move the keyboard; ";
                 if (!pressed(keypadEnter))
                     missed += "keypad Enter never reached the screen reader; ";
             }
             if (const std::optional<AccessibleElement> sheet = app->waitFor({"dialog", ""}, 0)) {
                 missed += "the window acted on keypad Enter: " + sheet->name() + "; ";
                 closeDialog("Cancel", "");
             }
             if (!onList())
                 missed += "the list takes no focus again; ";
             else if (!keyboard->type({"Return"}) || !app->waitFor({"dialog", ""}, 30000))
                 missed += "Return on the empty list presses no default button: " + app->state() + "; ";
             else if (!closeDialog("Cancel", ""))
                 missed += "the sheet does not close; ";
             return missed;
         }},
        // Down on the workspace picker goes to the next workspace, which the reader hears, and
        // opens none (a workspace opens once picked): the keyboard stays on the picker, and
        // nothing on the window waits. Up brings the first back.
        {"library, Nuvel library, signed in",
         [&] {
             const std::optional<AccessibleElement> picker = app->waitFor({"combo box", "Workspace"});
             if (!picker || !focusWindow("Nuvel") || !picker->perform("SetFocus") ||
                 !app->holds({"combo box", "Workspace"}, &AccessibleElement::focused, 10000))
                 return std::string("the workspace picker takes no focus");
             const std::size_t from = showing.heard().size();
             std::string missed = stepChoice("Workspace", "Down");
             if (!eventually([&] { return !app->waitFor({"progress bar", ""}, 0); }, 60000))
                 missed += "the window still waits; ";
             if (app->focused() != "[combo box] Workspace")
                 missed += "the keyboard left the picker for " + app->focused() + "; ";
             if (heardSince(from, "focus ") > 0)
                 missed += "the focus was told elsewhere; ";
             if (picker->perform("SetFocus"))
                 missed += stepChoice("Workspace", "Up");
             eventually([&] { return !app->waitFor({"progress bar", ""}, 0); }, 60000);
             // Escape leaves the workspace gone to untaken: the one in force shows again, heard.
             missed += stepChoice("Workspace", "Down");
             const std::size_t escapeFrom = showing.heard().size();
             if (!keyboard->type({"Escape"}) ||
                 !eventually(
                     [&] {
                         return picker->text() == "Personal workspace" &&
                                holdsSince(showing.heard(), escapeFrom,
                                           "inserted [combo box] Workspace: Personal workspace");
                     },
                     10000))
                 missed += "Escape leaves \"" + picker->text() +
                           "\" shown: " + linesSince(showing.heard(), escapeFrom) + "; ";
             // Return takes the workspace gone to: it opens, and a reader hears which, and so back.
             for (const auto& [key, workspace] :
                  {std::pair{"Down", "Team"}, std::pair{"Up", "Personal workspace"}}) {
                 missed += stepChoice("Workspace", key);
                 const std::size_t pickFrom = showing.shown().size();
                 if (!keyboard->type({"Return"}) ||
                     !eventually(
                         [&] {
                             return holdsSince(showing.shown(), pickFrom,
                                               "[notification] " + std::string(workspace));
                         },
                         30000))
                     missed += "Return on " + std::string(workspace) +
                               " is not heard: " + linesSince(showing.shown(), pickFrom) + "; ";
                 eventually([&] { return !app->waitFor({"progress bar", ""}, 0); }, 60000);
                 if (!picker->perform("SetFocus") ||
                     !app->holds({"combo box", "Workspace"}, &AccessibleElement::focused, 10000))
                     missed += "the picker takes no focus again; ";
             }
             return missed;
         }},
        // The arrows on the server audio retention go through its values, each heard, with no
        // question until one is picked.
        {"settings, Privacy & Storage",
         [&] {
             const std::optional<AccessibleElement> box =
                 app->waitFor({"combo box", "Server audio retention"});
             if (!box || !focusWindow("Privacy & Storage") || !box->perform("SetFocus") ||
                 !app->holds({"combo box", "Server audio retention"}, &AccessibleElement::focused, 10000))
                 return std::string("the retention takes no focus");
             std::string missed;
             for (const char* key : {"Down", "Up"}) {
                 missed += stepChoice("Server audio retention", key);
                 if (app->waitFor({"push button", "Change"}, 0)) {
                     missed += std::string(key) + " asked to change the retention; ";
                     close("Cancel");
                     eventually([&] { return !app->waitFor({"push button", "Change"}, 0); }, 30000);
                     box->perform("SetFocus");
                 }
             }
             return missed;
         }},
        // The audio position reads as a time of the whole; an arrow seeks 5 seconds on and
        // plays, heard once; the playback's progress is not told, nor a name that stays the same.
        {"meeting, transcript",
         [&] {
             static const std::regex time(R"(\d+:\d{2} of \d+:\d{2})");
             const std::optional<AccessibleElement> position = app->waitFor({"", "Audio position"});
             if (!position)
                 return std::string("no audio position");
             if (!std::regex_match(position->text(), time))
                 return "the audio position reads \"" + position->text() + "\", not a time of the whole";
             const std::string role = position->role();
             if (!focusWindow("Nuvel") || !position->perform("SetFocus") ||
                 !app->holds({role, "Audio position"}, &AccessibleElement::focused, 10000))
                 return std::string("the audio position takes no focus");
             const auto seconds = [](const std::string& read) {
                 return std::stoi(read.substr(0, read.find(':'))) * 60 +
                        std::stoi(read.substr(read.find(':') + 1, 2));
             };
             const int at = seconds(position->text());
             const std::size_t from = showing.heard().size();
             if (!keyboard->type({"Right"}) || !app->waitFor({"push button", "Pause"}, 10000))
                 return std::string("Right on the audio position does not play");
             std::string missed;
             // Five seconds on, or the end.
             const std::string read = position->text();
             const int to = seconds(read), end = seconds(read.substr(read.rfind(' ') + 1));
             if (to < std::min(at + 4, end))
                 missed += "Right went from " + std::to_string(at) + " s to " + std::to_string(to) + " s; ";
             // Two seconds of playback on the bar's clock ("0:07 / 0:12"), or its end.
             static const std::regex shown(R"(\d+:\d{2} / \d+:\d{2})");
             const auto clock = [&] {
                 if (const auto application = bus->application(int(app->process().processId())))
                     for (const AccessibleElement& label : application->findAll({"label", ""}))
                         if (const std::string read = label.name(); std::regex_match(read, shown))
                             return seconds(read);
                 return -1;
             };
             const int started = clock();
             eventually(
                 [&] {
                     return clock() >= started + 2 || app->waitFor({"push button", "Play"}, 0);
                 },
                 30000);
             if (const std::optional<AccessibleElement> pause = app->waitFor({"push button", "Pause"}, 0))
                 pause->perform("Press");
             if (!app->waitFor({"push button", "Play"}, 10000))
                 missed += "the playback does not pause; ";
             if (const auto told = heardSince(from, "value [" + role + "] Audio position"); told != 1)
                 missed += "the audio position told " + std::to_string(told) + " values for one key; ";
             if (const auto renamed = heardSince(from, "named [push button] Play") +
                                      heardSince(from, "named [push button] Pause");
                 renamed > 2)
                 missed += "the play button was named " + std::to_string(renamed) +
                           " times for a start and a pause; ";
             // The time a reader reads as it hears of the change is where the key went, not the
             // place the playback is leaving: each seek, back and on, while it plays.
             const std::string told = "value [" + role + "] Audio position: ";
             const auto toldAfter = [&](std::size_t since) -> std::optional<std::string> {
                 const std::vector<std::string>& all = showing.heard();
                 for (std::size_t i = since; i < all.size(); ++i)
                     if (all[i].starts_with(told))
                         return all[i].substr(told.size());
                 return std::nullopt;
             };
             for (const auto& [key, step] :
                  {std::pair{"Right", 5}, std::pair{"Left", -5}, std::pair{"Right", 5}, std::pair{"Left", -5},
                   std::pair{"Page_Down", -30}}) {
                 const int before = seconds(position->text());
                 const int target = std::clamp(before + step, 0, end);
                 if (target == before)
                     continue;
                 const std::size_t since = showing.heard().size();
                 std::optional<std::string> heard;
                 if (!keyboard->type({key}) ||
                     !eventually([&] { return (heard = toldAfter(since)).has_value(); }, 10000)) {
                     missed += std::string(key) + " on the audio position told no value; ";
                     continue;
                 }
                 if (!std::regex_match(*heard, time) || std::abs(seconds(*heard) - target) > 1)
                     missed += std::string(key) + " from " + std::to_string(before) + " s to " +
                               std::to_string(target) + " s reads \"" + *heard + "\"; ";
             }
             if (const std::optional<AccessibleElement> pause = app->waitFor({"push button", "Pause"}, 2000))
                 pause->perform("Press");
             app->waitFor({"push button", "Play"}, 10000);
             return missed;
         }},
        // An import begun with the keys from the list, on the row of another recording: once
        // the new recording is in, the keyboard's row is its own, shown and heard, wherever the
        // list had the keyboard as the window came back.
        {"import, confirmation",
         [&] {
             if (!close("Cancel") ||
                 !eventually(
                     [&] {
                         return !app->waitFor({"push button", "Confirm and import"}, 0);
                     },
                     30000) ||
                 !app->act({"page tab", "On this computer"}) || !focusWindow("Nuvel") ||
                 !tabTo(*app, "[list] Recordings") ||
                 !app->holds({"list item", title}, &AccessibleElement::focused))
                 return std::string("the list takes no keyboard on ") + title;
             const auto rows = [&] {
                 const auto application = bus->application(int(app->process().processId()));
                 const auto list = application ? application->find({"list", "Recordings"}) : std::nullopt;
                 return list ? list->findAll({"list item", ""}) : std::vector<AccessibleElement>{};
             };
             const std::size_t before = rows().size();
             const std::size_t from = showing.heard().size();
             const std::optional<AccessibleElement> panel =
                 keyboard->type({"ctrl+o"}) ? app->waitFor({"dialog", "Open"}) : std::nullopt;
             const std::optional<AccessibleElement> name =
                 panel ? panel->find({"text", "File name:"}) : std::nullopt;
             if (!name || !name->setText(audio.string()) || !app->act({"push button", "Open"}) ||
                 !app->act({"push button", "Confirm and import"}) ||
                 !eventually(
                     [&] {
                         return !app->waitFor({"push button", "Confirm and import"}, 0);
                     },
                     30000) ||
                 !focusWindow("Nuvel"))
                 return std::string("the import does not go through");
             std::string row;
             const bool heard = eventually(
                 [&] {
                     const std::vector<AccessibleElement> now = rows();
                     if (now.size() != before + 1 || !now.front().selected() || !now.front().focused())
                         return false;
                     row = now.front().name();
                     return holdsSince(showing.heard(), from, "focus [list item] " + row);
                 },
                 60000);
             // The row the keyboard was on, with the list as it was, is not heard again first.
             if (heard && holdsSince(showing.heard(), from, "focus [list item] " + std::string(title)))
                 return "the old row was heard before the imported one: " + linesSince(showing.heard(), from);
             if (heard)
                 return std::string();
             std::string where;
             for (const AccessibleElement& one : rows())
                 where += "[" + one.name() + (one.selected() ? " selected" : "") +
                          (one.focused() ? " focused" : "") + "] ";
             return "after the import the rows are " + where + "and the reader heard " +
                    linesSince(showing.heard(), from);
         }},
        {"new-recording sheet",
         [&] {
             // The keys change a choice where it stands; the reader hears the new value.
             const std::optional<AccessibleElement> mode = app->waitFor({"combo box", "Recording mode"});
             if (!mode || !mode->perform("SetFocus") ||
                 !app->holds({"combo box", "Recording mode"}, &AccessibleElement::focused, 10000))
                 return std::string("the recording mode takes no focus");
             const std::size_t from = showing.heard().size();
             if (!keyboard->type({"Down"}))
                 return std::string("no keys");
             std::string value;
             const bool heard = eventually(
                 [&] {
                     value = mode->text();
                     return holdsSince(showing.heard(), from,
                                       "inserted [combo box] Recording mode: " + value);
                 },
                 10000);
             keyboard->type({"Up"});
             return heard ? std::string() : "the new value \"" + value + "\" is not heard";
         }},
        // Each chip of the notes reads as the time it shows, not as an object character; it is a
        // link of the notes, named by that time, whose press leads into the transcript as a click
        // does; Tab selects it and tells the focus on its link, and Tab again the next one's,
        // never a selection of the notes' text, which a reader would first hear unselected.
        {"meeting, notes",
         [&] {
             const std::optional<AccessibleElement> notesTab = app->waitFor({"page tab", "Notes"});
             const std::optional<AccessibleElement> transcriptTab = app->waitFor({"page tab", "Transcript"});
             // The tab shown before, shown again after, with the keyboard on it.
             const bool notesShown = notesTab && notesTab->selected();
             if (!notesTab || !transcriptTab || !notesTab->perform("Press") ||
                 !app->holds({"page tab", "Notes"}, &AccessibleElement::selected, 10000))
                 return std::string("the notes do not show");
             const std::optional<AccessibleElement> notes = app->waitFor({"text", "Meeting notes"});
             if (!notes)
                 return std::string("no notes");
             const std::string read = notes->text();
             if (read.find("\uFFFC") != std::string::npos)
                 return "a chip reads as an object character: " + read;
             static const std::regex time(R"(\d{1,2}(:\d{2}){1,2})");
             std::vector<std::string> times;
             std::optional<AccessibleElement> first;
             for (const AccessibleElement& child : notes->children()) {
                 if (child.role() != "link")
                     continue;
                 if (!std::regex_match(child.name(), time) || read.find(child.name()) == std::string::npos ||
                     child.description().empty())
                     return "a chip's link is not named by a time the notes read: \"" + child.name() + "\"";
                 times.push_back(child.name());
                 first = first ? first : child;
             }
             if (!first)
                 return "no chip is a link of the notes: " + read;
             if (!focusWindow("Nuvel") || !notes->perform("SetFocus") ||
                 !app->holds({"text", "Meeting notes"}, &AccessibleElement::focused, 10000))
                 return std::string("the notes take no focus");
             const std::size_t from = showing.heard().size();
             for (std::size_t chip = 0; chip < std::min<std::size_t>(2, times.size()); ++chip) {
                 if (!keyboard->type({"Tab"}))
                     return std::string("no keys");
                 std::string selected;
                 const bool heard = eventually(
                     [&] {
                         selected = notes->selectedText();
                         return selected == times[chip] &&
                                holdsSince(showing.heard(), from, "focus [link] " + times[chip]);
                     },
                     10000);
                 if (!heard)
                     return "Tab selects \"" + selected + "\" in the notes, in silence or not the chip " +
                            times[chip];
             }
             for (std::size_t i = from; i < showing.heard().size(); ++i)
                 if (showing.heard()[i].starts_with("selection [text] Meeting notes"))
                     return std::string("Tab from chip to chip is told as a selection of the notes' text");
             if (!first->perform("Press") ||
                 !app->holds({"page tab", "Transcript"}, &AccessibleElement::selected, 10000))
                 return "pressing the chip " + first->name() + " does not lead into the transcript";
             // It plays from the place, as a click does: paused again.
             if (const std::optional<AccessibleElement> pause = app->waitFor({"push button", "Pause"}, 2000);
                 pause && !(pause->perform("Press") && app->waitFor({"push button", "Play"}, 10000)))
                 return std::string("the playback the chip started does not pause");
             // A citation of the original transcript shows that version: the corrected one again,
             // chosen with the keys.
             const std::optional<AccessibleElement> version =
                 app->waitFor({"combo box", "Transcript version"});
             if (version && version->text() != "Corrected transcript" &&
                 !(version->perform("SetFocus") &&
                   app->holds({"combo box", "Transcript version"}, &AccessibleElement::focused, 10000) &&
                   keyboard->type({"Home"}) &&
                   eventually([&] { return version->text() == "Corrected transcript"; }, 10000)))
                 return "the corrected transcript does not come back: " + version->text();
             const AccessibleElement& shown = notesShown ? *notesTab : *transcriptTab;
             if (!shown.perform("Press") || !eventually([&] { return shown.selected(); }, 10000) ||
                 !shown.perform("SetFocus"))
                 return "the " + shown.name() + " tab does not come back";
             return std::string();
         }},
    };
    // A status line that changes by itself in a state, which a screen reader must hear as it
    // changes: how the announcement starts.
    const std::map<std::string, std::string> statusHeard = {
        {"source check", "[notification] Source check finished."},
        {"library, recording", "[notification] Microphone is recording."},
        {"meeting, notes", "[notification] Sent to Nuvel"},
        {"meeting, find without a match", "[notification] No matches in this meeting."},
    };
    std::string counts;
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        const std::size_t shownBefore = showing.shown().size();
        ASSERT_TRUE(state.reach()) << app->state();
        if (const auto status = statusHeard.find(state.name); status != statusHeard.end()) {
            EXPECT_TRUE(eventually(
                [&] {
                    const std::vector<std::string>& shown = showing.shown();
                    return std::any_of(
                        shown.begin() + std::ptrdiff_t(shownBefore), shown.end(),
                        [&](const std::string& one) { return one.starts_with(status->second); });
                },
                10000))
                << "not announced: " << status->second;
            // A reader tells a notification after the windows around it it has not told yet, a
            // dialog with every line of text it shows: inside one, the new line is heard twice.
            const std::string sentence = status->second.substr(status->second.find("] ") + 2);
            std::string around;
            if (const auto application = bus->application(int(app->process().processId())))
                for (const AccessibleElement& notice :
                     application->findAll({"notification", sentence, true, true}))
                    for (std::optional<AccessibleElement> up = notice.parent(); up; up = up->parent())
                        if (up->role() == "dialog" || up->role() == "alert")
                            around += "[" + up->role() + "] " + up->name() + " ";
            EXPECT_EQ(around, "") << "announced from inside a dialog, which a reader reads with it: "
                                  << status->second;
        }
        // The state's controls settle: the same counts twice in a row.
        std::string walked, before = "-";
        std::string faults;
        // Per window: the controls, and those a keyboard cannot reach; the texts read.
        std::map<std::string, std::vector<AccessibleElement>> unreachable;
        std::string hidden;
        ASSERT_TRUE(eventually(
            [&] {
                const auto application = bus->application(int(app->process().processId()));
                if (!application)
                    return false;
                walked.clear();
                faults.clear();
                unreachable.clear();
                hidden.clear();
                std::vector<std::string> unread(state.reads.begin(), state.reads.end());
                for (const AccessibleElement& window : application->children()) {
                    if (!window.showing())
                        continue;
                    const std::string windowKey = window.role() + " \"" + window.name() + "\"";
                    std::size_t controls = 0, unnamed = 0, noKeyboard = 0, valueNames = 0, unreadables = 0,
                                unheardCount = 0;
                    if (window.name().empty() || !windowRoles.contains(window.role())) {
                        ++unnamed;
                        faults += "a window a screen reader cannot name: " + windowKey + "\n";
                    }
                    // The window's menu bar commands, which the keyboard reaches through the bar.
                    std::set<std::string> commands;
                    for (const AccessibleElement& bar : window.findAll({"menu bar", ""}))
                        for (const AccessibleElement& item : bar.findAll({"menu item", "", false, true}))
                            commands.insert(item.name());
                    bool pageTabFocusable = false;
                    std::vector<AccessibleElement> pageTabs;
                    for (const AccessibleElement& element : window.findAll({})) {
                        const std::string role = element.role();
                        // The texts the user reads there, each exposed as text: a label's name is
                        // its text; anything else must offer the text interface.
                        const std::string said = element.hasText() ? element.text()
                                                 : role == "label" ? element.name()
                                                                   : std::string();
                        std::erase_if(unread, [&](const std::string& text) {
                            return !said.empty() && said.find(text) != std::string::npos;
                        });
                        for (const auto& [what, text] :
                             {std::pair{"name", element.name()},
                              std::pair{"description", element.description()}, std::pair{"text", said}})
                            if (const char* fault = unreadable(text)) {
                                ++unreadables;
                                faults += std::string(fault) + " in the " + what + " of " +
                                          identity(element) + ": " + text + "\n";
                                break;
                            }
                        if (const std::string unheard = whatAReaderMisses(element, state.keyboard);
                            !unheard.empty()) {
                            ++unheardCount;
                            faults += unheard + ": " + identity(element) + "\n";
                        }
                        // Nothing a screen reader stops at is silent, and no label says its text
                        // twice.
                        if ((role == "label" && said.empty()) ||
                            (role == "page tab list" && element.name().empty())) {
                            ++unnamed;
                            faults += "says nothing: " + identity(element) + "\n";
                        } else if (role == "label" && !said.empty() && element.description() == said) {
                            ++unnamed;
                            faults += "its text again as its description: " + identity(element) + "\n";
                        }
                        if (!actionable.contains(role) || (role == "text" && !element.focusable()))
                            continue;
                        // The menu bar's closed menus are left to the menu bar.
                        if (role == "menu item" && !element.box())
                            continue;
                        ++controls;
                        // A control that is off offers nothing to do, but is still named.
                        if (element.name().empty() || (element.enabled() && element.actions().empty())) {
                            ++unnamed;
                            faults += "[" + role + "] \"" + element.name() + "\" " +
                                      std::to_string(element.actions().size()) + " actions\n";
                        }
                        // A choice is named for its purpose, not by one of its values.
                        if (role == "combo box" && state.keyboard)
                            for (const AccessibleElement& item :
                                 element.findAll({"list item", element.name(), false, true}))
                                if (!element.name().empty() && item.name() == element.name()) {
                                    ++valueNames;
                                    faults += "named by its value: " + identity(element) + "\n";
                                    break;
                                }
                        // Reached by the keyboard: a control that acts takes the focus, or is a
                        // row or item its list or menu goes through with the arrows, or a page
                        // tab among others one of which takes it.
                        if (!state.keyboard || !element.enabled() || !acts(element) || role == "menu item" ||
                            role == "list item")
                            continue;
                        if (role == "page tab") {
                            pageTabs.push_back(element);
                            pageTabFocusable = pageTabFocusable || element.focusable();
                        } else if (element.focusable()) {
                            unreachable[windowKey].push_back(element);
                        } else if (!commands.contains(element.name()) && !inField(element)) {
                            ++noKeyboard;
                            faults += "no keyboard reaches " + identity(element) + "\n";
                        }
                    }
                    for (const AccessibleElement& tab : pageTabs) {
                        if (!pageTabFocusable) {
                            ++noKeyboard;
                            faults += "no keyboard reaches " + identity(tab) + "\n";
                        } else if (tab.focusable()) {
                            unreachable[windowKey].push_back(tab);
                        }
                    }
                    walked += " " + windowKey + " " + std::to_string(controls);
                    for (const auto& [count, what] :
                         {std::pair{unnamed, "unnamed"}, std::pair{noKeyboard, "without keyboard"},
                          std::pair{valueNames, "named by value"},
                          std::pair{unreadables, "with direction marks or markup"},
                          std::pair{unheardCount, "that a screen reader misreads"}})
                        if (count > 0)
                            walked += ", " + std::to_string(count) + " " + what;
                    walked += ";";
                }
                for (const std::string& text : unread)
                    hidden += "\"" + text + "\" is shown but not exposed as text\n";
                if (!unread.empty())
                    walked += " " + std::to_string(unread.size()) + " texts not exposed;";
                return std::exchange(before, walked) == walked;
            },
            30000));
        EXPECT_TRUE(faults.empty()) << faults;
        EXPECT_TRUE(hidden.empty()) << hidden << app->state();
        if (const auto change = changesHeard.find(state.name); change != changesHeard.end()) {
            EXPECT_EQ(change->second(), "");
        }
        if (std::string_view(state.name) == "library, saved recording") {
            hunted += "the moment of Stop and save: " + atStop.summary() + "\n";
            EXPECT_EQ(atStop.crashes + atStop.hangs, 0) << atStop.fault;
        }
        {
            const auto application = bus->application(int(app->process().processId()));
            ASSERT_TRUE(application) << "the program is gone: " << app->said();
            HuntTally tally;
            for (const auto& [at, request] : cases)
                if (std::string_view(at) == state.name) {
                    const HuntTally asked = hunt.ask(*application, request);
                    EXPECT_EQ(asked.crashes + asked.hangs, 0) << request << ": " << asked.fault;
                    tally += asked;
                }
            // Methods made up by the hundred thousand leave nothing behind.
            if (&state == std::begin(states)) {
                tally += hunt.flood(*application, 100000);
                EXPECT_LT(tally.grownKiB, 8 * 1024) << tally.summary();
            }
            tally += hunt.reask();
            tally += hunt.hunt(*application);
            hunted += std::string(state.name) + ": " + tally.summary() + "\n";
            std::ofstream(artifactsFolder() / "accessibility-hunt.txt") << hunted;
            ASSERT_EQ(tally.crashes + tally.hangs, 0) << tally.fault << "\n" << app->said();
            EXPECT_TRUE(tally.unanswered.empty() && tally.admitted.empty()) << tally.summary();
        }
        if (state.files) {
            std::vector<std::string> listed;
            if (const std::optional<AccessibleElement> list = app->waitFor({"list", "Files"}, 0))
                for (const AccessibleElement& item : list->children())
                    listed.push_back(item.name());
            EXPECT_EQ(listed, *state.files) << app->state();
        }
        if (state.announced) {
            // The window that came by itself was announced as it showed.
            const std::vector<std::string>& shown = showing.shown();
            EXPECT_TRUE(
                std::any_of(shown.begin(), shown.end(),
                            [&](const std::string& one) { return one.starts_with(*state.announced); }))
                << "announced:\n"
                << std::accumulate(shown.begin(), shown.end(), std::string(),
                                   [](std::string all, const std::string& one) { return all + one + "\n"; });
        }

        // Tab goes round the state's window through every control that takes the focus; each
        // place it stops is on screen and named.
        if (!state.tabRound) {
            counts += std::string(state.name) + ":" + walked + "\n";
            continue;
        }
        const auto focusedNow = [&] {
            const std::optional<AccessibleElement> element = app->focusedElement();
            return element ? identity(*element) : std::string();
        };
        // An untitled panel takes the keyboard itself when it shows.
        if (!state.window.empty()) {
            ASSERT_TRUE(focusWindow(state.window)) << app->state();
        }
        std::set<std::string> visited;
        const std::size_t heardBefore = showing.heard().size();
        std::string first = focusedNow(), now = first, walk, badStops;
        std::size_t stops = 0;
        for (int tabs = 0; tabs < 80 && (tabs == 0 || now != first); ++tabs) {
            visited.insert(now);
            walk += now + "\n";
            ++stops;
            // Every element that says it has the keyboard is a control that takes it; a stop
            // where none says so leaves a screen reader silent.
            const std::vector<AccessibleElement> holders = app->focusedElements();
            if (holders.empty())
                badStops += "none says it has the keyboard\n";
            for (const AccessibleElement& element : holders) {
                const auto box = element.box();
                if (element.name().empty() || !element.showing() || !box || !element.focusable() ||
                    noControl.contains(element.role()))
                    badStops += identity(element) + (element.focusable() ? "" : " (not focusable)") + "\n";
            }
            ASSERT_TRUE(keyboard->type({"Tab"}));
            const std::string was = now;
            eventually([&] { return (now = focusedNow()) != was; }, 5000);
        }
        EXPECT_EQ(now, first) << "Tab did not come back";
        // Each control Tab reaches tells of its focus before it tells of its caret or selection,
        // which a reader would otherwise take for the focus, staying silent.
        std::string caretFirst, lastFocus;
        std::set<std::string> movedBeforeFocus;
        for (std::size_t i = heardBefore; i < showing.heard().size(); ++i) {
            const std::string& event = showing.heard()[i];
            const std::string element = event.substr(event.find(' ') + 1);
            if (event.starts_with("focus ")) {
                if (movedBeforeFocus.contains(element))
                    caretFirst += element + "\n";
                movedBeforeFocus.clear();
                lastFocus = element;
            } else if ((event.starts_with("caret ") || event.starts_with("selection ")) &&
                       element != lastFocus) {
                movedBeforeFocus.insert(element);
            }
        }
        EXPECT_TRUE(caretFirst.empty()) << "caret or selection told before the focus:\n" << caretFirst;
        EXPECT_TRUE(badStops.empty()) << "Tab stops unnamed or out of sight:\n"
                                      << badStops << "Tab went:\n"
                                      << walk;
        std::string missed;
        std::size_t missedCount = 0;
        bool pageTabVisited = false;
        for (const std::string& place : visited)
            pageTabVisited = pageTabVisited || place.starts_with("[page tab]");
        for (const auto& [windowKey, elements] : unreachable) {
            if (windowKey != state.windowRole + " \"" + state.windowName + "\"" &&
                !(state.windowRole.empty() && windowKey.ends_with(" \"" + state.windowName + "\"")))
                continue;
            // A control the state's change rebuilt since (a workspace chosen) is not missed.
            for (const AccessibleElement& element : elements)
                if (!visited.contains(identity(element)) && element.showing() &&
                    !(element.role() == "page tab" && pageTabVisited)) {
                    missed += identity(element) + "\n";
                    ++missedCount;
                }
        }
        EXPECT_TRUE(missed.empty()) << "Tab never reached:\n" << missed << "Tab went:\n" << walk;
        std::size_t bad = std::count(badStops.begin(), badStops.end(), '\n');
        counts += std::string(state.name) + ":" + walked + " Tab: " + std::to_string(stops) + " stops" +
                  (bad > 0 ? ", " + std::to_string(bad) + " unnamed or unseen" : std::string()) +
                  (missedCount > 0 ? ", " + std::to_string(missedCount) + " never reached" : std::string()) +
                  "\n";
    }
    std::ofstream(artifactsFolder() / "accessibility-audit.txt") << counts;
    std::printf("%s%s", counts.c_str(), hunted.c_str());

    // A screen reader that went through every control of every window, and asked again about
    // elements that are gone, made the program write nothing to its error stream: that is for
    // faults.
    ASSERT_TRUE(app->act({"menu item", "Quit Nuvel", false, true})) << app->state();
    ASSERT_TRUE(app->process().waitForFinished(60000)) << app->state();
    const std::string said = app->said();
    std::ofstream(artifactsFolder() / "accessibility-audit-stderr.txt") << said;
    EXPECT_EQ(said, "");
}

// Settings with the keyboard alone, left to right and in Arabic: Ctrl+, opens the window, Tab
// reaches the row of sections, the arrows, Ctrl+Tab and Ctrl+Page Down go from section to
// section and back, Tab goes through each section's controls and Space toggles one, and Escape
// closes the window. On a desktop with no file manager, Space on "Open Autostart Folder" has the
// window say so and where the folder is, and what the desktop's opener complained of stays off
// Nuvel's error stream.
TEST_F(RecordingEndToEnd, TheKeyboardAloneGoesThroughEverySettingsSection) {
    ShowingEvents reader;
    ASSERT_TRUE(reader.listening());
    const std::vector<std::pair<std::string, std::string>> sections = {
        {"General", "[push button] Open Autostart Folder"},
        {"Account", "[push button] Sign in"},
        {"Capture", "[check box] Enable AI notes for new recordings"},
        {"Meetings", "[check box] Ask to record when a call starts"},
        {"Privacy & Storage", "[push button] Clear cached cloud meetings…"},
        {"Diagnostics", "[push button] Preview diagnostics…"}};
    // The browser, the opener's last resort for a folder, cannot show one either, and says so.
    const std::filesystem::path browser = home.path("home") / "no-browser";
    writeExecutable(browser, "#!/bin/sh\necho \"no-browser: cannot show $1\" >&2\nexit 1\n");
    desktop->environment().insert("BROWSER", QString::fromStdString(browser.string()));
    const std::string notOpened = "No file manager could open the autostart folder. It is at " +
                                  (home.path("config") / "autostart").string() + ".";
    // The library window is titled in the language.
    for (const auto& [language, library] :
         {std::pair{"en_US", "Nuvel"}, std::pair{"ar_EG", "\u0646\u0648\u0641\u0644"}}) {
        SCOPED_TRACE(language);
        desktop->environment().insert("LANGUAGE", language);
        auto app = start();
        ASSERT_TRUE(app->waitFor({"push button", "Import audio…"})) << app->state();
        ASSERT_TRUE(focusWindow(library)) << app->state();
        ASSERT_TRUE(keyboard->type({"ctrl+comma"}));
        ASSERT_TRUE(focusWindow("General")) << app->state();

        // Tab until the keyboard is on `wanted`; the places it went, for failure messages.
        const auto tabTo = [&](const std::string& wanted, std::set<std::string>* visited = nullptr) {
            std::string walked;
            for (int tabs = 0; tabs < 30; ++tabs) {
                const std::string now = app->focused();
                if (visited != nullptr)
                    visited->insert(now);
                if (now == wanted && (tabs > 0 || visited == nullptr))
                    return testing::AssertionSuccess() << walked;
                walked += now + " | ";
                if (!keyboard->type({"Tab"}))
                    break;
                eventually([&] { return app->focused() != now; }, 5000);
            }
            return testing::AssertionFailure() << "walked: " << walked << "\n" << app->state();
        };
        const auto shows = [&](const std::string& section) {
            return eventually(
                [&] {
                    const std::optional<AccessibleElement> tab = app->waitFor({"page tab", section}, 0);
                    return tab && tab->selected() && tab->focused() && !keyboard->windows(section).empty();
                },
                10000);
        };
        ASSERT_TRUE(tabTo("[page tab] General"));
        // The next section lies to the right, or under Arabic to the left.
        const auto general = app->waitFor({"page tab", "General"});
        const auto account = app->waitFor({"page tab", "Account"});
        ASSERT_TRUE(general && account && general->box() && account->box()) << app->state();
        const bool mirrored = (*account->box())[0] < (*general->box())[0];
        EXPECT_EQ(mirrored, std::string(language).starts_with("ar"));
        const std::string next = mirrored ? "Left" : "Right", previous = mirrored ? "Right" : "Left";
        const std::vector<std::string> forward = {"", next, "ctrl+Tab", "ctrl+Next", next, "ctrl+Tab"};
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const auto& [section, control] = sections[i];
            SCOPED_TRACE(section);
            if (!forward[i].empty()) {
                ASSERT_TRUE(keyboard->type({forward[i]}));
            }
            ASSERT_TRUE(shows(section)) << app->focused() << "\n" << app->state();
            // Round the section and back to its tab, past its control.
            std::set<std::string> visited;
            ASSERT_TRUE(tabTo("[page tab] " + section, &visited));
            EXPECT_TRUE(visited.contains(control)) << control;
            if (section == "General") {
                ASSERT_TRUE(tabTo(control));
                const std::size_t from = reader.shown().size();
                ASSERT_TRUE(keyboard->type({"space"}));
                EXPECT_TRUE(
                    app->showsLabel([&](const std::string& text) { return text == notOpened; }, 30000))
                    << app->state();
                // And a screen reader hears it, where the keyboard is not.
                EXPECT_TRUE(comesSince(reader.shown(), from, "[notification] " + notOpened));
                EXPECT_TRUE(display.screenshot(artifactsFolder() / ("settings-autostart-not-opened-" +
                                                                    std::string(language, 2) + ".png")));
                const std::string said = app->said();
                EXPECT_EQ(said.find("no-browser"), std::string::npos) << said;
                EXPECT_EQ(said.find("xdg-open"), std::string::npos) << said;
                ASSERT_TRUE(tabTo("[page tab] General"));
                continue;
            }
            if (section != "Meetings")
                continue;
            ASSERT_TRUE(tabTo(control));
            const std::optional<AccessibleElement> ask = app->waitFor({"check box", control.substr(12)});
            ASSERT_TRUE(ask) << app->state();
            const bool was = ask->checked();
            ASSERT_TRUE(keyboard->type({"space"}));
            EXPECT_TRUE(eventually([&] { return ask->checked() != was; }, 10000));
            EXPECT_TRUE(display.screenshot(
                artifactsFolder() / ("settings-meetings-by-keyboard-" + std::string(language, 2) + ".png")));
            ASSERT_TRUE(tabTo("[page tab] Meetings"));
        }
        // Back, and back again from the first to the last.
        ASSERT_TRUE(keyboard->type({"ctrl+Prior"}));
        ASSERT_TRUE(shows("Privacy & Storage")) << app->state();
        ASSERT_TRUE(keyboard->type({previous, "Home"}));
        ASSERT_TRUE(shows("General")) << app->state();
        ASSERT_TRUE(keyboard->type({"ctrl+shift+Tab"}));
        ASSERT_TRUE(shows("Diagnostics")) << app->state();
        // Escape closes the window from one of its controls.
        ASSERT_TRUE(tabTo("[push button] Preview diagnostics…"));
        ASSERT_TRUE(keyboard->type({"Escape"}));
        EXPECT_TRUE(eventually([&] { return keyboard->windows("Diagnostics").empty(); }, 10000))
            << app->state();
    }
}

// Settings ▸ Account by the keyboard alone: Return on "Sign in" signs in through the browser.
// Then the device is signed out elsewhere, and at the next start the service refuses its
// session: the sidebar's row and Settings still name the account and offer "Sign out…", while
// the Nuvel library offers to sign in again. Return on the row's "Sign out…" asks first, although
// the library's sign-in is the window's default button; on Settings' it leaves the account.
TEST_F(RecordingEndToEnd, ASessionTheServiceRefusesIsStillSignedOutOfByKeyboard) {
    const auto showAccount = [&](RunningNuvel& app) {
        if (!focusWindow("Nuvel") || !keyboard->type({"ctrl+comma"}) || !focusWindow("General") ||
            !keyboard->type({"ctrl+Tab"}) || !focusWindow("Account"))
            return testing::AssertionFailure() << "Settings ▸ Account did not show\n" << app.state();
        return testing::AssertionSuccess();
    };
    // How many controls of the role read `name`, over every window of the program.
    const auto shownTimes = [&](RunningNuvel& app, const std::string& role, const std::string& name) {
        const auto application = bus->application(int(app.process().processId()));
        return application ? application->findAll({role, name}).size() : 0u;
    };
    ShowingEvents reader;
    ASSERT_TRUE(reader.listening());
    auto app = start();
    ASSERT_TRUE(app->waitFor({"push button", "Import audio…"})) << app->state();
    ASSERT_TRUE(showAccount(*app));
    ASSERT_TRUE(tabTo(*app, "[push button] Sign in"));
    ASSERT_TRUE(keyboard->type({"Return"}));
    ASSERT_TRUE(eventually([&] { return shownTimes(*app, "push button", "Sign out…") == 2; }, 60000))
        << "pages: " << desktop->pages() << " handed over: " << desktop->handedOver() << "\n"
        << app->state();
    ::kill(pid_t(app->process().processId()), SIGTERM);
    ASSERT_TRUE(app->process().waitForFinished(60000));

    const std::optional<Bytes> stored = vault.load(KeychainVault::deviceSessionAccount);
    ASSERT_TRUE(stored);
    const DeviceSession session = DeviceSession::decode(
        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    NuvelAPI(standin.origin(), std::make_shared<CurlTransport>()).revokeDevice(session.token);

    app = start();
    ASSERT_TRUE(app->act({"page tab", "Nuvel library"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Sign in to Nuvel"})) << app->state();
    EXPECT_TRUE(app->waitFor({"label", "you@nuvel.test"}, 0)) << app->state();
    EXPECT_TRUE(app->waitFor({"push button", "Sign out…"}, 0)) << app->state();
    EXPECT_TRUE(display.screenshot(artifactsFolder() / "account-refused-session-sidebar.png"));
    // Return on the row's "Sign out…" asks before signing out, beside the library's default
    // "Sign in to Nuvel"; Escape keeps the account.
    const std::string pagesBefore = desktop->pages();
    ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    ASSERT_TRUE(tabTo(*app, "[push button] Sign out…"));
    ASSERT_TRUE(keyboard->type({"Return"}));
    ASSERT_TRUE(app->waitFor({"push button", "Sign out"})) << app->state();
    ASSERT_TRUE(keyboard->type({"Escape"}));
    ASSERT_TRUE(eventually(
        [&] {
            return !app->waitFor({"push button", "Sign out"}, 0);
        },
        10000))
        << app->state();
    EXPECT_EQ(desktop->pages(), pagesBefore);
    ASSERT_TRUE(showAccount(*app));
    EXPECT_EQ(shownTimes(*app, "label", "you@nuvel.test"), 2u) << app->state();
    EXPECT_EQ(shownTimes(*app, "push button", "Sign out…"), 2u) << app->state();
    EXPECT_TRUE(display.screenshot(artifactsFolder() / "account-refused-session-settings.png"));
    ASSERT_TRUE(tabTo(*app, "[push button] Sign out…"));
    const std::size_t signOutFrom = reader.heard().size();
    ASSERT_TRUE(keyboard->type({"Return"}));
    EXPECT_TRUE(eventually([&] { return shownTimes(*app, "label", "Not signed in") == 2; }, 60000))
        << app->state();
    EXPECT_FALSE(vault.load(KeychainVault::deviceSessionAccount));
    // The button the keyboard is on, renamed, tells a screen reader its new name.
    EXPECT_TRUE(comesSince(reader.heard(), signOutFrom, "named [push button] Sign in: Sign in"));
}

// A disk that takes no preference writes (a folder where the defaults file goes) and a umask of
// 000: Nuvel starts, records ten seconds while the divider moves and settings change, stops and
// saves, and quits cleanly; every folder it made is its user's alone and no file it wrote is
// writable by others.
TEST_F(RecordingEndToEnd, AnUnwritableDefaultsFileAndAnOpenUmaskChangeNothingAUserSees) {
    const std::filesystem::path defaults = home.path("config") / "Nuvel" / "defaults.json";
    std::filesystem::create_directories(defaults / "in-the-way");
    const auto everything = [&] {
        std::map<std::filesystem::path, std::filesystem::perms> found;
        for (const char* folder : {"home", "run", "data", "config", "cache"}) {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(home.path(folder), error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                found[it->path()] = it->symlink_status().permissions();
        }
        return found;
    };
    const auto before = everything();
    const mode_t previousUmask = ::umask(0);
    auto app = start();
    ::umask(previousUmask);
    signInAndStartRecording(*app, *desktop, "Unwritable defaults");
    ASSERT_FALSE(HasFatalFailure());
    // The window's frame is saved half a second after the window shows.
    ASSERT_TRUE(
        app->showsLabel([](const std::string& text) { return text.size() == 5 && text >= "00:02"; }, 60000))
        << app->state();

    // The divider, moved 60 points with the keyboard.
    const std::optional<AccessibleElement> handle = app->waitFor({"", "Divider"});
    ASSERT_TRUE(handle) << app->state();
    const auto listWidth = [&]() -> int {
        const std::optional<AccessibleElement> list = app->waitFor({"list", "Recordings"}, 0);
        const auto extents = list ? list->box() : std::nullopt;
        return extents ? (*extents)[2] : 0;
    };
    ASSERT_TRUE(focusWindow("Nuvel")) << app->state();
    ASSERT_TRUE(handle->perform("SetFocus")) << app->state();
    ASSERT_TRUE(app->holds({"", "Divider"}, &AccessibleElement::focused)) << app->state();
    int width = 0;
    // Focused, the divider widens; the list settles before it is measured.
    ASSERT_TRUE(eventually(
        [&] {
            const int now = listWidth();
            const bool settled = now == width && now > 0;
            width = now;
            return settled;
        },
        30000))
        << app->state();
    ASSERT_TRUE(keyboard->type({"Right", "Right", "Right", "shift+Right"}));
    ASSERT_TRUE(eventually([&] { return listWidth() == width + 80; }, 30000))
        << "the divider did not move: " << listWidth() << " from " << width << "\n"
        << app->state();

    // Two settings, and launch at login (which writes an autostart entry), toggled in the
    // Settings window on their sections.
    ASSERT_TRUE(app->act({"menu item", "Settings…", false, true})) << app->state();
    const auto comesTo = [&](const char* setting, bool checked) {
        return eventually(
            [&] {
                const std::optional<AccessibleElement> now = app->waitFor({"check box", setting}, 0);
                return now && now->checked() == checked;
            },
            5000);
    };
    for (const auto& [page, setting] : {std::pair{"General", "Launch Nuvel at login"},
                                        std::pair{"Capture", "Enable AI notes for new recordings"},
                                        std::pair{"Meetings", "Ask to record when a call starts"}}) {
        ASSERT_TRUE(app->act({"page tab", page})) << app->state();
        const std::optional<AccessibleElement> box = app->waitFor({"check box", setting});
        ASSERT_TRUE(box) << app->state();
        const bool was = box->checked();
        ASSERT_TRUE(box->perform("Toggle")) << app->state();
        // Kept for this run although the disk refused it.
        ASSERT_TRUE(comesTo(setting, !was)) << setting << "\n" << app->state();
    }

    // Ten seconds on the window's clock (more when the steps above took longer), then stop and save.
    ASSERT_TRUE(
        app->showsLabel([](const std::string& text) { return text.size() == 5 && text >= "00:10"; }, 30000))
        << app->state();
    ASSERT_TRUE(app->act({"push button", "Stop and save"})) << app->state();
    ASSERT_TRUE(app->waitFor({"push button", "Send to Nuvel"}, 20000)) << app->state();
    ::kill(pid_t(app->process().processId()), SIGTERM);
    ASSERT_TRUE(app->process().waitForFinished(30000));
    EXPECT_EQ(app->process().exitStatus(), QProcess::NormalExit) << app->state();
    EXPECT_EQ(app->process().exitCode(), 0) << app->state();
    EXPECT_TRUE(std::filesystem::is_directory(defaults / "in-the-way"));
    const std::vector<std::filesystem::path> folders = recordingFolders(home.path("data") / "Nuvel");
    ASSERT_EQ(folders.size(), 1u);

    // What it wrote, listed with each mode. The browser stand-in's own notes are the test's.
    std::string listing;
    std::size_t autostart = 0;
    for (const auto& [path, perms] : everything()) {
        if (before.contains(path) || path.filename() == "pages" || path.filename() == "handed-over")
            continue;
        const auto status = std::filesystem::symlink_status(path);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(perms));
        listing += std::string(mode) + " " +
                   path.lexically_relative(home.path("home").parent_path()).string() + "\n";
        if (status.type() == std::filesystem::file_type::directory)
            EXPECT_EQ(perms, std::filesystem::perms::owner_all) << path;
        else
            EXPECT_EQ(perms & (std::filesystem::perms::group_write | std::filesystem::perms::others_write),
                      std::filesystem::perms::none)
                << path;
        autostart += path.parent_path().filename() == "autostart";
    }
    std::ofstream(artifactsFolder() / "umask-000-modes.txt") << listing;
    EXPECT_EQ(autostart, 1u) << listing;
    EXPECT_NE(listing.find("data/Nuvel"), std::string::npos) << listing;
}

} // namespace
