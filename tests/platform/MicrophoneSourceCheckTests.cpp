/*
 * Runs the microphone source check end to end against the test sound server. runCheck builds a
 * fresh QCoreApplication, Qt main queue and two-thread pool, spawns the check on the queue, and
 * runs the event loop until the check finishes or a 20-second guard ends it with status 1. An
 * optional midway callback fires 1.5 seconds in, while the check still records, so a test can
 * count the check's record streams through pactl. The first test expects thirty microphone
 * readings, no system readings, a run of 2.9 to 8 seconds and no stream left behind. The second
 * expects a device id above every listed input to fail fast as unavailable.
 */
#include "Nuvel/platform/qt/QtMainQueue.hpp"
#include "Nuvel/platform/system/MicrophoneDevices.hpp"
#include "Nuvel/platform/system/MicrophoneSourceCheck.hpp"
#include "tests/platform/PulseTestSupport.hpp"
#include "tests/support/CaptureFakes.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// QCoreApplication keeps references to argc and argv, so they live at namespace scope and outlast
// every app built in runCheck.
int argc = 1;
char name[] = "tests";
char* argv[] = {name, nullptr};

// Runs one microphone check on the Qt main queue, as the sheet does, and returns how it ended.
std::exception_ptr runCheck(const PulseConnection::Options& server, std::optional<std::uint32_t> deviceID,
                            std::weak_ptr<SourceCheckMeters> meters, double* seconds,
                            std::function<void()> midway = {}) {
    QCoreApplication app(argc, argv);
    QtMainQueue queue;
    ThreadPoolExecutor pool(2);
    const double started = hostTimeSeconds();
    // The check runs on the main queue and uses the pool, so both must outlive app.exec() below.
    TaskHandle check = spawn(queue, microphoneSourceCheck(&pool, server, deviceID, std::move(meters)));
    // A normal finish quits with 0, and the 20-second guard exits with 1, so a hang shows as a
    // failed EXPECT_EQ instead of a stuck test run.
    check.whenFinished([] { QCoreApplication::quit(); });
    if (midway)
        QTimer::singleShot(1500, &app, midway);
    QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(1); }); // guard against a hang
    EXPECT_EQ(app.exec(), 0);
    *seconds = hostTimeSeconds() - started;
    // The error is null when the check ended without throwing.
    return check.error();
}

// Our check's record streams still open on the server.
int openChecks(const std::string& client) {
    // -1 when pactl cannot be run, so a broken listing never passes as 0 open streams.
    auto listing = runProgram({"pactl", "list", "source-outputs"});
    if (!listing)
        return -1;
    // Once per stream: PipeWire's server repeats the client's name in other properties too.
    const std::string property = "application.name = \"" + client + "\"";
    int count = 0;
    // Searching again from at + 1 counts each occurrence once and always moves past the last
    // match.
    for (std::size_t at = listing->find(property); at != std::string::npos;
         at = listing->find(property, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(MicrophoneSourceCheck, ThirtyPassesOfTheTestMicrophoneMoveTheMeter) {
    NUVEL_CONNECT_PULSE(connection);
    PulseConnection::Options server;
    // A unique application name makes openChecks count only this test's streams, not those of
    // checks run elsewhere on the same server.
    server.applicationName = uniqueName("NuvelSourceCheck");
    auto meters = std::make_shared<RecordedMeters>();
    double seconds = 0;
    int openWhileChecking = -1;
    std::exception_ptr error = runCheck(server, std::nullopt, meters, &seconds,
                                        [&] { openWhileChecking = openChecks(server.applicationName); });
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            FAIL() << "the check failed: " << e.what();
        }
    }
    ASSERT_EQ(meters->microphone.size(), 30u);
    EXPECT_EQ(meters->systemSets, 0);
    // The tone (amplitude 0.5) shows on the meter once buffers flow.
    const double loudest = *std::max_element(meters->microphone.begin(), meters->microphone.end());
    EXPECT_GT(loudest, 0.0);
    // The RMS of a sine of amplitude 0.5 is 0.5 / √2 ≈ 0.354, and the last reading may miss it by
    // 0.1.
    EXPECT_NEAR(meters->microphone.back(), 0.5 / std::sqrt(2.0), 0.1);
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 8.0);
    // The check records while it runs, and nothing of it stays on the server.
    EXPECT_EQ(openWhileChecking, 1);
    // Polls for up to 3 seconds until no stream with this name is listed.
    EXPECT_TRUE(waitFor([&] { return openChecks(server.applicationName) == 0; }, 3.0));
}

TEST(MicrophoneSourceCheck, AnUnpluggedMicrophoneFailsAtOnce) {
    NUVEL_CONNECT_PULSE(connection);
    // The id ends up 1000 past the largest listed id, e.g. devices 40 and 57 give 1057, so no
    // listed device has it.
    std::uint32_t missing = 1;
    for (const auto& device : MicrophoneDevices::inputDevices(*connection))
        missing = std::max(missing, device.id + 1000);
    auto meters = std::make_shared<RecordedMeters>();
    double seconds = 0;
    std::exception_ptr error = runCheck({}, missing, meters, &seconds);
    ASSERT_NE(error, nullptr);
    try {
        std::rethrow_exception(error);
    } catch (const MicrophoneDevices::DeviceError& e) {
        EXPECT_EQ(e.kind(), MicrophoneDevices::DeviceError::Case::unavailable);
    } catch (...) {
        FAIL() << "not a device error";
    }
    EXPECT_TRUE(meters->microphone.empty());
    // Failing at once means well before the roughly three seconds a full check takes.
    EXPECT_LT(seconds, 2.0);
}
