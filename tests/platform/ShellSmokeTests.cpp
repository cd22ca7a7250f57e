// The real program on an X server (Xvfb) with a private home and no session bus, the private sound
// server and the stand-in service: it starts signed in, its keys in the owner-only files, opens its
// settings, records three seconds from the File menu through the real microphone path, quits on
// SIGTERM, and leaves the recording saved and sealed. Launches that miss its socket (no runtime
// folder, another host name) find its workspace open, hand themselves over to it and end while it
// records on; one that can reach nobody says so.
#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/platform/keyring/LibsecretBackend.hpp"
#include "NuvelKit/capture/CafFile.hpp"
#include "NuvelKit/service/CurlTransport.hpp"
#include "NuvelKit/service/NuvelAPI.hpp"
#include "NuvelKit/service/PKCEAttempt.hpp"
#include "NuvelKit/store/KeychainVault.hpp"
#include "NuvelKit/store/RecordingStore.hpp"
#include "NuvelKit/store/StoreFiles.hpp"
#include "tests/platform/PulseTestSupport.hpp"
#include "tests/ui/AccessibilityDriver.hpp"
#include "tests/ui/DisplayKeyboard.hpp"
#include "tests/ui/NuvelDesktop.hpp"
#include "tests/ui/NuvelProcesses.hpp"
#include "tests/ui/UiTestSupport.hpp"

#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <signal.h>
#include <unistd.h>

using namespace nuvel;
using namespace nuvel::test;

namespace {

TEST(ShellSmoke, RecordsThreeSecondsFromTheMenuAndSavesThemOnSigterm) {
    NUVEL_CONNECT_PULSE(connection);
    application();

    // The stand-in service, and a device session it issued, as the keyring would hold it.
    auto standin = std::make_unique<StandinProcess>(QStringList{"--seed"});
    ASSERT_FALSE(standin->origin().empty()) << standin->banner();
    const std::string origin = standin->origin();
    auto transport = std::make_shared<CurlTransport>();
    PKCEAttempt attempt = PKCEAttempt::make();
    HttpRequest approve;
    approve.url = origin + "/device/approve?challenge=" + attempt.challenge() + "&account=acct_standin";
    const HttpResponse approved = transport->send(approve, {});
    ASSERT_EQ(approved.status, 302);
    const std::string location = approved.header("Location").value_or("");
    const std::string code = location.substr(location.find("code=") + 5);
    const DeviceSession session =
        NuvelAPI(origin, transport).exchangeCode(code, attempt.verifier(), "Smoke test");

    PrivateHome home;
    auto keyring = std::make_shared<FileSecretBackend>(home.path("data") / "Nuvel" / "keyring");
    const KeychainVault vault(AppModel::keychainService, keyring);
    const std::string stored = session.encode();
    vault.save(ByteView(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()),
               KeychainVault::deviceSessionAccount);
    InstalledNuvel nuvel(origin);

    // The X server.
    auto display = std::make_unique<VirtualDisplay>();
    ASSERT_TRUE(display->ready()) << "Xvfb is needed (scripts/install-deps installs it)";
    QProcessEnvironment env = home.environment();
    // A bare X session: no session bus address at all, and a dbus-launch that starts none. GLib
    // looks for a bus through it, reaches none, and the keyring is the owner-only files all the
    // same. The machine's own dbus-launch (Debian's dbus-x11) would start a bus and a keyring
    // there, whose prompt would wait on this X server for a user.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    const auto bin = home.path("home") / "bin";
    std::filesystem::create_directories(bin);
    writeExecutable(bin / "dbus-launch", "#!/bin/sh\nexit 1\n");
    env.insert("PATH", QString::fromStdString(bin.string()) + ":" + env.value("PATH"));
    env.insert("DISPLAY", display->name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Gone before its X server is: Xlib ends a program whose server goes away.
    auto keyboard = std::make_unique<DisplayKeyboard>(display->name().toStdString());
    ASSERT_TRUE(keyboard->connected()) << "the X server has no test extension";

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(nuvel.program(), {});
    ASSERT_TRUE(app.waitForStarted());
    // The windows on screen titled `title`, once their number is `count`.
    auto windows = [&](const std::string& title, std::size_t count) {
        std::vector<unsigned long> found;
        const bool seen = eventually(
            [&] {
                found = keyboard->windows(title);
                return found.size() == count;
            },
            60000);
        return seen ? found : std::vector<unsigned long>{};
    };
    const std::vector<unsigned long> main = windows("Nuvel", 1);
    ASSERT_EQ(main.size(), 1u) << app.readAllStandardError().toStdString();
    const unsigned long windowID = main.front();
    const auto production = home.path("data") / "Nuvel" / "production";
    // Signed in: the workspace's store is open once its folder exists.
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code error;
            for (auto it = std::filesystem::recursive_directory_iterator(production, error);
                 !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
                if (const std::string name = it->path().filename().string();
                    name == "personal" || name.starts_with("workspace-"))
                    return true;
            return false;
        },
        60000))
        << app.readAllStandardError().toStdString();

