#include "NuvelKit/capture/CaptureWatchdog.hpp"

#include "NuvelKit/capture/AudioRing.hpp"

#include <algorithm>
#include <cmath>

namespace nuvel {

double CaptureWatchdog::quietSince(double quietSince, double previousLook, double look,
                                   bool delivered) noexcept {
    if (delivered || !(previousLook > 0) || !(look - previousLook <= heldUp))
        return look;
    return quietSince;
}

bool CaptureWatchdog::isHealthy(bool paused, double startedAt, double lookedAt, double quietSince) noexcept {
    if (paused)
        return true;
    if (!std::isfinite(startedAt) || !std::isfinite(lookedAt) || !std::isfinite(quietSince))
        return false;
    return lookedAt - std::max(startedAt, quietSince) <= timeout;
}

bool CaptureWatchdog::isHealthy(bool paused, double startedAt, const AudioRing& ring) noexcept {
    // The look first: the producer records where the quiet began before the look that moved it.
    const double lookedAt = ring.lookedAt();
    return isHealthy(paused, startedAt, lookedAt, ring.quietSince());
}

} // namespace nuvel
