#include "NuvelKit/capture/AudioRing.hpp"
#include "NuvelKit/capture/CaptureWatchdog.hpp"

#include <atomic>
#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace nuvel {
namespace {

TEST(CaptureWatchdog, ARunningSourceHasStoppedWhenItsProducerKeptLookingForTwoSecondsAndNothingCame) {
    // Looked at 102.0, nothing delivered since the start or since the quiet began.
    EXPECT_TRUE(CaptureWatchdog::isHealthy(false, 100.0, 102.0, 0.0));
    EXPECT_FALSE(CaptureWatchdog::isHealthy(false, 100.0, 102.001, 0.0));
    // The later of start and the quiet's beginning counts.
    EXPECT_TRUE(CaptureWatchdog::isHealthy(false, 100.0, 105.0, 103.0));
    EXPECT_FALSE(CaptureWatchdog::isHealthy(false, 100.0, 105.5, 103.0));
    EXPECT_TRUE(CaptureWatchdog::isHealthy(false, 104.0, 105.5, 103.0));
    // No look yet, or none since the start: nothing seen, nothing judged, however late it is.
    EXPECT_TRUE(CaptureWatchdog::isHealthy(false, 100.0, 0.0, 0.0));
    EXPECT_TRUE(CaptureWatchdog::isHealthy(false, 100.0, 99.0, 90.0));
}

TEST(CaptureWatchdog, PausedIsHealthyAndBadTimesAreNot) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(CaptureWatchdog::isHealthy(true, 100.0, 1000.0, 0.0));
    EXPECT_TRUE(CaptureWatchdog::isHealthy(true, nan, nan, nan));
    EXPECT_FALSE(CaptureWatchdog::isHealthy(false, nan, 100.0, 100.0));
    EXPECT_FALSE(CaptureWatchdog::isHealthy(false, inf, 100.0, 100.0));
    EXPECT_FALSE(CaptureWatchdog::isHealthy(false, 100.0, 100.0, -inf));
    CaptureWatchdog::Backstop backstop;
    EXPECT_FALSE(backstop.holds(nan, 100.0, 0));
    EXPECT_FALSE(backstop.holds(100.0, inf, 0));
    EXPECT_EQ(CaptureWatchdog::timeout, 2.0);
}

