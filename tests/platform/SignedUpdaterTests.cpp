// The updater end to end: a real signed feed and archive from a local HTTP server, verified,
// unpacked beside a real installed tree in a temporary folder, installed by exchange and
// relaunched; the update controller holds the install while a recording runs.

#include "Nuvel/app/UpdateController.hpp"
#include "Nuvel/platform/archive/UpdateArchive.hpp"
#include "Nuvel/platform/system/ArchiveModule.hpp"
#include "Nuvel/platform/system/SignedUpdater.hpp"
#include "Nuvel/platform/system/TransportModule.hpp"
#include "NuvelKit/service/CurlTransport.hpp"
#include "NuvelKit/service/TransportError.hpp"
#include "NuvelKit/support/Ed25519.hpp"
#include "NuvelKit/support/Files.hpp"
#include "tests/platform/UpdateFixtures.hpp"
#include "tests/support/HoldingExecutor.hpp"
#include "tests/support/LoopbackHttpServer.hpp"
#include "tests/support/ManualMainQueue.hpp"
#include "tests/support/TempDir.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>

namespace nuvel {
namespace {

namespace fs = std::filesystem;
using test::HoldingExecutor;
using test::SigningKey;
using test::TarEntry;
using test::TempDir;

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The updater settings the controller receives: updates on, a signed feed required, verification
// before extraction, automatic updates off, and the public key of this world's signing key, so a
// feed or archive signed by any other key fails.
InfoProperties lockedDownBundle(const SigningKey& key) {
    return InfoProperties(json::Value{{"NuvelEnableUpdates", "YES"},
                                      {"SUFeedURL", "https://updates.nuvel.test/feed.json"},
                                      {"SUPublicEDKey", key.publicKeyText()},
                                      {"SURequireSignedFeed", true},
                                      {"SUVerifyUpdateBeforeExtraction", true},
                                      {"SUAutomaticallyUpdate", false},
                                      {"SUAllowsAutomaticUpdates", false}});
}

// What a fixture serves and how the archive is spoiled after signing.
struct Release {
    // An empty tree means test::installTree for `version`, whose program writes to the world's
    // marker when run; a tree given here replaces it, as in the refused-archive cases.
    std::vector<TarEntry> tree;
    std::string version = "2.0";
    // Passed to test::signedFeed, so the feed's signature no longer matches its body.
    bool tamperFeed = false;
    // Flips one bit in the middle of the served archive after it was signed, so the bytes fetched
    // differ from the bytes the feed describes.
    bool tamperArchive = false;
    // Signs the archive with a fresh key, so the feed is valid but its archive signature is not.
    bool wrongKey = false;
    // Added to the archive's real size in the feed; -1 gives a feed that claims one byte fewer
    // than is served.
    std::int64_t lengthDelta = 0;
    std::string url; // the item's address; empty: the loopback server's
};

// One updater under test: an installed tree at prefix/lib/nuvel in a temporary root, a loopback
// server for the feed and archive, and a manual main queue and holding executor that the test runs
// itself.
struct UpdaterWorld {
    TempDir root{"updater"};
    fs::path installed = root.path() / "prefix" / "lib" / "nuvel";
    // Written by whichever build a relaunch runs: "1.0" by the tree made here, so its contents
    // show which program was started.
    fs::path marker = root.path() / "relaunched";
    SigningKey key;
    test::LoopbackHttpServer server;
    std::string feedBody;
    Bytes archiveBody;
    ManualMainQueue queue;
    HoldingExecutor executor;
    // Returned by the controller's busy predicate; true stands for a recording or upload in
    // progress.
    std::atomic<bool> busy = false;
    // The server handlers set `busy` when they serve the named file, so the recording starts
    // part-way through the fetch rather than before it.
    std::atomic<bool> busyOnDownload = false; // a recording starts while the archive comes
    std::atomic<bool> busyOnFeed = false;     // a recording starts while the feed comes
    // Counts confirmInstall calls; each case's expected count shows whether it was refused before
    // or after the user would be asked.
    int confirmations = 0;
    int onChanges = 0;
    std::vector<fs::path> relaunched;
    // False makes the relaunch dependency report failure without starting anything.
    bool relaunchWorks = true;
    // The module the program would load for it, which is not beside the test program:
    // nuvel-transport.so or nuvel-archive.so.
    std::string missingModule;
    std::unique_ptr<UpdateController> controller;

