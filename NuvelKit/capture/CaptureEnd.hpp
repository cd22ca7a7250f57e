#pragma once

#include <string>

namespace nuvel {

class AudioRing;

// Why a running capture took itself for stopped, as its health check saw it at that moment:
// which of its sources stopped, the test that failed, and what the watchdog had to go on (all
// host-clock seconds; 0 where there was nothing yet).
struct CaptureEnd {
    enum class Source {
        microphone,
        other, // the chosen application's audio, or all system audio
    };
    enum class Cause {
        unknown,         // nothing named one (a source without its own report)
        lostAudio,       // its ring overflowed or was marked lost (a stream's loss, move or end)
        quiet,           // its producer kept looking and nothing was delivered (CaptureWatchdog)
        notLooking,      // neither audio nor a look on the checker's own clock (CaptureWatchdog::Backstop)
        engineStopped,   // the microphone's engine no longer runs
        applicationQuit, // the chosen application is gone
        judgedByConsumer // the consumer ended its run on this source's account
    };

    Source source = Source::microphone;
    Cause cause = Cause::unknown;
    double now = 0;            // when the check ran
    double startedAt = 0;      // start (or resume) of the running stretch
    double lookedAt = 0;       // the producer's latest look
    double quietSince = 0;     // since when its looks had found nothing
    double deliveredUntil = 0; // end of its newest audio, by the stamps it carried
    double activeAt = 0;       // the checker's latest check that found the producer active
    bool overflowed = false;

    // The end of `source` for `cause`, with what `ring` (the source's ring) holds at `now`.
    static CaptureEnd of(Source source, Cause cause, double now, double startedAt, const AudioRing& ring,
                         double activeAt);

    // One line for the capture's log: "capture stopped: application or system audio, quiet; now
    // 1234.500 started 1200.000 last look 1234.480 quiet since 1232.410 audio until 1232.400 active
    // 1234.400 overflowed no".
    std::string describe() const;
};

} // namespace nuvel