    // File ▸ New recording, the permission box, "Check sources"; once the check lets it,
    // "Start recording". Each key goes to a window seen on the screen, not after a pause.
    auto keys = [&](unsigned long window, const std::vector<std::string>& sequence) {
        return keyboard->focus(window) && keyboard->type(sequence);
    };
    ASSERT_TRUE(keys(windowID, {"ctrl+n"}));
    // The sheet is a second window with the program's name, the newest. A loaded machine has
    // been seen to lose the first key press of a program just started: the key again after a while.
    unsigned long sheet = 0;
    QElapsedTimer pressed;
    pressed.start();
    ASSERT_TRUE(eventually(
        [&] {
            if (pressed.elapsed() > 10000 && keys(windowID, {"ctrl+n"}))
                pressed.restart();
            const std::vector<unsigned long> named = keyboard->windows("Nuvel");
            sheet = named.size() >= 2 ? (named.back() == windowID ? named.front() : named.back()) : 0;
            return sheet != 0;
        },
        60000))
        << "no new-recording sheet: " << app.readAllStandardError().toStdString();
    ASSERT_TRUE(keys(sheet, {"space", "Return"}));
    const std::vector<unsigned long> check = windows("Check recording sources", 1);
    ASSERT_EQ(check.size(), 1u) << "no source check: " << app.readAllStandardError().toStdString();
    // "Start recording" is the default button, enabled once the sources answered: Return until
    // the check closes.
    ASSERT_TRUE(eventually(
        [&] {
            keys(check.front(), {"Return"});
            return !recordingFolders(production).empty();
        },
        60000))
        << "no recording started: " << app.readAllStandardError().toStdString();
    // While it records, Nuvel ▸ Settings… opens the settings window on its first section.
    ASSERT_TRUE(keys(windowID, {"ctrl+comma"}));
    EXPECT_EQ(windows("General", 1).size(), 1u)
        << "no settings window: " << app.readAllStandardError().toStdString();
    // Three seconds of audio in the live file. Its folder comes before the first audio, which on
    // a loaded machine may be seconds later: a clock started with the folder recorded 1.4 s.
    const auto folder = recordingFolders(production).front();
    EXPECT_TRUE(eventually(
        [&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                if (entry.path().extension() != ".caf")
                    continue;
                try {
                    const CafFormat format = CafReader::open(entry.path()).format();
                    return format.sampleRate > 0 && double(format.frames) >= 3.3 * format.sampleRate;
                } catch (const std::exception&) {
                    return false; // its header not yet written
                }
            }
            return false;
        },
        60000))
        << "the live recording did not reach three seconds";

    // Launches that do not find this one's socket: one without a runtime folder (as sudo -u or
    // su start it) and one under another host name as well (a renamed machine). Each becomes a
    // Nuvel of its own, finds the workspace's store open here, hands its launch over to this one
    // through what the store's lock file says, and ends; this one records on.
    // The frames the recording's live files have reached, and their rate.
    double liveRate = 0;
    const auto liveFrames = [&] {
        std::int64_t frames = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("live-"))
                continue;
            try {
                const CafFormat format = CafReader::open(entry.path()).format();
                frames = std::max<std::int64_t>(frames, std::stoll(name.substr(5, 20)) + format.frames);
                liveRate = format.sampleRate;
            } catch (const std::exception&) {
            }
        }
        return frames;
    };
    QProcessEnvironment noRuntimeFolder = env;
    noRuntimeFolder.remove("XDG_RUNTIME_DIR");
    std::vector<std::pair<std::string, QStringList>> launches = {{"without a runtime folder", {}}};
    // A host name of its own takes a namespace of its own, which takes root.
    if (geteuid() == 0)
        launches.push_back({"without a runtime folder, under another host name",
                            {"--uts", "sh", "-c", "hostname another-host && exec \"$0\""}});
    QElapsedTimer launching;
    launching.start();
    for (const auto& [name, through] : launches) {
        SCOPED_TRACE(name);
        QProcess second;
        second.setProcessEnvironment(noRuntimeFolder);
        if (through.isEmpty())
            second.start(nuvel.program(), {});
        else
            second.start(QStringLiteral("unshare"), through + QStringList{nuvel.program()});
        const bool ended = second.waitForFinished(90000);
        if (!ended) {
            second.kill();
            second.waitForFinished(15000);
        }
        EXPECT_TRUE(ended) << "the second Nuvel stayed up beside the first: "
                           << second.readAllStandardError().toStdString();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        std::printf("launch %s: ended after %.1f s with %d; it said: %s\n", name.c_str(),
                    double(launching.restart()) / 1000, second.exitCode(),
                    second.readAllStandardError().toStdString().c_str());
        ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
    }
    const std::int64_t framesBeforeEnd = liveFrames();

    ::kill(pid_t(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(60000)) << "Nuvel did not end after SIGTERM";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();

    // A Nuvel on another computer of a shared home has the store open, so this process holds its
    // lock with such a note: a launch here reaches nobody, says so in its window, and leaves the
    // store as it is.
    const std::filesystem::path workspace = recordingFolders(production).front().parent_path();
    const SymmetricKey mediaKey = vault.mediaKey(session.account.id, true);
    {
        RecordingStore::Options options;
        options.holder = R"({"boot":"another-computer","pid":4242,"socket":"/run/user/1000/nuvel-instance"})";
        RecordingStore elsewhere(workspace, mediaKey, options);
        const auto contents = [&] {
            std::map<std::string, std::string> out;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(workspace))
                if (entry.is_regular_file())
                    out[entry.path().string()] = sha256OfFile(entry.path());
            return out;
        };
        const std::map<std::string, std::string> before = contents();
        AccessibilityBus bus;
        ASSERT_TRUE(bus.connected()) << "the accessibility bus did not start (at-spi2-core)";
        // This launch reaches the accessibility bus through the tests' session bus, and with it
        // the session's keyring: that keyring holds what the private home's holds, until the end.
        const KeychainVault sessionVault(AppModel::keychainService, makeSystemSecretBackend());
        const std::string keyAccount = KeychainVault::mediaKeyPrefix + session.account.id;
        struct Forget {
            const KeychainVault& vault;
            std::string key;
            ~Forget() {
                vault.remove(KeychainVault::deviceSessionAccount);
                vault.remove(key);
            }
        } forget{sessionVault, keyAccount};
        sessionVault.save(ByteView(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()),
                          KeychainVault::deviceSessionAccount);
        sessionVault.save(mediaKey.bytes(), keyAccount);
        QProcessEnvironment readable = env;
        readable.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        readable.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        QProcess third;
        third.setProcessEnvironment(readable);
        third.start(nuvel.program(), {});
        ASSERT_TRUE(third.waitForStarted());
        const std::string sentence =
            "Nuvel is already running for this folder, in another session or on another computer.";
        EXPECT_TRUE(eventually(
            [&] {
                const auto application = bus.application(int(third.processId()));
                return application && application->find({"label", sentence});
            },
            90000))
            << third.readAllStandardError().toStdString();
        display->screenshot(artifactsFolder() / "store-open-on-another-computer.png");
        EXPECT_EQ(third.state(), QProcess::Running);
        EXPECT_EQ(contents(), before) << "the launch changed the store";
        third.terminate();
        EXPECT_TRUE(third.waitForFinished(60000));
    }

    keyboard.reset();
    display.reset();
    standin.reset();

    // Saved and sealed: nothing clear left in its folder, and recovery reads it back whole.
    const auto folders = recordingFolders(production);
    ASSERT_EQ(folders.size(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(folders[0]))
        EXPECT_TRUE(entry.path().filename().string().ends_with(".nuvel")) << entry.path();
    RecordingWorkspaceStore store(folders[0].parent_path(), mediaKey);
    const RecoveryReport report = store.recover(session.account.id);
    EXPECT_EQ(report.unreadable, 0);
    ASSERT_EQ(report.recordings.size(), 1u);
    const LocalRecording& saved = report.recordings[0];
    EXPECT_EQ(saved.capture, CaptureState::saved);
    EXPECT_EQ(saved.captureMode, "room");
    EXPECT_GT(saved.totalDuration(), 2.5);
    EXPECT_LT(saved.totalDuration(), 60.0);
    ASSERT_FALSE(saved.segments.empty());
    // Not a frame lost to the launches: one timeline from its first frame, every frame the live
    // file held when they were done in it, nothing set aside.
    std::int64_t frames = 0;
    for (const RecordingSegment& segment : saved.segments) {
        EXPECT_EQ(segment.capturedFrameStart.value_or(-1), frames);
        frames += std::llround(segment.duration * liveRate);
    }
    EXPECT_EQ(saved.capturedFrames.value_or(0), frames);
    EXPECT_GE(frames, framesBeforeEnd);
    EXPECT_FALSE(saved.recoveryAssetIDs && !saved.recoveryAssetIDs->empty());
    std::printf(
        "the recording kept %.2f s (%lld frames); the live file held %lld frames after the launches\n",
        saved.totalDuration(), static_cast<long long>(frames), static_cast<long long>(framesBeforeEnd));
    auto clear = store.openClearCopy(saved.id, saved.segments.front().id, "caf");
    CafReader reader = CafReader::open(clear);
    std::vector<float> samples(std::size_t(reader.format().frames));
    samples.resize(reader.read(samples));
    EXPECT_GT(rms(samples), 0.1) << "the test microphone's tone was recorded";
    store.removeWorkingFiles(clear);
}

} // namespace
