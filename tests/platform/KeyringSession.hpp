#pragma once

// A session bus of a test's own that activates nothing, and gnome-keyring on it when the test
// starts one: with a login keyring, as a desktop's login unlocks it, or without one, as on a bare
// window-manager session, where it answers look-ups but has nowhere to store an item; started
// again without unlocking it, the login keyring made before is locked, as after an automatic
// login, and a screen locker's Lock call locks it while it runs. Without activation no prompter
// starts unless the test starts the desktop's on its display; without one, each prompt the
// keyring asks for (an unlock, a refused store) is dismissed at once. A monitor on the bus
// counts them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nuvel::test {

// A program started with extra environment entries and `input` on its standard input, its
// output to `output` (nothing kept when empty); stopped and reaped on destruction.
class SpawnedProgram {
public:
    SpawnedProgram(std::vector<std::string> argv, const std::vector<std::string>& extraEnvironment,
                   const std::string& input = "", const std::filesystem::path& output = {}) {
        std::vector<std::string> environment(extraEnvironment);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(),
                             [&](const std::string& extra) { return extra.starts_with(name); }))
                environment.push_back(entry);
        }
        std::vector<char*> args, env;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : environment)
            env.push_back(e.data());
        env.push_back(nullptr);

        int pipeFds[2] = {-1, -1};
        if (::pipe(pipeFds) != 0)
            throw std::runtime_error("pipe");
        const std::string out = output.empty() ? std::string("/dev/null") : output.string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[0]);
        if (!input.empty())
            (void)!::write(pipeFds[1], input.data(), input.size());
        ::close(pipeFds[1]);
        if (failed != 0)
            pid_ = -1;
    }
    ~SpawnedProgram() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

class KeyringSession {
public:
    // The programs it runs, when they are all installed.
    static bool available() {
        return onPath("dbus-daemon") && onPath("gnome-keyring-daemon") && onPath("dbus-send") &&
               onPath("dbus-monitor");
    }

    // The bus, in `folder` (which must exist), with a monitor that counts the prompts asked for.
    explicit KeyringSession(const std::filesystem::path& folder)
        : folder_(folder), address_("unix:path=" + (folder / "bus").string()) {
        for (const char* name : {"home", "run", "keyring-data"})
            std::filesystem::create_directories(folder / name);
        ::chmod((folder / "run").c_str(), 0700);
        std::ofstream(folder / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>"
            << address_
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        daemon_ = std::make_unique<SpawnedProgram>(
            std::vector<std::string>{"dbus-daemon", "--nofork",
                                     "--config-file=" + (folder / "bus.conf").string()},
            std::vector<std::string>{});
        if (!daemon_->started() || !waitFor([&] { return std::filesystem::exists(folder / "bus"); }))
            return;
        // A monitor prints the name it was given, and then that it lost it, once it monitors.
        monitor_ = std::make_unique<SpawnedProgram>(
            std::vector<std::string>{"dbus-monitor", "--address", address_,
                                     "type='method_call',interface='org.gnome.keyring.internal.Prompter',"
                                     "member='BeginPrompting'"},
            std::vector<std::string>{}, "", folder / "prompts.log");
        ready_ = monitor_->started() && waitFor([&] {
                     return textOf(folder / "prompts.log").find("NameLost") != std::string::npos;
                 });
    }
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    bool ready() const { return ready_; }
    // DBUS_SESSION_BUS_ADDRESS for it.
    const std::string& address() const { return address_; }

    // Starts gnome-keyring: with its login keyring unlocked, or without unlocking it (none, unless
    // an earlier start made one, which stays locked); true once it owns the Secret Service's name.
    bool startKeyring(bool loginKeyring) {
        std::vector<std::string> argv{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
        if (loginKeyring)
            argv.push_back("--unlock");
        keyring_ = std::make_unique<SpawnedProgram>(
            argv,
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_,
                                     "HOME=" + (folder_ / "home").string(),
                                     "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                                     "XDG_DATA_HOME=" + (folder_ / "keyring-data").string()},
            loginKeyring ? "test" : "");
        return keyring_->started() && waitFor([&] { return secretServiceOwned(); });
    }

    void stopKeyring() { keyring_.reset(); }

    // Locks the login keyring through the Secret Service, as a screen locker does.
    bool lock() const {
        return std::system(("dbus-send --bus='" + address_ +
                            "' --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                            "org.freedesktop.Secret.Service.Lock "
                            "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null 2>&1")
                               .c_str()) == 0;
    }

    // The desktop's prompter on `display`, started again whenever it leaves (it ends when idle
    // for a few seconds); its unlock prompt is a window titled "Unlock Login Keyring".
    bool startPrompter(const std::string& display) {
        prompter_ = std::make_unique<SpawnedProgram>(
            std::vector<std::string>{"sh", "-c",
                                     "trap 'kill $p; exit' TERM; while :; do /usr/libexec/gcr-prompter & "
                                     "p=$!; wait $p; done"},
            // Without the accessibility bridge: the X server may name an accessibility bus (the
            // test's own application's), whose start would hold the prompter up.
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_, "DISPLAY=" + display,
                                     "NO_AT_BRIDGE=1", "HOME=" + (folder_ / "home").string(),
                                     "XDG_RUNTIME_DIR=" + (folder_ / "run").string()});
        return prompter_->started() && waitFor([&] { return nameOwned("org.gnome.keyring.SystemPrompter"); });
    }

    // Waits until the keyring has asked for `count` prompts; how many it has asked for.
    int promptsOnceAtLeast(int count) const {
        waitFor([&] { return prompts() >= count; });
        return prompts();
    }

    // How many prompts the keyring has asked for so far.
    int prompts() const {
        const std::string log = textOf(folder_ / "prompts.log");
        int count = 0;
        for (std::size_t at = log.find("member=BeginPrompting"); at != std::string::npos;
             at = log.find("member=BeginPrompting", at + 1))
            ++count;
        return count;
    }

private:
    // Polls `condition` every 50 ms for up to ten seconds.
    static bool waitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 200; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static std::string textOf(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static bool onPath(const char* program) {
        return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
    }

    bool secretServiceOwned() const { return nameOwned("org.freedesktop.secrets"); }

    bool nameOwned(const std::string& name) const {
        const std::string command = "dbus-send --bus='" + address_ +
                                    "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                    "org.freedesktop.DBus.NameHasOwner string:" +
                                    name + " 2>/dev/null";
        FILE* out = ::popen(command.c_str(), "r");
        if (out == nullptr)
            return false;
        std::string reply;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr)
            reply += buffer;
        ::pclose(out);
        return reply.find("boolean true") != std::string::npos;
    }

    std::filesystem::path folder_;
    std::string address_;
    std::unique_ptr<SpawnedProgram> daemon_;
    std::unique_ptr<SpawnedProgram> monitor_;
    std::unique_ptr<SpawnedProgram> keyring_;
    std::unique_ptr<SpawnedProgram> prompter_;
    bool ready_ = false;
};

} // namespace nuvel::test
