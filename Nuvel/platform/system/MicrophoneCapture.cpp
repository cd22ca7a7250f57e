/*
 * Runs a microphone recording as a CaptureSource: start checks the engine's input format, installs
 * a tap writing into the shared ring and an observer marking it dropped, then starts the engine
 * and a consumer thread that moves ring frames to the store. pause and stop pause the ring and
 * drain the consumer into a LocalRecording; resume starts a new consumer on the same ring. Health
 * comes from the engine state, the ring's overflow, the watchdog and the backstop, and the finding
 * is kept for whyStopped.
 */
#include "Nuvel/platform/system/MicrophoneCapture.hpp"

#include "NuvelKit/capture/CaptureWatchdog.hpp"
#include "NuvelKit/capture/MicrophoneConsumer.hpp"
#include "NuvelKit/store/RecordingError.hpp"

#include <cmath>
#include <exception>
#include <stdexcept>

namespace nuvel {

MicrophoneCapture::MicrophoneCapture(Uuid id, std::shared_ptr<LiveAudioSink> store,
                                     std::optional<std::uint32_t> microphoneDeviceID,
                                     CapturePlatform& platform)
    : platform_(platform), engine_(platform.makeEngine()),
      ring_(std::make_shared<AudioRing>(ringSlots, ringFramesPerSlot)), store_(std::move(store)), id_(id),
      microphoneDeviceID_(microphoneDeviceID) {
    // The consumer dereferences the store, so a null sink is refused here.
    if (!store_)
        throw std::invalid_argument("MicrophoneCapture: needs a store");
}

MicrophoneCapture::~MicrophoneCapture() {
    // The ring is paused before the tap, the observer and the engine go, and the consumer is ended
    // last, once nothing can feed the ring.
    ring_->setPaused(true);
    removeObserver();
    removeTap();
    engine_->stop();
    consumer_.reset(); // cancels the consumer, which appends what is queued, and joins it
}

void MicrophoneCapture::start() {
    // started_ is set only after a full start, so a second start is refused but a failed one may
    // be tried again.
    if (started_)
        throw RecordingError(RecordingError::Code::invalidTransport);
    engine_->setInputDevice(microphoneDeviceID_);
    const CaptureEngine::Format format = engine_->inputFormat();
    // Example: a 48000 Hz, 2-channel, float32, non-interleaved input passes; 44100 Hz interleaved
    // float32 is refused.
    const bool supported = format.sampleRate >= 8000 && format.sampleRate <= 192000 &&
                           format.channelCount >= 1 && format.channelCount <= 32 &&
                           format.commonFormat == PcmSampleFormat::float32 && !format.interleaved;
    if (!supported)
        throw RecordingError(RecordingError::Code::invalidTransport);
    sampleRate_ = format.sampleRate;

    try {
        // The tap and the observer hold the ring and the rate, never the capture object.
        engine_->installTap(
            tapBufferSize,
            [ring = ring_, rate = sampleRate_](const PcmBuffer& buffer, std::optional<double> hostTime) {
                // A buffer with no host time or at another rate cannot be placed on the timeline,
                // so it is counted as lost instead of written.
                if (!hostTime || buffer.sampleRate != rate) {
                    ring->markDropped();
                    return;
                }
                // A refused write has set the ring's overflow itself.
                ring->write(buffer, *hostTime);
            },
            [ring = ring_](double hostTime) { ring->look(hostTime); });
        tapInstalled_ = true;
        routeObserver_ = engine_->addConfigurationObserver([ring = ring_] { ring->markDropped(); });
        // startedAt_ is taken before the engine starts, so the watchdog's quiet span counts from
        // here.
        startedAt_ = platform_.clock().now();
        engine_->setDeliveryInterval(deliveryInterval);
        engine_->start();
        startConsumer();
    } catch (...) {
        // Nothing of a failed start stays behind: not the tap, not the observer (which would
        // keep the ring alive and marking), not a running engine.
        removeObserver();
        removeTap();
        engine_->stop();
        throw;
    }
    started_ = true;
}

double MicrophoneCapture::duration() const {
    if (!(sampleRate_ > 0))
        return 0;
    return double(ring_->totalFrames()) / sampleRate_;
}

bool MicrophoneCapture::isHealthy() const {
    using Cause = CaptureEnd::Cause;
    const double now = platform_.clock().now();
    // While paused the backstop is not consulted, so a paused source never ends as notLooking.
    const bool runs = paused_ || backstop_.holds(now, startedAt_, *ring_);
    std::optional<Cause> cause;
    // Only the first cause that applies is kept, in this order: engine stopped, lost audio, quiet,
    // not looking.
    if (!engine_->isRunning())
        cause = Cause::engineStopped;
    else if (ring_->overflowed())
        cause = Cause::lostAudio;
    else if (!CaptureWatchdog::isHealthy(paused_, startedAt_, *ring_))
        cause = Cause::quiet;
    else if (!runs)
        cause = Cause::notLooking;
    // end_ is rewritten on each check, so whyStopped gives the latest finding, or an empty
    // CaptureEnd when healthy.
    end_.reset();
    if (cause)
        end_ = CaptureEnd::of(CaptureEnd::Source::microphone, *cause, now, startedAt_, *ring_,
                              backstop_.activeAt());
    return !end_;
}

CaptureEnd MicrophoneCapture::whyStopped() const {
    return end_.value_or(CaptureEnd{});
}

Task<LocalRecording> MicrophoneCapture::pause() {
    platform_.mainQueue().requireCurrent("MicrophoneCapture::pause");
    paused_ = true;
    ring_->setPaused(true);
    co_return co_await drain();
}

void MicrophoneCapture::resume() {
    platform_.mainQueue().requireCurrent("MicrophoneCapture::resume");
    // A second consumer on the one ring would break its single-consumer rule: resuming a
    // source that runs is refused like any other resume that cannot be honoured.
    if (!paused_ || !engine_->isRunning() || ring_->overflowed() ||
        !CaptureWatchdog::isHealthy(paused_, startedAt_, *ring_))
        throw RecordingError(RecordingError::Code::invalidTransport);
    // The quiet span restarts at the resume time, and the consumer runs before the ring unpauses.
    startedAt_ = platform_.clock().now();
    paused_ = false;
    startConsumer();
    ring_->setPaused(false);
}

Task<LocalRecording> MicrophoneCapture::stop() {
    platform_.mainQueue().requireCurrent("MicrophoneCapture::stop");
    // paused_ makes later health checks skip the backstop; the drain waits until the tap and the
    // engine are gone.
    paused_ = true;
    ring_->setPaused(true);
    removeObserver();
    removeTap();
    engine_->stop();
    co_return co_await drain();
}

void MicrophoneCapture::startConsumer() {
    // Replaces any earlier consumer; the thread gets copies of the ring, store, id and rate plus a
    // clock pointer, never this object.
    consumer_ = std::make_unique<ConsumerRun>(
        platform_.mainQueue(),
        [ring = ring_, store = store_, id = id_, rate = sampleRate_, clock = &platform_.clock()](
            std::stop_token stop) { MicrophoneConsumer::run(*ring, *store, id, rate, *clock, stop); });
}

void MicrophoneCapture::removeObserver() {
    if (routeObserver_) {
        engine_->removeConfigurationObserver(*routeObserver_);
        routeObserver_.reset();
    }
}

void MicrophoneCapture::removeTap() {
    if (tapInstalled_) {
        engine_->removeTap();
        tapInstalled_ = false;
    }
}

Task<LocalRecording> MicrophoneCapture::drain() {
    co_return co_await drainMicrophoneCapture(ring_, consumer_, store_, id_, platform_.executor());
}

} // namespace nuvel