    // The installed program is a shell script set to 0755 so a relaunch can run it; it records
    // "1.0" in the marker.
    UpdaterWorld() {
        fs::create_directories(installed);
        std::ofstream(installed / "nuvel") << "#!/bin/sh\necho 1.0 > '" << marker.string() << "'\n";
        fs::permissions(installed / "nuvel", fs::perms(0755));
        std::ofstream(installed / "Info.json") << "{\"version\": \"1.0\"}";
        server.server.Get("/feed.json", [this](const httplib::Request&, httplib::Response& r) {
            if (busyOnFeed)
                busy = true;
            r.set_content(feedBody, "application/json");
        });
        server.server.Get("/nuvel.tar.gz", [this](const httplib::Request&, httplib::Response& r) {
            if (busyOnDownload)
                busy = true;
            r.set_content(std::string(archiveBody.begin(), archiveBody.end()), "application/gzip");
        });
        server.start();
    }

    // Builds the archive first and signs the unspoiled bytes, then may spoil what is served; the
    // feed is always built from `served`, the copy taken before the bit flip.
    void publish(const Release& release) {
        archiveBody = test::makeTarGz(
            release.tree.empty() ? test::installTree(release.version, marker.string()) : release.tree);
        const SigningKey other;
        const Bytes signature = (release.wrongKey ? other : key).sign(archiveBody);
        const Bytes served = archiveBody;
        // Flips the lowest bit of the byte at the middle, e.g. byte 500 of a 1000-byte archive.
        if (release.tamperArchive)
            archiveBody[archiveBody.size() / 2] ^= 0x01;
        json::Value item =
            test::feedItem(release.version, release.url.empty() ? server.url("/nuvel.tar.gz") : release.url,
                           served, signature);
        // The length the feed states: the unspoiled size plus the delta, e.g. 1000 + (-1) = 999.
        item["length"] = std::int64_t(served.size()) + release.lengthDelta;
        feedBody = test::signedFeed(key, json::Value::array({item}), release.tamperFeed);
    }

    // Hands the controller a factory; the controller calls it with its settings and delegate to
    // build a SignedUpdater wired to this world's queue, executor, server, tree and counters.
    void makeController() {
        auto makeUpdater = [this](const UpdateController::UpdaterSettings& settings,
                                  UpdaterDelegate& delegate) {
            SignedUpdater::Dependencies d;
            d.queue = &queue;
            d.executor = &executor;
            // With missingModule naming nuvel-transport.so, the transport comes from
            // makeProgramHttpTransport, whose module is not beside the test program; otherwise
            // curl is used directly.
            d.transport = missingModule == "nuvel-transport.so" ? makeProgramHttpTransport()
                                                                : std::make_shared<CurlTransport>();
            d.feedURL = server.url("/feed.json"); // the controller's own is https
            d.publicKey = settings.publicKey;
            d.currentVersion = "1.0";
            d.installedTree = installed;
            d.unpack =
                missingModule == "nuvel-archive.so" ? &unpackWithArchiveModule : &UpdateArchive::unpack;
            // Always agrees to install and counts the question.
            d.confirmInstall = [this](const UpdateItem&) {
                ++confirmations;
                return true;
            };
            d.relaunch = [this](const fs::path& program) {
                if (!relaunchWorks)
                    return false;
                // relaunchAfterExit leaves a helper waiting on `holder`; resetting it plays the
                // old process ending, and waitpid reaps the helper before the program is recorded,
                // so the marker is read only after the helper has ended.
                files::FileDescriptor holder;
                const pid_t helper = relaunchAfterExit(program, holder);
                holder = files::FileDescriptor(); // this "process" ends
                int status = 0;
                waitpid(helper, &status, 0);
                relaunched.push_back(program);
                return true;
            };
            return std::make_unique<SignedUpdater>(std::move(d), delegate);
        };
        controller = std::make_unique<UpdateController>(
            lockedDownBundle(key), [this] { return busy.load(); }, [this] { ++onChanges; }, makeUpdater,
            queue, nullptr);
        // Marks startup restoration as begun before startIfReady is called.
        controller->setStartupRestorationBegan(true);
        controller->startIfReady();
    }

