// The capture sources against the private sound server of scripts/test-env, writing into a real
// recording store: the room microphone, one application or all system audio with the
// microphone, the source check, and sources that go away.
#include "Nuvel/platform/system/CapturePlatform.hpp"
#include "Nuvel/platform/system/MicrophoneCapture.hpp"
#include "Nuvel/platform/system/MicrophoneDevices.hpp"
#include "Nuvel/platform/system/SystemAudioCapture.hpp"
#include "NuvelKit/capture/CaptureWatchdog.hpp"
#include "NuvelKit/store/RecordingError.hpp"
#include "tests/platform/CaptureServerSupport.hpp"
#include "tests/platform/PulseTestSupport.hpp"
#include "tests/support/CaptureFakes.hpp"
#include "tests/support/ErrorExpectations.hpp"
#include "tests/support/RealTimeQueue.hpp"
#include "tests/support/TempDir.hpp"

#include <array>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>

using namespace nuvel;
using namespace nuvel::test;
using Selection = SystemAudioCapture::Selection;

namespace {

// How far ahead of its listeners PulseAudio's sink `name` has played, in seconds (its "Latency"
// in `pactl list sinks`); 0 when the server does not say.
double sinkLatency(const std::string& name) {
    const std::string sinks = runProgram({"pactl", "list", "sinks"}).value_or("");
    const auto block = sinks.find("Name: " + name + "\n");
    const auto latency = sinks.find("Latency: ", block);
    return block == std::string::npos || latency == std::string::npos
               ? 0
               : std::atof(sinks.c_str() + latency + std::string("Latency: ").size()) / 1e6;
}

class CaptureServerTest : public testing::Test {
protected:
    ManualMainQueue queue;
    InlineExecutor executor;
    StoreFixture store;

