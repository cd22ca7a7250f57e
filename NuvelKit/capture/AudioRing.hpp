#pragma once

#include "NuvelKit/capture/PcmBuffer.hpp"
#include "NuvelKit/ring/FrameRing.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace nuvel {

// Owns one FrameRing: the producer side takes PCM buffers or raw channel pointers, the consumer
// side returns popped slots as arrays. Producer and consumer rules are the ring's: one thread
// writes, one thread reads, any thread may pause, mark or query. The frames of every refused
// write are added to the process's CaptureLossTally.
//
// The producer also says when it looked for audio (`look`), and the ring keeps what the
// capture's watchdog judges a source by (CaptureWatchdog): the producer's latest look and since
// when its looks have found nothing delivered. Every write or push call counts as a delivery,
// also one that stores nothing.
class AudioRing {
public:
    struct TimedSamples {
        std::vector<float> samples; // mono, exactly the popped frame count
        double hostTime = 0;        // host seconds of the first sample
        double sampleRate = 0;
    };

    // Throws RecordingError(invalidTransport) when the sizes are out of range or memory is short.
    AudioRing(std::uint32_t slots, std::uint32_t framesPerSlot);
    ~AudioRing();
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    // Producer side. A buffer that is not non-interleaved 32-bit float with float channel data
    // marks the ring as overflowed and returns false.
    bool write(const PcmBuffer& buffer, double hostTime) noexcept;
    bool writeUntimed(const PcmBuffer& buffer) noexcept;
    bool push(const float* const* channels, int channelCount, std::uint32_t frameCount, double hostTime,
              double sampleRate) noexcept;
    // The producer looked for audio at `hostTime` (host seconds) and has pushed what it found.
    void look(double hostTime) noexcept;

    // Consumer side: the oldest slot, or nullopt when the ring is empty. Allocates the result.
    std::optional<TimedSamples> read();
    std::optional<std::vector<float>> readSamples();
    // The oldest slot's samples added to the end of `into`; false, `into` as it was, when the
    // ring is empty. Allocates only when `into` has to grow.
    bool readSamplesInto(std::vector<float>& into);
    // The host time of the oldest slot, which the next read returns; nullopt when the ring is empty.
    std::optional<double> nextHostTime() const noexcept;

    void markDropped() noexcept { ring::markOverflow(ring_); }
    void setPaused(bool paused) noexcept { ring::setPaused(ring_, paused); }
    bool paused() const noexcept { return ring_->paused.load(); }
    double level() const noexcept { return ring::level(ring_); }
    std::int64_t totalFrames() const noexcept { return std::int64_t(ring::totalFrames(ring_)); }
    bool isIdle() const noexcept { return ring::isIdle(ring_); }
    bool overflowed() const noexcept { return ring::overflowed(ring_); }
    double lastCallbackHostTime() const noexcept { return ring::lastCallbackHostTime(ring_); }
    // Host time just after the newest frame of any timed write or push so far, stored or not (also
    // while paused); 0 before the first.
    double deliveredUntil() const noexcept { return deliveredUntil_.load(); }
    // The producer's latest look (0 before its first), and since when its looks found nothing.
    double lookedAt() const noexcept { return lookedAt_.load(); }
    double quietSince() const noexcept { return quietSince_.load(); }
    // How many looks, writes and pushes the producer has made so far: it changes while the
    // producer runs (CaptureWatchdog::Backstop).
    std::uint64_t activity() const noexcept {
        return looks_.load(std::memory_order_relaxed) + deliveries_.load(std::memory_order_relaxed);
    }
    // The kernel id of the thread of the producer's latest look (0 before its first).
    long producerThread() const noexcept { return producerThread_.load(std::memory_order_relaxed); }
    // Set by a consumer that ended its run because of this ring's source (it then marks every
    // ring it reads dropped): which source stopped first.
    void markStopped() noexcept {
        stopped_.store(true);
        markDropped();
    }
    bool stopped() const noexcept { return stopped_.load(); }
    std::uint32_t capacity() const noexcept { return capacity_; }
    std::uint32_t slotCount() const noexcept { return slots_; }

private:
    static bool acceptable(const PcmBuffer& buffer) noexcept;
    static bool counted(bool stored, std::uint32_t frames) noexcept;
    void noteDelivery(double hostTime, std::uint32_t frames, double sampleRate) noexcept;

    FrameRing* ring_;
    std::uint32_t capacity_;
    std::uint32_t slots_;
    std::atomic<std::uint64_t> deliveries_{0}; // write and push calls
    std::uint64_t deliveriesAtLook_ = 0;       // the producer's own
    std::atomic<double> deliveredUntil_{0.0};
    std::atomic<double> lookedAt_{0.0};
    std::atomic<double> quietSince_{0.0};
    std::atomic<std::uint64_t> looks_{0};
    std::atomic<bool> stopped_{false};
    std::atomic<long> producerThread_{0};
};

} // namespace nuvel