    // Draining the manual queue runs every completion the updater posted, so the controller's
    // state is settled when the test reads it.
    void check() {
        controller->checkForUpdates();
        queue.drain();
    }

    // Names beside the installed tree other than the tree itself: staging folders and a kept old
    // build; an empty list means the cycle left nothing behind.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(installed.parent_path()))
            if (entry.path() != installed)
                names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST(SignedUpdater, aSignedReleaseWaitsForTheRecordingThenInstallsAndRelaunches) {
    UpdaterWorld w;
    w.publish({});
    w.makeController();
    // The recording starts as the archive is fetched, after the feed was read and the update
    // accepted.
    w.busyOnDownload = true;
    w.check();

    EXPECT_EQ(w.confirmations, 1);
    EXPECT_TRUE(w.controller->isUpdating());
    EXPECT_TRUE(w.controller->hasDeferredRelaunch());
    EXPECT_EQ(w.controller->status(),
              "Update installation is waiting for recording and uploading to finish.");
    EXPECT_EQ(readText(w.installed / "Info.json"), "{\"version\": \"1.0\"}")
        << "nothing installed while recording";
    // Still busy, so the staged build is held and nothing relaunches.
    w.controller->startIfReady();
    EXPECT_TRUE(w.relaunched.empty()) << "still recording";
    // Busy is cleared only for this one question and set again at once: the staged build alone
    // bars a new check.
    w.busy = false;
    EXPECT_FALSE(w.controller->canCheckForUpdates()) << "no new check while the staged build waits";
    w.busy = true;

    w.busy = false; // the recording is saved
    // Holds background work so the removal of the old build can be seen queued before it runs.
    w.executor.holding = true;
    w.controller->startIfReady();
    ASSERT_EQ(w.relaunched.size(), 1u);
    // The relaunch runs the program inside the canonical installed path, which now holds the new
    // build.
    EXPECT_EQ(w.relaunched[0], fs::canonical(w.installed) / "nuvel");
    EXPECT_EQ(readText(w.installed / "Info.json"), "{\"version\": \"2.0\"}");
    EXPECT_EQ(readText(w.marker), "2.0\n") << "the relaunch ran the new build";
    ASSERT_EQ(w.executor.held.size(), 1u) << "the old build is removed off the window thread";
    // The one leftover is the old build that the held task removes.
    EXPECT_EQ(w.leftovers().size(), 1u);
    w.executor.held.front()();
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{}) << "the old build and the staging are gone";
    EXPECT_EQ(w.controller->status(), "Installing the verified update…");
}

// Three separate worlds: an idle install, a feed whose only item is the current version, and a
// recording that starts while the feed is fetched.
TEST(SignedUpdater, anIdleInstallRelaunchesAtOnceANoNewerFeedOnlyFinishesAndARecordingEndsACheck) {
    UpdaterWorld w;
    w.publish({});
    w.makeController();
    w.check();
    EXPECT_EQ(w.relaunched.size(), 1u);
    EXPECT_FALSE(w.controller->isUpdating());
    EXPECT_EQ(w.controller->status(), "Update check finished.");

    UpdaterWorld same;
    // An empty tree and version "1.0", equal to currentVersion, so nothing newer is offered and no
    // one is asked.
    same.publish({{}, "1.0"});
    same.makeController();
    same.check();
    EXPECT_EQ(same.confirmations, 0);
    EXPECT_EQ(same.controller->status(), "Update check finished.");
    EXPECT_FALSE(same.controller->isUpdating());

    // The user started a recording while the feed came: the check ends there, without a question.
    UpdaterWorld recording;
    recording.publish({});
    recording.makeController();
    // The recording begins as the feed is served, so the check ends before any install question
    // and reports failure.
    recording.busyOnFeed = true;
    recording.check();
    EXPECT_EQ(recording.confirmations, 0) << "nobody is asked to install during a recording";
    EXPECT_TRUE(recording.relaunched.empty());
    EXPECT_FALSE(recording.controller->isUpdating());
    EXPECT_FALSE(recording.controller->isInstalling());
    EXPECT_EQ(recording.controller->status(), "Update check could not finish. Try again later.");
    EXPECT_EQ(readText(recording.installed / "Info.json"), "{\"version\": \"1.0\"}");
}

// Each case runs in a fresh world; a confirmation count of 0 means refusal before the install
// question (feed signature, archive address, transport), 1 means refusal after it (archive checks,
// unpacking, relaunch).
TEST(SignedUpdater, whatIsNotSignedOrSafeIsRefusedAndTheCycleEnds) {
    struct Case {
        const char* name;
        Release release;
        bool relaunchWorks;
        int confirmations;
        // Names the module that is absent for the case; empty for all others.
        std::string missingModule = {};
    };
    const std::vector<Case> cases = {
        {"tampered feed", {{}, "2.0", true}, true, 0},
        {"tampered archive", {{}, "2.0", false, true}, true, 1},
        {"archive signed by another key", {{}, "2.0", false, false, true}, true, 1},
        {"archive longer than the feed says", {{}, "2.0", false, false, false, -1}, true, 1},
        {"signed archive that climbs out",
         {{{"lib/nuvel/nuvel", "x"}, {"lib/nuvel/Info.json", "{}"}, {"../escape", "x"}}},
         true,
         1},
        {"signed archive without a program", {{{"lib/nuvel/readme", "x"}}}, true, 1},
        {"signed archive whose program is a link out of what is installed",
         {{{"bin", "", "", true},
           {"bin/real", "#!/bin/sh\n", "", false, false, 0755},
           {"lib", "", "", true},
           {"lib/nuvel", "", "", true},
           {"lib/nuvel/nuvel", "", "../../bin/real"},
           {"lib/nuvel/Info.json", "{\"version\": \"2.0\"}"}}},
         true,
         1},
        {"signed archive with a link out of the program folder to nothing",
         {{{"lib/nuvel/nuvel", "x"}, {"lib/nuvel/Info.json", "{}"}, {"lib/nuvel/sib", "", "../other"}}},
         true,
         1},
        // In staging these links end inside, while the folder bears the archive's name; installed
        // under another name, they end at a sibling folder of that name.
        {"signed archive with a link that climbs out of the program folder and comes back by its name",
         {{{"x/P/nuvel", "x"}, {"x/P/Info.json", "{}"}, {"x/P/evil", "", "../P/Info.json"}}},
         true,
         1},
        {"signed archive whose program climbs out of its folder and comes back by its name",
         {{{"x/P/nuvel.real", "#!/bin/sh\n", "", false, false, 0755},
           {"x/P/nuvel", "", "../P/nuvel.real"},
           {"x/P/Info.json", "{}"}}},
         true,
         1},
        {"signed archive with a link that climbs two folders and comes back by their names",
         {{{"a/b/P/nuvel", "x"}, {"a/b/P/Info.json", "{}"}, {"a/b/P/evil", "", "../../b/P/Info.json"}}},
         true,
         1},
        {"signed archive with a link that climbs out through a link to the folder itself",
         {{{"x/P/nuvel", "x"},
           {"x/P/Info.json", "{}"},
           {"x/P/here", "", "."},
           {"x/P/evil", "", "here/here/../P/Info.json"}}},
         true,
         1},
        {"relaunch that fails", {}, false, 1},
        {"archive at a local file", {.url = "file:///etc/passwd"}, true, 0},
        {"archive over plain http to another machine",
         {.url = "http://updates.nuvel.test/nuvel.tar.gz"},
         true,
         0},
        {"transport whose module is missing", {}, true, 0, "nuvel-transport.so"},
        {"unpacking whose module is missing", {}, true, 1, "nuvel-archive.so"},
    };
    // For {{}, "2.0", false, false, false, -1}, the Release fields are tree, version, tamperFeed,
    // tamperArchive, wrongKey, lengthDelta, so only the stated length changes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterWorld w;
        w.publish(c.release);
        w.relaunchWorks = c.relaunchWorks;
        w.missingModule = c.missingModule;
        w.makeController();
        w.check();
        EXPECT_EQ(w.confirmations, c.confirmations);
        EXPECT_FALSE(w.controller->isUpdating()) << "the busy state never sticks";
        EXPECT_EQ(w.controller->status(), "Update check could not finish. Try again later.");
        EXPECT_TRUE(w.relaunched.empty());
        // The "../escape" entry would land at the temporary root if unpacking left the staging
        // folder.
        EXPECT_FALSE(fs::exists(w.root.path() / "escape"));
        // These checks run only where the relaunch works, where the installed tree and its folder
        // are expected to be left untouched.
        if (c.relaunchWorks) {
            EXPECT_EQ(readText(w.installed / "Info.json"), "{\"version\": \"1.0\"}");
            EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
        }
        EXPECT_TRUE(w.controller->canCheckForUpdates()) << "a new check may start";
        // The missing-module cases also call the module path directly and require an error of the
        // expected kind whose message names the module.
        if (!c.missingModule.empty()) {
            std::string why;
            try {
                if (c.missingModule == "nuvel-transport.so")
                    makeProgramHttpTransport()->send({"GET", w.server.url("/feed.json")}, {});
                else
                    unpackWithArchiveModule(w.root.path() / "a.tar.gz", w.root.path() / "unpacked");
                // Reached only if neither call threw.
                ADD_FAILURE() << "worked without its module";
            } catch (const TransportError& error) {
                EXPECT_EQ(error.code(), TransportError::Code::other);
                why = error.what();
            } catch (const UpdateError& error) {
                EXPECT_EQ(error.code(), UpdateError::Code::install);
                why = error.what();
            }
            EXPECT_NE(why.find(c.missingModule), std::string::npos) << why;
        }
    }
}

// A staging folder from an earlier run already sits beside the tree; after this check one leftover
// remains, so that earlier one was removed and only this run's staging is there.
TEST(SignedUpdater, aHeldInstallThatFailsEndsTheCycleAndStagingOfAnEarlierRunIsRemoved) {
    UpdaterWorld w;
    fs::create_directories(w.installed.parent_path() / ".nuvel-update-0123456789abcdef" / "tree");
    w.publish({});
    w.makeController();
    w.busyOnDownload = true;
    w.check();
    ASSERT_TRUE(w.controller->hasDeferredRelaunch());
    EXPECT_EQ(w.leftovers().size(), 1u) << "only this run's staging";
    // With the installed tree gone, the held install cannot complete when the recording ends.
    fs::remove_all(w.installed); // the installed build went away meanwhile
    w.busy = false;
    w.controller->startIfReady();
    EXPECT_FALSE(w.controller->isUpdating());
    EXPECT_FALSE(w.controller->hasDeferredRelaunch());
    EXPECT_EQ(w.controller->status(), "Update check could not finish. Try again later.");
    EXPECT_TRUE(w.relaunched.empty());
    EXPECT_EQ(w.leftovers(), std::vector<std::string>{});
}

// Each case is packed into a gzip tar, or read from the stored fuzz corpus file, and unpacked into
// a fresh folder; only the first is expected to unpack.
TEST(UpdateArchive, unpacksFoldersFilesAndInnerLinksAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        bool accepted;
        const char* bytesFrom = nullptr; // the archive as stored in the source tree instead
    };
    const std::vector<Case> cases = {
        {"files, folders, inner links, modes that are cut back",
         {{"a", "", "", true},
          {"a/f", "text", "", false, false, 04755},
          {"a/l", "", "f"},
          {"b", "", "a/f"},
          {"a/shared", "x", "", false, false, 06777},
          {"a/writable", "y", "", false, false, 0666},
          {"a/c", "", "", true},
          {"a/c/up", "", "../l"}},
         true},
        {"chain of links that leads out",
         {{"a", "", "", true}, {"a/b", "", "", true}, {"a/b/l", "", "../.."}, {"a/m", "", "b/l/.."}},
         false},
        {"chain of links that leads out through a later link",
         {{"a", "", "", true}, {"a/m", "", "b/.."}, {"a/b", "", ".."}},
         false},
        {"chain of links that leads out to nothing",
         {{"a", "", "", true}, {"a/up", "", ".."}, {"m", "", "a/up/../missing"}},
         false},
        {"link loop", {{"a", "", "b"}, {"b", "", "a"}}, false},
        {"damaged gzip stream", {}, false, "fuzz/corpus/UpdateArchiveFuzz/damaged.tar.gz"},
        {"absolute name", {{"/tmp/nuvel-absolute", "x"}}, false},
        {"dot-dot step", {{"a/../../x", "x"}}, false},
        {"hard link", {{"f", "x"}, {"g", "f", "", false, true}}, false},
        {"absolute link", {{"l", "", "/etc/passwd"}}, false},
        {"link that climbs out", {{"a/l", "", "../../x"}}, false},
        {"a file that unpacks to more than the limit",
         {{"big", "x", "", false, false, 0644, UpdateArchive::maximumUnpackedBytes + 1}},
         false},
        {"files that together unpack to more than the limit",
         {{"half", "x", "", false, false, 0644, UpdateArchive::maximumUnpackedBytes / 2 + 1},
          {"other half", "x", "", false, false, 0644, UpdateArchive::maximumUnpackedBytes / 2 + 1}},
         false},
        {"a name step longer than a file name may be", {{std::string(256, 'n'), "x"}}, false},
        {"a name longer than a path may be",
         {{[] {
               // Twenty 250-character steps plus "f": 20 × 251 + 1 = 5021 characters, though no
               // single step is over-long.
               std::string deep;
               for (int i = 0; i < 20; ++i)
                   deep += std::string(250, 'd') + "/";
               return deep + "f";
           }(),
           "x"}},
         false},
        {"empty archive", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("archive");
        // A folder made in a set-group-id folder inherits the bit.
        fs::permissions(dir.path(), fs::perms::set_gid, fs::perm_options::add);
        files::atomicWrite(dir / "a.tar.gz", c.bytesFrom
                                                 ? files::readFile(fs::path(NUVEL_SOURCE_DIR) / c.bytesFrom)
                                                 : test::makeTarGz(c.entries));
        const fs::path out = dir / "out";
        // A refused archive throws UpdateError, and the absolute-name entry must not have been
        // created outside the target.
        if (!c.accepted) {
            EXPECT_THROW(UpdateArchive::unpack(dir / "a.tar.gz", out), UpdateError);
            EXPECT_FALSE(fs::exists("/tmp/nuvel-absolute"));
            continue;
        }
        UpdateArchive::unpack(dir / "a.tar.gz", out);
        EXPECT_EQ(readText(out / "a" / "f"), "text");
        EXPECT_EQ(fs::read_symlink(out / "a" / "l"), "f");
        // Links are skipped; every other unpacked entry must lack set-user-id, set-group-id, group
        // write and others write.
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (entry.is_symlink())
                continue;
            EXPECT_EQ(entry.symlink_status().permissions() &
                          (fs::perms::set_uid | fs::perms::set_gid | fs::perms::group_write |
                           fs::perms::others_write),
                      fs::perms::none)
                << entry.path();
        }
        // From 06777: dropping 04000, 02000, 020 and 02 leaves 0755.
        EXPECT_EQ(fs::status(out / "a" / "shared").permissions(), fs::perms(0755));
    }
}

