#include "NuvelKit/capture/CaptureError.hpp"
#include "NuvelKit/capture/CaptureLosses.hpp"
#include "NuvelKit/capture/SystemCaptureConsumer.hpp"
#include "tests/support/CaptureFakes.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <stdexcept>

namespace nuvel {
namespace {

using test::FakeLiveAudioSink;
using test::ScriptedCaptureClock;
using Kind = FakeLiveAudioSink::Event::Kind;

constexpr double start = 1000.0;

// One run of the consumer on the test's thread. The producers are played from the clock's
// sleeps: each 10 ms pass, every buffer whose audio has been captured by then is pushed, and
// each producer's thread looks.
class SystemConsumerTest : public testing::Test {
protected:
    std::shared_ptr<AudioRing> system = std::make_shared<AudioRing>(64, 8192);
    std::shared_ptr<AudioRing> microphone = std::make_shared<AudioRing>(64, 8192);
    std::shared_ptr<CaptureTimelineLedger> ledger = std::make_shared<CaptureTimelineLedger>();
    std::shared_ptr<FakeLiveAudioSink> store = std::make_shared<FakeLiveAudioSink>();
    ScriptedCaptureClock clock{start};
    std::stop_source stop;
    bool includesMicrophone = true;
    double microphoneRate = 48000;

    // Steady producers: system 0.4 in buffers of `systemPiece` at 48000 Hz, microphone 0.2 in buffers
    // of `microphonePiece` at its own rate, both from the span's start; off when their value is absent.
    std::optional<float> systemValue = 0.4f;
    std::optional<float> microphoneValue = 0.2f;
    double microphonePiece = 0.01;
    double systemPiece = 0.01;
    double spanStart = start;
    std::int64_t systemBuffers = 0;
    std::int64_t microphoneBuffers = 0;
    // A microphone whose server holds back what it records over this stretch of host time and
    // then sends it at once; pushed, when `cutStale`, as the platform's producers push. With
    // `microphoneThreadHeldUp` it is the producer's thread that is held up: it does not look either.
    double microphoneHeldFrom = 0;
    double microphoneHeldUntil = 0;
    bool microphoneThreadHeldUp = false;
    bool cutStale = false;
    // How long before its push the producer read the clock for its cut (a thread held up).
    double cutDelay = 0;
    // Stop the run once the clock reaches this time.
    double stopAt = start + 1.0;
    // Called at every sleep after the producers, with the clock's time.
    std::function<void(double)> script;

    void push(AudioRing& ring, double hostTime, std::size_t frames, float value, double rate) {
        std::vector<float> samples(frames, value);
        const float* channels[] = {samples.data()};
        ASSERT_TRUE(ring.push(channels, 1, std::uint32_t(frames), hostTime, rate));
    }

    void produce() {
        const double now = clock.now();
        auto due = [&](std::int64_t index, double piece = 0.01) {
            return spanStart + double(index + 1) * piece <= now + 1e-9;
        };
        while (systemValue && due(systemBuffers, systemPiece)) {
            push(*system, spanStart + double(systemBuffers) * systemPiece,
                 std::size_t(std::lround(48000 * systemPiece)), *systemValue, 48000);
            ++systemBuffers;
        }
        const auto micFrames = std::size_t(std::lround(microphoneRate * microphonePiece));
        const bool held = now > microphoneHeldFrom + 1e-9 && now < microphoneHeldUntil - 1e-9;
        while (microphoneValue && !held && due(microphoneBuffers, microphonePiece)) {
            double hostTime = spanStart + double(microphoneBuffers) * microphonePiece;
            std::size_t frames = micFrames;
            if (cutStale) {
                const std::uint32_t stale = SystemCaptureConsumer::staleFrames(
                    hostTime, std::uint32_t(frames), microphoneRate, now - cutDelay);
                frames -= stale;
                hostTime += double(stale) / microphoneRate;
            }
            if (frames > 0)
                push(*microphone, hostTime, frames, *microphoneValue, microphoneRate);
            ++microphoneBuffers;
        }
        system->look(now);
        if (!held || !microphoneThreadHeldUp)
            microphone->look(now);
    }

