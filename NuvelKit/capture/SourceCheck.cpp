/*
 * Runs the microphone check's passes, draining the ring each time, reporting its level to the
 * meters while they still exist, and failing on overflow or on a source the watchdog or backstop
 * judges stopped.
 */
#include "NuvelKit/capture/SourceCheck.hpp"

#include "NuvelKit/capture/CaptureWatchdog.hpp"
#include "NuvelKit/store/RecordingError.hpp"

namespace nuvel {

Task<void> SourceCheck::microphonePasses(AudioRing* ring, std::function<double()> now,
                                         std::weak_ptr<SourceCheckMeters> meters) {
    // Taken once, so every pass's health is judged from when the passes began.
    const double checkStart = now();
    CaptureWatchdog::Backstop backstop;
    for (int pass = 0; pass < passes; ++pass) {
        co_await checkCancellation();
        // Slots are popped and discarded; the check keeps no audio.
        while (ring->readSamples()) {
        }
        if (auto sink = meters.lock())
            sink->setMicrophoneLevel(ring->level());
        if (ring->overflowed() || !CaptureWatchdog::isHealthy(false, checkStart, *ring) ||
            !backstop.holds(now(), checkStart, *ring))
            throw RecordingError(RecordingError::Code::invalidTransport);
        co_await sleepFor(passInterval);
    }
}

} // namespace nuvel
