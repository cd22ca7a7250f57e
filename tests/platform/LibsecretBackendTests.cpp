/*
 * Runs a KeychainVault backed by LibsecretBackend against whatever Secret Service the session
 * offers: saving, overwriting, loading and removing a JSON item, then media keys and raw bytes.
 * When no Secret Service answers, the test is skipped, unless NUVEL_TEST_KEYRING is set, which
 * turns that into a failure.
 */
#include "Nuvel/platform/keyring/LibsecretBackend.hpp"
#include "NuvelKit/store/KeychainVault.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace nuvel;

namespace {
bool keyringRequired() {
    return std::getenv("NUVEL_TEST_KEYRING") != nullptr;
}
} // namespace

TEST(LibsecretBackend, VaultRoundTripsThroughTheDesktopKeyring) {
    if (!LibsecretBackend::isAvailable()) {
        if (keyringRequired())
            FAIL() << "no Secret Service answers in the test environment";
        GTEST_SKIP() << "no Secret Service (run under scripts/test-env)";
    }
    // The process id in the vault's name keeps test runs that share one keyring from seeing each
    // other's items.
    KeychainVault vault("com.getnuvel.test." + std::to_string(::getpid()),
                        std::make_shared<LibsecretBackend>());
    EXPECT_FALSE(vault.load("device-session"));
    vault.save(viewOf(R"({"token":"t"})"), "device-session");
    vault.save(viewOf(R"({"token":"u"})"), "device-session");
    EXPECT_EQ(vault.load("device-session"), bytesOf(R"({"token":"u"})"));
    vault.remove("device-session");
    EXPECT_FALSE(vault.load("device-session"));
    // Removing an item that is already gone must not throw.
    EXPECT_NO_THROW(vault.remove("device-session"));

    try {
        vault.mediaKey("suffix", true);
        FAIL() << "made a key although one was required to exist";
    } catch (const VaultError& e) {
        EXPECT_EQ(e.status(), keychainStatus::itemNotFound);
    }
    EXPECT_FALSE(vault.load("media-v1-suffix"));
    SymmetricKey key = vault.mediaKey("suffix", false);
    EXPECT_EQ(vault.mediaKey("suffix", true), key);
    // Zeros and 0xff make the round trip cover bytes that are not text.
    Bytes binary{0, 0xff, 0, 0x10};
    vault.save(binary, "binary");
    EXPECT_EQ(vault.load("binary"), binary);
    vault.remove("binary");
    vault.remove("media-v1-suffix");
}