    SystemCaptureConsumer::Inputs inputs(bool withStore = true) const {
        SystemCaptureConsumer::Inputs in;
        in.startedAt = spanStart;
        in.ledger = ledger;
        in.store = withStore ? store : nullptr;
        in.recordingID = Uuid::random();
        in.system = system;
        in.includesMicrophone = includesMicrophone;
        in.microphone = microphone;
        in.microphoneRate = microphoneRate;
        return in;
    }

    // Begins a span at `spanStart` and runs one stretch; the error it ended with, or null.
    std::exception_ptr runStretch(bool withStore = true) {
        ledger->beginSpan(spanStart, Date{1});
        clock.set(spanStart);
        systemBuffers = microphoneBuffers = 0;
        produce(); // the producers look as the stretch begins
        stop = std::stop_source();
        clock.onSleep = [this] {
            produce();
            if (script)
                script(clock.now());
            if (clock.now() >= stopAt - 1e-9)
                stop.request_stop();
        };
        try {
            SystemCaptureConsumer::run(inputs(withStore), clock, stop.get_token());
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
};

template <class E> typename E::Code codeOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e.code();
    }
}

TEST_F(SystemConsumerTest, SteadyStreamsAreMixedBehindRealTimeAndTheTimelineIsSavedEvery240000Frames) {
    stopAt = start + 12.0;
    std::int64_t appendedAtSix = -1;
    script = [&](double now) {
        if (std::abs(now - (start + 6.0)) < 1e-6)
            appendedAtSix = store->appendedFrames();
    };
    ASSERT_EQ(runStretch(), nullptr);

    // The pass before that sleep (at now - 10 ms) rendered up to the render lag before its own time.
    EXPECT_NEAR(double(appendedAtSix), (6.0 - 0.01 - SystemCaptureConsumer::renderLag) * 48000, 1.0);

    // On stop everything appended is written, the last render lag included: 12 s of output.
    auto samples = store->samples();
    ASSERT_EQ(samples.size(), 576000u);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i], 0.3f, 1e-6) << "frame " << i; // the mean of 0.4 and 0.2
    for (const auto& event : store->events())
        if (event.kind == Kind::append) {
            EXPECT_LE(event.frames, 4800);
            EXPECT_EQ(event.sampleRate, 48000.0);
        }

    // Saved after 240000 and 480000 committed frames with the span open, and at the end closed.
    auto timelines = store->timelines();
    ASSERT_EQ(timelines.size(), 3u);
    EXPECT_GE(timelines[0].committedFrames, 240000);
    EXPECT_LT(timelines[0].committedFrames, 240000 + 4800);
    EXPECT_GE(timelines[1].committedFrames, 480000);
    EXPECT_LT(timelines[1].committedFrames, 480000 + 4800);
    EXPECT_FALSE(timelines[0].spans.at(0).hostEnd.has_value());
    EXPECT_FALSE(timelines[1].spans.at(0).hostEnd.has_value());
    const CaptureTimeline& last = timelines[2];
    EXPECT_EQ(last, ledger->snapshot());
    EXPECT_EQ(last.committedFrames, 576000);
    ASSERT_EQ(last.spans.size(), 1u);
    EXPECT_EQ(last.spans[0].hostEnd, start + 12.0); // the end of the latest buffer
    EXPECT_EQ(last.spans[0].mediaFrameEnd, 576000);
    // Back-to-back buffers make one interval per source.
    ASSERT_EQ(last.intervals.size(), 2u);
    for (const auto& interval : last.intervals) {
        EXPECT_EQ(interval.sourceFrames, 576000);
        EXPECT_EQ(interval.mediaFrameStart, 0);
        EXPECT_EQ(interval.mediaFrameEnd, 576000);
    }
    EXPECT_FALSE(system->overflowed());
    EXPECT_FALSE(microphone->overflowed());
}

