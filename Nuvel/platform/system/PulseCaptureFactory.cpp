/*
 * Starts a capture. It builds a StoreLiveAudioSink over the request's recording store. With no
 * system audio requested it makes a MicrophoneCapture; otherwise it makes a SystemAudioCapture
 * that also takes the microphone device.
 */
#include "Nuvel/platform/system/PulseCaptureFactory.hpp"

#include "Nuvel/platform/system/MicrophoneCapture.hpp"
#include "Nuvel/platform/system/SystemAudioCapture.hpp"
#include "NuvelKit/capture/StoreLiveAudioSink.hpp"
#include "NuvelKit/store/RecordingError.hpp"

namespace nuvel {

Task<std::unique_ptr<CaptureSource>> PulseCaptureFactory::start(CaptureRequest request) {
    RecordingStore* recordings = request.store ? request.store->recordingStore() : nullptr;
    // A request without a store, or one whose store has no recording store, fails before anything
    // is made.
    if (recordings == nullptr)
        throw RecordingError(RecordingError::Code::missingMedia);
    // The sink shares ownership of the workspace store, so the store outlives the capture.
    auto sink =
        std::make_shared<StoreLiveAudioSink>(std::shared_ptr<RecordingStore>(request.store, recordings));
    if (!request.systemAudio) {
        auto capture = std::make_unique<MicrophoneCapture>(request.recordingID, sink,
                                                           request.microphoneDeviceID, platform_);
        // Choosing the device and opening its stream wait for the sound server.
        MicrophoneCapture* starting = capture.get();
        auto begin = [starting] { starting->start(); };
        co_await runOn(platform_.executor(), begin);
        co_return capture;
    }
    auto capture = std::make_unique<SystemAudioCapture>(sink, request.recordingID, *request.systemAudio, true,
                                                        request.microphoneDeviceID, platform_);
    // A SystemAudioCapture's start is awaited directly, as a task of its own.
    co_await capture->start();
    co_return capture;
}

void PulseCaptureFactory::startEnded() {
    // Releases the kept system audio stream, when there is one.
    if (KeptSystemAudio* kept = platform_.keptSystemAudio())
        kept->release();
}

} // namespace nuvel
