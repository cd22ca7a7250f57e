#include "Nuvel/platform/system/RecordStreamTimeline.hpp"
#include "NuvelKit/capture/CaptureLosses.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace nuvel;

namespace {

constexpr double nominal = 48000;
constexpr std::uint32_t quantum = 1024;
constexpr double latency = 0.02; // from capture to arrival, on top of the quantum

// A device whose clock runs `drift` fast (negative: slow) against the host clock delivers
// quanta `latency` after each one is complete; a server that holds back audio sends what it
// recorded before `holdUntil` (host seconds) only then, all at once, and one that falls behind
// delivers what is complete between `lateFrom` and `lateUntil` `late` seconds later still (a
// negative `late` beyond the latency: a monitor's sink renders it that long before it plays), and
// the backlog at once when it catches up; one that stops delivering never sends what is complete
// between `lostFrom` and `lostUntil`; one that skips under load never sends `skipFrames` frames
// every `skipEvery` seconds from `skipFrom` to `skipUntil` (whole quanta, or the start of one),
// so that its count falls behind the clock as parec's does. The stream reads the queue empty after each
// quantum, when the server's latency report is the age of the newest frame, or, from a server that
// `hidesLate`, that age less the `late` seconds it fell behind.
struct StreamRun {
    double drift = 0;
    double seconds = 60;
    double holdFrom = 0;
    double holdUntil = 0;
    double jitter = 0; // deliveries early or late by up to this, in a fixed pattern
    double lateFrom = 0;
    double lateUntil = 0;
    double late = 0;
    bool hidesLate = false;
    double lostFrom = 0;
    double lostUntil = 0;
    double skipEvery = 0;
    double skipFrom = 0;
    double skipUntil = 0;
    std::uint64_t skipFrames = 0;

    double worstTrail = 0;        // how far the newest stamp fell behind arrival
    double worstLead = -1;        // how far it ran ahead
    double largestCorrection = 0; // the most audio skipped or dropped at one go, in seconds
    bool overlapped = false;
    RecordStreamTimeline timeline{nominal};

    void play() {
        const double rate = nominal * (1 + drift);
        double previousEnd = -1;
        double previousArrival = 0;
        double nextSkip = skipFrom;
        std::uint64_t unsent = 0; // frames the server still skips
        std::uint64_t dropRun = 0;
        for (std::uint64_t k = 0;; ++k) {
            const double complete = double((k + 1) * quantum) / rate;
            if (complete > seconds)
                break;
            if (complete >= lostFrom && complete < lostUntil)
                continue;
            if (skipEvery > 0 && complete >= nextSkip && complete < skipUntil) {
                unsent += skipFrames;
                nextSkip += skipEvery;
            }
            const auto skipped = std::uint32_t(std::min<std::uint64_t>(unsent, quantum));
            unsent -= skipped;
            if (skipped == quantum)
                continue;
            double arrival = complete + latency + jitter * double(int((k * 7 + 2) % 3) - 1);
            double hidden = 0;
            if (complete >= lateFrom && complete < lateUntil) {
                arrival += late;
                hidden = hidesLate ? late : 0;
            }
            arrival = std::max(arrival, previousArrival); // a backlog comes in order
            previousArrival = arrival;
            const bool held = arrival > holdFrom && arrival < holdUntil;
            if (held)
                arrival = holdUntil;
            // Its first read anchors the stream when its first frame was recorded: arrival less what
            // waits, the whole burst of a held-back start.
            if (!timeline.anchored())
                timeline.anchor(0);
            std::uint32_t kept = 0;
            for (std::uint32_t i = skipped; i < quantum; ++i) {
                const bool dropped = timeline.dropNextFrame();
                kept += dropped ? 0 : 1;
                dropRun = dropped ? dropRun + 1 : 0;
                largestCorrection = std::max(largestCorrection, double(dropRun) / nominal);
            }
            if (kept > 0) {
                const double stamp = timeline.place(kept);
                overlapped = overlapped || stamp < previousEnd - 1e-9;
                previousEnd = timeline.end();
            }
            // Only audio that arrived in time is judged: the held-back burst is late by its nature.
            if (!held) {
                worstTrail = std::max(worstTrail, arrival - timeline.end());
                worstLead = std::max(worstLead, timeline.end() - arrival);
            }
            const double skippedBefore = timeline.skippedSeconds();
            timeline.drained(arrival, arrival - complete - hidden);
            largestCorrection = std::max(largestCorrection, timeline.skippedSeconds() - skippedBefore);
        }
    }
};

} // namespace

