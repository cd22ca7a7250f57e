// One application's streams summed onto one timeline: placing, waiting for slow streams,
// silence while nothing plays, and the audio that is cut rather than failing the capture.
#include "NuvelKit/capture/ApplicationStreamMix.hpp"
#include "NuvelKit/capture/CaptureLosses.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <vector>

namespace nuvel {
namespace {

constexpr double origin = 100.0;
constexpr double rate = 48000.0;

// How long the mix waits for a slow stream, and how old audio may be when it hands it out.
constexpr auto hold = std::int64_t(ApplicationStreamMix::holdSeconds * rate);
constexpr auto latest = std::int64_t(ApplicationStreamMix::latestSeconds * rate);

double at(std::int64_t frame) {
    return origin + double(frame) / rate;
}

// A mix over a real ring; what it hands out is read back as one timeline.
struct Harness {
    std::shared_ptr<AudioRing> ring = std::make_shared<AudioRing>(64, 8192);
    ApplicationStreamMix mix{std::make_shared<SystemAudioOutput>(ring), origin};
    std::map<int, ApplicationStreamMix::StreamID> streams;
    std::vector<float> out;           // everything handed out, from `first`
    std::int64_t first = -1;          // the timeline frame of out[0]
    std::vector<std::int64_t> gapsAt; // frames where a hand-out did not continue the previous one
    std::uint32_t largestPiece = 0;
    std::uint32_t smallestPiece = UINT32_MAX;

