/*
 * Checks PulsePlaybackStream against a private null sink of the test's own, read back through a
 * PulseRecordStream. One test plays a tone on the left channel only, records the sink's monitor
 * and checks the sink-input's format, latency and tone level, and that the sink-input goes away
 * after close. The other test starts corked and records the sink-input itself, expecting timed
 * silence from the opening.
 */
#include "Nuvel/platform/system/PulseIntrospection.hpp"
#include "Nuvel/platform/system/PulsePlaybackStream.hpp"
#include "Nuvel/platform/system/PulseRecordStream.hpp"
#include "tests/platform/PulseTestSupport.hpp"

#include <gtest/gtest.h>

using namespace nuvel;
using namespace nuvel::test;

TEST(PulsePlaybackStream, PlaysStereoThatARecordingDownmixesToTheMean) {
    NUVEL_CONNECT_PULSE(connection);
    std::string sinkName = uniqueName("nuvel_playback");
    auto sink = privateSink(sinkName);
    ASSERT_TRUE(sink->loaded());

    // A tone on the left channel only, silence on the right.
    double phase = 0;
    PulsePlaybackStream::Options options{48000, 2, sinkName, 0.25};
    PulsePlaybackStream player(connection, options, [&](float* out, std::uint32_t frames) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            out[2 * i] = static_cast<float>(0.5 * std::sin(phase));
            out[2 * i + 1] = 0.0f;
            // Each frame advances the phase by 2π·880/48000, about 0.115 rad; fmod keeps it within
            // one turn so it never grows large.
            phase = std::fmod(phase + 2 * M_PI * 880 / 48000, 2 * M_PI);
        }
    });
    EXPECT_EQ(player.channels(), 2u);
    auto input = sinkInputInfo(*connection, player.sinkInputIndex());
    ASSERT_TRUE(input);
    EXPECT_EQ(input->sampleSpec.format, "float32le");
    EXPECT_EQ(input->sampleSpec.channels, 2u);

    Recording recording;
    PulseRecordStream::Options recordOptions;
    recordOptions.source = sinkName + ".monitor";
    recordOptions.sampleRate = 48000;
    recordOptions.channels = 2;
    PulseRecordStream stream(connection, recordOptions, recording.consumer(), recording.problems());
    ASSERT_TRUE(recording.waitForSeconds(0.6));
    double latency = player.latencySeconds();
    EXPECT_GT(latency, 0.0);
    EXPECT_LT(latency, 0.5);
    player.flush();
    stream.close();

    auto samples = joined(recording.pieces(), 4);
    // The left channel carries amplitude 0.5 and the right carries 0, so the recording's mean of
    // the two channels gives (0.5 + 0) / 2 = 0.25.
    EXPECT_NEAR(toneAmplitude(samples, 880, 48000), 0.25, 0.02);

    // The index is read before close so that the wait below can still look the sink-input up.
    std::uint32_t index = player.sinkInputIndex();
    player.close();
    // PipeWire's server lists a closed stream a moment longer.
    EXPECT_TRUE(waitFor([&] { return !sinkInputInfo(*connection, index); }, 1.0));
}

TEST(PulsePlaybackStream, ACorkedStartMakesASilentSinkInputThatStillTicks) {
    NUVEL_CONNECT_PULSE(connection);
    std::string sinkName = uniqueName("nuvel_corked_start");
    auto sink = privateSink(sinkName);
    ASSERT_TRUE(sink->loaded());
    PulsePlaybackStream::Options options{48000, 1, sinkName, 0.05};
    options.startCorked = true;
    PulsePlaybackStream player(connection, options,
                               [](float* out, std::uint32_t frames) { std::fill_n(out, frames, 0.5f); });
    EXPECT_TRUE(sinkInputInfo(*connection, player.sinkInputIndex())->corked);

    Recording recording;
    PulseRecordStream::Options recordOptions;
    // This records the sink-input directly, not the sink's monitor.
    recordOptions.sinkInput = player.sinkInputIndex();
    recordOptions.sampleRate = 48000;
    recordOptions.channels = 1;
    double opened = hostTimeSeconds();
    PulseRecordStream stream(connection, recordOptions, recording.consumer(), recording.problems());
    // Nothing was ever played, yet timed silence comes, starting from the opening.
    ASSERT_TRUE(recording.waitForSeconds(0.4, 2.0));
    stream.close();
    auto pieces = recording.pieces();
    // It starts when the stream was ready, a moment after the call began.
    EXPECT_GE(pieces.front().hostTime, opened);
    EXPECT_LT(pieces.front().hostTime, opened + 0.3);
    // The callback writes 0.5 into every sample, so a peak of exactly zero shows the corked
    // sink-input played none of it.
    EXPECT_EQ(peak(joined(pieces)), 0.0);
    EXPECT_LT(pieces.front().arrivedAt - opened, 0.6);
}
