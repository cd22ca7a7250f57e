/*
 * Builds the sound-server capture platform, whose system audio service and engines share one
 * connection.
 */
#include "Nuvel/platform/system/CapturePlatform.hpp"

#include "Nuvel/platform/system/PulseCaptureEngine.hpp"

namespace nuvel {

// `connection_` is declared before `systemAudio_`, so it copies the pointer before the later
// initializer moves it away.
PulseCapturePlatform::PulseCapturePlatform(std::shared_ptr<PulseConnection> connection, MainQueue& mainQueue,
                                           Executor& executor, PulseSystemAudioService::Options options)
    : connection_(connection), mainQueue_(mainQueue), executor_(executor),
      systemAudio_(std::move(connection), std::move(options)), kept_(mainQueue, executor) {}

// Each call makes a new engine on the shared connection.
std::unique_ptr<CaptureEngine> PulseCapturePlatform::makeEngine() {
    return std::make_unique<PulseCaptureEngine>(connection_);
}

} // namespace nuvel
