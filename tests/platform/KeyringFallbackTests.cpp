// Keys stored while no keyring would take them: found, and moved into the keyring, by a later run
// that has one; kept in the owner-only files, and the keyring asked once a run, where it answers
// but will not store. Each run is a process of its own (libsecret keeps its connection for the
// life of a process), on a private session bus without service activation, so the keyring is
// absent until a test starts gnome-keyring on it.
#include "Nuvel/platform/keyring/LibsecretBackend.hpp"
#include "NuvelKit/store/KeychainVault.hpp"
#include "NuvelKit/support/Files.hpp"
#include "tests/platform/KeyringSession.hpp"
#include "tests/support/TempDir.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace nuvel;
using namespace nuvel::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* service = "com.getnuvel.test.fallback";
const std::string suffix(64, 'e');

bool keyringRequired() {
    return std::getenv("NUVEL_TEST_KEYRING") != nullptr;
}

// Runs `body` in a child process; true when it returned true there. Failures are told on stderr.
bool inChild(const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
        }
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool check(bool condition, const char* what) {
    if (!condition)
        std::fprintf(stderr, "child: %s\n", what);
    return condition;
}

// A private session bus, the file store's folder and the environment that points both runs'
// processes at them; the keyring is there only once a test starts it.
class KeyringFallback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!KeyringSession::available()) {
            if (keyringRequired())
                FAIL() << "dbus-daemon, dbus-monitor, gnome-keyring-daemon or dbus-send is missing";
            GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon";
        }
        fs::create_directories(dir / "data");
        session.emplace(dir.path());
        ASSERT_TRUE(session->ready()) << "the private bus did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", session->address().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    test::TempDir dir{"keyring-fallback"};
    std::optional<KeyringSession> session;
    const fs::path fileStore = dir / "data" / "Nuvel" / "keyring";
};

} // namespace

TEST_F(KeyringFallback, AKeyStoredWithoutTheKeyringMovesIntoItOnceItAnswers) {
    // Both runs keep the file store in the same place; only the keyring comes and goes.
    const fs::path keyCopy = dir / "key";

    // First run: no keyring answers, so the new key lands in the file store.
    ASSERT_TRUE(inChild([&] {
        if (!check(!LibsecretBackend::isAvailable(), "a Secret Service answered too early"))
            return false;
        KeychainVault vault(service, makeSystemSecretBackend());
        const SymmetricKey key = vault.mediaKey(suffix, false);
        files::atomicWrite(keyCopy, key.bytes());
        KeychainVault files(service, std::make_shared<FileSecretBackend>(fileStore));
        return check(files.load(KeychainVault::mediaKeyPrefix + suffix).has_value(),
                     "the key is not in the files");
    }));

    // The keyring comes up (as a login's autostart would find it a little later).
    ASSERT_TRUE(session->startKeyring(true)) << "gnome-keyring did not come up on the bus";

    // Second run: the key is found though only the files hold it, and moves into the keyring.
    const Bytes stored = files::readFile(keyCopy);
    EXPECT_TRUE(inChild([&] {
        if (!check(LibsecretBackend::isAvailable(), "no Secret Service answers"))
            return false;
        KeychainVault vault(service, makeSystemSecretBackend());
        const SymmetricKey key = vault.mediaKey(suffix, true);
        bool ok = check(Bytes(key.bytes().begin(), key.bytes().end()) == stored, "another key came back");
        KeychainVault keyringOnly(service, std::make_shared<LibsecretBackend>());
        KeychainVault filesOnly(service, std::make_shared<FileSecretBackend>(fileStore));
        ok = check(keyringOnly.load(KeychainVault::mediaKeyPrefix + suffix) == stored,
                   "the keyring lacks the key") &&
             ok;
        ok = check(!filesOnly.load(KeychainVault::mediaKeyPrefix + suffix), "the file copy is still there") &&
             ok;
        keyringOnly.remove(KeychainVault::mediaKeyPrefix + suffix);
        return ok;
    }));
}

