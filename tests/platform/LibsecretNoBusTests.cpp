// Each case runs in a process of its own: libsecret keeps its connection for the life of a
// process, so the "no bus" case must run in a process that never reached the keyring.
#include "Nuvel/platform/keyring/LibsecretBackend.hpp"
#include "NuvelKit/store/KeychainVault.hpp"
#include "tests/support/TempDir.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace nuvel;

namespace {

// How the session bus is out of reach. Without an address GLib starts a bus of its own through
// dbus-launch on the X server, unless there is none or the program is missing or fails.
struct NoBus {
    const char* name;
    const char* address;    // DBUS_SESSION_BUS_ADDRESS; nullptr for none
    const char* display;    // DISPLAY; nullptr for none
    const char* dbusLaunch; // a dbus-launch's script on PATH; nullptr for none on PATH
};

void PrintTo(const NoBus& how, std::ostream* out) {
    *out << how.name;
}

class LibsecretNoBus : public ::testing::TestWithParam<NoBus> {};

TEST_P(LibsecretNoBus, MeansTheOwnerOnlyFileStore) {
    const NoBus& how = GetParam();
    test::TempDir dir("nobus");
    const auto data = dir / "data";
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(dir / "run");
    if (how.dbusLaunch != nullptr) {
        std::ofstream(bin / "dbus-launch") << how.dbusLaunch;
        chmod((bin / "dbus-launch").c_str(), 0700);
    }

    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1); // no bus socket there
        setenv("PATH", bin.c_str(), 1);
        if (how.address != nullptr)
            setenv("DBUS_SESSION_BUS_ADDRESS", how.address, 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (how.display != nullptr)
            setenv("DISPLAY", how.display, 1);
        else
            unsetenv("DISPLAY");
        int failures = 0;
        const auto check = [&](bool condition, const char* what) {
            if (!condition) {
                std::fprintf(stderr, "%s: %s\n", how.name, what);
                ++failures;
            }
        };
        try {
            check(!LibsecretBackend::isAvailable(), "a keyring answered");
            KeychainVault vault("com.getnuvel.test", makeSystemSecretBackend());
            vault.save(viewOf("session"), "device-session");
            check(vault.load("device-session") == bytesOf("session"), "the vault did not read its item back");
            KeychainVault files("com.getnuvel.test",
                                std::make_shared<FileSecretBackend>(data / "Nuvel/keyring"));
            check(files.load("device-session") == bytesOf("session"), "the item is not in the files");
            vault.remove("device-session");
            check(!files.load("device-session"), "the item's file stayed after its removal");
        } catch (const std::exception& e) {
            check(false, e.what());
        }
        std::fflush(nullptr);
        ::_exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << how.name << ": see the lines above";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LibsecretNoBus,
    ::testing::Values(NoBus{"AnAddressWithNothingBehindIt", "unix:path=/nonexistent/bus", ":0", nullptr},
                      NoBus{"NoAddressAndNoDisplay", nullptr, nullptr, nullptr},
                      // A bare X session, a remote display, a server with Xvfb.
                      NoBus{"NoAddressAndNoDbusLaunch", nullptr, ":0", nullptr},
                      NoBus{"NoAddressAndAFailingDbusLaunch", nullptr, ":0", "#!/bin/sh\nexit 1\n"}),
    [](const ::testing::TestParamInfo<NoBus>& info) { return std::string(info.param.name); });

} // namespace