// A producer's looks through a ring, judged by the watchdog on its own timer every 0.1 s from
// 100.0 on, after the producer's look when both run: its thread looks every 0.1 s, pushing what
// the server delivered since its previous look.
TEST(CaptureWatchdog, OnlyWhatTheProducerSawWhileItRanCounts) {
    struct Case {
        const char* name;
        double serverFrom, serverUntil;  // the server delivers nothing over this stretch
        double heldFrom, heldUntil;      // the producer's thread does not run over this one
        bool readsBeforeLooking = false; // after being held up, its first look comes before its reads
        std::optional<double> stoppedAt; // the first check the watchdog judges stopped at
        // The watchdog's timer is held up from heldFrom until this (absent: as long as the producer).
        std::optional<double> watchdogHeldUntil = std::nullopt;
    } cases[] = {
        {"delivering", 0, 0, 0, 0, false, std::nullopt},
        {"the server stops", 101.0, 200.0, 0, 0, false, 103.1},
        {"the server pauses 1.9 s", 101.0, 102.9, 0, 0, false, std::nullopt},
        // A busy machine holds the producer's thread up for longer than the watchdog waits, while
        // the server keeps delivering: it catches up, whichever it does first when it runs again.
        {"the producer held up 3 s", 0, 0, 101.0, 104.0, false, std::nullopt},
        {"the producer held up 3 s, looking first", 0, 0, 101.0, 104.0, true, std::nullopt},
        {"held up 0.4 s, looking first", 0, 0, 101.0, 101.4, true, std::nullopt},
        // Held up while the server had stopped: taken for stopped two seconds after it runs again.
        {"the server stops, the producer held up", 101.0, 200.0, 101.5, 104.5, true, 106.6},
        // Its thread never runs again (wedged, or waiting for a lock for good): it neither
        // delivers nor looks, and the watchdog's own clock ends it; counted from where the
        // watchdog's timer runs again when the machine held it up too.
        {"the producer stops looking", 0, 0, 101.0, 200.0, false, 103.1, 101.0},
        {"the producer stops looking, the watchdog held up 3 s", 0, 0, 101.0, 200.0, false, 106.1, 104.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioRing ring(16, 64);
        CaptureWatchdog::Backstop backstop;
        const float sample = 0.5f;
        const float* channels[1] = {&sample};
        std::optional<double> stoppedAt;
        bool heldBefore = false;
        auto within = [](double t, double from, double until) { return t > from + 1e-9 && t < until - 1e-9; };
        for (int i = 0; i <= 100; ++i) {
            const double t = 100.0 + i / 10.0;
            const bool held = within(t, c.heldFrom, c.heldUntil);
            if (!held) {
                const bool delivered = !within(t, c.serverFrom, c.serverUntil);
                if (!(heldBefore && c.readsBeforeLooking) && delivered) {
                    ring.push(channels, 1, 1, t - 0.05, 48000);
                    while (ring.read()) {
                    }
                }
                ring.look(t);
            }
            heldBefore = held;
            if (within(t, c.heldFrom, c.watchdogHeldUntil.value_or(c.heldUntil)))
                continue;
            const bool healthy = CaptureWatchdog::isHealthy(false, 100.0, ring);
            if (!backstop.holds(t, 100.0, ring.activity()) || !healthy) {
                stoppedAt = t;
                break;
            }
        }
        ASSERT_EQ(stoppedAt.has_value(), c.stoppedAt.has_value());
        if (stoppedAt) {
            EXPECT_NEAR(*stoppedAt, *c.stoppedAt, 1e-6);
        }
    }
}

// The backstop over a ring, checked every 0.1 s from 100.0 on, spares a producer whose thread
// waits for a processor (here: this thread, which runs) or sleeps while another thread of the
// program runs, for two seconds more at most; one whose thread sleeps while no other thread
// waits to run is taken for stopped at once.
TEST(CaptureWatchdog, TheBackstopSparesAProducerThatMayBeHeldUpForALimitedTime) {
    struct Case {
        const char* name;
        bool producerRuns; // this thread looked; else one that sleeps until the row ends
        bool anotherSpins; // a thread of the program keeps running meanwhile
        double lastHeld;   // the last check that holds
    } cases[] = {
        {"asleep, nothing else runs", false, false, 102.0},
        {"waiting to run", true, false, 104.0},
        {"asleep while another thread runs", false, true, 104.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioRing ring(16, 64);
        std::promise<long> looked;
        std::promise<void> release;
        std::thread producer;
        long thread = 0;
        if (c.producerRuns) {
            ring.look(100.0);
        } else {
            producer = std::thread([&] {
                ring.look(100.0);
                looked.set_value(ring.producerThread());
                release.get_future().wait();
            });
            thread = looked.get_future().get();
            for (int i = 0; i < 100000 && CaptureWatchdog::Backstop::waitsToRun(thread); ++i)
                std::this_thread::yield(); // until it waits for the release
        }
        std::atomic<bool> spin{true};
        std::thread spinner;
        if (c.anotherSpins)
            spinner = std::thread([&] {
                while (spin.load(std::memory_order_relaxed)) {
                }
            });
        CaptureWatchdog::Backstop backstop;
        for (int i = 0; i <= 60; ++i) {
            const double now = 100.0 + i / 10.0;
            EXPECT_EQ(backstop.holds(now, 100.0, ring), now <= c.lastHeld + 1e-9) << now;
        }
        spin = false;
        if (spinner.joinable())
            spinner.join();
        if (producer.joinable()) {
            release.set_value();
            producer.join();
            // Joined once it has let go of its stack; it leaves the kernel's list a moment later.
            for (int i = 0; i < 100000 && CaptureWatchdog::Backstop::waitsToRun(thread); ++i)
                std::this_thread::yield();
            EXPECT_FALSE(CaptureWatchdog::Backstop::waitsToRun(thread)) << "a thread that has ended";
        }
    }
    EXPECT_FALSE(CaptureWatchdog::Backstop::waitsToRun(0));
    EXPECT_FALSE(CaptureWatchdog::Backstop::mayBeHeldUp(0));
}

TEST(CaptureWatchdog, TheQuietBeginsAtALookThatFoundAudioOrFollowedAHoldUp) {
    struct Row {
        double quiet, previous, look;
        bool delivered;
        double expected;
    } rows[] = {
        {100.0, 101.0, 101.1, false, 100.0}, // quiet goes on
        {100.0, 101.0, 101.1, true, 101.1},  // audio came
        {0.0, 0.0, 101.1, false, 101.1},     // the first look
        {100.0, 101.0, 101.5, false, 100.0}, // looks 0.5 s apart still tell
        {100.0, 101.0, 101.6, false, 101.6}, // further apart: its thread was held up
    };
    for (const Row& r : rows)
        EXPECT_EQ(CaptureWatchdog::quietSince(r.quiet, r.previous, r.look, r.delivered), r.expected)
            << r.previous << " " << r.look;
    EXPECT_EQ(CaptureWatchdog::heldUp, 0.5);
}

} // namespace
} // namespace nuvel