    // The meeting application of `app` with the microphone, recording into the store.
    std::unique_ptr<SystemAudioCapture> startMeeting(const MeetingOnPrivateSink& app,
                                                     PulseCapturePlatform& platform) {
        auto capture = std::make_unique<SystemAudioCapture>(
            store.sink, store.id, Selection::application(app.meeting.pid()), true, std::nullopt, platform);
        runWithWorkers(queue, capture->start());
        return capture;
    }
};

TEST_F(CaptureServerTest, ATwelveSecondRoomRecordingIsSealedSegmentsOfTheTone) {
    NUVEL_CONNECT_PULSE(connection);
    WarmSource microphone("testmic");
    ASSERT_TRUE(microphone.warm());
    PulseCapturePlatform platform(connection, queue, executor);
    MicrophoneCapture capture(store.id, store.sink, std::nullopt, platform);
    capture.start();
    const double started = hostTimeSeconds();
    const double rate = capture.sampleRate();
    EXPECT_EQ(rate, double(sourceInfo(*connection, "testmic")->sampleSpec.rate));
    expectHealthyFor(capture, 12.0 - (hostTimeSeconds() - started));
    const double elapsed = hostTimeSeconds() - started;
    EXPECT_GT(capture.microphoneLevel(), 0.3);
    LocalRecording recording = runWithWorkers(queue, capture.stop());

    // PipeWire's record latency reaches about 0.15 s under load: the last of it before the stop
    // may not have arrived.
    const double latency = onPipeWire() ? 0.3 : 0.1;
    EXPECT_NEAR(recording.totalDuration(), 12.0, latency);
    EXPECT_NEAR(recording.totalDuration(), elapsed, latency);
    EXPECT_NEAR(capture.duration(), recording.totalDuration(), 1e-9);
    ASSERT_EQ(recording.segments.size(), 3u); // 5 s, 5 s and the rest
    EXPECT_DOUBLE_EQ(recording.segments[0].duration, 5.0);
    EXPECT_EQ(recording, store.store->loadRecording(store.id));

    auto samples = store.sealedAudio(recording, rate);
    EXPECT_NEAR(windowedAmplitude(samples, 440, rate), 0.5, 0.03);
    EXPECT_LT(windowedAmplitude(samples, 1000, rate), 0.01); // and nothing else
}

TEST_F(CaptureServerTest, OneApplicationIsCapturedWithTheMicrophoneAndWithoutTheOtherApplications) {
    NUVEL_CONNECT_PULSE(connection);
    std::string sinkName = uniqueName("nuvel_meeting");
    auto sink = privateSink(sinkName);
    ASSERT_TRUE(sink->loaded());
    TempDir tones("capture-tones");
    writeToneWav(tones / "meeting.wav", 1000, 30, 0.5);
    writeToneWav(tones / "other.wav", 2000, 30, 0.5);
    ChildProcess meeting({"paplay", "-d", sinkName, (tones / "meeting.wav").string()});
    ChildProcess other({"paplay", "-d", sinkName, (tones / "other.wav").string()}); // same sink
    ASSERT_TRUE(sinkInputOf(*connection, meeting.pid()));
    ASSERT_TRUE(sinkInputOf(*connection, other.pid()));
    WarmSource output(sinkName + ".monitor");
    WarmSource microphone("testmic");
    ASSERT_TRUE(output.warm() && microphone.warm());

    PulseCapturePlatform platform(connection, queue, executor);
    auto applications = runWithWorkers(queue, SystemAudioCapture::availableApplications(platform));
    auto listed = std::find_if(applications.begin(), applications.end(),
                               [&](const auto& a) { return a.id == meeting.pid(); });
    ASSERT_NE(listed, applications.end());
    auto input = sinkInputOf(*connection, meeting.pid());
    EXPECT_EQ(listed->name, input->applicationName);
    EXPECT_FALSE(listed->name.empty());
    EXPECT_EQ(listed->bundleIdentifier, input->applicationID.value_or(input->processBinary));
    EXPECT_FALSE(listed->bundleIdentifier.empty());
    for (const auto& application : applications)
        EXPECT_NE(application.id, getpid());

    SystemAudioCapture capture(store.sink, store.id, Selection::application(meeting.pid()), true,
                               std::nullopt, platform);
    // How long it ran, measured around the calls: a busy machine may hold this thread up well
    // past the seconds it watches.
    double ran = hostTimeSeconds();
    runWithWorkers(queue, capture.start());
    expectHealthyFor(capture, 4.0);
    EXPECT_GT(capture.systemLevel(), 0.3);
    LocalRecording paused = runWithWorkers(queue, capture.pause());
    ran = hostTimeSeconds() - ran;
    EXPECT_FALSE(paused.segments.empty());
    ASSERT_TRUE(paused.sourceTimeline);
    EXPECT_EQ(paused.sourceTimeline->spans.size(), 1u);
    sleepSeconds(1.0);
    EXPECT_TRUE(capture.isHealthy());
    const double resumed = hostTimeSeconds();
    capture.resume();
    expectHealthyFor(capture, 3.0);
    LocalRecording recording = runWithWorkers(queue, capture.stop());
    ran += hostTimeSeconds() - resumed;

    EXPECT_GE(capture.duration(), 7.0);
    EXPECT_LE(capture.duration(), ran);
    // PipeWire's record latency under load (up to about 0.15 s, more on a very busy machine): the
    // last moment before the pause and before the stop may not have arrived.
    EXPECT_NEAR(recording.totalDuration(), capture.duration(), onPipeWire() ? 0.4 : 0.2);
    const CaptureTimeline& timeline = recording.sourceTimeline.value();
    ASSERT_EQ(timeline.spans.size(), 2u);
    for (const auto& span : timeline.spans)
        EXPECT_TRUE(span.hostEnd.has_value());
    EXPECT_EQ(timeline.spans[1].mediaFrameStart, timeline.spans[0].mediaFrameEnd);
    EXPECT_EQ(timeline.committedFrames, recording.capturedFrames.value_or(-1));
    expectFewIntervals(timeline);

    auto samples = store.sealedAudio(recording, 48000);
    EXPECT_NEAR(windowedAmplitude(samples, 1000, 48000), 0.25, 0.04); // the application, halved in the mix
    EXPECT_NEAR(windowedAmplitude(samples, 440, 48000), 0.25, 0.04);  // the microphone, halved
    EXPECT_LT(windowedAmplitude(samples, 2000, 48000), 0.01);         // not the other application
}

TEST_F(CaptureServerTest, AllSystemAudioIsEverythingTheOutputPlaysWithTheMicrophone) {
    NUVEL_CONNECT_PULSE(connection);
    std::string sinkName = uniqueName("nuvel_speakers");
    auto sink = privateSink(sinkName);
    ASSERT_TRUE(sink->loaded());
    TempDir tones("capture-tones");
    writeToneWav(tones / "one.wav", 1000, 20, 0.5);
    writeToneWav(tones / "two.wav", 2000, 20, 0.3);
    ChildProcess one({"paplay", "-d", sinkName, (tones / "one.wav").string()});
    ChildProcess two({"paplay", "-d", sinkName, (tones / "two.wav").string()});
    ASSERT_TRUE(sinkInputOf(*connection, one.pid()));
    ASSERT_TRUE(sinkInputOf(*connection, two.pid()));
    WarmSource output(sinkName + ".monitor");
    WarmSource microphone("testmic");
    ASSERT_TRUE(output.warm() && microphone.warm());

    // "All system audio" is this test's own output, so parallel tests are not heard.
    PulseCapturePlatform platform(connection, queue, executor, PulseSystemAudioService::Options{sinkName});
    SystemAudioCapture capture(store.sink, store.id, Selection::allSystem(), true, std::nullopt, platform);
    runWithWorkers(queue, capture.start());
    expectHealthyFor(capture, 3.0);
    LocalRecording recording = runWithWorkers(queue, capture.stop());

    EXPECT_NEAR(recording.totalDuration(), 3.0, 0.2);
    const CaptureTimeline& timeline = recording.sourceTimeline.value();
    ASSERT_EQ(timeline.spans.size(), 1u);
    expectFewIntervals(timeline);
    auto samples = store.sealedAudio(recording, 48000);
    EXPECT_NEAR(windowedAmplitude(samples, 1000, 48000), 0.25, 0.04);
    EXPECT_NEAR(windowedAmplitude(samples, 2000, 48000), 0.15, 0.03);
    EXPECT_NEAR(windowedAmplitude(samples, 440, 48000), 0.25, 0.04);
}

TEST_F(CaptureServerTest, WhatIsSaidAfterStartIsRecordedAndWhatIsPlayedTooOnceTheSourcesWereChecked) {
    NUVEL_CONNECT_PULSE(connection);
    WarmSource microphone("testmic");
    ASSERT_TRUE(microphone.warm());
    struct Case {
        bool wholeSystem;
        bool checked; // the source check ran first, as the new-recording sheet runs it
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.wholeSystem ? "all system audio" : "one application") +
                     (c.checked ? ", checked first" : ""));
        StoreFixture into;
        // An output nobody records yet, as the user's speakers are before the sheet opens, and a
        // player that asks for no latency: PulseAudio's null sink has played up to two seconds
        // ahead, and a stream opened on it now hears nothing before its next turn.
        std::string sinkName = uniqueName("nuvel_cold");
        auto sink = privateSink(sinkName);
        ASSERT_TRUE(sink->loaded());
        TempDir tones("capture-tones");
        writeToneWav(tones / "tone.wav", 1000, 20, 0.5);
        ChildProcess player({"paplay", "-d", sinkName, (tones / "tone.wav").string()});
        ASSERT_TRUE(sinkInputOf(*connection, player.pid()));
        if (!onPipeWire()) {
            ASSERT_TRUE(waitFor([&] { return sinkLatency(sinkName) > 1.0; }, 30.0));
        }

