/*
 * Builds the report a capture's health check keeps when a source stops, and turns it into one log
 * line. of pairs the caller's clock values with the ring's look, quiet, delivery and overflow
 * record as read during the call. describe maps the source and cause to words and prints every
 * time to the millisecond.
 */
#include "NuvelKit/capture/CaptureEnd.hpp"

#include "NuvelKit/capture/AudioRing.hpp"

#include <cstdio>

namespace nuvel {

CaptureEnd CaptureEnd::of(Source source, Cause cause, double now, double startedAt, const AudioRing& ring,
                          double activeAt) {
    CaptureEnd end;
    end.source = source;
    end.cause = cause;
    end.now = now;
    end.startedAt = startedAt;
    // The ring is read here, at the call, so the report holds what the ring showed when the check
    // ran, not what it shows later.
    end.lookedAt = ring.lookedAt();
    end.quietSince = ring.quietSince();
    end.deliveredUntil = ring.deliveredUntil();
    end.activeAt = activeAt;
    end.overflowed = ring.overflowed();
    return end;
}

std::string CaptureEnd::describe() const {
    const char* sourceName = source == Source::microphone ? "microphone" : "application or system audio";
    const char* causeName = "unknown";
    switch (cause) {
    case Cause::unknown:
        break;
    case Cause::lostAudio:
        causeName = "lost audio";
        break;
    case Cause::quiet:
        causeName = "quiet";
        break;
    case Cause::notLooking:
        causeName = "no audio and no look";
        break;
    case Cause::engineStopped:
        causeName = "engine stopped";
        break;
    case Cause::applicationQuit:
        causeName = "application quit";
        break;
    case Cause::judgedByConsumer:
        causeName = "ended by the consumer";
        break;
    }
    // 320 bytes hold the fixed text and nine fields at ordinary magnitudes; snprintf cuts the line
    // short rather than writing past the buffer.
    char line[320];
    std::snprintf(
        line, sizeof line,
        "capture stopped: %s, %s; now %.3f started %.3f last look %.3f quiet since %.3f audio until "
        "%.3f active %.3f overflowed %s",
        sourceName, causeName, now, startedAt, lookedAt, quietSince, deliveredUntil, activeAt,
        overflowed ? "yes" : "no");
    return line;
}

} // namespace nuvel