    ApplicationStreamMix::StreamID stream(int which, std::int64_t nowFrame) {
        auto found = streams.find(which);
        if (found == streams.end())
            found = streams.emplace(which, mix.addStream(at(nowFrame))).first;
        return found->second;
    }
    // Stream `ended` ends, and a new stream `which` carries it on.
    void carryOn(int which, int ended, std::int64_t nowFrame) {
        mix.endStream(streams.at(ended));
        streams[which] = mix.addStream(at(nowFrame), streams.at(ended));
    }
    // `frames` of `value` from `start`, arriving at `nowFrame` (by default when it ends).
    void deliver(int which, std::int64_t start, std::int64_t frames, float value,
                 std::int64_t nowFrame = -1) {
        if (nowFrame < 0)
            nowFrame = start + frames;
        std::vector<float> samples(std::size_t(frames), value);
        mix.deliver(stream(which, nowFrame), samples.data(), std::uint32_t(frames), rate, at(start),
                    at(nowFrame));
        collect();
    }
    void advance(std::int64_t nowFrame) {
        mix.advance(at(nowFrame));
        collect();
    }
    void collect() {
        while (auto piece = ring->read()) {
            EXPECT_EQ(piece->sampleRate, rate);
            const std::int64_t frame = std::llround((piece->hostTime - origin) * rate);
            EXPECT_NEAR(piece->hostTime, at(frame), 1e-9);
            if (first < 0)
                first = frame;
            else if (frame != first + std::int64_t(out.size()))
                gapsAt.push_back(frame);
            largestPiece = std::max(largestPiece, std::uint32_t(piece->samples.size()));
            smallestPiece = std::min(smallestPiece, std::uint32_t(piece->samples.size()));
            out.insert(out.end(), piece->samples.begin(), piece->samples.end());
        }
    }
    std::int64_t end() const { return first < 0 ? 0 : first + std::int64_t(out.size()); }
    // Every handed-out frame in [from, to) is `value`.
    void expectRegion(std::int64_t from, std::int64_t to, float value) const {
        for (std::int64_t f = from; f < to; ++f) {
            ASSERT_GE(f, first);
            ASSERT_LT(f, end());
            ASSERT_NEAR(out[std::size_t(f - first)], value, 1e-6) << "frame " << f;
        }
    }
};

struct Piece {
    int stream;
    std::int64_t start;
    std::int64_t frames;
    float value;
    std::int64_t now = -1;
    int carriesOn = -1; // the stream's first piece: it carries on this one, which ends
};
struct Region {
    std::int64_t from, to;
    float value;
};

TEST(ApplicationStreamMix, EveryStreamIsSummedOnTheTimelineAndLateAudioIsCut) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::int64_t handedOut; // frames handed out from frame 0
        std::vector<Region> regions;
        std::int64_t cut;
        std::int64_t lost;             // of the cut frames, those the handed-out timeline lacks
        std::int64_t recordedFrom = 0; // the recording's first frame
        std::int64_t neverCame = 0;    // frames a stream carried on lacks between its two streams
    };
    const Case cases[] = {
        {"two streams over the same frames",
         {{0, 0, 4800, 0.1f}, {1, 0, 4800, 0.2f}},
         4800,
         {{0, 4800, 0.3f}},
         0,
         0},
        {"the later stream decides how far",
         {{0, 0, 4800, 0.1f}, {1, 2400, 4800, 0.2f}},
         4800,
         {{0, 2400, 0.1f}, {2400, 4800, 0.3f}},
         0,
         0},
        {"a piece within two frames of its stream's end continues it",
         {{0, 0, 2400, 0.1f, 4800}, {0, 2402, 2400, 0.1f, 4800}, {1, 0, 4800, 0.2f, 4800}},
         4800,
         {{0, 4800, 0.3f}},
         0,
         0},
        // The overlap is cut where the stream's own audio already lies: nothing is missing.
        {"a stream never adds twice onto one frame",
         {{0, 0, 4800, 0.1f, 4800}, {0, 4000, 4800, 0.1f, 4800}, {1, 0, 8800, 0.2f, 8800}},
         8800,
         {{0, 8800, 0.3f}},
         800,
         0},
        {"a new stream's audio for frames already handed out is cut",
         {{0, 0, 4800, 0.1f},
          {1, 0, 4800, 0.2f},
          {2, 2400, 4800, 0.5f, 7200},
          {0, 4800, 4800, 0.1f, 9600},
          {1, 4800, 4800, 0.2f, 9600},
          {2, 7200, 2400, 0.5f, 9600}},
         9600,
         {{0, 4800, 0.3f}, {4800, 9600, 0.8f}},
         2400,
         2400},
        {"a new stream's audio from before the recording began is cut, not lost",
         {{0, 0, 4800, 0.1f},
          {1, 0, 4800, 0.2f},
          {2, 2400, 4800, 0.5f, 7200},
          {0, 4800, 4800, 0.1f, 9600},
          {1, 4800, 4800, 0.2f, 9600},
          {2, 7200, 2400, 0.5f, 9600}},
         9600,
         {{0, 4800, 0.3f}, {4800, 9600, 0.8f}},
         2400,
         1200,
         3600},
        {"a stream's first audio from before the mix began is cut, not lost",
         {{0, -2400, 7200, 0.1f, 4800}, {1, -2400, 7200, 0.2f, 4800}},
         4800,
         {{0, 4800, 0.3f}},
         4800,
         0},
        // A busy machine's server sends a stream's second a second late, but whole.
        {"a late stream is waited for while it delivers",
         {{1, 0, 4800, 0.2f, 4800}, {0, 0, 48000, 0.1f, 48000}, {1, 4800, 43200, 0.2f, 48000}},
         48000,
         {{0, 48000, 0.3f}},
         0,
         0},
        {"one silent for longer than a source may be is waited for no longer, and its late audio is cut",
         {{1, 0, 4800, 0.2f, 4800}, {0, 0, 110400, 0.1f, 110400}, {1, 4800, 9600, 0.2f, 110400}},
         110400 - hold,
         {{0, 4800, 0.3f}, {4800, 110400 - hold, 0.1f}},
         9600,
         9600},
        {"audio timed after now waits until it is due",
         {{0, 0, 4800, 0.1f, 2400},
          {1, 0, 4800, 0.2f, 2400},
          {0, 4800, 4800, 0.1f, 4800},
          {1, 4800, 4800, 0.2f, 7200}},
         7200,
         {{0, 7200, 0.3f}},
         0,
         0},
        // The application's stream moved and its recording began again on the new output, whose
        // first audio comes later than where the first recording stopped.
        {"a stream carried on: what never came between it and the ended one is missing",
         {{0, 0, 4800, 0.1f, 4800}, {1, 0, 24000, 0.2f, 24000}, {2, 14400, 9600, 0.1f, 24000, 0}},
         24000,
         {{0, 4800, 0.3f}, {4800, 14400, 0.2f}, {14400, 24000, 0.3f}},
         0,
         0,
         0,
         9600},
        {"a stream carried on from where the ended one stopped misses nothing",
         {{0, 0, 4800, 0.1f, 4800}, {1, 0, 24000, 0.2f, 24000}, {2, 4802, 19198, 0.1f, 24000, 0}},
         24000,
         {{0, 4800, 0.3f}, {4802, 24000, 0.3f}},
         0,
         0},
        {"what never came before the recording began is not missing",
         {{0, 0, 4800, 0.1f, 4800}, {1, 0, 24000, 0.2f, 24000}, {2, 14400, 9600, 0.1f, 24000, 0}},
         24000,
         {{0, 4800, 0.3f}, {4800, 14400, 0.2f}, {14400, 24000, 0.3f}},
         0,
         0,
         9600,
         4800},
        {"audio beyond the mix's window ahead is cut",
         {{0, 0, 4800, 0.1f, 4800},
          {1, 0, 4800, 0.2f, 4800},
          {0, 4800 + ApplicationStreamMix::capacity - 100, 200, 0.4f, 4800}},
         4800,
         {{0, 4800, 0.3f}},
         100,
         100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureLosses before = CaptureLossTally::shared().snapshot();
        Harness h;
        h.mix.recordFrom(at(c.recordedFrom));
        h.stream(0, 0);
        h.stream(1, 0);
        for (const Piece& p : c.pieces) {
            if (p.carriesOn >= 0 && !h.streams.contains(p.stream))
                h.carryOn(p.stream, p.carriesOn, p.now);
            h.deliver(p.stream, p.start, p.frames, p.value, p.now);
        }
        EXPECT_EQ(h.first, 0);
        EXPECT_EQ(h.end(), c.handedOut);
        EXPECT_TRUE(h.gapsAt.empty());
        for (const Region& r : c.regions)
            h.expectRegion(r.from, r.to, r.value);
        EXPECT_EQ(h.mix.cutFrames(), c.cut);
        const CaptureLosses after = CaptureLossTally::shared().snapshot();
        EXPECT_EQ(after.mixerLateFrames - before.mixerLateFrames, c.lost);
        EXPECT_EQ(after.movedStreamGapFrames - before.movedStreamGapFrames, c.neverCame);
        EXPECT_FALSE(h.ring->overflowed());
    }
}

TEST(ApplicationStreamMix, HandsOutAsFarAsTheOpenStreamsReachOrSilenceWhenNothingPlays) {
    // How far the mix has handed out when it runs at `now` (0.5 s unless given).
    struct Case {
        const char* name;
        std::function<void(Harness&)> arrange;
        std::int64_t until;
        std::int64_t now = 24000;
    };
    const auto two = [](Harness& h) {
        h.stream(0, 4800);
        h.stream(1, 4800);
    };
    const Case cases[] = {
        {"no stream at all: silence up to the wait ago", [](Harness&) {}, 24000 - hold},
        {"only ended streams: the same",
         [](Harness& h) {
             h.deliver(0, 0, 24000, 0.1f);
             h.mix.endStream(h.streams[0]);
         },
         24000},
        {"a new stream that has not delivered holds back as long as the wait",
         [](Harness& h) { h.stream(0, 4800); }, 24000 - hold},
        // A server may hand a new stream its first audio seconds after it opened: meanwhile
        // the stream is neither waited for nor taken for a stalled one.
        {"a new stream still without audio after two seconds: silence up to the wait ago",
         [](Harness& h) { h.stream(0, 0); }, 96000 - hold, 96000},
        {"both streams delivered: as far as the slower",
         [&](Harness& h) {
             two(h);
             h.deliver(0, 0, 23040, 0.1f, 24000);
             h.deliver(1, 0, 22080, 0.2f, 24000);
         },
         22080},
        {"a late stream that delivers holds back as far as it reaches",
         [&](Harness& h) {
             two(h);
             h.deliver(1, 0, 2400, 0.2f, 24000);
             h.deliver(0, 0, 23040, 0.1f, 24000);
         },
         2400},
        {"one silent for longer than a source may be holds back no further than the wait",
         [&](Harness& h) {
             two(h);
             h.deliver(1, 0, 2400, 0.2f, 2400);
             h.deliver(0, 0, 119040, 0.1f, 120000);
         },
         120000 - hold, 120000},
        {"an ended stream holds nothing back",
         [&](Harness& h) {
             two(h);
             h.deliver(1, 0, 9600, 0.2f, 24000);
             h.mix.endStream(h.streams[1]);
             h.deliver(0, 0, 23040, 0.1f, 24000);
         },
         23040},
        // A server that stopped answering: what its streams handed over is kept, and then nothing
        // more comes, so the capture sees a source that stopped.
        {"every stream silent for over 0.5 s: what they delivered, then nothing more",
         [](Harness& h) {
             h.stream(0, 0);
             h.stream(1, 0);
             h.deliver(0, 0, 1200, 0.1f, 1200);
             h.deliver(1, 0, 960, 0.2f, 1200);
             h.advance(48000);
         },
         1200, 96000},
        {"a stalled monitor's audio timed up to 1.25 s ahead of its coming: all of it",
         [](Harness& h) { h.deliver(0, 0, 72000, 0.1f, 12000); }, 72000, 48000},
        {"streams ending with their server: everything they delivered at once, ahead or not",
         [&](Harness& h) {
             two(h);
             h.deliver(0, 0, 36000, 0.1f, 24000);
             h.deliver(1, 0, 30000, 0.2f, 24000);
             h.mix.finish(at(24000));
         },
         36000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.arrange(h);
        h.advance(c.now);
        EXPECT_EQ(h.end(), c.until);
        EXPECT_TRUE(h.gapsAt.empty());
        EXPECT_FALSE(h.ring->overflowed());
        EXPECT_LE(h.largestPiece, ApplicationStreamMix::pieceFrames);
    }
}

TEST(ApplicationStreamMix, AStreamThatEndsAndANewOneKeepOneContiguousTimelineOverSeconds) {
    // The application plays 0.1 through one stream for five seconds and 0.2 through another that
    // it closes at 2 s and opens again at 3 s; every 20 ms each open stream delivers what it
    // played 30 ms ago.
    Harness h;
    h.stream(0, 0);
    h.stream(1, 0);
    constexpr std::int64_t step = 960;
    constexpr std::int64_t latency = 1440;
    for (std::int64_t now = latency + step; now <= 5 * 48000 + latency; now += step) {
        const std::int64_t start = now - latency - step;
        h.deliver(0, start, step, 0.1f, now);
        if (start < 2 * 48000)
            h.deliver(1, start, step, 0.2f, now);
        else if (start == 2 * 48000)
            h.mix.endStream(h.streams[1]);
        else if (start >= 3 * 48000)
            h.deliver(2, start, step, 0.2f, now);
        if (start == 3 * 48000 - step)
            h.stream(2, now); // opened: nothing yet
        h.advance(now + 100);
    }
    EXPECT_EQ(h.first, 0);
    EXPECT_TRUE(h.gapsAt.empty());
    EXPECT_GE(h.end(), 5 * 48000 - 4800);
    h.expectRegion(0, 2 * 48000, 0.3f);
    h.expectRegion(2 * 48000, 3 * 48000, 0.1f);
    h.expectRegion(3 * 48000, h.end(), 0.3f);
    EXPECT_EQ(h.mix.cutFrames(), 0);
    EXPECT_GE(h.smallestPiece, std::uint32_t(ApplicationStreamMix::leastFrames));
    EXPECT_EQ(h.mix.openStreams(), 2u);
    EXPECT_FALSE(h.ring->overflowed());
}

TEST(ApplicationStreamMix, FaultsLoseTheOutputOrCutAudioButNeverHandOutWhatTheConsumerRefuses) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(Harness&)> act;
        bool lost;
        std::int64_t cut;
    };
    const float samples[480] = {};
    const Case cases[] = {
        {"another rate",
         [&](Harness& h) { h.mix.deliver(h.stream(0, 0), samples, 480, 44100, at(0), at(480)); }, true, 0},
        {"a host time that is not a number",
         [&](Harness& h) { h.mix.deliver(h.stream(0, 0), samples, 480, rate, nan, at(480)); }, true, 0},
        {"no samples", [&](Harness& h) { h.mix.deliver(h.stream(0, 0), nullptr, 480, rate, at(0), at(480)); },
         true, 0},
        {"an unknown or ended stream is ignored",
         [&](Harness& h) {
             h.mix.deliver(77, samples, 480, rate, at(0), at(480));
             const auto id = h.stream(0, 0);
             h.mix.endStream(id);
             h.mix.deliver(id, samples, 480, rate, at(0), at(480));
         },
         false, 0},
        {"a time decades away is cut",
         [&](Harness& h) { h.mix.deliver(h.stream(0, 0), samples, 480, rate, 2e9, at(480)); }, false, 480},
        {"audio too old when the mix runs again is dropped",
         [&](Harness& h) {
             h.stream(1, 0); // holds everything back
             h.deliver(0, 0, 4800, 0.1f, 4800);
             h.advance(129600); // older now than the capture waits for
             h.deliver(0, 129120, 480, 0.1f, 129600);
             EXPECT_EQ(h.first, 129600 - latest);
             h.expectRegion(129600 - latest, 129600 - hold, 0.0f);
         },
         false, 4800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t lateBefore = CaptureLossTally::shared().snapshot().mixerLateFrames;
        Harness h;
        c.act(h);
        EXPECT_EQ(h.ring->overflowed(), c.lost);
        EXPECT_EQ(h.mix.cutFrames(), c.cut);
        // What is cut is counted as lost audio.
        EXPECT_EQ(CaptureLossTally::shared().snapshot().mixerLateFrames - lateBefore, c.cut);
    }
}

} // namespace
} // namespace nuvel
