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
    driftTrail_ = 0;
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

void RecordStreamTimeline::drained(double now, double latency) noexcept {
    if (!anchored_)
        return;
    const double lag = now - end();
    // How far the newest stamp trails the moment the server says that frame was recorded.
    const double trail = lag - std::max(latency, 0.0);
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
    if (now - windowStart_ < realignWindow)
        return;
    // A drifting clock's trail or lead grows by a little each window; what grew faster than that
    // is audio delivered late (or a stamp that cannot be), and only a fall takes back what the
    // clock had gained or lost.
    const double elapsed = now - windowStart_;
    const auto follow = [&](double& drift, double& last, double least) {
        if (least - last <= maxDrift * elapsed)
            drift += least - last;
        drift = std::clamp(drift, 0.0, std::max(least, 0.0));
        last = least;
    };
    follow(driftTrail_, lastTrail_, windowLeastTrail_);
    const double jump = std::max(driftTrail_ > driftAllowance ? driftTrail_ - settleLag : 0.0,
                                 windowLeastLag_ > lateLag ? windowLeastLag_ - settleLag : 0.0);
    if (jump > 0) {
        // Behind all window long: skip forward, leaving a gap.
        anchorTime_ += jump;
        lastTrail_ -= jump;
        driftTrail_ = std::max(driftTrail_ - jump, 0.0);
        skipped_ += jump;
        CaptureLossTally::shared().addTimelineSkippedFrames(std::llround(jump * rate_));
    } else if (windowLeastLead_ > driftAllowance) {
        // Ahead all window long by more than a clock may drift: the frames up to the moment of
        // arrival (or of hearing) are dropped as they come. A lead that appears at once is
        // followed like a drift: the server's timing moves its reports by tens of milliseconds
        // now and then while its audio stays whole.
        pendingDrops_ = std::uint64_t(std::llround(windowLeastLead_ * rate_));
    }
    startWindow();
}

void RecordStreamTimeline::startWindow() noexcept {
    windowOpen_ = false;
    windowLeastLag_ = std::numeric_limits<double>::infinity();
    windowLeastLead_ = std::numeric_limits<double>::infinity();
    windowLeastTrail_ = std::numeric_limits<double>::infinity();
}

} // namespace nuvel
