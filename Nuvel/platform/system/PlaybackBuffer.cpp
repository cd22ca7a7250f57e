/*
 * Implements the ring behind the FIFO. `readFrame_` and `size_` locate the buffered frames in
 * `samples_`, and every copy in or out is split into at most two memcpy calls where the array
 * wraps. All ring state changes under `mutex_`. `push` and `finish` wake `waitForData` through
 * `arrived_`. Only `fill` moves the progress counters, which count from the last `resume`.
 */
#include "Nuvel/platform/system/PlaybackBuffer.hpp"

#include <algorithm>
#include <cstring>

namespace nuvel {

namespace {

// Attempts at the lock before the filler gives up and answers silence.
constexpr int fillerLockAttempts = 64;

} // namespace

// Channels and capacity are raised to at least 1, so the modulo by `capacity_` never divides by
// zero and `samples_` is never empty.
PlaybackBuffer::PlaybackBuffer(std::uint32_t channels, std::size_t capacityFrames)
    : channels_(std::max<std::uint32_t>(channels, 1)), capacity_(std::max<std::size_t>(capacityFrames, 1)),
      samples_(capacity_ * channels_) {}

// The progress counters are left alone: `fill` does not touch them while `flowing_` is false, and
// `resume` resets them.
void PlaybackBuffer::restart(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    generation_ = generation;
    readFrame_ = 0;
    size_ = 0;
    ended_ = false;
    flowing_ = false;
}

void PlaybackBuffer::resume() {
    std::lock_guard lock(mutex_);
    written_ = 0;
    fileStart_ = none;
    fileFrames_ = 0;
    endAt_ = none;
    flowing_ = true;
}

bool PlaybackBuffer::waitForData(std::size_t frames, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Capped so that a request above capacity can still be met by a full buffer; `ended_` ends the
    // wait early for audio shorter than the request.
    frames = std::min(frames, capacity_);
    return arrived_.wait_for(lock, timeout, [&] { return size_ >= frames || ended_; });
}

PlaybackBuffer::Progress PlaybackBuffer::progress() const {
    Progress p;
    p.written = written_.load();
    p.fileStart = fileStart_.load();
    p.fileFrames = fileFrames_.load();
    p.endAt = endAt_.load();
    return p;
}

PlaybackBuffer::Pushed PlaybackBuffer::push(std::uint64_t generation, const float* interleaved,
                                            std::size_t frames) {
    Pushed result;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_) {
            result.stale = true;
            return result;
        }
        // Takes only what fits, and the caller pushes the rest again. Example: capacity 8,
        // readFrame_ 5, size_ 2 and 5 frames offered give taken 6, writeFrame 7 and first 1, so 1
        // frame lands at index 7 and 5 at index 0.
        std::size_t taken = std::min(frames, capacity_ - size_);
        std::size_t writeFrame = (readFrame_ + size_) % capacity_;
        std::size_t first = std::min(taken, capacity_ - writeFrame);
        std::memcpy(samples_.data() + writeFrame * channels_, interleaved, first * channels_ * sizeof(float));
        std::memcpy(samples_.data(), interleaved + first * channels_,
                    (taken - first) * channels_ * sizeof(float));
        size_ += taken;
        result.frames = taken;
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    if (result.frames > 0)
        arrived_.notify_all();
    return result;
}

void PlaybackBuffer::finish(std::uint64_t generation) {
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return;
        ended_ = true;
    }
    arrived_.notify_all();
}

void PlaybackBuffer::fill(float* interleaved, std::uint32_t frames) noexcept {
    // A bounded spin on try_lock instead of a blocking lock: the filler must never wait on the
    // decoding or main thread.
    std::unique_lock lock(mutex_, std::try_to_lock);
    for (int attempt = 0; !lock.owns_lock() && attempt < fillerLockAttempts; ++attempt)
        lock.try_lock();
    std::size_t taken = 0;
    if (lock.owns_lock() && flowing_) {
        taken = std::min<std::size_t>(frames, size_);
        std::size_t first = std::min(taken, capacity_ - readFrame_);
        std::memcpy(interleaved, samples_.data() + readFrame_ * channels_, first * channels_ * sizeof(float));
        std::memcpy(interleaved + first * channels_, samples_.data(),
                    (taken - first) * channels_ * sizeof(float));
        readFrame_ = (readFrame_ + taken) % capacity_;
        size_ -= taken;

        // `before` is the count before this call. `fileStart_` takes it at the first real frame,
        // and `endAt_` takes `before + taken` once the ended audio is drained. `written_` grows by
        // the whole request, silence included.
        std::uint64_t before = written_.load();
        if (taken > 0) {
            if (fileStart_.load() == none)
                fileStart_ = before;
            fileFrames_ = fileFrames_.load() + taken;
        }
        if (ended_ && size_ == 0 && endAt_.load() == none)
            endAt_ = before + taken;
        written_ = before + frames;
    }
    // Zeroes everything past `taken`, which is the whole request when the lock was not won or the
    // audio is held back.
    std::fill(interleaved + taken * channels_, interleaved + std::size_t(frames) * channels_, 0.0f);
}

} // namespace nuvel
