#pragma once

#include <cstdint>
#include <limits>

namespace nuvel {

// The host times of a record stream's frames: where the next frame begins and how the stream's
// own clock is kept on the host clock.
//
// A stream is anchored at "now minus its latency" and then counts frames / rate: its pieces are
// placed by the stream's own sample count and follow each other exactly, so nothing it delivered
// is dropped or placed twice. The count is not the host clock, though. A sound card's crystal or a
// server's timer runs a little faster or slower than real time (tens of parts per million are
// common), so over a long recording the stamps move away from the moment the audio was heard, by
// 0.36 s an hour at 100 ppm. And a server on a busy machine skips now and then: PipeWire never
// sends a block or three of 1,024 frames of a stream (parec's alike), and the count of what
// follows falls behind the clock by that much, skip by skip, by a second and more over a loaded
// hour. Both are followed, not corrected: the capture's mix places each source by its stamps and
// waits for the later one, and putting one source back on the host clock on its own would move it
// against the other, which the same server under the same load skips alike.
//
// To tell these from a fault, each time the stream's queue is read empty the newest frame's stamp
// is compared with that moment, which is "now" less what the server still holds of the stream (its
// latency: audio recorded but not yet read, a stalled server's backlog among it). Each
// `realignWindow` of such reads is judged as a whole, so that neither a late delivery nor a
// server's jitter alone counts. A trail that grew by at most `maxDrift` of the time that passed,
// window by window, is a clock's drift; one that appears at once is a skip, or a backlog the
// report leaves out (seen on a busy machine), and neither is a reason to move the stream. Where a
// correction is needed, it takes only what lies beyond the limit it keeps, so that it is never
// more than the few tens of milliseconds a window adds, and the stream never moves against the
// other source by more:
//   - a drift's trail beyond `driftAllowance` (a clock far off, or one that ran slow for hours):
//     that much is skipped, leaving a gap, never an overlap;
//   - a lead beyond `driftAllowance` on every read (stamped that far in the future): the frames
//     beyond it are dropped as they come. A monitor of a sink or of one application's stream is the
//     exception: its sink renders the audio, and the server hands it on, before it plays it, by as
//     much as the server's latency report is then negative; its stamps, the moments the audio is
//     heard, lie that far in the future (about 20 ms on PulseAudio), and only what lies beyond
//     counts. A lead that appears at once is followed like a drift: PulseAudio's timing reports step
//     by tens of milliseconds now and then while its audio stays whole;
//   - stamps trailing arrival by more than `lateLag` on every read, however true they are: that
//     much is skipped, since the mix waits no longer than 2.5 s for a late source.
// A server that stopped delivering is the one correction made whole: when the stamps fall behind
// the moment the audio was recorded (or, for a monitor, is heard) at once by `stopLag` or more than
// the last window left them, and stay so for `stopSettle`, the stream came back without what it did
// not send, and that much is skipped there, leaving the trail where it was before. Audio that a
// server delivers late but whole (a burst after a stall, or seconds of it behind real time on a busy
// machine) is not a stop: its stamps stay true and it stays continuous.
//
// A plain value of the stream's audio thread.
class RecordStreamTimeline {
public:
    static constexpr double realignWindow = 2.0;
    // How far a drifting clock's stamps may move from the host clock, or lie ahead of it, before
    // what lies beyond is skipped or dropped: more than 80 minutes of a clock 100 ppm off.
    static constexpr double driftAllowance = 0.5;
    // How far a stream's stamps may trail arrival: the mix waits 2.5 s for a late source, and a
    // piece that ends this late began up to a few tenths of a second earlier still.
    static constexpr double lateLag = 2.0;
    // A trail that rises at once by this much, and stays so for `stopSettle`, is a server that
    // stopped delivering: more than any skip of a server under load, or any backlog one was seen
    // to leave out of its report.
    static constexpr double stopLag = 0.5;
    static constexpr double stopSettle = 0.25;
    // Twenty times a poor crystal's drift, and less than the shortest skip of a server under load
    // (a block of 256 frames, 5 ms) in a window.
    static constexpr double maxDrift = 0.002;

    explicit RecordStreamTimeline(double rate) : rate_(rate) {}

    bool anchored() const noexcept { return anchored_; }
    // Places the next frame at `start`, but never before the end of audio already placed.
    void anchor(double start);
    // Host time just after the last frame placed.
    double end() const noexcept { return anchorTime_ + double(frames_) / rate_; }
    // The host time of the next `frames` frames, which are then placed.
    double place(std::uint32_t frames) noexcept;
    // The next `frames` frames of the stream never came (a hole the server reported, which the
    // stream counts): the count goes on past them, leaving their gap.
    void skipUnsent(std::uint64_t frames) noexcept { frames_ += frames; }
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
    // Leaves a gap of `seconds` (whole frames) before the next frame, counted as the timeline's.
    void skip(double seconds) noexcept;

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
    double windowLeastDue_ = std::numeric_limits<double>::infinity();
    double lastTrail_ = 0;  // the least trail of the previous window (0 at the anchor)
    double lastDue_ = 0;    // the same against the moment the audio is heard
    bool judged_ = false;   // a window since the anchor was judged: the stamps' place is known
    double driftTrail_ = 0; // the part of the trail a slow clock explains
    // Stamps risen by `stopLag` or more behind the last window's: since when, and the least since.
    bool rising_ = false;
    double riseAt_ = 0;
    double riseLeastDue_ = 0;
    std::uint64_t dropped_ = 0;
    double skipped_ = 0;
};

} // namespace nuvel
