// The two operations of the system-audio capture that serve the screens before a recording:
// the list of capturable applications and the three-second source check.
#include "Nuvel/platform/system/SystemAudioCapture.hpp"
#include "NuvelKit/support/Unicode.hpp"

#include <algorithm>
#include <exception>
#include <unistd.h>

namespace nuvel {

// shareableContent blocks, so it runs on the platform's executor while the main actor awaits its
// result.
Task<std::vector<SystemAudioCapture::Application>>
SystemAudioCapture::availableApplications(CapturePlatform& platform) {
    platform.mainQueue().requireCurrent("SystemAudioCapture::availableApplications");
    SystemAudioService& service = platform.systemAudio();
    SystemAudioService::Content content =
        co_await runOn(platform.executor(), [&service] { return service.shareableContent(); });
    // Entries carrying this process's id are dropped, so the program is never offered as a source
    // of its own recording.
    const auto own = static_cast<std::int32_t>(getpid());
    std::vector<Application> applications;
    for (const auto& entry : content.applications)
        if (entry.processID != own)
            applications.push_back(Application{entry.processID, entry.name, entry.bundleIdentifier});
    // The sort is stable, so names that compare equal keep the service's order. The comparison
    // orders digit runs by value, so "Call 2" comes before "Call 10".
    std::stable_sort(applications.begin(), applications.end(),
                     [](const Application& a, const Application& b) {
                         return unicode::localizedStandardCompare(a.name, b.name) < 0;
                     });
    co_return applications;
}

Task<void> SystemAudioCapture::sourceCheck(Selection selection, bool includesMicrophone,
                                           std::optional<std::uint32_t> microphoneDeviceID,
                                           std::weak_ptr<SourceCheckMeters> meters,
                                           CapturePlatform& platform) {
    platform.mainQueue().requireCurrent("SystemAudioCapture::sourceCheck");
    // The store is null because a check records nothing. The id is random and used only for this
    // throwaway capture.
    auto capture = std::make_unique<SystemAudioCapture>(nullptr, Uuid::random(), selection,
                                                        includesMicrophone, microphoneDeviceID, platform);
    // A failed start has cleaned up after itself.
    co_await capture->start();

    // The failure is kept rather than rethrown from the handler because the cleanup below must
    // co_await, and a co_await may not appear inside a catch block.
    std::exception_ptr failure;
    bool passed = false;
    try {
        for (int pass = 0; pass < SourceCheck::passes; ++pass) {
            // Cancellation is checked before each pass. A cancelled check lands in the catch like
            // any failure and ends in shutdown, not in keepForRecording.
            co_await checkCancellation();
            const double microphoneLevel = capture->microphone_->level();
            const double systemLevel = capture->system_->level();
            // Meters are held weakly. Once the screen showing them is gone, the check runs on
            // without writing levels.
            if (auto target = meters.lock()) {
                target->setMicrophoneLevel(microphoneLevel);
                target->setSystemLevel(systemLevel);
            }
            // Levels are written before the health test, so the meters also show the levels of the
            // pass that fails.
            if (!capture->isHealthy())
                throw CaptureError(CaptureError::Code::sourceInterrupted);
            co_await sleepFor(SourceCheck::passInterval);
        }
        // This is reached only after all SourceCheck::passes passes. For example, 30 passes 100 ms
        // apart take about three seconds.
        passed = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // A check that passed leaves its stream running for the recording that follows.
    if (passed)
        co_await capture->keepForRecording();
    else
        co_await capture->shutdown();
    // The error is rethrown only after cleanup, so the caller sees start's error,
    // sourceInterrupted or Cancelled unchanged.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace nuvel
