#pragma once

#include <cstdint>
#include <limits>

namespace nuvel {

// The host times of a record stream's frames: where the next frame begins and how the stream's
// own clock is kept on the host clock.
//
// A stream is anchored at "now minus its latency" and then counts frames / rate: its pieces are
// placed by the stream's own sample count and follow each other exactly, so nothing it delivered
// is dropped or placed twice. The device's clock is not the host clock, though: a sound card's
// crystal or a server's timer runs a little faster or slower than real time (tens of parts per
// million are common), so over a long recording the stamps move away from the moment the audio
// was heard, by 0.36 s an hour at 100 ppm. That slow drift is followed, not corrected: the mix
// places each source by its stamps and waits for the later one, so a source running a little
// fast or slow keeps every sample and moves against the other by no more than its drift.
//
// To tell a drift from a fault, each time the stream's queue is read empty the newest frame's
// stamp is compared with that moment, which is "now" less what the server still holds of the
// stream (its latency: audio recorded but not yet read, a stalled server's backlog among it).
// Each `realignWindow` of such reads is judged as a whole, so that neither a late delivery nor a
// server's jitter alone counts. A trail that grew by at most `maxDrift` of the time that passed,
// window by window, is a clock's drift; one that appears at once is not. A lead is followed
// either way (PulseAudio's timing reports step by tens of milliseconds now and then while its
// audio stays whole):
//   - stamped in the future by more than `driftAllowance` on every read: the next
//     frames are dropped until the stamps are back at arrival. A monitor of a sink or of one
//     application's stream is the exception: its sink renders the audio, and the server hands
//     it on, before it plays it, by as much as the server's latency report is then negative; its
//     stamps, the moments the audio is heard, lie that far in the future (about 20 ms on
//     PulseAudio), and only what lies beyond counts;
//   - trailing the moment the audio was recorded by a drift of more than `driftAllowance` on
//     every read (a clock far off, or one that ran slow for hours): the timeline jumps forward
//     to `settleLag` behind it, leaving a gap, never an overlap. A trail that appears at once
//     is no clock: it is a stalled server's backlog, sent late but whole, that the server's
//     latency report leaves out (seen on a busy machine), and a gap there would be silence the
//     source never had;
//   - trailing arrival by more than `lateLag` on every read, however true the stamps: the
//     timeline jumps forward to `settleLag` behind arrival, since audio that late comes close to
//     the 2.5 s the capture's mix waits for a late source. A server that stopped delivering for
//     longer (a real gap) ends here too.
// Audio that a server delivers late but whole (a burst after a stall, or seconds of it behind
// real time on a busy machine) is not a drift: its stamps stay true and it stays continuous.
//
// A plain value of the stream's audio thread.
class RecordStreamTimeline {
public:
    static constexpr double realignWindow = 2.0;
    // How far a drifting clock's stamps may move from the host clock before they are put back,
    // dropping or skipping audio: more than 80 minutes of a clock 100 ppm off.
    static constexpr double driftAllowance = 0.5;
    // A piece that ends this late began up to 0.1 s earlier still: well below the 2.5 s the mix
    // waits for a late one.
    static constexpr double lateLag = 1.5;
    static constexpr double settleLag = 0.1;
    // Far more than any sound card's crystal or a server's resampler is off by.
    static constexpr double maxDrift = 0.01;

    explicit RecordStreamTimeline(double rate) : rate_(rate) {}

    bool anchored() const noexcept { return anchored_; }
    // Places the next frame at `start`, but never before the end of audio already placed.
    void anchor(double start);
    // Host time just after the last frame placed.
    double end() const noexcept { return anchorTime_ + double(frames_) / rate_; }
    // The host time of the next `frames` frames, which are then placed.
    double place(std::uint32_t frames) noexcept;
    // True when the next frame of the stream is to be dropped (and counts it as dropped).
    bool dropNextFrame() noexcept;
    // The stream's queue was read empty at `now`: its newest frame has arrived, and the server
    // says the next one is `latency` seconds old (0 when it cannot tell; negative for a monitor
    // whose sink plays it that long after now).
    void drained(double now, double latency) noexcept;

    // Frames dropped and seconds skipped by the corrections, for tracing and tests; both are also
    // added to the process's CaptureLossTally as they happen.
    std::uint64_t droppedFrames() const noexcept { return dropped_; }
    double skippedSeconds() const noexcept { return skipped_; }

private:
    void startWindow() noexcept;

    double rate_;
    bool anchored_ = false;
    double anchorTime_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t pendingDrops_ = 0;
    bool windowOpen_ = false;
    double windowStart_ = 0;
    double windowLeastLag_ = std::numeric_limits<double>::infinity();
    double windowLeastLead_ = std::numeric_limits<double>::infinity();
    double windowLeastTrail_ = std::numeric_limits<double>::infinity();
    double lastTrail_ = 0;  // the least trail of the previous window (0 at the anchor)
    double driftTrail_ = 0; // the part of the trail a slow clock explains
    std::uint64_t dropped_ = 0;
    double skipped_ = 0;
};

} // namespace nuvel
