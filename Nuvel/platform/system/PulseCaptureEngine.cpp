/*
 * Implements the capture engine over a PulseConnection. resolve looks up the chosen source, or the
 * server's default, and caches its name and index, which inputFormat, start and
 * addConfigurationObserver then use. start opens a PulseRecordStream pinned to that name, and its
 * callbacks run deliver, look and notifyObservers on the mainloop thread. The tap, the lookout and
 * the observer map change only under the connection lock. Anything being replaced is moved out and
 * destroyed after that lock is released.
 */
#include "Nuvel/platform/system/PulseCaptureEngine.hpp"

#include "Nuvel/platform/system/MicrophoneDevices.hpp"
#include "Nuvel/platform/system/PulseIntrospection.hpp"

#include <utility>
#include <vector>

namespace nuvel {

PulseCaptureEngine::PulseCaptureEngine(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

PulseCaptureEngine::~PulseCaptureEngine() {
    // The stream goes first, so no stream callback can reach the observers while they are being
    // taken apart.
    stop();
    std::vector<ObserverID> ids;
    {
        // The IDs are copied under the lock and removed afterwards: removeConfigurationObserver
        // takes the lock itself and erases from observers_, which this loop could not survive.
        PulseConnection::Lock lock(*connection_);
        for (const auto& entry : observers_)
            ids.push_back(entry.first);
    }
    for (ObserverID id : ids)
        removeConfigurationObserver(id);
}

void PulseCaptureEngine::setInputDevice(std::optional<std::uint32_t> deviceID) {
    // Clearing the cached name makes the next inputFormat, start or addConfigurationObserver
    // resolve the new choice; UINT32_MAX marks the index as unknown.
    chosenSource_ = MicrophoneDevices::apply(*connection_, deviceID);
    deviceName_.clear();
    deviceIndex_ = UINT32_MAX;
}

PulseSourceInfo PulseCaptureEngine::resolve() {
    std::optional<PulseSourceInfo> source;
    try {
        // "@DEFAULT_SOURCE@" is the server's name for whatever source is currently the default.
        source = sourceInfo(*connection_, chosenSource_.value_or("@DEFAULT_SOURCE@"));
    } catch (const PulseError& error) {
        // A failed query becomes a configuration error carrying the server's code; a source that
        // is not found becomes an unavailable device.
        throw MicrophoneDevices::DeviceError::configuration(error.code());
    }
    if (!source)
        throw MicrophoneDevices::DeviceError::unavailable();
    deviceName_ = source->name;
    deviceIndex_ = source->index;
    return *source;
}

CaptureEngine::Format PulseCaptureEngine::inputFormat() {
    const PulseSourceInfo source = resolve();
    // The record stream asks the server for 32-bit float and hands the frames over one channel
    // at a time, whatever the device's own sample format.
    Format format;
    format.sampleRate = double(source.sampleSpec.rate);
    format.channelCount = int(source.sampleSpec.channels);
    format.commonFormat = PcmSampleFormat::float32;
    format.interleaved = false;
    return format;
}

void PulseCaptureEngine::installTap(std::uint32_t, Tap tap, Lookout lookout) {
    // The bufferSize argument is not used. The old tap and lookout are moved into these locals, so
    // they are destroyed when the function returns, after the lock is released.
    Tap previous;
    Lookout previousLookout;
    {
        PulseConnection::Lock lock(*connection_);
        previous = std::exchange(tap_, std::move(tap));
        previousLookout = std::exchange(lookout_, std::move(lookout));
    }
}

void PulseCaptureEngine::removeTap() {
    Tap previous;
    Lookout previousLookout;
    {
        PulseConnection::Lock lock(*connection_);
        previous = std::exchange(tap_, nullptr);
        previousLookout = std::exchange(lookout_, nullptr);
    }
}

CaptureEngine::ObserverID PulseCaptureEngine::addConfigurationObserver(std::function<void()> changed) {
    // The index, name and default-following flag are captured when the observer is added, so a
    // later resolve does not change what an existing observer watches.
    if (deviceName_.empty())
        resolve();
    auto callback = std::make_shared<std::function<void()>>(std::move(changed));
    const std::uint32_t index = deviceIndex_;
    const std::string name = deviceName_;
    const bool followsDefault = !chosenSource_;
    ObserverID id =
        connection_->addEventHandler([callback, index, name, followsDefault](const PulseEvent& event) {
            switch (event.kind) {
            case PulseEvent::Kind::sourceRemoved:
                if (event.index == index)
                    (*callback)();
                break;
            case PulseEvent::Kind::defaultSourceChanged:
                // Recording "the default microphone" means this one no longer is.
                if (followsDefault && event.name != name)
                    (*callback)();
                break;
            case PulseEvent::Kind::disconnected:
                (*callback)();
                break;
            default:
                break;
            }
        });
    // addEventHandler takes the lock on its own, so the lock is taken here only after it returns.
    PulseConnection::Lock lock(*connection_);
    observers_[id] = std::move(callback);
    return id;
}

void PulseCaptureEngine::removeConfigurationObserver(ObserverID id) {
    // The handler is removed first so no new event calls it. The callback is declared before the
    // lock, so it is destroyed after the lock is released.
    connection_->removeEventHandler(id);
    std::shared_ptr<std::function<void()>> callback;
    PulseConnection::Lock lock(*connection_);
    if (auto found = observers_.find(id); found != observers_.end()) {
        callback = std::move(found->second);
        observers_.erase(found);
    }
}

void PulseCaptureEngine::setDeliveryInterval(double seconds) {
    // The server's fragment: what it keeps until it sends, never what it may drop.
    if (seconds > 0 && seconds <= maxDeliveryInterval)
        deliveryInterval_ = seconds;
}

void PulseCaptureEngine::start() {
    if (isRunning())
        return;
    // isRunning is false when a stream exists but has failed; stop discards that stream before a
    // new one opens.
    stop();
    if (deviceName_.empty())
        resolve();
    PulseRecordStream::Options options;
    options.source = deviceName_; // pinned: a later change of the default does not move it
    options.streamName = "Nuvel microphone";
    options.fragmentSeconds = deliveryInterval_;
    stream_ = std::make_unique<PulseRecordStream>(
        connection_, options,
        [this](const float* mono, std::uint32_t frames, double sampleRate, double hostTime) {
            deliver(mono, frames, sampleRate, hostTime);
        },
        [this](PulseRecordStream::Problem) { notifyObservers(); },
        [this](double hostTime) { look(hostTime); });
}

void PulseCaptureEngine::stop() {
    if (!stream_)
        return;
    stream_->close();
    stream_.reset();
}

bool PulseCaptureEngine::isRunning() const {
    return stream_ != nullptr && !stream_->hasFailed();
}

void PulseCaptureEngine::deliver(const float* mono, std::uint32_t frames, double sampleRate,
                                 double hostTime) {
    // Runs on the mainloop thread, where reading tap_ needs no lock because it changes only under
    // that lock.
    if (!tap_)
        return;
    // The buffer points at the stream's samples and this local array, so it is valid only for the
    // duration of the tap call.
    const float* channels[1] = {mono};
    PcmBuffer buffer;
    buffer.format = PcmSampleFormat::float32;
    buffer.interleaved = false;
    buffer.channelCount = 1;
    buffer.sampleRate = sampleRate;
    buffer.frameLength = frames;
    buffer.floatChannelData = channels;
    tap_(buffer, hostTime);
}

void PulseCaptureEngine::look(double hostTime) {
    if (lookout_)
        lookout_(hostTime);
}

void PulseCaptureEngine::notifyObservers() {
    // Called from the stream's problem callback on the mainloop thread, the same thread that
    // dispatches connection events.
    for (const auto& entry : observers_)
        (*entry.second)();
}

} // namespace nuvel
