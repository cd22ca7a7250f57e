#include "NuvelKit/store/StoreLock.hpp"

#include "NuvelKit/support/Files.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace nuvel {

namespace {

// The lock files this process holds, by device and inode: the open descriptor that holds the
// lock and how many StoreLocks share it. Taking and releasing both happen under the mutex, so a
// store closed on one thread while it is opened again on another never meets its own lock.
struct HeldLocks {
    struct Held {
        files::FileDescriptor file;
        int users = 0;
    };
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, Held> files;
};

HeldLocks& heldLocks() {
    static HeldLocks held;
    return held;
}

std::atomic<int> refusedLocks{0};

// A lock file that cannot be made or opened for writing: the folder is read-only, or not this
// user's to write.
bool unwritable(int error) {
    return error == EROFS || error == EACCES || error == EPERM;
}

// What the holder wrote, up to a few kilobytes; empty when it cannot be read.
std::string holderNote(int fd) {
    std::array<char, 4096> buffer{};
    ssize_t read = 0;
    do {
        read = ::pread(fd, buffer.data(), buffer.size(), 0);
    } while (read < 0 && errno == EINTR);
    return read > 0 ? std::string(buffer.data(), std::size_t(read)) : std::string();
}

} // namespace

std::unique_ptr<StoreLock> StoreLock::take(const std::filesystem::path& folder, std::string_view holder) {
    const std::filesystem::path path = folder / fileName;
    files::FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file && unwritable(errno))
        throw StoreFolderError(StoreFolderError::Cause::cannotWrite, folder,
                               std::error_code(errno, std::generic_category()));
    if (!file)
        files::throwErrno("open", path, errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        files::throwErrno("fstat", path, errno);

    HeldLocks& held = heldLocks();
    std::lock_guard<std::mutex> guard(held.mutex);
    const std::pair<dev_t, ino_t> key(status.st_dev, status.st_ino);
    if (auto it = held.files.find(key); it != held.files.end()) {
        // Held here already: the descriptor opened above goes, the held one keeps the lock.
        ++it->second.users;
        return std::unique_ptr<StoreLock>(new StoreLock(key.first, key.second));
    }

    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    int result = 0;
    if (const int refused = refusedLocks.load(); refused != 0) {
        result = -1;
        errno = refused;
    } else {
        do {
            result = ::fcntl(file.get(), F_OFD_SETLK, &whole);
        } while (result != 0 && errno == EINTR);
    }
    if (result != 0) {
        if (errno == EAGAIN || errno == EACCES)
            throw StoreLockedError(holderNote(file.get()));
        // No lock can be had here at all ("No locks available", or a file system without this
        // kind of lock): the store stays closed rather than open unguarded.
        throw StoreFolderError(StoreFolderError::Cause::cannotLock, folder,
                               std::error_code(errno, std::generic_category()));
    }

    // The note only helps a later process find this one: a store whose note cannot be written
    // (a full disk) is still this process's alone.
    if (::ftruncate(file.get(), 0) == 0 && !holder.empty()) {
        ssize_t written = 0;
        do {
            written = ::pwrite(file.get(), holder.data(), holder.size(), 0);
        } while (written < 0 && errno == EINTR);
    }

    held.files[key] = HeldLocks::Held{std::move(file), 1};
    return std::unique_ptr<StoreLock>(new StoreLock(key.first, key.second));
}

void StoreLock::refuseLocksForTesting(int error) {
    refusedLocks.store(error);
}

StoreLock::~StoreLock() {
    HeldLocks& held = heldLocks();
    std::lock_guard<std::mutex> guard(held.mutex);
    if (auto it = held.files.find({device_, inode_}); it != held.files.end() && --it->second.users == 0)
        held.files.erase(it); // closes the descriptor, which releases the lock
}

} // namespace nuvel