TEST_F(SystemConsumerTest, AMicrophoneAtAnotherRateIsPlacedOnTheOutputTimeline) {
    microphoneRate = 44100;
    stopAt = start + 2.0;
    ASSERT_EQ(runStretch(), nullptr);
    auto samples = store->samples();
    ASSERT_EQ(samples.size(), 96000u);
    // The microphone covers every output frame after resampling: the mean holds throughout.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i], 0.3f, 1e-6) << "frame " << i;
    auto timeline = ledger->snapshot();
    ASSERT_EQ(timeline.intervals.size(), 2u);
    EXPECT_EQ(timeline.intervals[1].source, "microphone");
    EXPECT_EQ(timeline.intervals[1].sampleRate, 44100.0);
    EXPECT_EQ(timeline.intervals[1].sourceFrames, 88200);
}

TEST_F(SystemConsumerTest, SilentProducersAreWaitedForUntilTheWatchdogEndsTheRun) {
    systemValue.reset();
    microphoneValue.reset();
    stopAt = start + 10.0;
    auto error = runStretch();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(codeOf<CaptureError>(error), CaptureError::Code::sourceInterrupted);
    // The passes up to 2.0 s after the start waited for audio that never came while the producers
    // kept looking; then the run failed.
    EXPECT_NEAR(clock.now() - start, 2.0, 0.011);
    auto samples = store->samples();
    EXPECT_TRUE(samples.empty());
    // Closed at the start (nothing arrived), saved, and both rings marked dropped.
    auto timeline = store->recording().sourceTimeline.value();
    EXPECT_EQ(timeline.spans.at(0).hostEnd, start);
    EXPECT_EQ(timeline.committedFrames, std::int64_t(samples.size()));
    EXPECT_EQ(store->events().back().kind, Kind::timeline);
    EXPECT_TRUE(system->overflowed());
    EXPECT_TRUE(microphone->overflowed());
}

TEST_F(SystemConsumerTest, ABufferArrivingTooLateIsCutWhereItsPlaceWasWrittenAndTheRunGoesOn) {
    stopAt = start + 2.0;
    bool sent = false;
    script = [&](double now) {
        if (!sent && now >= start + 1.0 - 1e-9) {
            // The previous pass rendered up to 10 ms more than the render lag before now; this
            // buffer of 0.1 s begins 40 ms before that.
            push(*system, now - SystemCaptureConsumer::renderLag - 0.05, 4800, 0.9f, 48000);
            sent = true;
        }
    };
    const std::int64_t lateBefore = CaptureLossTally::shared().snapshot().mixerLateFrames;
    ASSERT_EQ(runStretch(), nullptr);
    EXPECT_EQ(CaptureLossTally::shared().snapshot().mixerLateFrames - lateBefore, 1920);
    // Its first 40 ms are nowhere; the rest replaced the steady system audio in the mix.
    const auto first = std::size_t(std::lround((1.0 - SystemCaptureConsumer::renderLag - 0.05) * 48000));
    auto samples = store->samples();
    ASSERT_EQ(samples.size(), 96000u);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i], i >= first + 1920 && i < first + 4800 ? 0.55f : 0.3f, 1e-6) << "frame " << i;
    EXPECT_FALSE(system->overflowed());
    EXPECT_FALSE(microphone->overflowed());
}

