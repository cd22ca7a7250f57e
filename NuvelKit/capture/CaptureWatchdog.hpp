#pragma once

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
// record later. A source whose producer never looks is never taken for stopped. All times are
// host-clock seconds.
struct CaptureWatchdog {
    CaptureWatchdog() = delete;

    static constexpr double timeout = 2.0;
    static constexpr double heldUp = 0.5;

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
};

} // namespace nuvel