        PulseCapturePlatform platform(connection, queue, executor,
                                      PulseSystemAudioService::Options{sinkName});
        const Selection selection =
            c.wholeSystem ? Selection::allSystem() : Selection::application(player.pid());
        if (c.checked) {
            runInRealTime(queue,
                          SystemAudioCapture::sourceCheck(selection, true, std::nullopt, {}, platform));
            ASSERT_TRUE(platform.keptSystemAudio()->holds());
            // The user reads the sheet: time enough for PulseAudio's output to play two seconds
            // ahead again, as it does at once when nobody records it any more.
            if (!onPipeWire())
                waitFor([&] { return sinkLatency(sinkName) > 1.0; }, 3.0);
        }
        SystemAudioCapture capture(into.sink, into.id, selection, true, std::nullopt, platform);
        const double asked = hostTimeSeconds();
        runWithWorkers(queue, capture.start());
        EXPECT_FALSE(platform.keptSystemAudio()->holds()); // taken, or never kept
        expectHealthyFor(capture, 3.0);
        const double stopped = hostTimeSeconds();
        LocalRecording recording = runWithWorkers(queue, capture.stop());

        // The recording runs from Start, not from the output's first audio.
        EXPECT_NEAR(recording.totalDuration(), stopped - asked, 0.3);
        const std::vector<float> samples = into.sealedAudio(recording, 48000);
        ASSERT_GE(samples.size(), 26 * 4800u);
        const auto tenth = [&](std::size_t index, double hz) {
            const auto from = samples.begin() + std::ptrdiff_t(index * 4800);
            return toneAmplitude(std::vector<float>(from, from + 4800), hz, 48000);
        };
        // The microphone within a tenth of a second (its own first fragment). The output, once
        // the check's stream was kept for the recording, as soon (once, not twice); otherwise once
        // the server hands it over: on PulseAudio within two seconds, on PipeWire at once or, on a
        // busy machine, with its first audio held back and cut, once it has settled.
        for (std::size_t index = 1; index < 10; ++index)
            EXPECT_NEAR(tenth(index, 440), 0.25, 0.05)
                << "the microphone is missing at " << double(index) / 10 << " s";
        for (std::size_t index = c.checked ? 1 : 22; index < 26; ++index)
            EXPECT_NEAR(tenth(index, 1000), 0.25, 0.05)
                << "the output is missing at " << double(index) / 10 << " s";
    }
}

