/*
 * Tests LoginItem, which keeps an autostart desktop entry for a program in a given folder. The
 * first case rewrites the entry before each status() call to show how Hidden turns it off. The
 * second registers a program whose path holds quotes, a dollar and a percent, then checks the Exec
 * escaping, the modes of the folders and the entry, that no temporary file is left, and that
 * unregistering twice ends at notRegistered.
 */
#include "Nuvel/platform/system/LoginItem.hpp"
#include "NuvelKit/support/Files.hpp"
#include "tests/support/TempDir.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace nuvel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(LoginItem, statusComesFromTheEntryAndItsHiddenKey) {
    TempDir dir("login");
    const fs::path program = dir / "nuvel";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms(0755));
    LoginItem item(dir / "autostart", program);
    // Each case is a name, the entry's text (nullopt for no folder at all) and the expected
    // status: Hidden counts only when true, with or without spaces around '=', and only inside the
    // [Desktop Entry] group.
    const std::vector<std::tuple<const char*, std::optional<std::string>, LoginItem::Status>> cases = {
        {"no entry", std::nullopt, LoginItem::Status::notRegistered},
        {"an entry", "[Desktop Entry]\nType=Application\nExec=nuvel\n", LoginItem::Status::enabled},
        {"hidden", "[Desktop Entry]\nHidden=true\n", LoginItem::Status::notRegistered},
        {"hidden with spaces", "[Desktop Entry]\nHidden = true\n", LoginItem::Status::notRegistered},
        {"hidden false", "[Desktop Entry]\nHidden=false\n", LoginItem::Status::enabled},
        {"hidden in another group", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n",
         LoginItem::Status::enabled},
    };
    for (const auto& [name, content, status] : cases) {
        // The folder is removed before each case so the previous case's entry cannot carry over.
        fs::remove_all(dir / "autostart");
        if (content) {
            fs::create_directories(dir / "autostart");
            std::ofstream(item.entry()) << *content;
        }
        EXPECT_EQ(item.status(), status) << name;
    }
}

TEST(LoginItem, registersAtomicallyAndUnregisters) {
    TempDir dir("login");
    // The quotes, the dollar and the percent each need escaping in the Exec line checked at 453.
    const fs::path program = dir / "my \"apps\"" / "nu$vel 100%";
    fs::create_directories(program.parent_path());
    LoginItem item(dir / "config" / "autostart", program);
    // Registering before the program exists throws, reports notFound and creates no folder.
    EXPECT_THROW(item.registerItem(), fs::filesystem_error) << "no program yet";
    EXPECT_EQ(item.status(), LoginItem::Status::notFound);
    EXPECT_FALSE(fs::exists(item.folder()));
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms(0755));
    // The folders it makes are its user's alone, even under the most permissive umask: another
    // user able to write there could plant an entry that runs at the next login.
    const mode_t previous = ::umask(0);
    item.registerItem();
    ::umask(previous);
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    // registerItem created both the autostart folder and its config parent here, so both must be
    // 0700 although the umask was 0.
    for (const fs::path& folder : {item.folder(), item.folder().parent_path()}) {
        struct stat made {};
        ASSERT_EQ(::stat(folder.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0700u) << folder;
    }
    const std::string text = stringOf(files::readFile(item.entry()));
    // Each quote and the dollar end up preceded by two backslashes and the percent is doubled,
    // with the whole path in double quotes: the folder my "apps" appears as my \\"apps\\" and
    // nu$vel 100% as nu\\$vel 100%%.
    EXPECT_NE(text.find("Exec=\"" + (dir / "my \\\\\"apps\\\\\"").string() + "/nu\\\\$vel 100%%\"\n"),
              std::string::npos)
        << text;
    struct stat info {};
    ASSERT_EQ(::stat(item.entry().c_str(), &info), 0);
    // The entry itself is 0644 even though the umask was 0 when it was written.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(item.folder()))
        ++files;
    // Only the entry may remain, so whatever file it was written through first must be gone.
    EXPECT_EQ(files, 1u) << "no temporary file left";
    item.unregisterItem();
    // A second call, with no entry left, must not throw.
    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
}

} // namespace
} // namespace nuvel
