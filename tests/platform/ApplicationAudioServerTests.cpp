// One application's audio against the private sound server: every stream of the process is
// recorded onto one timeline, also one it closes and opens again or one that is moved to another
// output, and the recording stays healthy throughout; what a move costs is counted as lost.
#include "Nuvel/platform/system/CapturePlatform.hpp"
#include "Nuvel/platform/system/SystemAudioCapture.hpp"
#include "NuvelKit/capture/CaptureLosses.hpp"
#include "tests/platform/CaptureServerSupport.hpp"
#include "tests/platform/PulseTestSupport.hpp"
#include "tests/support/CaptureFakes.hpp"
#include "tests/support/RealTimeQueue.hpp"

#include <gtest/gtest.h>
#include <signal.h>

using namespace nuvel;
using namespace nuvel::test;
using Selection = SystemAudioCapture::Selection;

namespace {

std::string twoStreamPlayer() {
    return (std::filesystem::path(NUVEL_BINARY_DIR) / "tests" / "two-stream-player").string();
}

std::size_t streamsOf(PulseConnection& connection, pid_t pid) {
    auto inputs = listSinkInputs(connection);
    return std::size_t(
        std::count_if(inputs.begin(), inputs.end(), [pid](const auto& i) { return i.processID == pid; }));
}

// The recording between two host times, by the timeline of its one span.
std::vector<float> between(const std::vector<float>& samples, const CaptureTimeline& timeline, double from,
                           double to) {
    const double start = timeline.spans.at(0).hostStart;
    auto index = [&](double t) {
        return std::size_t(std::clamp((t - start) * 48000.0, 0.0, double(samples.size())));
    };
    return {samples.begin() + std::ptrdiff_t(index(from)), samples.begin() + std::ptrdiff_t(index(to))};
}

class ApplicationAudioServerTest : public testing::Test {
protected:
    ManualMainQueue queue;
    InlineExecutor executor;
    StoreFixture store;
};

TEST_F(ApplicationAudioServerTest, EveryStreamIsHeardAlsoOneTheApplicationClosesAndOpensAgain) {
    NUVEL_CONNECT_PULSE(connection);
    const std::string sinkName = uniqueName("nuvel_streams");
    auto sink = privateSink(sinkName);
    ASSERT_TRUE(sink->loaded());
    ChildProcess player({twoStreamPlayer(), sinkName, "1000", "2000", "0.4"});
    ASSERT_TRUE(waitFor([&] { return streamsOf(*connection, player.pid()) == 2; }, 5.0));
    WarmSource output(sinkName + ".monitor");
    WarmSource microphone("testmic");
    ASSERT_TRUE(output.warm() && microphone.warm());

    PulseCapturePlatform platform(connection, queue, executor);
    auto applications = runWithWorkers(queue, SystemAudioCapture::availableApplications(platform));
    EXPECT_EQ(std::count_if(applications.begin(), applications.end(),
                            [&](const auto& a) { return a.id == player.pid(); }),
              1); // one application, however many streams

    SystemAudioCapture capture(store.sink, store.id, Selection::application(player.pid()), true, std::nullopt,
                               platform);
    // PipeWire's server holds back a fresh stream's first audio (up to about two seconds when
    // every core is busy) and then sends it at once, too late to be mixed: there it is cut, and
    // each stream is measured once it has settled.
    const double settle = onPipeWire() ? 2.5 : 0.0;
    runWithWorkers(queue, capture.start());
    const double started = hostTimeSeconds();
    expectHealthyFor(capture, 2.5 + settle);
    const double closed = hostTimeSeconds();
    kill(player.pid(), SIGUSR1);
    ASSERT_TRUE(waitFor([&] { return streamsOf(*connection, player.pid()) == 1; }, 2.0));
    expectHealthyFor(capture, 2.5); // a stream that ends is not lost audio
    const double reopened = hostTimeSeconds();
    kill(player.pid(), SIGUSR2);
    ASSERT_TRUE(waitFor([&] { return streamsOf(*connection, player.pid()) == 2; }, 2.0));
    expectHealthyFor(capture, 3.0 + settle);
    const double stopped = hostTimeSeconds();
    LocalRecording recording = runWithWorkers(queue, capture.stop());

    EXPECT_NEAR(recording.totalDuration(), stopped - started, 0.3);
    const CaptureTimeline& timeline = recording.sourceTimeline.value();
    ASSERT_EQ(timeline.spans.size(), 1u);
    expectFewIntervals(timeline);
    auto samples = store.sealedAudio(recording, 48000);
    struct Stretch {
        const char* name;
        double from, to;
        double second; // the 2000 Hz stream's amplitude, halved in the mix
    };
    const Stretch stretches[] = {
        {"both streams", started + 0.3 + settle, closed - 0.2, 0.2},
        {"the second stream closed", closed + 0.5, reopened - 0.2, 0.0},
        {"the second stream opened again", reopened + 0.7 + settle, stopped - 0.3, 0.2},
    };
    for (const Stretch& stretch : stretches) {
        SCOPED_TRACE(stretch.name);
        auto part = between(samples, timeline, stretch.from, stretch.to);
        ASSERT_GE(part.size(), std::size_t(48000));
        EXPECT_NEAR(windowedAmplitude(part, 1000, 48000), 0.2, 0.03);
        EXPECT_NEAR(windowedAmplitude(part, 2000, 48000), stretch.second, 0.03);
        EXPECT_NEAR(windowedAmplitude(part, 440, 48000), 0.25, 0.04); // the microphone
    }
}

TEST_F(ApplicationAudioServerTest, AStreamMovedToAnotherOutputIsFollowedAndWhatItMissesIsCounted) {
    NUVEL_CONNECT_PULSE(connection);
    // To an output that is recorded already, and to one nobody records, as new headphones are.
    // PulseAudio ends the recording of a moved stream, and an idle null sink has played up to two
    // seconds ahead when the stream arrives: the stream's new recording hears nothing of that.
    for (const bool warm : {true, false}) {
        SCOPED_TRACE(warm ? "to an output recorded already" : "to an output nobody records");
        StoreFixture into;
        const std::string first = uniqueName(warm ? "nuvel_moving_a" : "nuvel_moving_c");
        const std::string second = uniqueName(warm ? "nuvel_moving_b" : "nuvel_moving_d");
        auto sinkA = privateSink(first);
        auto sinkB = privateSink(second);
        ASSERT_TRUE(sinkA->loaded() && sinkB->loaded());
        TempDir tones("capture-tones");
        writeToneWav(tones / "meeting.wav", 1000, 30, 0.5);
        ChildProcess meeting({"paplay", "-d", first, (tones / "meeting.wav").string()});
        auto input = playingSinkInputOf(*connection, meeting.pid(), first);
        ASSERT_TRUE(input);
        WarmSource outputA(first + ".monitor");
        std::optional<WarmSource> outputB;
        if (warm)
            outputB.emplace(second + ".monitor");
        WarmSource microphone("testmic");
        ASSERT_TRUE(outputA.warm() && (!outputB || outputB->warm()) && microphone.warm());

        PulseCapturePlatform platform(connection, queue, executor);
        SystemAudioCapture capture(into.sink, into.id, Selection::application(meeting.pid()), true,
                                   std::nullopt, platform);
        const CaptureLosses before = CaptureLossTally::shared().snapshot();
        runWithWorkers(queue, capture.start());
        const double started = hostTimeSeconds();
        expectHealthyFor(capture, 1.5);
        const double moved = hostTimeSeconds();
        ASSERT_TRUE(runProgram({"pactl", "move-sink-input", std::to_string(input->index), second}));
        ASSERT_TRUE(waitFor(
            [&] {
                const auto now = sinkInputOf(*connection, meeting.pid(), 0.0);
                return now && now->sink != input->sink;
            },
            30.0));
        // The application's stream plays on elsewhere, and is recorded there. PipeWire's server
        // stalls its streams for a moment when one moves, longer under load, and what arrives too
        // late is cut: there the stream is measured once it has settled.
        const double settle = (onPipeWire() ? 1.5 : 0.0) + (warm ? 0.7 : 2.5);
        expectHealthyFor(capture, 1.8 + settle);
        const double stopped = hostTimeSeconds();
        LocalRecording recording = runWithWorkers(queue, capture.stop());
        const CaptureLosses after = CaptureLossTally::shared().snapshot();

        const CaptureTimeline& timeline = recording.sourceTimeline.value();
        auto samples = into.sealedAudio(recording, 48000);
        EXPECT_NEAR(windowedAmplitude(between(samples, timeline, started + 0.3, moved - 0.2), 1000, 48000),
                    0.25, 0.04);
        EXPECT_NEAR(windowedAmplitude(between(samples, timeline, moved + settle, stopped - 0.3), 1000, 48000),
                    0.25, 0.04);
        // Whatever of the application's audio the recording lacks across the move (20 ms windows
        // without its tone) is what the loss counts say it lost, to a window at either end.
        const auto across = between(samples, timeline, moved - 0.5, stopped - 0.3);
        std::int64_t missing = 0;
        for (std::size_t at = 0; at + 960 <= across.size(); at += 960)
            if (toneAmplitude(
                    {across.begin() + std::ptrdiff_t(at), across.begin() + std::ptrdiff_t(at + 960)}, 1000,
                    48000) < 0.125)
                missing += 960;
        const std::int64_t counted = (after.movedStreamGapFrames - before.movedStreamGapFrames) +
                                     (after.mixerLateFrames - before.mixerLateFrames);
        EXPECT_NEAR(double(missing), double(counted), 2 * 960.0);
    }
}

} // namespace
