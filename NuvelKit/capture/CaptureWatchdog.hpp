#pragma once

#include <cstdint>

namespace nuvel {

class AudioRing;

// The health rule every capture source shares. A running source has stopped when its server has
// stopped delivering it, as the producer (the audio thread that pushes the source into its ring)
// sees it: the producer looks for audio at least every few tenths of a second while it runs, and
// a source whose producer kept looking for more than `timeout` seconds after the later of its
// start (or resume) and its latest delivery, with nothing arriving, has stopped.
//
// How late Nuvel's own threads get to run does not count. A producer held up by a busy machine
// neither looks nor reads what the server sends meanwhile, which waits for it; when it runs again
// it may look before it reads that backlog, so two looks further apart than `heldUp` say nothing
// about the time between them. A consumer or main thread that is late only reads the producer's
// record later. All times are host-clock seconds.
//
// A producer that stops running (a wedged sound-server thread, a lock it waits on for good)
// leaves no record to judge by: the Backstop, kept by whoever checks the source on a timer of
// its own, takes such a source for stopped.
struct CaptureWatchdog {
    CaptureWatchdog() = delete;

    static constexpr double timeout = 2.0;
    static constexpr double heldUp = 0.5;
    // How much longer than `timeout` the Backstop spares a producer that may be held up.
    static constexpr double longestHoldUp = 2.0;

    // Where the source's quiet begins after the producer's look at `look`, which follows its look
    // at `previousLook` (0: none): at this look when audio was delivered since the previous one,
    // when there was none, or when the two lie more than `heldUp` apart; else where it began.
    static double quietSince(double quietSince, double previousLook, double look, bool delivered) noexcept;

    // True while paused. False when any time is infinite or not a number. Otherwise true exactly
    // when lookedAt - max(startedAt, quietSince) <= timeout: `lookedAt` is the producer's latest
    // look (0 before its first), `quietSince` what quietSince made of it.
    static bool isHealthy(bool paused, double startedAt, double lookedAt, double quietSince) noexcept;
    // The same over the ring a source's producer pushes into and looks through.
    static bool isHealthy(bool paused, double startedAt, const AudioRing& ring) noexcept;

    // The rule on the host clock, for a source whose producer has stopped keeping its record:
    // a source whose producer neither delivered nor looked over `timeout` seconds of the
    // checker's own steady watch, counted from no earlier than the source's start (or resume),
    // has stopped. The watch begins again at any check that follows the previous one by more
    // than `heldUp`: a machine busy enough to hold up the checker's timer holds the producer up
    // too, and a producer that runs again looks at once (its timer is overdue), before the
    // checker has watched long enough to count the hold-up against it. One per source and
    // checker, on that checker's thread; not checked while paused.
    class Backstop {
    public:
        // One check at `now` of a source started at `startedAt` whose producer's count of looks
        // and deliveries is `activity`. False: the watch ran out.
        bool holds(double now, double startedAt, std::uint64_t activity) noexcept;
        // The same for the producer of `ring`, which is not judged while a busy machine may be
        // what holds it up (mayBeHeldUp): it looks as soon as it runs. For `longestHoldUp` more
        // at most: a scheduler that runs the checker steadily runs a thread that waits for a
        // processor, and one holding a lock the producer waits for, long before that. A producer
        // that stays runnable longer spins, and one asleep that long while another thread of
        // the program keeps running (a long export, say) is wedged.
        bool holds(double now, double startedAt, const AudioRing& ring) noexcept;
        // The latest check that found the producer's activity changed or began the watch (0
        // before the first check).
        double activeAt() const noexcept { return activeAt_; }

        // Whether thread `thread` of this process (its kernel id; 0: none) waits for a
        // processor or runs.
        static bool waitsToRun(long thread) noexcept;
        // Whether `thread` waits to run, or waits (for a lock, say) while another thread of this
        // process than the calling one waits to run, which may hold what it waits for.
        static bool mayBeHeldUp(long thread) noexcept;

    private:
        double checkedAt_ = 0;
        double activeAt_ = 0;
        std::uint64_t activity_ = 0;
    };
};

} // namespace nuvel