// The cases expect missing parts to count as zero ("1.0" equals "1.0.0"), parts compared as
// numbers ("1.10" above "1.9"), and malformed or suffixed versions to rank below well-formed ones.
TEST(UpdateFeed, versionsCompareAsDottedNumbers) {
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"1.0", "1.0.0", 0}, {"1.10", "1.9", 1}, {"2", "10", -1},   {"1.0.1", "1.0", 1},
        {"1.x", "0.1", -1},  {"", "0", -1},      {"1..2", "1", -1}, {"3.0", "3.0-beta", 1},
    };
    for (const auto& [a, b, expected] : cases)
        EXPECT_EQ(UpdateFeed::compareVersions(a, b), expected) << a << " vs " << b;
    const std::vector<UpdateItem> items = {{"1.2", "u1", 1, {}}, {"1.10", "u2", 1, {}}, {"0.9", "u3", 1, {}}};
    // Above "1.1" are "1.2" and "1.10"; the higher, "1.10", wins, so its address is "u2".
    EXPECT_EQ(UpdateFeed::newest(items, "1.1")->url, "u2");
    // Nothing is newer than "1.10", so no item is returned.
    EXPECT_FALSE(UpdateFeed::newest(items, "1.10"));
}

// Runs the signing script to make a key, an archive and a feed, then checks that the updater's own
// code opens the feed, verifies the archive and stages it.
TEST(SignUpdateTool, makesArchivesAndFeedsTheUpdaterAccepts) {
    TempDir dir("sign-update");
    fs::create_directories(dir / "tree/lib/nuvel");
    std::ofstream(dir / "tree/lib/nuvel/Info.json") << "{}";
    std::ofstream(dir / "tree/lib/nuvel/nuvel") << "#!/bin/sh\n";
    const std::string tool = std::string(NUVEL_SOURCE_DIR) + "/scripts/sign-update";
    const std::string d = dir.path().string();
    FILE* keygen = popen((tool + " keygen '" + d + "/k.pem'").c_str(), "r");
    ASSERT_NE(keygen, nullptr);
    char line[128] = {};
    // The first line keygen prints is read as the public key in base64; the buffer keeps up to 127
    // characters.
    ASSERT_NE(fgets(line, sizeof line, keygen), nullptr);
    ASSERT_EQ(pclose(keygen), 0);
    std::string publicKey(line);
    // Drops trailing newlines so the text decodes as base64.
    publicKey.erase(publicKey.find_last_not_of('\n') + 1);
    ASSERT_EQ(std::system((tool + " archive '" + d + "/tree' 2.1 '" + d + "/a.tar.gz'").c_str()), 0);
    ASSERT_EQ(std::system((tool + " feed '" + d + "/k.pem' 2.1 https://u.example/a.tar.gz '" + d +
                           "/a.tar.gz' '" + d + "/feed.json'")
                              .c_str()),
              0);
    const Bytes key = *base64Decode(publicKey);
    const std::vector<UpdateItem> items = UpdateFeed::open(files::readFile(dir / "feed.json"), key);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].version, "2.1");
    EXPECT_EQ(items[0].url, "https://u.example/a.tar.gz");
    const Bytes archive = files::readFile(dir / "a.tar.gz");
    // The length the feed states must equal the archive's real size.
    EXPECT_EQ(items[0].length, archive.size());
    EXPECT_TRUE(ed25519::verify(key, archive, items[0].signature));
    fs::create_directories(dir / "installed/lib/nuvel");
    // Staging into an empty installed folder shows that the archive passes the installer's checks.
    UpdateInstaller installer(dir / "installed/lib/nuvel", &UpdateArchive::unpack);
    installer.stage(dir / "a.tar.gz");
    EXPECT_TRUE(installer.staged());
}

} // namespace
} // namespace nuvel
