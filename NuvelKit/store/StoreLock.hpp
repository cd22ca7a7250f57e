#pragma once

#include "NuvelKit/support/Error.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace nuvel {

// Another process holds the store's lock: it has the store open. `holder` is what that process
// wrote of itself into the lock file (StoreLock::take), empty when it wrote nothing readable.
class StoreLockedError : public Error {
public:
    explicit StoreLockedError(std::string holder)
        : Error("the store is open in another process"), holder_(std::move(holder)) {}
    const std::string& holder() const noexcept { return holder_; }

private:
    std::string holder_;
};

// The store's folder cannot be had: the file system refuses its lock (an NFS mount whose lock
// service does not run answers "No locks available"), or the folder cannot be written (a read-only
// folder or file system). Nothing in the folder was read or changed.
class StoreFolderError : public Error {
public:
    enum class Cause { cannotLock, cannotWrite };

    StoreFolderError(Cause cause, std::filesystem::path folder, std::error_code error)
        : Error((cause == Cause::cannotLock ? "the store's folder cannot be locked: "
                                            : "the store's folder cannot be written: ") +
                error.message()),
          cause_(cause), folder_(std::move(folder)), error_(error) {}
    Cause cause() const noexcept { return cause_; }
    const std::filesystem::path& folder() const noexcept { return folder_; }
    std::error_code error() const noexcept { return error_; }

private:
    Cause cause_;
    std::filesystem::path folder_;
    std::error_code error_;
};

// The advisory lock by which one process at a time has a store folder open: an exclusive
// open-file-description lock (fcntl F_OFD_SETLK) on the whole of `<folder>/store.lock`, held for
// as long as the StoreLock lives.
//
// A fcntl lock rather than flock: it is the lock NFS carries to the server (its lock service on
// version 3, the protocol itself on version 4), so processes on two computers that share a home
// exclude each other too; flock reaches an NFS server only through the client's emulation, and
// not at all on a mount with local_lock. An open-file-description lock rather than a classic
// per-process one: a classic lock is dropped when the process closes any descriptor of the file,
// and never excludes two opens in one process. A forked child shares the description, and so
// the lock, until it closes it (the descriptor does not survive an exec).
//
// Within one process the lock is shared: a second take of the same file returns the lock
// already held, so a store opened again (a workspace reopened) keeps it while either is open.
class StoreLock {
public:
    static constexpr std::string_view fileName = "store.lock";

    // Takes the lock of `folder` (which must exist), creating the lock file 0600 when missing, and
    // writes `holder` into it for a process that finds the store taken. StoreLockedError when
    // another process holds it; StoreFolderError when the file system refuses the lock (an NFS
    // mount whose lock service does not answer) or the lock file cannot be made or opened for
    // writing, so that nothing runs unguarded; any other failure is the file system's error.
    static std::unique_ptr<StoreLock> take(const std::filesystem::path& folder, std::string_view holder);

    // Tests only: every lock taken from now on is refused with `error` (0: none), as the file
    // system answers it. Nothing on a test machine makes an NFS mount without its lock service.
    static void refuseLocksForTesting(int error);

    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    // The last of the process's StoreLocks on the file closes it, which releases the lock.
    ~StoreLock();

private:
    StoreLock(dev_t device, ino_t inode) : device_(device), inode_(inode) {}

    dev_t device_;
    ino_t inode_;
};

} // namespace nuvel