TEST_F(SystemConsumerTest, AHeldBackMicrophoneIsWaitedForAndMixedInPlace) {
    struct Case {
        const char* name;
        double heldFrom, heldUntil; // seconds after the start
        bool cut;                   // the producer cuts what is older than `latestAge`
        double heldUp = 0;          // it read the clock for its cut this long before its push
        // The run itself held up over this stretch (a busy machine), past its mixer's window.
        double runHeldFrom = 0, runHeldUntil = 0;
        double piece = 0.01;           // the microphone's buffers
        double gapFrom = 0, gapTo = 0; // where the microphone is missing from the mix
        bool threadHeldUp = false;     // the microphone's producer was held up, not its server
        double systemPiece = 0.01;
    } cases[] = {
        // On time: the mix is written a quarter of a second behind now.
        {"on time", 0, 0, true},
        // A fresh stream's first second sent at once, as PipeWire does.
        {"start, held 1 s", 0, 1.0, false},
        {"start, held 1 s, cut", 0, 1.0, true},
        // A stall of the server or of the producer's thread on a busy machine.
        {"middle, held 1.5 s", 1.0, 2.5, false},
        {"middle, held 1.5 s, cut", 1.0, 2.5, true},
        {"middle, held 1.5 s, cut, pushed 0.5 s later", 1.0, 2.5, true, 0.5},
        {"short, cut", 1.5, 1.65, true},
        // Its producer's thread held up by a busy machine for longer than the watchdog waits for a
        // stopped server, while the server keeps what it records: the run goes on and mixes it.
        {"middle, its thread held up 2.3 s, cut", 1.0, 3.3, true, 0, 0, 0, 0.01, 0, 0, true},
        // The run held up on top of a held microphone (in 0.1 s buffers, which its ring holds for
        // longer): the system's audio reaches past the mixer's 3 s, and what the microphone had not
        // delivered 2.5 s after its time is missing. Delivered as the run comes back, it is all there.
        {"held 3.3 s, the run held up 2.3 s", 1.0, 4.3, false, 0, 1.9, 4.2, 0.1, 1.0, 1.8},
        {"held 3.2 s, the run held up 2.3 s", 1.0, 4.2, false, 0, 1.9, 4.2, 0.1},
        // The run held up past its mixer's window while both sources delivered on time: what waits
        // in either ring is mixed in its place, nothing is missing.
        {"on time, the run held up 3.5 s", 0, 0, false, 0, 1.0, 4.5, 0.1, 0, 0, false, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system = std::make_shared<AudioRing>(256, 8192);
        microphone = std::make_shared<AudioRing>(256, 8192);
        ledger = std::make_shared<CaptureTimelineLedger>();
        store = std::make_shared<FakeLiveAudioSink>();
        microphoneHeldFrom = start + c.heldFrom;
        microphoneHeldUntil = start + c.heldUntil;
        cutStale = c.cut;
        cutDelay = c.heldUp;
        microphoneThreadHeldUp = c.threadHeldUp;
        microphonePiece = c.piece;
        systemPiece = c.systemPiece;
        stopAt = start + 5.0;
        // Written out by the last pass before the microphone's audio came (or at 2 s).
        const double checkAt = c.heldUntil > 0 ? c.heldUntil - 0.01 : 2.0;
        std::int64_t writtenAtCheck = -1;
        bool runHeld = false;
        script = [&](double now) {
            if (std::abs(now - (start + checkAt)) < 1e-6)
                writtenAtCheck = store->appendedFrames();
            if (c.runHeldUntil > 0 && !runHeld && now >= start + c.runHeldFrom - 1e-9) {
                runHeld = true;
                clock.set(start + c.runHeldUntil);
                produce();
            }
        };
        const std::int64_t lateBefore = CaptureLossTally::shared().snapshot().mixerLateFrames;
        ASSERT_EQ(runStretch(), nullptr);
        if (c.runHeldUntil == 0) {
            // Nothing cut: the mix everywhere, and the pass before the check wrote as far as the
            // microphone had delivered, or a quarter of a second behind its own time.
            EXPECT_EQ(CaptureLossTally::shared().snapshot().mixerLateFrames - lateBefore, 0);
            const double expected =
                c.heldUntil > 0 ? std::min(c.heldFrom, checkAt - 0.01 - 0.25) : checkAt - 0.01 - 0.25;
            EXPECT_NEAR(double(writtenAtCheck), expected * 48000, 1.0);
        }
        auto samples = store->samples();
        ASSERT_EQ(samples.size(), 240000u);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double t = double(i) / 48000;
            const bool nearBoundary =
                c.gapTo > 0 && (std::abs(t - c.gapFrom) < 0.011 || std::abs(t - c.gapTo) < 0.011);
            const bool inGap = t >= c.gapFrom && t < c.gapTo;
            if (!nearBoundary) {
                ASSERT_NEAR(samples[i], inGap ? 0.2f : 0.3f, 1e-6) << "frame " << i;
            }
        }
        EXPECT_FALSE(microphone->overflowed());
        EXPECT_FALSE(system->overflowed());
    }
}

