/*
 * Shared state objects record what each fake was told and hold the script the test sets, so the
 * record survives the fake that wrote it. The platform copies the current engine script into a
 * fresh state for every engine it makes, then points `engine` at that state. The audio service
 * likewise keeps only the latest stream's state and copies its own failure flags and start hook
 * into each stream it makes. The test calls `deliver` and `look` on these states to act as the
 * engine's or the stream's thread.
 */
#pragma once

// A capture platform made of fakes: an audio engine and a screen-capture service that the
// test drives by hand, the manual main queue, an inline executor and a clock the test sets.
// The test's thread plays every producer; consumer runs park until they are cancelled.

#include "Nuvel/platform/system/CaptureEngine.hpp"
#include "Nuvel/platform/system/CapturePlatform.hpp"
#include "Nuvel/platform/system/MicrophoneDevices.hpp"
#include "Nuvel/platform/system/SystemAudioService.hpp"
#include "tests/support/CaptureFakes.hpp"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace nuvel::test {

// What a fake engine was told, kept after the engine itself is gone.
struct FakeEngineState {
    // Script of the engine.
    CaptureEngine::Format format{48000, 1, PcmSampleFormat::float32, false};
    // Setting a specific device throws while this flag is true.
    bool deviceUnavailable = false;
    // When set, `start()` throws after counting the attempt.
    bool startFails = false;
    std::function<void()> whileStarting; // runs inside start(), as a slow server's delay
    // Record.
    std::optional<std::uint32_t> device;
    // These are set by `installTap` and cleared by `removeTap`; an empty tap means there is
    // nowhere to deliver.
    CaptureEngine::Tap tap;
    CaptureEngine::Lookout lookout;
    // Configuration observers, keyed by the id that `addConfigurationObserver` returned.
    std::map<CaptureEngine::ObserverID, std::function<void()>> observers;
    bool running = false;
    int starts = 0;
    int stops = 0;
    // Set by the engine's destructor, so a test can tell that the engine was released.
    bool destroyed = false;

    // One buffer of `frames` samples of `value` through the tap; rate 0 = the format's rate.
    void deliver(std::size_t frames, float value, std::optional<double> hostTime, double rate = 0) {
        // Without an installed tap, the buffer is dropped silently.
        if (!tap)
            return;
        // The samples live only for this call, so the tap must copy whatever it keeps before it
        // returns.
        std::vector<float> samples(frames, value);
        const float* channels[] = {samples.data()};
        PcmBuffer buffer;
        buffer.channelCount = 1;
        // A rate of 0 takes the format's rate, for example 48000, while any positive rate
        // overrides it.
        buffer.sampleRate = rate > 0 ? rate : format.sampleRate;
        buffer.frameLength = std::uint32_t(frames);
        buffer.floatChannelData = channels;
        tap(buffer, hostTime);
    }
    // The engine's thread looks for input at `hostTime`.
    void look(double hostTime) {
        if (lookout)
            lookout(hostTime);
    }
    void changeConfiguration() {
        // Works on a copy, so an observer that adds or removes observers while it runs does not
        // break the loop.
        auto current = observers;
        for (auto& entry : current)
            entry.second();
    }
};

class FakeCaptureEngine final : public CaptureEngine {
public:
    explicit FakeCaptureEngine(std::shared_ptr<FakeEngineState> state) : state_(std::move(state)) {}
    ~FakeCaptureEngine() override { state_->destroyed = true; }

    void setInputDevice(std::optional<std::uint32_t> deviceID) override {
        // Only choosing a specific device fails; `nullopt` is still accepted and recorded.
        if (deviceID && state_->deviceUnavailable)
            throw MicrophoneDevices::DeviceError::unavailable();
        state_->device = deviceID;
    }
    Format inputFormat() override { return state_->format; }
    // The bus number is ignored.
    void installTap(std::uint32_t, Tap tap, Lookout lookout) override {
        state_->tap = std::move(tap);
        state_->lookout = std::move(lookout);
    }
    void removeTap() override {
        state_->tap = nullptr;
        state_->lookout = nullptr;
    }
    ObserverID addConfigurationObserver(std::function<void()> changed) override {
        // Ids start at 1 and count up separately for each engine.
        state_->observers[next_] = std::move(changed);
        return next_++;
    }
    void removeConfigurationObserver(ObserverID id) override { state_->observers.erase(id); }
    void start() override {
        // The attempt is counted even when the start fails, and `running` stays false after a
        // throw.
        ++state_->starts;
        if (state_->startFails)
            throw std::runtime_error("the engine did not start");
        // The hook runs before `running` is set, so `isRunning()` is false while it runs.
        if (state_->whileStarting)
            state_->whileStarting();
        state_->running = true;
    }
    void stop() override {
        ++state_->stops;
        state_->running = false;
    }
    bool isRunning() const override { return state_->running; }

private:
    std::shared_ptr<FakeEngineState> state_;
    ObserverID next_ = 1;
};

