/*
 * Implements the shared capture health rule and its host-clock backstop. quietSince and isHealthy
 * judge a source from the record its producer keeps in its ring. Backstop::holds judges it from
 * the checker's own clock and the producer's activity count. When that watch runs out, the
 * producer still gets longestHoldUp more if the kernel's thread states under /proc show it, or
 * another thread, waiting for a processor.
 */
#include "NuvelKit/capture/CaptureWatchdog.hpp"

#include "NuvelKit/capture/AudioRing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace nuvel {

double CaptureWatchdog::quietSince(double quietSince, double previousLook, double look,
                                   bool delivered) noexcept {
    // Example: looks at 10.0 and then 10.3 with nothing delivered keep the earlier quiet start.
    // Looks at 10.0 and then 10.8 lie more than heldUp (0.5) apart, so the quiet restarts at 10.8.
    if (delivered || !(previousLook > 0) || !(look - previousLook <= heldUp))
        return look;
    return quietSince;
}

bool CaptureWatchdog::isHealthy(bool paused, double startedAt, double lookedAt, double quietSince) noexcept {
    if (paused)
        return true;
    if (!std::isfinite(startedAt) || !std::isfinite(lookedAt) || !std::isfinite(quietSince))
        return false;
    // Example: started at 100, quiet since 105, last look at 107.5 gives 107.5 - 105 = 2.5 >
    // timeout 2, so the source is unhealthy. A later resume moves the reference forward.
    return lookedAt - std::max(startedAt, quietSince) <= timeout;
}

bool CaptureWatchdog::isHealthy(bool paused, double startedAt, const AudioRing& ring) noexcept {
    // The look first: the producer records where the quiet began before the look that moved it.
    const double lookedAt = ring.lookedAt();
    return isHealthy(paused, startedAt, lookedAt, ring.quietSince());
}

bool CaptureWatchdog::Backstop::holds(double now, double startedAt, std::uint64_t activity) noexcept {
    if (!std::isfinite(now) || !std::isfinite(startedAt))
        return false;
    // A check that comes earlier than the previous one, or more than heldUp after it, restarts the
    // watch at now.
    const bool steady = checkedAt_ > 0 && now >= checkedAt_ && now - checkedAt_ <= heldUp;
    checkedAt_ = now;
    if (!steady || activity != activity_)
        activeAt_ = now;
    activity_ = activity;
    return now - std::max(activeAt_, startedAt) <= timeout;
}

bool CaptureWatchdog::Backstop::holds(double now, double startedAt, const AudioRing& ring) noexcept {
    if (holds(now, startedAt, ring.activity()))
        return true;
    return now - std::max(activeAt_, startedAt) <= timeout + longestHoldUp &&
           mayBeHeldUp(ring.producerThread());
}

bool CaptureWatchdog::Backstop::mayBeHeldUp(long thread) noexcept {
    if (thread <= 0)
        return false;
    if (waitsToRun(thread))
        return true;
    const long self = long(::gettid());
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    bool other = false;
    // Entries that are not numbers, such as "." and "..", parse to 0 and are skipped.
    while (const dirent* entry = ::readdir(tasks)) {
        const long task = std::strtol(entry->d_name, nullptr, 10);
        if (task > 0 && task != thread && task != self && waitsToRun(task)) {
            other = true;
            break;
        }
    }
    ::closedir(tasks);
    return other;
}

bool CaptureWatchdog::Backstop::waitsToRun(long thread) noexcept {
    if (thread <= 0)
        return false;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", thread);
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false; // gone
    char text[512];
    const ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (length <= 0)
        return false;
    text[length] = '\0';
    // "tid (name) S ...": the name may hold anything but ends at the last parenthesis.
    const char* close = std::strrchr(text, ')');
    // The state letter follows the name; R means running or waiting for a processor.
    return close != nullptr && close[1] == ' ' && close[2] == 'R';
}

} // namespace nuvel