TEST_F(SystemConsumerTest, ABufferAtTheWrongRateEndsTheRunWithSourceInterruptedAndIsNotMixed) {
    for (bool onMicrophone : {true, false}) {
        SCOPED_TRACE(onMicrophone ? "microphone" : "system");
        system = std::make_shared<AudioRing>(64, 8192);
        microphone = std::make_shared<AudioRing>(64, 8192);
        ledger = std::make_shared<CaptureTimelineLedger>();
        store = std::make_shared<FakeLiveAudioSink>();
        stopAt = start + 5.0;
        bool sent = false;
        script = [&](double now) {
            if (!sent && now >= start + 0.5 - 1e-9) {
                // Timed before the other source's latest buffer, which the failing pass then has
                // not read yet.
                push(onMicrophone ? *microphone : *system, now - 0.015, 441, 0.9f, 44100);
                sent = true;
            }
        };
        auto error = runStretch();
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(codeOf<CaptureError>(error), CaptureError::Code::sourceInterrupted);
        for (const auto& interval : ledger->snapshot().intervals)
            EXPECT_EQ(interval.sampleRate, 48000.0);
        // Every frame is the steady mix: what both producers pushed before the run ended is written,
        // the microphone's last buffer too where the failing pass had not read it.
        for (float x : store->samples())
            ASSERT_NEAR(x, 0.3f, 1e-6);
        EXPECT_TRUE(system->overflowed() && microphone->overflowed());
    }
}

TEST_F(SystemConsumerTest, AudioFromBeforeTheStretchBeganIsDroppedNotFatal) {
    // A resume at 1000.0: the streams still deliver what they recorded just before it, as
    // small pieces wholly before the start, more than 10 ms early.
    push(*system, start - 0.0104, 2, 0.9f, 48000);
    push(*microphone, start - 0.03, 480, 0.9f, 48000);
    stopAt = start + 1.0;
    ASSERT_EQ(runStretch(), nullptr);
    auto samples = store->samples();
    ASSERT_EQ(samples.size(), 48000u);
    for (float x : samples)
        ASSERT_NEAR(x, 0.3f, 1e-6);
    for (const auto& interval : ledger->snapshot().intervals)
        EXPECT_GE(interval.hostStart, start);
}

TEST_F(SystemConsumerTest, AMicrophoneThatIsNotIncludedIsNeverReadButItsLossStillCounts) {
    includesMicrophone = false;
    microphoneValue.reset();
    push(*microphone, start, 100, 0.7f, 48000);
    stopAt = start + 5.0;
    script = [&](double now) {
        if (std::abs(now - (start + 0.5)) < 1e-6)
            microphone->markDropped();
    };
    auto error = runStretch();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(codeOf<CaptureError>(error), CaptureError::Code::sourceInterrupted);
    // Only the system source is mixed (half its amplitude), and the microphone slot is unread.
    for (float x : store->samples())
        ASSERT_NEAR(x, 0.2f, 1e-6);
    EXPECT_EQ(ledger->snapshot().intervals.size(), 1u);
    auto slot = microphone->read();
    ASSERT_TRUE(slot.has_value());
    EXPECT_EQ(slot->samples.size(), 100u);
}