TEST_F(CaptureServerTest, AnApplicationThatQuitsOrWhoseOutputStopsEndsTheCaptureNamingItsAudioKeepingIt) {
    NUVEL_CONNECT_PULSE(connection);
    for (const bool quits : {true, false}) {
        SCOPED_TRACE(quits ? "the application quits" : "its output is suspended for 1.5 s");
        MeetingOnPrivateSink app(quits ? "nuvel_quitting" : "nuvel_suspended");
        ASSERT_TRUE(app.ready(*connection));
        StoreFixture into;
        PulseCapturePlatform platform(connection, queue, executor);
        SystemAudioCapture capture(into.sink, into.id, Selection::application(app.meeting.pid()), true,
                                   std::nullopt, platform);
        runWithWorkers(queue, capture.start());
        expectHealthyFor(capture, 1.5);
        const double stoppedAt = hostTimeSeconds();
        if (quits)
            app.meeting.stop();
        else
            runProgram({"pactl", "suspend-sink", app.sinkName, "1"});
        // Unhealthy as soon as the process is gone or its output stops; once the server has
        // removed or stopped its stream the capture has lost that source for good, which the
        // stop reports after keeping the audio. PipeWire's server may go on delivering
        // silence from a suspended output.
        const bool ended = waitFor([&] { return !capture.isHealthy(); }, 3.0);
        if (!quits) {
            sleepSeconds(std::max(0.0, stoppedAt + 1.5 - hostTimeSeconds()));
            runProgram({"pactl", "suspend-sink", app.sinkName, "0"});
        }
        if (quits || !onPipeWire()) {
            ASSERT_TRUE(ended);
        }
        if (!ended)
            continue;
        // The end names the application's audio, not the microphone that went on.
        const CaptureEnd end = capture.whyStopped();
        EXPECT_EQ(end.source, CaptureEnd::Source::other) << end.describe();
        if (quits) {
            EXPECT_EQ(end.cause, CaptureEnd::Cause::applicationQuit) << end.describe();
        }
        sleepSeconds(0.5);
        try {
            runWithWorkers(queue, capture.stop());
            ADD_FAILURE() << "stopped cleanly";
        } catch (const CaptureError& e) {
            EXPECT_EQ(e.code(), CaptureError::Code::sourceInterrupted);
        }
        EXPECT_THROW(capture.resume(), CaptureError);
        LocalRecording recording = into.store->loadRecording(into.id);
        EXPECT_GT(recording.totalDuration(), 1.0);
        EXPECT_TRUE(recording.sourceTimeline->spans.at(0).hostEnd.has_value());
        into.sealedAudio(recording, 48000);
    }
}

