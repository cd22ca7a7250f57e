/*
 * Tests SourceCheck::microphonePasses by running it on a manual main queue against a fake
 * microphone whose repeating timer fills an AudioRing and looks. The check is spawned inside
 * observe, which records whether it finished, what it threw and the queue time it ended. Each test
 * moves the queue forward with runFor, then compares that outcome and the meter readings the check
 * sent to a RecordedMeters sink. The check and the microphone read the same queue clock, so every
 * timing below is exact queue time.
 */
#include "NuvelKit/capture/AudioRing.hpp"
#include "NuvelKit/capture/SourceCheck.hpp"
#include "NuvelKit/store/RecordingError.hpp"
#include "tests/support/CaptureFakes.hpp"
#include "tests/support/ManualMainQueue.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

using namespace nuvel;
using nuvel::test::RecordedMeters;

namespace {

// A microphone on the manual queue's clock: every `interval` seconds its thread looks, with one
// buffer of `frames` frames of `value` while `deliver` is true; while `heldUp` the thread does
// not run at all.
struct FakeMicrophone {
    ManualMainQueue* queue;
    AudioRing ring{64, 8192};
    std::vector<float> buffer;
    bool deliver = true;
    bool heldUp = false;
    int delivered = 0;
    MainQueue::TimerId timer = 0;

    FakeMicrophone(ManualMainQueue& q, float value, std::uint32_t frames = 1024, double interval = 0.02)
        : queue(&q), buffer(frames, value) {
        timer = q.startRepeatingTimer(interval, [this] {
            // While held up the timer neither pushes nor looks, as a thread that does not run; the
            // watchdog then sees no looks at all.
            if (heldUp)
                return;
            if (deliver) {
                const float* channels[1] = {buffer.data()};
                ring.push(channels, 1, std::uint32_t(buffer.size()), queue->now(), 48000);
                ++delivered;
            }
            // The look happens whether or not a buffer came, so a microphone that delivers nothing
            // still looks and is judged stopped rather than held up.
            ring.look(queue->now());
        });
    }
    // Cancels the timer so its callback, which captures this, cannot run after the microphone is
    // gone.
    ~FakeMicrophone() { queue->cancelTimer(timer); }
};

struct Outcome {
    bool finished = false;
    std::exception_ptr error;
    double endedAt = 0;
};

// Catches every exception, Cancelled included, so a test can read the error after the task ends;
// finished and endedAt are set on both paths.
Task<void> observe(Task<void> check, Outcome* outcome, ManualMainQueue* queue) {
    try {
        co_await std::move(check);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    outcome->endedAt = queue->now();
}

// Yields a code only for a RecordingError; a null pointer or any other exception gives nullopt, so
// comparing it with a code fails for those.
std::optional<RecordingError::Code> recordingErrorOf(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const RecordingError& e) {
        return e.code();
    } catch (...) {
    }
    return std::nullopt;
}

class MicrophonePasses : public ::testing::Test {
protected:
    ManualMainQueue queue{1000.0};
    std::shared_ptr<RecordedMeters> meters = std::make_shared<RecordedMeters>();
    Outcome outcome;

    // The sink is passed weakly, so the check outlives the meters; the returned handle lets a test
    // cancel the check.
    TaskHandle start(AudioRing& ring, std::weak_ptr<SourceCheckMeters> sink) {
        auto clock = [q = &queue] { return q->now(); };
        return spawn(queue,
                     observe(SourceCheck::microphonePasses(&ring, clock, std::move(sink)), &outcome, &queue));
    }
    void runFor(double seconds) {
        queue.drain();
        queue.advance(seconds);
    }
};

TEST_F(MicrophonePasses, ThirtyPassesAHundredMillisecondsApartMeterAndDiscardTheAudio) {
    FakeMicrophone microphone(queue, 0.5f);
    start(microphone.ring, meters);
    // Passes run 0.1 s apart from the start, so the thirtieth begins at 2.9 and the check ends at
    // 3.0, just after 2.95 and before 3.05.
    runFor(2.95);
    EXPECT_FALSE(outcome.finished);
    runFor(0.1);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, nullptr);
    EXPECT_NEAR(outcome.endedAt - 1000.0, 3.0, 1e-6);
    // One meter reading per pass, none for system audio; the first pass ran before any buffer.
    ASSERT_EQ(meters->microphone.size(), 30u);
    EXPECT_EQ(meters->systemSets, 0);
    EXPECT_EQ(meters->microphone.front(), 0.0);
    for (std::size_t i = 1; i < meters->microphone.size(); ++i)
        EXPECT_NEAR(meters->microphone[i], 0.5, 1e-6);
    // Every pass emptied the ring (4 or 5 buffers came in between two passes): it never filled.
    EXPECT_GT(microphone.delivered, 64);
    EXPECT_FALSE(microphone.ring.overflowed());
}