TEST_F(SystemConsumerTest, StoreFailuresEndTheRunAfterKeepingWhatTheStoreStillTakes) {
    // An append that fails: the flush tries again, the timeline is saved, the error reported.
    store->failAppendAfter(10);
    stopAt = start + 5.0;
    auto error = runStretch();
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
    int appends = 0;
    for (const auto& event : store->events())
        appends += event.kind == Kind::append;
    EXPECT_EQ(appends, 10);
    auto timeline = store->recording().sourceTimeline.value();
    EXPECT_TRUE(timeline.spans.at(0).hostEnd.has_value());
    EXPECT_EQ(timeline.committedFrames, store->appendedFrames()); // only what was written
    EXPECT_TRUE(system->overflowed() && microphone->overflowed());

    // A periodic save that fails ends the run with its error; the final save fails quietly.
    system = std::make_shared<AudioRing>(64, 8192);
    microphone = std::make_shared<AudioRing>(64, 8192);
    ledger = std::make_shared<CaptureTimelineLedger>();
    store = std::make_shared<FakeLiveAudioSink>();
    store->failTimelineSaves(true);
    stopAt = start + 12.0;
    error = runStretch();
    ASSERT_NE(error, nullptr);
    EXPECT_THROW(std::rethrow_exception(error), std::runtime_error);
    EXPECT_GE(store->appendedFrames(), 240000);
    EXPECT_LT(clock.now(), start + 6.0);
    EXPECT_TRUE(ledger->snapshot().spans.at(0).hostEnd.has_value());
}

TEST_F(SystemConsumerTest, WithoutAStoreChunksAreCommittedButNotWritten) {
    stopAt = start + 6.0;
    ASSERT_EQ(runStretch(false), nullptr);
    auto timeline = ledger->snapshot();
    EXPECT_EQ(timeline.committedFrames, 288000);
    EXPECT_EQ(timeline.spans.at(0).hostEnd, start + 6.0);
    EXPECT_TRUE(store->events().empty());
}

TEST_F(SystemConsumerTest, EachStretchIsOneSpanAndTheFramesContinueAcrossThem) {
    stopAt = start + 2.0;
    ASSERT_EQ(runStretch(), nullptr);
    // Paused for three seconds, then a second stretch of one second.
    spanStart = start + 5.0;
    stopAt = start + 6.0;
    ASSERT_EQ(runStretch(), nullptr);

    auto timeline = ledger->snapshot();
    ASSERT_EQ(timeline.spans.size(), 2u);
    EXPECT_EQ(timeline.spans[0].hostStart, start);
    EXPECT_EQ(timeline.spans[0].hostEnd, start + 2.0);
    EXPECT_EQ(timeline.spans[0].mediaFrameStart, 0);
    EXPECT_EQ(timeline.spans[0].mediaFrameEnd, 96000);
    EXPECT_EQ(timeline.spans[1].hostStart, start + 5.0);
    EXPECT_EQ(timeline.spans[1].hostEnd, start + 6.0);
    EXPECT_EQ(timeline.spans[1].mediaFrameStart, 96000);
    EXPECT_EQ(timeline.spans[1].mediaFrameEnd, 144000);
    EXPECT_EQ(timeline.committedFrames, 144000);
    ASSERT_EQ(timeline.intervals.size(), 4u);
    EXPECT_EQ(timeline.intervals[2].span, 1);
    EXPECT_EQ(timeline.intervals[2].mediaFrameStart, 96000);
    EXPECT_EQ(timeline.intervals[3].span, 1);
    // The pause leaves no gap in the written audio, and each stretch saved its timeline.
    EXPECT_EQ(store->appendedFrames(), 144000);
    EXPECT_EQ(store->timelines().size(), 2u);
}

} // namespace
} // namespace nuvel