TEST_F(CaptureServerTest, AServerThatStopsAnsweringEndsTheCaptureKeepingWhatItHandedOverOfBothSources) {
    NUVEL_CONNECT_PULSE(connection);
    MeetingOnPrivateSink app("nuvel_hung");
    ASSERT_TRUE(app.ready(*connection));
    std::vector<pid_t> server;
    std::istringstream pids(
        std::getenv("NUVEL_TEST_SOUND_SERVER_PIDS") ? std::getenv("NUVEL_TEST_SOUND_SERVER_PIDS") : "");
    for (pid_t pid; pids >> pid;)
        server.push_back(pid);
    ASSERT_FALSE(server.empty()) << "runs inside scripts/test-env";
    for (const bool wholeSystem : {false, true}) {
        SCOPED_TRACE(wholeSystem ? "all system audio" : "one application");
        StoreFixture into;
        PulseCapturePlatform platform(connection, queue, executor,
                                      PulseSystemAudioService::Options{app.sinkName});
        SystemAudioCapture capture(into.sink, into.id,
                                   wholeSystem ? Selection::allSystem()
                                               : Selection::application(app.meeting.pid()),
                                   true, std::nullopt, platform);
        // What the server hands a stream like the capture's of each source, on a connection of its own.
        auto own = PulseConnection::connect();
        std::array<Recording, 2> handed;
        PulseRecordStream::Options microphone, application;
        microphone.source = "testmic";
        application.sinkInput = sinkInputOf(*connection, app.meeting.pid())->index;
        application.sampleRate = 48000;
        application.channels = 1;
        PulseRecordStream microphoneStream(own, microphone, handed[0].consumer(), handed[0].problems());
        PulseRecordStream applicationStream(own, application, handed[1].consumer(), handed[1].problems());
        runWithWorkers(queue, capture.start());
        expectHealthyFor(capture, 2.0);
        // The whole server stops answering, as a hung one does, until the capture has ended.
        double stoppedAt = 0;
        {
            struct Held {
                std::vector<pid_t> pids;
                ~Held() {
                    for (pid_t pid : pids)
                        ::kill(pid, SIGCONT);
                }
            } held{server};
            stoppedAt = hostTimeSeconds();
            for (pid_t pid : server)
                ::kill(pid, SIGSTOP);
            EXPECT_TRUE(waitFor(
                [&] {
                    return !capture.isHealthy() &&
                           capture.whyStopped().cause == CaptureEnd::Cause::judgedByConsumer;
                },
                10.0));
            EXPECT_GT(hostTimeSeconds() - stoppedAt, CaptureWatchdog::timeout);
        }
        EXPECT_THROW(runWithWorkers(queue, capture.stop()), CaptureError);
        LocalRecording recording = into.store->loadRecording(into.id);
        const double origin = recording.sourceTimeline.value().spans.at(0).hostStart;
        const std::vector<float> samples = into.sealedAudio(recording, 48000);
        // Each tone sounds in the mix up to where the server's last audio before the stop ends (the
        // application's is timed a little ahead of its coming), to within a window and a fragment.
        const double tones[2] = {440, 1000};
        for (std::size_t source = 0; source < 2; ++source) {
            double handedUntil = 0;
            for (const Piece& piece : handed[source].pieces())
                if (piece.arrivedAt < stoppedAt)
                    handedUntil =
                        std::max(handedUntil, piece.hostTime + double(piece.samples.size()) / 48000);
            double heardUntil = origin;
            for (std::size_t end = samples.size(); end >= 480; end -= 480) {
                const std::vector<float> window(samples.begin() + std::ptrdiff_t(end - 480),
                                                samples.begin() + std::ptrdiff_t(end));
                if (toneAmplitude(window, tones[source], 48000) > 0.15) {
                    heardUntil = origin + double(end) / 48000;
                    break;
                }
            }
            EXPECT_GT(heardUntil, handedUntil - 0.035)
                << "the " << (source == 0 ? "microphone" : "application") << " ends "
                << handedUntil - heardUntil << " s early";
        }
    }
}