TEST_F(MicrophonePasses, SilenceIsNotAFailureButMissingCallbacksAre) {
    {
        FakeMicrophone silent(queue, 0.0f);
        start(silent.ring, meters);
        runFor(3.1);
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.error, nullptr);
        EXPECT_EQ(meters->microphone.back(), 0.0);
    }
    // No buffer at all while its thread looks: the watchdog gives the source 2 s from the start
    // of the check.
    outcome = {};
    meters = std::make_shared<RecordedMeters>();
    FakeMicrophone dead(queue, 0.25f);
    dead.deliver = false;
    const double started = queue.now();
    start(dead.ring, meters);
    runFor(5);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(recordingErrorOf(outcome.error), RecordingError::Code::invalidTransport);
    // Never delivering but still looking, the source fails at the first pass after the 2 s
    // timeout, which passes 0.1 s apart put before 2.25.
    EXPECT_GT(outcome.endedAt - started, 2.0);
    EXPECT_LT(outcome.endedAt - started, 2.25);
}

TEST_F(MicrophonePasses, AMicrophoneThatStopsFailsTwoSecondsAfterItsLastBuffer) {
    FakeMicrophone microphone(queue, 0.25f);
    start(microphone.ring, meters);
    runFor(0.5);
    microphone.deliver = false;
    const double lastBuffer = queue.now();
    runFor(4);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(recordingErrorOf(outcome.error), RecordingError::Code::invalidTransport);
    EXPECT_GT(outcome.endedAt - lastBuffer, 2.0 - 0.05);
    EXPECT_LT(outcome.endedAt - lastBuffer, 2.2);
    EXPECT_LT(meters->microphone.size(), 30u);
}

TEST_F(MicrophonePasses, AMicrophoneWhoseThreadIsHeldUpIsNotTakenForStopped) {
    // Held up for 2.3 s by a busy machine, then on again: the server kept its audio meanwhile.
    FakeMicrophone microphone(queue, 0.25f);
    start(microphone.ring, meters);
    runFor(0.3);
    microphone.heldUp = true;
    // 2.3 s without looks is longer than the watchdog waits, but the gap between looks marks a
    // hold-up, so the quiet restarts when looking resumes.
    runFor(2.3);
    microphone.heldUp = false;
    runFor(0.1);
    EXPECT_FALSE(outcome.finished);
    runFor(0.5);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, nullptr);
}

TEST_F(MicrophonePasses, LostAudioFailsTheNextPass) {
    FakeMicrophone microphone(queue, 0.25f);
    start(microphone.ring, meters);
    runFor(1.05);
    const std::size_t before = meters->microphone.size();
    // Marks the ring as having lost audio, which the next pass reports as invalidTransport after
    // still metering.
    microphone.ring.markDropped();
    runFor(0.1);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(recordingErrorOf(outcome.error), RecordingError::Code::invalidTransport);
    EXPECT_EQ(meters->microphone.size(), before + 1); // the failing pass still shows its level
}

TEST_F(MicrophonePasses, CancellingDuringASleepEndsTheCheckWithoutFurtherReadings) {
    FakeMicrophone microphone(queue, 0.25f);
    TaskHandle check = start(microphone.ring, meters);
    runFor(1.05);
    const std::size_t before = meters->microphone.size();
    check.cancel();
    runFor(1);
    ASSERT_TRUE(outcome.finished);
    EXPECT_THROW(std::rethrow_exception(outcome.error), Cancelled);
    EXPECT_EQ(meters->microphone.size(), before);
}

TEST_F(MicrophonePasses, ACheckWhoseMetersAreGoneStillRunsAllPasses) {
    FakeMicrophone microphone(queue, 0.25f);
    start(microphone.ring, meters);
    runFor(0.55);
    const std::size_t before = meters->microphone.size();
    std::weak_ptr<RecordedMeters> watch = meters;
    meters.reset(); // the sheet has gone away
    EXPECT_TRUE(watch.expired());
    runFor(3);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.error, nullptr);
    // Passes at 0, 0.1, … 0.5 s give six readings before the meters went at 0.55 s.
    EXPECT_EQ(before, 6u); // readings stopped when the meters went
}

} // namespace
