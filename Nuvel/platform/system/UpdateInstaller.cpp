/*
 * Stages, installs and relaunches an update on disk. beginStaging sweeps older staging folders and
 * makes a fresh owner-only one beside the installed tree. stage unpacks an archive into it, finds
 * the single folder holding the program and Info.json, and requires every link in that folder to
 * stay inside it. install swaps that folder with the installed tree in one rename and hands back
 * the staging folder, which now holds the old build. discard, also run on destruction, removes the
 * staging, and relaunchAfterExit starts a helper shell that waits on a pipe before running the new
 * program.
 */
#include "Nuvel/platform/system/UpdateInstaller.hpp"

#include "Nuvel/platform/archive/UpdateArchive.hpp"
#include "Nuvel/platform/system/UpdateFeed.hpp"
#include "Nuvel/platform/system/WindowThreadRefusal.hpp"
#include "NuvelKit/support/Crypto.hpp"
#include "NuvelKit/support/FileRemoval.hpp"
#include "NuvelKit/support/UpdateSafety.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nuvel {

namespace fs = std::filesystem;

namespace {

// Both tests share one error code; an unreadable path counts as not holding the program.
bool holdsProgram(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(folder / UpdateInstaller::programName, error) &&
           fs::is_regular_file(folder / "Info.json", error);
}

// Only the program folder is installed; the rest of the archive goes with the staging. Every
// link in the folder, followed through every link on its way, must therefore end inside it, and
// without climbing above it: installed, the folder bears another name than it has here.
void requireLinksInside(const fs::path& tree) {
    std::error_code error;
    // Links are judged against the folder's resolved path, so linkEndsInside compares real
    // locations.
    const fs::path top = fs::canonical(tree, error);
    for (auto it = fs::recursive_directory_iterator(top, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // An entry whose kind cannot be read leaves `error` set; that ends the walk and throws
        // below instead of silently skipping the entry.
        if (!it->is_symlink(error) || error)
            continue;
        if (!UpdateSafety::linkEndsInside(it->path(), top))
            throw UpdateError(UpdateError::Code::archiveUnsafe,
                              "a link that leads out of the program folder: " +
                                  it->path().lexically_relative(top).string());
    }
    if (error)
        throw UpdateError(UpdateError::Code::archiveUnsafe,
                          "the program folder cannot be read: " + error.message());
}

// Removes a folder the updater made, never following a link in it; what cannot be removed is
// swept when the next update begins staging.
void removeQuietly(const fs::path& path) {
    try {
        files::removeTree(path);
    } catch (const fs::filesystem_error&) {
    }
}

} // namespace

// The installed path is resolved once, so the staging parent and the rename target are its real
// location. If resolving fails, the path is kept as given.
UpdateInstaller::UpdateInstaller(fs::path installedTree, UpdateArchive::Unpack unpack)
    : installed_(std::move(installedTree)), unpack_(unpack) {
    std::error_code error;
    fs::path real = fs::canonical(installed_, error);
    if (!error)
        installed_ = std::move(real);
}

UpdateInstaller::~UpdateInstaller() {
    discard();
}

fs::path UpdateInstaller::beginStaging() {
    discard();
    const fs::path parent = installed_.parent_path();
    std::error_code error;
    // Leftovers from earlier updates are swept by their prefix. If the parent cannot be listed,
    // the sweep is simply skipped.
    for (const auto& entry : fs::directory_iterator(parent, error))
        if (entry.path().filename().string().rfind(stagingPrefix, 0) == 0)
            removeQuietly(entry.path());
    // Eight random bytes give a 16-hex-digit suffix, so the new folder does not collide with a
    // leftover that could not be removed.
    staging_ = parent / (stagingPrefix + hexString(randomBytes(8)));
    // Owner-only from its first moment, whatever the umask: nobody else may put a file in it.
    if (::mkdir(staging_.c_str(), 0700) != 0 || ::chmod(staging_.c_str(), 0700) != 0)
        throw UpdateError(UpdateError::Code::install, "cannot stage beside " + installed_.string());
    return staging_;
}

void UpdateInstaller::stage(const fs::path& archive) {
    if (staging_.empty())
        beginStaging();
    // Cleared first, so a stage that throws leaves nothing that install would accept.
    newTree_.clear();
    const fs::path unpacked = staging_ / "tree";
    unpack_(archive, unpacked);
    std::vector<fs::path> found;
    // The unpacked root itself counts as a candidate; the walk below adds any nested folder that
    // also holds the program.
    if (holdsProgram(unpacked))
        found.push_back(unpacked);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(unpacked, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code kind;
        // Directory links are not counted, so a link cannot make one folder count twice. An entry
        // whose kind cannot be read is skipped.
        if (!it->is_symlink(kind) && it->is_directory(kind) && !kind && holdsProgram(it->path()))
            found.push_back(it->path());
    }
    // Zero or several candidates are refused. For example, an archive with the program at its root
    // and a copy in a subfolder yields two.
    if (found.size() != 1)
        throw UpdateError(UpdateError::Code::install, "the archive holds no single program folder");
    requireLinksInside(found.front());
    newTree_ = found.front();
}

UpdateInstaller::Installed UpdateInstaller::install() {
    if (newTree_.empty())
        throw UpdateError(UpdateError::Code::install, "nothing is staged");
    // RENAME_EXCHANGE swaps the two trees in one step, so the installed path is never missing.
    // Both paths must exist, and on failure the staging is discarded.
    if (::renameat2(AT_FDCWD, newTree_.c_str(), AT_FDCWD, installed_.c_str(), RENAME_EXCHANGE) != 0) {
        const int code = errno;
        discard();
        throw UpdateError(UpdateError::Code::install, std::string("exchange failed: ") + std::strerror(code));
    }
    // The staged place now holds the old build, which goes with the staging.
    Installed installed{installed_ / programName, std::move(staging_)};
    staging_.clear();
    newTree_.clear();
    return installed;
}

void UpdateInstaller::removeLeftover(const fs::path& leftover) {
    checkBlockingWorkAllowed("the removal of the old program folder", "remove a whole folder");
    // Only a folder whose name starts with the staging prefix is removed, so a wrong path cannot
    // delete anything else.
    if (leftover.filename().string().rfind(stagingPrefix, 0) == 0)
        removeQuietly(leftover);
}

void UpdateInstaller::discard() {
    if (!staging_.empty())
        removeQuietly(staging_);
    staging_.clear();
    newTree_.clear();
}

pid_t relaunchAfterExit(const fs::path& program, files::FileDescriptor& holder) {
    if (::access(program.c_str(), X_OK) != 0)
        throw UpdateError(UpdateError::Code::relaunch, "no program at " + program.string());
    int ends[2];
    // Both ends are close-on-exec, so neither leaks into the helper except through the dup2 to
    // descriptor 3 below, which clears that flag on the copy.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw UpdateError(UpdateError::Code::relaunch, "no pipe");
    files::FileDescriptor readEnd(ends[0]);
    files::FileDescriptor writeEnd(ends[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, readEnd.get(), 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session keeps the helper running after this program and its session leader exit.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::string shell = "/bin/sh";
    std::string flag = "-c";
    // read blocks on descriptor 3 until a line arrives or every write end is closed, which happens
    // when this process exits or drops `holder`. The helper then closes 3 and execs $0, the target
    // program.
    std::string script = "read -r _ <&3; exec 3<&-; exec \"$0\"";
    std::string target = program.string();
    std::vector<char*> argv = {shell.data(), flag.data(), script.data(), target.data(), nullptr};
    pid_t pid = 0;
    const int status = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (status != 0)
        throw UpdateError(UpdateError::Code::relaunch,
                          std::string("cannot start the helper: ") + std::strerror(status));
    // The caller must keep the write end open until it is ready to exit; closing it earlier starts
    // the new program at once.
    holder = std::move(writeEnd);
    return pid;
}

} // namespace nuvel
