#include "Nuvel/platform/system/RecordStreamTimeline.hpp"

#include "NuvelKit/capture/CaptureLosses.hpp"

#include <algorithm>
#include <cmath>

namespace nuvel {

void RecordStreamTimeline::anchor(double start) {
    if (anchored_)
        start = std::max(start, end());
    anchorTime_ = start;
    frames_ = 0;
    pendingDrops_ = 0;
    lastTrail_ = 0;
    lastDue_ = 0;
    judged_ = false;
    driftTrail_ = 0;
    rising_ = false;
    anchored_ = true;
    startWindow();
}

double RecordStreamTimeline::place(std::uint32_t frames) noexcept {
    const double at = end();
    frames_ += frames;
    return at;
}

bool RecordStreamTimeline::dropNextFrame() noexcept {
    if (pendingDrops_ == 0)
        return false;
    --pendingDrops_;
    ++dropped_;
    CaptureLossTally::shared().addTimelineDroppedFrames(1);
    return true;
}

void RecordStreamTimeline::skip(double seconds) noexcept {
    // Whole frames, so that what the tally counts is what the stream lacks.
    const long long frames = std::llround(seconds * rate_);
    if (frames <= 0)
        return;
    anchorTime_ += double(frames) / rate_;
    skipped_ += double(frames) / rate_;
    CaptureLossTally::shared().addTimelineSkippedFrames(frames);
}

void RecordStreamTimeline::drained(double now, double latency) noexcept {
    if (!anchored_)
        return;
    const double lag = now - end();
    // How far the newest stamp trails the moment the server says that frame was recorded.
    const double trail = lag - std::max(latency, 0.0);
    // And the moment it is heard, for a monitor whose sink plays it after now.
    const double due = lag - latency;
    // A server that stopped delivering: the stamps fell behind at once and stay so. A backlog that
    // comes in several reads does not (the report counts what is still to be read), nor does a skip,
    // nor a monitor's sink that renders less far ahead of what it plays.
    if (judged_ && due - lastDue_ >= stopLag) {
        if (!rising_) {
            rising_ = true;
            riseAt_ = now;
            riseLeastDue_ = due;
        }
        riseLeastDue_ = std::min(riseLeastDue_, due);
        if (now - riseAt_ >= stopSettle) {
            // What it did not send is a gap; the trail it had before is kept.
            skip(riseLeastDue_ - lastDue_);
            rising_ = false;
            startWindow();
            return;
        }
    } else {
        rising_ = false;
    }
    // The window opens with its first read, so that a stream that sent nothing for a while and
    // then a burst is judged on what follows the burst too.
    if (!windowOpen_) {
        windowOpen_ = true;
        windowStart_ = now;
    }
    windowLeastLag_ = std::min(windowLeastLag_, lag);
    // A monitor's newest frame is heard only once its sink plays it, up to the server's negative
    // latency after now: only a stamp beyond that runs ahead.
    windowLeastLead_ = std::min(windowLeastLead_, std::min(latency, 0.0) - lag);
    windowLeastTrail_ = std::min(windowLeastTrail_, trail);
    windowLeastDue_ = std::min(windowLeastDue_, due);
    if (now - windowStart_ < realignWindow)
        return;
    // A drifting clock's trail grows by a little each window; what grew faster than that is a skip
    // or audio delivered late, and only a fall takes back what the clock had lost.
    const double elapsed = now - windowStart_;
    if (windowLeastTrail_ - lastTrail_ <= maxDrift * elapsed)
        driftTrail_ += windowLeastTrail_ - lastTrail_;
    driftTrail_ = std::clamp(driftTrail_, 0.0, std::max(windowLeastTrail_, 0.0));
    lastTrail_ = windowLeastTrail_;
    lastDue_ = windowLeastDue_;
    judged_ = true;
    // Behind all window long by more than a drift or the mix allows: what lies beyond is skipped,
    // leaving a gap.
    const double excess = std::max({driftTrail_ - driftAllowance, windowLeastLag_ - lateLag, 0.0});
    if (excess > 0) {
        skip(excess);
        lastTrail_ -= excess;
        lastDue_ -= excess;
        driftTrail_ = std::max(driftTrail_ - excess, 0.0);
    } else if (windowLeastLead_ > driftAllowance) {
        // Ahead all window long by more than a clock may drift: the frames beyond the allowance are
        // dropped as they come.
        pendingDrops_ = std::uint64_t(std::llround((windowLeastLead_ - driftAllowance) * rate_));
    }
    startWindow();
}

void RecordStreamTimeline::startWindow() noexcept {
    windowOpen_ = false;
    windowLeastLag_ = std::numeric_limits<double>::infinity();
    windowLeastLead_ = std::numeric_limits<double>::infinity();
    windowLeastTrail_ = std::numeric_limits<double>::infinity();
    windowLeastDue_ = std::numeric_limits<double>::infinity();
}

} // namespace nuvel