// gnome-keyring without a login keyring answers look-ups but stores nothing, and asks for a prompt
// (to create a keyring) at each store it is offered. The session's item and the media key then
// live in the files: a new session replaces the old one there, and a run offers the keyring at
// most one item, so the user meets at most one prompt at sign-in and one at the next start.
TEST_F(KeyringFallback, AKeyringThatWillNotStoreKeepsNothingBackAndIsAskedOnceARun) {
    ASSERT_TRUE(session->startKeyring(false)) << "gnome-keyring did not come up on the bus";
    const std::string sessionAccount = KeychainVault::deviceSessionAccount;

    // Sign-in: the session is stored, the account's key made, the session read back as a start
    // reads it, and then replaced by a new one (a sign-in after the service refused the old).
    ASSERT_TRUE(inChild([&] {
        if (!check(LibsecretBackend::isAvailable(), "no Secret Service answers"))
            return false;
        KeychainVault vault(service, makeSystemSecretBackend());
        vault.save(viewOf("first session"), sessionAccount);
        const SymmetricKey key = vault.mediaKey(suffix, false);
        bool ok = check(vault.mediaKey(suffix, true) == key, "another key came back");
        for (int read = 0; read < 3; ++read)
            ok = check(vault.load(sessionAccount) == bytesOf("first session"), "the session was not read") &&
                 ok;
        vault.save(viewOf("second session"), sessionAccount);
        KeychainVault files(service, std::make_shared<FileSecretBackend>(fileStore));
        ok = check(files.load(sessionAccount) == bytesOf("second session"),
                   "the files lack the new session") &&
             ok;
        return check(files.load(KeychainVault::mediaKeyPrefix + suffix).has_value(),
                     "the files lack the key") &&
               ok;
    }));
    const int atSignIn = session->prompts();

    // The next start reads both, again and again, and is asked at most once more.
    EXPECT_TRUE(inChild([&] {
        KeychainVault vault(service, makeSystemSecretBackend());
        bool ok = true;
        for (int read = 0; read < 3; ++read) {
            ok = check(vault.load(sessionAccount) == bytesOf("second session"), "the session was not read") &&
                 ok;
            vault.mediaKey(suffix, true);
        }
        return ok;
    }));
    const int atNextStart = session->prompts() - atSignIn;
    std::printf("prompts asked for: %d at sign-in, %d at the next start\n", atSignIn, atNextStart);
    EXPECT_LE(atSignIn, 1);
    EXPECT_LE(atNextStart, 1);
}

// A login keyring locked at start (a session that did not unlock it) or locked while it runs (a
// screen locker's Lock call), with no prompter, so that each unlock prompt is dismissed at once.
// A start reads the session and the account's key: neither is taken for none, and the keyring
// asks to unlock once. A new sign-in asks once more, and stores nothing while the keyring stays
// locked; a sign-out asks once more, and removes nothing. Unlocked again, the keyring holds the
// items as they were, and the files none.
TEST_F(KeyringFallback, ALockedKeyringAsksOnceARequestAndItsItemsStayAsTheyWere) {
    const std::string sessionAccount = KeychainVault::deviceSessionAccount;
    const auto refused = [](const std::function<void()>& call, const char* what) {
        try {
            call();
        } catch (const VaultError& e) {
            return check(e.status() != keychainStatus::itemNotFound, what);
        }
        return check(false, what);
    };
    for (const bool lockedAtStart : {true, false}) {
        SCOPED_TRACE(lockedAtStart ? "locked at start" : "locked while running");
        ASSERT_TRUE(session->startKeyring(true)) << "gnome-keyring did not come up on the bus";
        ASSERT_TRUE(inChild([&] {
            KeychainVault vault(service, makeSystemSecretBackend());
            vault.save(viewOf("first session"), sessionAccount);
            vault.mediaKey(suffix, false);
            return true;
        }));
        if (lockedAtStart) {
            session->stopKeyring();
            ASSERT_TRUE(session->startKeyring(false)) << "gnome-keyring did not come up on the bus";
        } else {
            ASSERT_TRUE(session->lock()) << "the keyring refused the Lock call";
        }
        const int before = session->prompts();
        EXPECT_TRUE(inChild([&] {
            KeychainVault vault(service, makeSystemSecretBackend());
            bool ok = refused([&] { vault.load(sessionAccount); }, "the locked session was taken for none");
            ok = refused([&] { vault.mediaKey(suffix, false); }, "the locked key was taken for none") && ok;
            ok = check(session->promptsOnceAtLeast(before + 1) == before + 1, "the start did not ask once") &&
                 ok;
            vault.askAgain();
            ok = refused([&] { vault.load(sessionAccount); }, "the sign-in read a locked session") && ok;
            ok = refused([&] { vault.save(viewOf("second session"), sessionAccount); },
                         "stored while locked") &&
                 ok;
            ok = check(session->promptsOnceAtLeast(before + 2) == before + 2,
                       "the sign-in did not ask again") &&
                 ok;
            vault.askAgain();
            ok = refused([&] { vault.remove(sessionAccount); }, "the sign-out passed a locked session by") &&
                 ok;
            return check(session->promptsOnceAtLeast(before + 3) == before + 3, "the sign-out did not ask") &&
                   ok;
        }));
        EXPECT_EQ(session->prompts(), before + 3);

        session->stopKeyring();
        ASSERT_TRUE(session->startKeyring(true)) << "gnome-keyring did not come up on the bus";
        EXPECT_TRUE(inChild([&] {
            KeychainVault keyringOnly(service, std::make_shared<LibsecretBackend>());
            KeychainVault filesOnly(service, std::make_shared<FileSecretBackend>(fileStore));
            return check(keyringOnly.load(sessionAccount) == bytesOf("first session"),
                         "the session changed") &&
                   check(!filesOnly.load(sessionAccount) &&
                             !filesOnly.load(KeychainVault::mediaKeyPrefix + suffix),
                         "the files took an item");
        }));
        session->stopKeyring();
    }
}