TEST_F(CaptureServerTest, AnAudioThreadHeldUpByABusyMachineCatchesUpAndOneThatStandsStillEndsTheCapture) {
    NUVEL_CONNECT_PULSE(connection);
    MeetingOnPrivateSink app("nuvel_held");
    ASSERT_TRUE(app.ready(*connection));
    for (const int row : {0, 1, 2}) {
        const bool wholeSystem = row == 1, standsStill = row == 2;
        SCOPED_TRACE(standsStill ? "standing still" : wholeSystem ? "all system audio" : "one application");
        StoreFixture into;
        PulseCapturePlatform platform(connection, queue, executor,
                                      PulseSystemAudioService::Options{app.sinkName});
        SystemAudioCapture capture(into.sink, into.id,
                                   wholeSystem ? Selection::allSystem()
                                               : Selection::application(app.meeting.pid()),
                                   true, std::nullopt, platform);
        runWithWorkers(queue, capture.start());
        expectHealthyFor(capture, 1.5);
        if (standsStill) {
            // The audio thread waits for a lock (held here) and the health check goes on: taken
            // for stopped on the check's own clock, though the thread's own record says nothing.
            const double from = hostTimeSeconds();
            PulseConnection::Lock lock(*connection);
            EXPECT_TRUE(waitFor([&] { return !capture.isHealthy(); }, 10.0));
            EXPECT_GT(hostTimeSeconds() - from, CaptureWatchdog::timeout);
            EXPECT_EQ(capture.whyStopped().cause, CaptureEnd::Cause::notLooking)
                << capture.whyStopped().describe();
            continue;
        }
        // The capture's audio thread held up for longer than the watchdog waits for a server that
        // stopped (as a busy machine's scheduler may hold it), while the server goes on delivering.
        // Such a machine holds up the health check's timer too; here a lock holds the thread, which
        // then sleeps: checked meanwhile, it would be taken for stopped, as above.
        double heldFrom = 0, heldUntil = 0;
        {
            PulseConnection::Lock lock(*connection);
            heldFrom = hostTimeSeconds();
            ASSERT_TRUE(capture.isHealthy());
            sleepSeconds(2.2);
            heldUntil = hostTimeSeconds();
        }
        expectHealthyFor(capture, 1.5);
        LocalRecording recording = runWithWorkers(queue, capture.stop());

        // It caught up: both sources are in the mix, at their level, all through the held stretch.
        // Each tenth of a second holds the tone in one half at least: PipeWire on a busy machine
        // skips a block of 1,024 frames now and then (its own parec alike), and the tone's phase
        // jumps where the stream goes on, which one measure across the jump would take for a lack.
        const double origin = recording.sourceTimeline.value().spans.at(0).hostStart;
        const std::vector<float> samples = into.sealedAudio(recording, 48000);
        const auto level = [&](std::size_t from, double frequency) {
            double most = 0;
            for (const std::size_t half : {from, from + 2400})
                most = std::max(
                    most, toneAmplitude(std::vector<float>(samples.begin() + std::ptrdiff_t(half),
                                                           samples.begin() + std::ptrdiff_t(half + 2400)),
                                        frequency, 48000));
            return most;
        };
        for (double at = heldFrom - 0.5; at + 0.1 <= heldUntil + 0.5; at += 0.1) {
            const auto from = std::size_t(std::max(0.0, at - origin) * 48000);
            ASSERT_LE(from + 4800, samples.size());
            EXPECT_GT(level(from, 1000), 0.2) << "the application is missing at " << at - origin;
            EXPECT_GT(level(from, 440), 0.2) << "the microphone is missing at " << at - origin;
        }
    }
}

