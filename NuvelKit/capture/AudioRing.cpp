/*
 * Wraps a FrameRing so that a capture producer can hand it PCM buffers or raw channel pointers and
 * a consumer can pop slots as float arrays. Each producer write or push counts as a delivery, and
 * a timed one also moves deliveredUntil forward. A refused write adds its frames to the shared
 * loss tally, and an unacceptable buffer also marks the ring overflowed. look records when the
 * producer last checked and since when it has found nothing, for the watchdog. Each read sizes its
 * buffer to one slot and trims it to what was popped.
 */
#include "NuvelKit/capture/AudioRing.hpp"

#include "NuvelKit/capture/CaptureLosses.hpp"
#include "NuvelKit/capture/CaptureWatchdog.hpp"
#include "NuvelKit/store/RecordingError.hpp"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace nuvel {

AudioRing::AudioRing(std::uint32_t slots, std::uint32_t framesPerSlot)
    : ring_(ring::create(slots, framesPerSlot)), capacity_(framesPerSlot), slots_(slots) {
    // ring::create returns null for sizes it rejects or memory it cannot get, and the ring is
    // never left half built.
    if (ring_ == nullptr) {
        throw RecordingError(RecordingError::Code::invalidTransport);
    }
}

AudioRing::~AudioRing() {
    ring::destroy(ring_);
}

// Returns `stored` unchanged, so each producer call can wrap its push in it and still report the
// result.
bool AudioRing::counted(bool stored, std::uint32_t frames) noexcept {
    if (!stored)
        CaptureLossTally::shared().addRingRefusedFrames(frames);
    return stored;
}

bool AudioRing::acceptable(const PcmBuffer& buffer) noexcept {
    return buffer.format == PcmSampleFormat::float32 && !buffer.interleaved &&
           buffer.floatChannelData != nullptr;
}

void AudioRing::noteDelivery(double hostTime, std::uint32_t frames, double sampleRate) noexcept {
    deliveries_.fetch_add(1, std::memory_order_relaxed);
    // For example, hostTime 10.0 with 480 frames at 48000 Hz gives an end of 10.01.
    const double end = hostTime + double(frames) / sampleRate;
    // A zero sample rate is skipped. The max keeps deliveredUntil from moving back when an
    // earlier-stamped buffer arrives.
    if (sampleRate > 0 && std::isfinite(end))
        deliveredUntil_.store(std::max(deliveredUntil_.load(), end));
}

bool AudioRing::write(const PcmBuffer& buffer, double hostTime) noexcept {
    noteDelivery(hostTime, buffer.frameLength, buffer.sampleRate);
    if (!acceptable(buffer)) {
        ring::markOverflow(ring_);
        return counted(false, buffer.frameLength);
    }
    return counted(ring::push(ring_, buffer.floatChannelData, buffer.channelCount, buffer.frameLength,
                              hostTime, buffer.sampleRate),
                   buffer.frameLength);
}

bool AudioRing::writeUntimed(const PcmBuffer& buffer) noexcept {
    // This counts a delivery without touching deliveredUntil, because the buffer carries no time.
    deliveries_.fetch_add(1, std::memory_order_relaxed);
    if (!acceptable(buffer)) {
        ring::markOverflow(ring_);
        return counted(false, buffer.frameLength);
    }
    return counted(ring::pushUntimed(ring_, buffer.floatChannelData, buffer.channelCount, buffer.frameLength),
                   buffer.frameLength);
}

// The buffer check is skipped here, since the caller passes float channel pointers directly.
bool AudioRing::push(const float* const* channels, int channelCount, std::uint32_t frameCount,
                     double hostTime, double sampleRate) noexcept {
    noteDelivery(hostTime, frameCount, sampleRate);
    return counted(ring::push(ring_, channels, channelCount, frameCount, hostTime, sampleRate), frameCount);
}

std::optional<double> AudioRing::nextHostTime() const noexcept {
    double hostTime = 0;
    if (!ring::nextHostTime(ring_, &hostTime))
        return std::nullopt;
    return hostTime;
}

void AudioRing::look(double hostTime) noexcept {
    const std::uint64_t deliveries = deliveries_.load(std::memory_order_relaxed);
    // The watchdog decides from the previous quiet start, the previous look and whether any write
    // or push came since then.
    const double quiet = CaptureWatchdog::quietSince(quietSince_.load(), lookedAt_.load(), hostTime,
                                                     deliveries != deliveriesAtLook_);
    // This is read and written only here, on the producer's thread, so it needs no atomic.
    deliveriesAtLook_ = deliveries;
    // In this order, and read in the other: whoever sees the new look sees where the quiet began.
    quietSince_.store(quiet);
    lookedAt_.store(hostTime);
    looks_.fetch_add(1, std::memory_order_relaxed);
    // Asked of the system once per thread.
    thread_local const long thread = long(::gettid());
    producerThread_.store(thread, std::memory_order_relaxed);
}

std::optional<AudioRing::TimedSamples> AudioRing::read() {
    TimedSamples result;
    // The buffer is sized to a full slot because pop fills at most capacity_ frames, and it is cut
    // to n below.
    result.samples.assign(capacity_, 0.0f);
    const std::uint32_t n =
        ring::pop(ring_, result.samples.data(), capacity_, &result.hostTime, &result.sampleRate);
    if (n == 0) {
        return std::nullopt;
    }
    result.samples.resize(n);
    return result;
}

std::optional<std::vector<float>> AudioRing::readSamples() {
    std::vector<float> samples(capacity_, 0.0f);
    const std::uint32_t n = ring::popFrames(ring_, samples.data(), capacity_);
    if (n == 0) {
        return std::nullopt;
    }
    samples.resize(n);
    return samples;
}

bool AudioRing::readSamplesInto(std::vector<float>& into) {
    // Grown by the slot's own length, not the ring's capacity: the consumer asks ten times a
    // second, and the growth is zero-filled before the copy.
    const std::uint32_t next = ring::nextFrameCount(ring_);
    if (next == 0)
        return false;
    const std::size_t before = into.size();
    into.resize(before + next);
    const std::uint32_t n = ring::popFrames(ring_, into.data() + before, next);
    // This trims back in case popFrames delivered fewer frames than nextFrameCount announced, so
    // `into` never keeps zero padding.
    into.resize(before + n);
    return n > 0;
}

} // namespace nuvel