TEST(RecordStreamTimeline, KeepsADriftingOrHeldBackStreamOnTheHostClock) {
    const double quantumSeconds = double(quantum) / nominal;
    const double allowance = RecordStreamTimeline::driftAllowance;
    const double lateLag = RecordStreamTimeline::lateLag;
    const double threeBlocks = 3 * quantumSeconds;
    struct Case {
        const char* name;
        double drift, holdFrom, holdUntil, jitter;
        double lateFrom, lateUntil, late;
        double trailBound, leadBound;          // the newest stamp against arrival
        double droppedSeconds, skippedSeconds; // expected corrections over the run (±0.06 s)
        bool hidesLate = false;
        double seconds = 60;
        double lostFrom = 0, lostUntil = 0;
        // The most skipped or dropped at one go: a correction keeps the stream within a few tens of
        // milliseconds of where its count put it, and of the capture's other source.
        double correctionBound = 0.03;
        double skipEvery = 0, skipFrom = 0, skipUntil = 0;
        std::uint64_t skipFrames = 0;
    } cases[] = {
        // A true clock: stamps trail arrival by the latency and a quantum; nothing corrected.
        {"steady", 0, 0, 0, 0, 0, 0, 0, latency + quantumSeconds + 1e-6, 0, 0, 0},
        // Slow by 0.1 % for twenty minutes (a server's timer far off): the count falls 1.2 s behind;
        // once the drift passes the allowance, each window's excess is skipped, a few milliseconds at
        // a time, and the stamps trail by no more than the allowance.
        {"slow", -0.001, 0, 0, 0, 0, 0, 0,
         latency + quantumSeconds + allowance + RecordStreamTimeline::realignWindow * 0.001 + 0.01, 0, 0,
         1.2 - allowance, false, 1200},
        // Fast by 0.5 % for two minutes: once the lead passes the allowance what lies beyond it is
        // dropped, window by window, and the stamps never lie further in the future.
        {"fast", 0.005, 0, 0, 0, 0, 0, 0, latency + quantumSeconds + 1e-6,
         allowance + RecordStreamTimeline::realignWindow * 0.005 + quantumSeconds,
         0.6 - latency - allowance - RecordStreamTimeline::realignWindow * 0.005, 0, false, 120},
        // A crystal 100 ppm off either way for an hour: every sample is placed by the stream's own
        // count, nothing dropped or skipped; the stamps follow the clock 0.36 s away.
        {"slow by 100 ppm for an hour", -1e-4, 0, 0, 0, 0, 0, 0, latency + quantumSeconds + 0.36 + 0.01, 0, 0,
         0, false, 3600},
        {"fast by 100 ppm for an hour", 1e-4, 0, 0, 0, 0, 0, 0, latency + quantumSeconds + 1e-6, 0.36 + 0.01,
         0, 0, false, 3600},
        // The fast clock whose server, half an hour in, says for ten seconds that its audio is
        // 50 ms younger than it is (PulseAudio's reports step like this every ten minutes or so
        // while its audio stays whole): followed, nothing dropped.
        {"fast by 100 ppm, stamps ahead at once", 1e-4, 0, 0, 0, 1800, 1810, -0.05,
         latency + quantumSeconds + 1e-6, 0.36 + 0.05 + 0.01, 0, 0, true, 3600},
        // The same slow clock whose server sends nothing for two seconds half an hour in: a real
        // stop, skipped and counted as soon as the stream is seen to have come back without it,
        // and no more than it: the drift stays followed.
        {"slow by 100 ppm, two seconds never sent", -1e-4, 0, 0, 0, 0, 0, 0,
         latency + quantumSeconds + 2 + 0.18 + 0.01, 0, 0, 2, false, 3600, 1800, 1802, 2.06},
        // Deliveries a quantum early or late, the first one late: some stamps lie a little in the
        // future, but not all window long, so nothing is corrected.
        {"jitter", 0, 0, 0, quantumSeconds, 0, 0, 0, latency + 3 * quantumSeconds, 2 * quantumSeconds, 0, 0},
        // The first 1.5 s held back and then sent at once: true stamps, no correction.
        {"held at the start", 0, 0, 1.5, 0, 0, 0, 0, latency + quantumSeconds + 1e-6, 0, 0, 0},
        // Three seconds held back in the middle: the same.
        {"held in the middle", 0, 20, 23, 0, 0, 0, 0, latency + quantumSeconds + 1e-6, 0, 0, 0},
        // A busy server five seconds a quarter of a second behind, then caught up at once: every
        // frame came, so the stream stays continuous, without a gap and without frames dropped
        // after it.
        {"delivered late for seconds", 0, 0, 0, 0, 20, 25, 0.25, latency + 0.25 + quantumSeconds + 1e-6, 0, 0,
         0},
        // The same from a stalled server whose latency report leaves the backlog out, so the
        // stamps seem to trail the recording as a slow clock's would; but they fell behind at
        // once, as no clock drifts: no gap, and none of the audio dropped once it catches up.
        {"delivered late, the report not showing it", 0, 0, 0, 0, 20, 25, 0.25,
         latency + 0.25 + quantumSeconds + 1e-6, 0, 0, 0, true},
        {"late from a stall on, the report not showing it", 0, 0, 0, 0, 20, 60, 0.2,
         latency + 0.2 + quantumSeconds + 1e-6, 0, 0, 0, true},
        // A source always half a second late (a busy machine): true stamps, which the capture
        // waits for, and no correction.
        {"always half a second late", 0, 0, 0, 0, 0, 60, 0.5, latency + 0.5 + quantumSeconds + 1e-6, 0, 0, 0},
        // A monitor whose sink renders its audio 0.1 s before playing it: the server hands each
        // quantum on before it is heard, and says so with a negative latency. Stamps 0.1 s in the
        // future are where the audio belongs, and nothing is dropped.
        {"a monitor, heard 0.1 s after it comes", 0, 0, 0, 0, 0, 60, -(latency + 0.1), 1e-6, 0.1 + 1e-6, 0,
         0},
        // A monitor whose sink renders 1.9 s ahead of what it plays (PulseAudio does, for players
        // that ask for no latency) and then, half a minute in, only as far as it is played: its audio
        // comes 1.9 s later than before, but no later against when it is heard. Nothing skipped.
        {"a monitor whose sink stops rendering far ahead", 0, 0, 0, 0, 0, 30, -(latency + 1.9),
         latency + quantumSeconds + 1.9 + 1e-6, 1.9 + 1e-6, 0, 0},
        // One always 1.6 s late: true stamps, which the capture's mix waits for (up to 2.5 s): placed
        // by its count, nothing skipped.
        {"always late", 0, 0, 0, 0, 0, 60, 1.6, latency + 1.6 + quantumSeconds + 1e-6, 0, 0, 0},
        // A server under load that skips three blocks every 40 s and never sends them (PipeWire
        // does, to every stream, parec's too): the count falls 1.6 s behind the clock in sixteen
        // minutes, and the audio after each skip is placed where its own count puts it, as parec
        // writes it, with nothing inserted where the stamps trail by more than a second and a half.
        {"three blocks skipped every 40 s",
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         latency + quantumSeconds + 25 * threeBlocks + 0.01,
         0,
         0,
         0,
         false,
         1000,
         0,
         0,
         0.03,
         40,
         20,
         1000,
         3 * quantum},
        // The same for 35 minutes: once the stamps trail arrival by more than the mix may wait for,
        // each further skip is skipped on its own, never all the trail at once.
        {"three blocks skipped every 40 s, for longer",
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         lateLag + threeBlocks + quantumSeconds + 0.01,
         0,
         0,
         latency + quantumSeconds + 52 * threeBlocks - lateLag,
         false,
         2100,
         0,
         0,
         threeBlocks + 0.005,
         40,
         20,
         2100,
         3 * quantum},
        // A clock slow by 100 ppm whose trail is about to reach the drift allowance when the server
        // skips 15 ms: a skip, not a drift, placed by the count with nothing inserted.
        {"slow by 100 ppm, a skip at the allowance's edge",
         -1e-4,
         0,
         0,
         0,
         0,
         0,
         0,
         latency + quantumSeconds + 0.495 + 0.015 + 0.01,
         0,
         0,
         0,
         false,
         4950,
         0,
         0,
         0.03,
         10000,
         4900,
         4901,
         720},
        // A second never sent once skips had put the count a second behind: the stop is a gap of a
        // second, the trail from before stays as the count has it.
        {"a second never sent after skips",
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         latency + quantumSeconds + 16 * threeBlocks + 1 + 0.01,
         0,
         0,
         1,
         false,
         1100,
         1000,
         1001,
         1.06,
         40,
         20,
         660,
         3 * quantum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureLosses before = CaptureLossTally::shared().snapshot();
        StreamRun run;
        run.drift = c.drift;
        run.holdFrom = c.holdFrom;
        run.holdUntil = c.holdUntil;
        run.jitter = c.jitter;
        run.lateFrom = c.lateFrom;
        run.lateUntil = c.lateUntil;
        run.late = c.late;
        run.hidesLate = c.hidesLate;
        run.seconds = c.seconds;
        run.lostFrom = c.lostFrom;
        run.lostUntil = c.lostUntil;
        run.skipEvery = c.skipEvery;
        run.skipFrom = c.skipFrom;
        run.skipUntil = c.skipUntil;
        run.skipFrames = c.skipFrames;
        run.play();
        EXPECT_FALSE(run.overlapped);
        EXPECT_LE(run.worstTrail, c.trailBound);
        EXPECT_LE(run.worstLead, c.leadBound);
        EXPECT_NEAR(double(run.timeline.droppedFrames()) / nominal, c.droppedSeconds, 0.06);
        EXPECT_NEAR(run.timeline.skippedSeconds(), c.skippedSeconds, 0.06);
        EXPECT_LE(run.largestCorrection, c.correctionBound);
        // Every correction is counted in the process's tally of lost audio.
        const CaptureLosses after = CaptureLossTally::shared().snapshot();
        EXPECT_EQ(after.timelineDroppedFrames - before.timelineDroppedFrames,
                  std::int64_t(run.timeline.droppedFrames()));
        EXPECT_NEAR(double(after.timelineSkippedFrames - before.timelineSkippedFrames),
                    run.timeline.skippedSeconds() * nominal, 2);
    }
}

TEST(RecordStreamTimeline, AnAnchorNeverStepsBackBehindPlacedAudio) {
    RecordStreamTimeline timeline(48000);
    EXPECT_FALSE(timeline.anchored());
    timeline.anchor(10.0);
    EXPECT_EQ(timeline.place(4800), 10.0);
    EXPECT_DOUBLE_EQ(timeline.end(), 10.1);
    // A later anchor that would overlap starts where the audio ended; one after it leaves a gap.
    for (auto [start, expected] : {std::pair{10.05, 10.1}, std::pair{10.5, 10.5}}) {
        timeline.anchor(start);
        EXPECT_DOUBLE_EQ(timeline.place(480), expected);
    }
}
