// The browser sign-in with real processes on an X server (Xvfb): the running Nuvel opens the
// stand-in's device page through the desktop's URL handler in a scripted browser, which fetches
// the page and hands its nuvel://auth redirect to xdg-open; the desktop entry starts a second
// Nuvel, which forwards the address over the single-instance socket; the first exchanges the
// code, keeps the session in the keyring and opens the workspace. Then the service forgets the
// session (the stand-in restarts) and the next start says so in the library, where the user
// signs in again: on a desktop with no session bus, and on one whose keyring answers look-ups
// but will not store, where the keys live in the owner-only files. A keyring left locked, whose
// prompt holds off neither quitting nor a later sign-in. And the desktop browser layer alone: web
// addresses go to the user's browser, nothing else does.
#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/platform/qt/QtBrowser.hpp"
#include "NuvelKit/service/CurlTransport.hpp"
#include "NuvelKit/service/NuvelAPI.hpp"
#include "NuvelKit/service/PKCEAttempt.hpp"
#include "NuvelKit/store/KeychainVault.hpp"
#include "tests/platform/KeyringSession.hpp"
#include "tests/ui/DisplayKeyboard.hpp"
#include "tests/ui/NuvelDesktop.hpp"
#include "tests/ui/NuvelProcesses.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <signal.h>
#include <vector>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// The stored session, once one is stored that `wanted` accepts.
std::optional<DeviceSession> storedSession(const KeychainVault& vault,
                                           const std::function<bool(const DeviceSession&)>& wanted,
                                           int milliseconds) {
    std::optional<DeviceSession> found;
    eventually(
        [&] {
            const std::optional<Bytes> stored = vault.load(KeychainVault::deviceSessionAccount);
            if (!stored)
                return false;
            const DeviceSession session = DeviceSession::decode(
                std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
            if (wanted(session))
                found = session;
            return found.has_value();
        },
        milliseconds);
    return found;
}

// A browser that writes each address it is given into `log`: a stand-in for the user's.
std::filesystem::path recordingBrowser(const std::filesystem::path& folder,
                                       const std::filesystem::path& log) {
    const auto script = folder / "browser";
    writeExecutable(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    return script;
}

TEST(DesktopBrowser, WebAddressesGoToTheUsersBrowserThroughTheDesktopAndNothingElseDoes) {
    // The test's own application lives on it to the end of the process.
    static VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb is needed (scripts/install-deps installs it)";
    PrivateHome home;
    const auto log = home.path("home") / "opened";
    const QProcessEnvironment env = home.environment();
    for (const QString& name : env.keys())
        qputenv(name.toUtf8(), env.value(name).toUtf8());
    qputenv("DISPLAY", display.name().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("BROWSER", QByteArray::fromStdString(recordingBrowser(home.path("home"), log).string()));
    application();

    QtBrowser browser;
    for (const char* refused :
         {"nuvel://auth?code=1", "file:///etc/passwd", "javascript:alert(1)", "not a url", ""})
        EXPECT_FALSE(browser.open(refused)) << refused;
    const std::string page =
        "https://nuvel.test/device?challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
    ASSERT_TRUE(browser.open(page));
    EXPECT_TRUE(eventually([&] { return fileContents(log) == page + "\n"; }, 60000)) << fileContents(log);
}

// The keyring of the desktop the program runs on.
enum class Keyring { none, refusesToStore };

class SignInEndToEnd : public ::testing::TestWithParam<Keyring> {};

// The device sessions the stand-in keeps in `state` that are not revoked (with `revoked`, all it
// issued).
std::vector<std::string> liveSessions(const std::filesystem::path& state, bool revoked = false) {
    std::vector<std::string> live;
    const std::string text = fileContents(state / "state.json");
    if (text.empty())
        return live;
    const nlohmann::json world = nlohmann::json::parse(text);
    for (const auto& [token, device] : world.at("tokens").items())
        if (revoked || !device.at("revoked").get<bool>())
            live.push_back(token);
    return live;
}

TEST_P(SignInEndToEnd, TheBrowsersCallbackReachesTheRunningNuvelThroughTheDesktopEntry) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb is needed (scripts/install-deps installs it)";
    ASSERT_TRUE(SignInDesktop::missingPrograms().isEmpty())
        << "needed (scripts/install-deps installs them):" << SignInDesktop::missingPrograms().toStdString();
    const DisplayKeyboard keyboard(display.name().toStdString());
    ASSERT_TRUE(keyboard.connected()) << "the X server has no test extension";
    application();

    auto standin = std::make_unique<StandinProcess>();
    ASSERT_FALSE(standin->origin().empty()) << standin->banner();
    const std::string origin = standin->origin();

    // This user's desktop: Nuvel's entry takes nuvel:// addresses, and the browser is a script
    // that loads the page and hands its redirect to the desktop, as a browser does.
    PrivateHome home;
    InstalledNuvel nuvel(origin);
    SignInDesktop desktop(home, nuvel, display);
    // gnome-keyring without a login keyring (a bare window-manager session): the keys go to the
    // owner-only files, and each store it is offered asks for a prompt, which no one answers.
    std::optional<KeyringSession> keyringSession;
    if (GetParam() == Keyring::refusesToStore) {
        ASSERT_TRUE(KeyringSession::available())
            << "needs dbus-daemon, dbus-monitor and gnome-keyring-daemon";
        keyringSession.emplace(home.path("cache"));
        ASSERT_TRUE(keyringSession->ready()) << "the private bus did not start";
        ASSERT_TRUE(keyringSession->startKeyring(false)) << "gnome-keyring did not come up on the bus";
        desktop.environment().insert("DBUS_SESSION_BUS_ADDRESS",
                                     QString::fromStdString(keyringSession->address()));
    }
    const QProcessEnvironment env = desktop.environment();
    const std::optional<std::string> refused = desktop.registerNuvel();
    ASSERT_FALSE(refused) << *refused;

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(nuvel.program(), {});
    ASSERT_TRUE(app.waitForStarted());
    // The library window, once it shows.
    const auto libraryWindow = [&] {
        unsigned long window = 0;
        eventually(
            [&] {
                const std::vector<unsigned long> found = keyboard.windows("Nuvel");
                window = found.empty() ? 0 : found.front();
                return window != 0;
            },
            60000);
        return window;
    };
    const unsigned long window = libraryWindow();
    ASSERT_NE(window, 0u) << app.readAllStandardError().toStdString();

    // Signed out, File ▸ New recording asks to sign in first.
    ASSERT_TRUE(keyboard.focus(window) && keyboard.type({"ctrl+n"}));

    const auto keyring = home.path("data") / "Nuvel" / "keyring";
    const KeychainVault vault(AppModel::keychainService, std::make_shared<FileSecretBackend>(keyring));
    std::optional<Bytes> stored;
    // A loaded machine has been seen to lose the first key press of a program just started:
    // the key again while no page has been asked for.
    QElapsedTimer pressed;
    pressed.start();
    ASSERT_TRUE(eventually(
        [&] {
            if (desktop.pages().empty() && pressed.elapsed() > 10000 && keyboard.focus(window) &&
                keyboard.type({"ctrl+n"}))
                pressed.restart();
            stored = vault.load(KeychainVault::deviceSessionAccount);
            return stored.has_value();
        },
        60000))
        << "pages: " << desktop.pages() << " handed over: " << desktop.handedOver()
        << " nuvel: " << app.readAllStandardError().toStdString();

    // The page the browser was sent to, and the redirect the second Nuvel handed on and left.
    EXPECT_EQ(desktop.pages().rfind(origin + "/device?challenge=", 0), 0u) << desktop.pages();
    EXPECT_TRUE(eventually([&] { return desktop.handedOver().rfind("0 nuvel://auth?code=", 0) == 0; }, 60000))
        << desktop.handedOver();
    // The stored session is one the service issued for its sample account.
    const DeviceSession session = DeviceSession::decode(
        std::string_view(reinterpret_cast<const char*>(stored->data()), stored->size()));
    EXPECT_EQ(session.account.id, "acct_standin");
    NuvelAPI api(origin, std::make_shared<CurlTransport>());
    EXPECT_NO_THROW(api.bootstrap(session.token, std::nullopt));
    // The workspace opened: its store's folder exists under the account's.
    const auto account = home.path("data") / "Nuvel" / "production";
    EXPECT_TRUE(eventually(
        [&] {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(account, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                if (it->path().filename() == "personal" ||
                    it->path().filename().string().starts_with("workspace-"))
                    return true;
            return false;
        },
        60000));

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();

    const int promptsAtSignIn = keyringSession ? keyringSession->prompts() : 0;

    // The service is reset between two runs: it no longer knows the device's session. It keeps
    // its world in a folder now, where the sessions it holds can be counted.
    const std::string port = origin.substr(origin.rfind(':') + 1);
    const auto serviceState = home.path("cache") / "standin";
    standin.reset();
    standin = std::make_unique<StandinProcess>(QStringList{"--port", QString::fromStdString(port), "--state",
                                                           QString::fromStdString(serviceState.string())});
    ASSERT_EQ(standin->origin(), origin) << standin->banner();
    QProcess again;
    again.setProcessEnvironment(env);
    again.start(nuvel.program(), {});
    ASSERT_TRUE(again.waitForStarted());
    const unsigned long second = libraryWindow();
    ASSERT_NE(second, 0u) << again.readAllStandardError().toStdString();
    // From the list, which has the focus, back to the switch, on the place shown, then to "Nuvel
    // library", which is pressed; there the library asks to sign in again, with the sign-in as its
    // default button.
    const auto type = [&](const std::vector<std::string>& names) {
        return keyboard.focus(second) && keyboard.type(names);
    };
    ASSERT_TRUE(type({"shift+Tab", "Right", "space"}));
    display.screenshot(artifactsFolder() / "library-session-unknown-to-the-service.png");
    ASSERT_TRUE(type({"Return"}));
    const std::optional<DeviceSession> renewed = storedSession(
        vault, [&](const DeviceSession& stored) { return stored.token != session.token; }, 60000);
    ASSERT_TRUE(renewed) << "pages: " << desktop.pages()
                         << "\nnuvel said: " << again.readAllStandardError().toStdString();
    NuvelAPI restarted(origin, std::make_shared<CurlTransport>());
    EXPECT_NO_THROW(restarted.bootstrap(renewed->token, std::nullopt));
    // The service holds the one session this device keeps, and no other.
    EXPECT_EQ(liveSessions(serviceState), std::vector<std::string>{renewed->token});
    if (keyringSession) {
        const int promptsAtNextStart = keyringSession->prompts() - promptsAtSignIn;
        std::printf("keyring prompts asked for: %d at sign-in, %d at the next start and sign-in again\n",
                    promptsAtSignIn, promptsAtNextStart);
        EXPECT_LE(promptsAtSignIn, 1);
        EXPECT_LE(promptsAtNextStart, 1);
    }

    ::kill(pid_t(again.processId()), SIGTERM);
    ASSERT_TRUE(again.waitForFinished(60000));
    EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keyrings, SignInEndToEnd, ::testing::Values(Keyring::none, Keyring::refusesToStore),
                         [](const ::testing::TestParamInfo<Keyring>& info) {
                             return std::string(info.param == Keyring::none ? "NoSessionBus"
                                                                            : "AKeyringThatWillNotStore");
                         });

} // namespace

// A login keyring that a screen locker locked while Nuvel was away, with the desktop's prompter on
// the display. The start asks to unlock it, and SIGTERM ends Nuvel with the prompt still open. At
// the next start the user turns the prompt away; a sign-in asks again and, turned away, keeps the
// earlier session and ends the new one on the service; the next asks again and, unlocked, ends
// the earlier session and keeps the new one.
TEST(KeyringPrompt, HoldsOffNeitherQuittingNorASignInAndNoSignInLeavesTheEarlierSessionLive) {
    VirtualDisplay display;
    ASSERT_TRUE(display.ready()) << "Xvfb is needed (scripts/install-deps installs it)";
    ASSERT_TRUE(SignInDesktop::missingPrograms().isEmpty() && KeyringSession::available() &&
                std::filesystem::exists("/usr/libexec/gcr-prompter"))
        << "needs xdg-utils, curl, dbus-daemon, gnome-keyring and gcr (scripts/install-deps installs them)";
    const DisplayKeyboard keyboard(display.name().toStdString());
    ASSERT_TRUE(keyboard.connected()) << "the X server has no test extension";
    application();

    PrivateHome home;
    const auto serviceState = home.path("cache") / "standin";
    StandinProcess standin({"--state", QString::fromStdString(serviceState.string())});
    ASSERT_FALSE(standin.origin().empty()) << standin.banner();
    InstalledNuvel nuvel(standin.origin());
    SignInDesktop desktop(home, nuvel, display);
    std::filesystem::create_directories(home.path("cache") / "keyring");
    KeyringSession keyring(home.path("cache") / "keyring");
    ASSERT_TRUE(keyring.ready() && keyring.startKeyring(true)) << "gnome-keyring did not come up on its bus";
    desktop.environment().insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(keyring.address()));
    ASSERT_FALSE(desktop.registerNuvel());

    // Signed in before: a session the service issued, in the login keyring.
    auto transport = std::make_shared<CurlTransport>();
    const PKCEAttempt attempt = PKCEAttempt::make();
    HttpRequest approve;
    approve.url =
        standin.origin() + "/device/approve?challenge=" + attempt.challenge() + "&account=acct_standin";
    const std::string location = transport->send(approve, {}).header("Location").value_or("");
    const DeviceSession earlier =
        NuvelAPI(standin.origin(), transport)
            .exchangeCode(location.substr(location.find("code=") + 5), attempt.verifier(), "Earlier");
    const auto secretTool = [&](const QStringList& arguments, const std::string& input) {
        QProcess tool;
        tool.setProcessEnvironment(desktop.environment());
        tool.start("secret-tool", arguments + QStringList{"service", AppModel::keychainService, "account",
                                                          KeychainVault::deviceSessionAccount});
        tool.write(input.c_str());
        tool.closeWriteChannel();
        tool.waitForFinished(30000);
        return tool.readAllStandardOutput().toStdString();
    };
    secretTool({"store", "--label=Nuvel device-session", "xdg:schema", "com.getnuvel.Nuvel.GenericPassword"},
               earlier.encode());
    ASSERT_TRUE(keyring.lock()) << "the keyring refused the Lock call";
    ASSERT_TRUE(keyring.startPrompter(display.name().toStdString())) << "gcr-prompter did not start";

    const auto start = [&](QProcess& app) {
        app.setProcessEnvironment(desktop.environment());
        app.start(nuvel.program(), {});
        return app.waitForStarted();
    };
    const auto prompt = [&] { return keyboard.windows("Unlock Login Keyring"); };
    // Answers the keyring's unlock prompt once it shows, with these keys, and waits for it to go.
    const auto answer = [&](const std::vector<std::string>& keys) {
        return eventually([&] { return !prompt().empty(); }, 60000) && keyboard.focus(prompt().back()) &&
               keyboard.type(keys) && eventually([&] { return prompt().empty(); }, 60000);
    };
    const auto quit = [&](QProcess& app) {
        ::kill(pid_t(app.processId()), SIGTERM);
        const bool ended = app.waitForFinished(10000);
        if (!ended) {
            app.kill();
            app.waitForFinished();
        }
        return ended && app.exitCode() == 0;
    };

    QProcess first;
    ASSERT_TRUE(start(first) && eventually([&] { return !prompt().empty(); }, 60000));
    EXPECT_TRUE(quit(first)) << "not ended 10 s after SIGTERM " << first.readAllStandardError().toStdString();
    ASSERT_TRUE(answer({"Escape"})) << "the prompt left behind did not go";

    QProcess app;
    std::vector<unsigned long> window;
    ASSERT_TRUE(start(app) && answer({"Escape"}) &&
                eventually([&] { return !(window = keyboard.windows("Nuvel")).empty(); }, 60000));
    display.screenshot(artifactsFolder() / "keyring-left-locked.png");
    // File ▸ New recording signs in (signed out); the service has issued `issued` sessions once done.
    const auto signIn = [&](const std::vector<std::string>& promptKeys, std::size_t issued) {
        return keyboard.focus(window.front()) && keyboard.type({"ctrl+n"}) && answer(promptKeys) &&
               eventually([&] { return liveSessions(serviceState, true).size() == issued; }, 60000);
    };
    ASSERT_TRUE(signIn({"Escape"}, 2)) << desktop.pages() << app.readAllStandardError().toStdString();
    EXPECT_TRUE(eventually([&] { return liveSessions(serviceState) == std::vector{earlier.token}; }, 60000));
    ASSERT_TRUE(signIn({"t", "e", "s", "t", "Return"}, 3)) << app.readAllStandardError().toStdString();
    std::vector<std::string> live;
    EXPECT_TRUE(eventually(
        [&] {
            live = liveSessions(serviceState);
            return live.size() == 1 && live.front() != earlier.token &&
                   secretTool({"lookup"}, "").find(live.front()) != std::string::npos;
        },
        60000));
    // One prompt at each start and at each sign-in.
    EXPECT_EQ(keyring.prompts(), 4);
    EXPECT_TRUE(quit(app)) << app.readAllStandardError().toStdString();
}
