/*
 * Provides the process-wide loss tally and copies its counters out for readers.
 */
#include "NuvelKit/capture/CaptureLosses.hpp"

namespace nuvel {

CaptureLossTally& CaptureLossTally::shared() {
    // A function-local static is built once, on first use, even if several threads call this at
    // the same time.
    static CaptureLossTally tally;
    return tally;
}

CaptureLosses CaptureLossTally::snapshot() const noexcept {
    CaptureLosses losses;
    // Relaxed loads make each counter exact on its own, but counters are read one after another,
    // so a snapshot need not show a single instant.
    losses.serverOverflows = serverOverflows_.load(std::memory_order_relaxed);
    losses.serverHoleFrames = serverHoleFrames_.load(std::memory_order_relaxed);
    losses.timelineDroppedFrames = timelineDroppedFrames_.load(std::memory_order_relaxed);
    losses.timelineSkippedFrames = timelineSkippedFrames_.load(std::memory_order_relaxed);
    losses.ringRefusedFrames = ringRefusedFrames_.load(std::memory_order_relaxed);
    losses.mixerLateFrames = mixerLateFrames_.load(std::memory_order_relaxed);
    losses.movedStreamGapFrames = movedStreamGapFrames_.load(std::memory_order_relaxed);
    return losses;
}

} // namespace nuvel