struct FakeStreamState {
    SystemAudioService::Filter filter;
    std::shared_ptr<SystemAudioOutput> output;
    bool startFails = false;
    std::function<void()> whileStarting; // runs inside startCapture(), as a slow server's delay
    bool started = false;
    bool stopped = false;

    // Delivers one mono buffer of `frames` copies of `value`; the rate defaults to 48000.
    void deliver(std::size_t frames, float value, double hostTime, double rate = 48000) {
        // Buffers are dropped before the start and after the stop.
        if (!started || stopped)
            return;
        std::vector<float> samples(frames, value);
        SystemAudioBuffer buffer;
        buffer.channelCount = 1;
        buffer.sampleRate = rate;
        buffer.frameCount = std::uint32_t(frames);
        buffer.data = samples.data();
        // For mono float samples, the size is four bytes per frame.
        buffer.byteSize = frames * sizeof(float);
        buffer.presentationTime = hostTime;
        output->didOutput(buffer);
    }
    // The stream's thread looks for audio at `hostTime`.
    void look(double hostTime) {
        if (started && !stopped)
            output->didLook(hostTime);
    }
};

class FakeSystemAudioService final : public SystemAudioService {
public:
    bool permission = true;
    Content content;
    bool contentFails = false;
    bool makeFails = false;
    bool startFails = false;
    std::function<void()> whileStarting;             // given to every stream made
    // Used to identify processes and to check whether one is running.
    std::map<std::int32_t, std::uint64_t> processes; // running process id -> start time
    int contentQueries = 0;
    std::shared_ptr<FakeStreamState> stream; // the latest one made

    bool preflightAccess() override { return permission; }
    Content shareableContent() override {
        // The count also includes queries that then fail.
        ++contentQueries;
        if (contentFails)
            throw std::runtime_error("no shareable content");
        return content;
    }
    std::unique_ptr<SystemAudioStream> makeStream(const Filter& filter,
                                                  std::shared_ptr<SystemAudioOutput> output) override {
        if (makeFails)
            throw std::runtime_error("no stream");
        // Each stream gets its own state, so streams made earlier keep working, while `stream` now
        // shows only the newest one.
        stream = std::make_shared<FakeStreamState>();
        stream->filter = filter;
        stream->output = std::move(output);
        // The flags are copied when the stream is made, so changing them afterwards on the service
        // affects only streams made later.
        stream->startFails = startFails;
        stream->whileStarting = whileStarting;
        return std::make_unique<Stream>(stream);
    }
    std::optional<ProcessIdentity> identifyProcess(std::int32_t processID) override {
        auto found = processes.find(processID);
        if (found == processes.end())
            return std::nullopt;
        return ProcessIdentity{processID, found->second};
    }
    bool isRunning(const ProcessIdentity& process) override {
        auto found = processes.find(process.processID);
        // A process counts as running only if its id is present with the same start time. A reused
        // id with a different start time counts as not running.
        return found != processes.end() && found->second == process.startTime;
    }

private:
    class Stream final : public SystemAudioStream {
    public:
        explicit Stream(std::shared_ptr<FakeStreamState> state) : state_(std::move(state)) {}
        void startCapture() override {
            if (state_->startFails)
                throw std::runtime_error("the stream did not start");
            if (state_->whileStarting)
                state_->whileStarting();
            state_->started = true;
        }
        // Stopping leaves `started` true, and `stopped` then blocks further delivery.
        void stopCapture() override { state_->stopped = true; }

    private:
        std::shared_ptr<FakeStreamState> state_;
    };
};

class FakeCapturePlatform final : public CapturePlatform {
public:
    ManualMainQueue queue;
    InlineExecutor inlineExecutor;
    ParkingCaptureClock parkingClock{1000.0};
    FakeSystemAudioService service;
    // The script of the next engine made, and the state of the latest one.
    std::shared_ptr<FakeEngineState> engine = std::make_shared<FakeEngineState>();

    // Only the script fields are carried over, so the record starts empty. Afterwards, `engine` is
    // both the latest record and the script for the next engine.
    std::unique_ptr<CaptureEngine> makeEngine() override {
        auto state = std::make_shared<FakeEngineState>();
        state->format = engine->format;
        state->deviceUnavailable = engine->deviceUnavailable;
        state->startFails = engine->startFails;
        state->whileStarting = engine->whileStarting;
        engine = state;
        return std::make_unique<FakeCaptureEngine>(state);
    }
    SystemAudioService& systemAudio() override { return service; }
    MainQueue& mainQueue() override { return queue; }
    Executor& executor() override { return inlineExecutor; }
    CaptureClock& clock() override { return parkingClock; }
};

} // namespace nuvel::test