TEST_F(CaptureServerTest, AMicrophoneThatGoesAwayEndsTheRoomCaptureWithItsAudioKept) {
    NUVEL_CONNECT_PULSE(connection);
    std::string sourceName = uniqueName("nuvel_usbmic");
    auto module = privateSource(sourceName, {"rate=16000", "channels=2"});
    ASSERT_TRUE(module->loaded());
    auto device = MicrophoneDevices::device(*connection, sourceName);
    ASSERT_TRUE(device);

    PulseCapturePlatform platform(connection, queue, executor);
    MicrophoneCapture capture(store.id, store.sink, device->id, platform);
    capture.start();
    EXPECT_EQ(capture.sampleRate(), 16000);
    expectHealthyFor(capture, 1.5);
    module->unload();
    EXPECT_TRUE(waitFor([&] { return !capture.isHealthy(); }, 30.0));
    expectRecordingError(RecordingError::Code::invalidTransport,
                         [&] { runWithWorkers(queue, capture.stop()); });
    LocalRecording recording = store.store->loadRecording(store.id);
    EXPECT_NEAR(recording.totalDuration(), 1.5, 0.3);
    auto samples = store.sealedAudio(recording, 16000);
    EXPECT_EQ(peak(samples), 0.0); // a null source is silent

    // Chosen again while it is gone, the device is unavailable.
    MicrophoneCapture again(store.id, store.sink, device->id, platform);
    try {
        again.start();
        ADD_FAILURE() << "started";
    } catch (const MicrophoneDevices::DeviceError& e) {
        EXPECT_EQ(e.kind(), MicrophoneDevices::DeviceError::Case::unavailable);
    }
}

TEST_F(CaptureServerTest, TheSourceCheckMetersAnApplicationAndTheMicrophoneForThreeSeconds) {
    NUVEL_CONNECT_PULSE(connection);
    MeetingOnPrivateSink app("nuvel_check");
    ASSERT_TRUE(app.ready(*connection));

    struct Meters final : SourceCheckMeters {
        std::vector<double> microphone, system;
        void setMicrophoneLevel(double level) override { microphone.push_back(level); }
        void setSystemLevel(double level) override { system.push_back(level); }
    };
    auto meters = std::make_shared<Meters>();
    PulseCapturePlatform platform(connection, queue, executor);
    const double begun = hostTimeSeconds();
    runInRealTime(queue, SystemAudioCapture::sourceCheck(Selection::application(app.meeting.pid()), true,
                                                         std::nullopt, meters, platform));
    EXPECT_NEAR(hostTimeSeconds() - begun, 3.0, 0.5);
    ASSERT_EQ(meters->system.size(), 30u);
    ASSERT_EQ(meters->microphone.size(), 30u);
    // Both sources reach their meters (a 0.5 sine has an RMS of about 0.35), read over the last
    // second: a reading of a stretch the server held back shows less.
    const auto lastSecond = [](const std::vector<double>& levels) {
        return steadyLevel(std::vector<double>(levels.end() - 10, levels.end()));
    };
    EXPECT_NEAR(lastSecond(meters->system), 0.354, 0.05);
    EXPECT_NEAR(lastSecond(meters->microphone), 0.354, 0.05);
}

} // namespace
