/*
 * Holds one running check stream on the main queue until a matching recording takes it, the sheet
 * closes without starting, or the timer set at a starting close fires. Each way of letting go
 * passes through release, which cancels any pending timer and hands the stream to the executor to
 * stop. The timer reaches the keeper only through a weak pointer to self_, so a firing after
 * destruction does nothing.
 */
#include "Nuvel/platform/system/KeptSystemAudio.hpp"

#include <utility>

namespace nuvel {

namespace {

// Equality of all three filter members; take uses it to match the kept stream against the
// recording's choice.
bool sameFilter(const SystemAudioService::Filter& a, const SystemAudioService::Filter& b) {
    return a.applicationStream == b.applicationStream && a.applicationProcess == b.applicationProcess &&
           a.systemOutput == b.systemOutput;
}

} // namespace

KeptSystemAudio::KeptSystemAudio(MainQueue& queue, Executor& executor)
    : queue_(queue), executor_(executor), self_(std::make_shared<KeptSystemAudio*>(this)) {}

KeptSystemAudio::~KeptSystemAudio() {
    // The queue may be gone already: a pending expiry finds the keeper gone and does nothing.
    if (kept_)
        kept_->stream->stopCapture();
}

void KeptSystemAudio::keep(Stream stream) {
    queue_.requireCurrent("KeptSystemAudio::keep");
    release();
    if (stream.stream && stream.output && stream.ring)
        kept_ = std::make_shared<Stream>(std::move(stream));
}

std::optional<KeptSystemAudio::Stream>
KeptSystemAudio::take(SystemAudioSelection selection, const SystemAudioService::Filter& filter,
                      const std::optional<SystemAudioService::ProcessIdentity>& application) {
    queue_.requireCurrent("KeptSystemAudio::take");
    if (!kept_)
        return std::nullopt;
    // A ring that overflowed while paused has lost audio, so even a matching stream is let go.
    if (kept_->selection == selection && sameFilter(kept_->filter, filter) &&
        kept_->application == application && !kept_->ring->overflowed()) {
        // The timer is cancelled before the keeper empties; otherwise it could later release a
        // stream kept after this one.
        if (expiry_)
            queue_.cancelTimer(*std::exchange(expiry_, std::nullopt));
        Stream taken = std::move(*kept_);
        kept_.reset();
        return taken;
    }
    release();
    return std::nullopt;
}

void KeptSystemAudio::sheetClosed(bool starting) {
    queue_.requireCurrent("KeptSystemAudio::sheetClosed");
    if (!kept_)
        return;
    if (!starting) {
        release();
        return;
    }
    if (expiry_)
        queue_.cancelTimer(*expiry_);
    // Any earlier timer is replaced, so each starting close gives the full handOverSeconds again.
    expiry_ = queue_.startTimer(handOverSeconds, [token = std::weak_ptr<KeptSystemAudio*>(self_)] {
        if (auto self = token.lock()) {
            (*self)->expiry_.reset();
            (*self)->release();
        }
    });
}

void KeptSystemAudio::release() {
    if (expiry_)
        queue_.cancelTimer(*std::exchange(expiry_, std::nullopt));
    if (!kept_)
        return;
    // The stream, its output and its ring go together, once the stream has stopped.
    executor_.execute([kept = std::exchange(kept_, nullptr)] { kept->stream->stopCapture(); });
}

} // namespace nuvel
