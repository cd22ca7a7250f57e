#include "NuvelKit/capture/SystemCaptureConsumer.hpp"

#include "NuvelKit/capture/CaptureError.hpp"
#include "NuvelKit/capture/CaptureLosses.hpp"
#include "NuvelKit/capture/CaptureMixer.hpp"
#include "NuvelKit/capture/CaptureWatchdog.hpp"
#include "NuvelKit/store/RecordingError.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <span>
#include <vector>

namespace nuvel {

namespace {

// The state of one run, and its steps.
class Run {
public:
    Run(const SystemCaptureConsumer::Inputs& inputs)
        : in_(inputs), mixer_(SystemCaptureConsumer::mixerCapacity, inputs.startedAt),
          savedFrames_(inputs.ledger->committedFrames()),
          latest_(inputs.startedAt), delivered_{inputs.startedAt, inputs.startedAt} {}

    // Moves every buffer of both rings (the microphone's only when it is included) into the
    // mixer and the ledger, the oldest of either first: a run held up for longer than its mixer's
    // window renders one source's audio beyond it only once the other's of that time, waiting in
    // its ring, is in the mixer too.
    void drainRings() {
        for (;;) {
            const std::optional<double> system = in_.system->nextHostTime();
            const std::optional<double> microphone =
                in_.includesMicrophone ? in_.microphone->nextHostTime() : std::nullopt;
            bool read = false;
            if (system && (!microphone || *system <= *microphone))
                read = drain(*in_.system, CaptureMixer::Source::system, SystemCaptureConsumer::systemRate,
                             "system");
            else if (microphone)
                read = drain(*in_.microphone, CaptureMixer::Source::microphone, in_.microphoneRate,
                             "microphone");
            if (!read)
                return;
        }
    }

    // The ring of a source that stopped is marked so before the run ends: the capture's own
    // check then names that one, not the other whose ring the run's end marks too.
    void checkHealth() const {
        AudioRing* stopped = nullptr;
        if (in_.system->overflowed())
            stopped = in_.system.get();
        else if (in_.microphone->overflowed())
            stopped = in_.microphone.get();
        else if (!CaptureWatchdog::isHealthy(false, in_.startedAt, *in_.system))
            stopped = in_.system.get();
        else if (in_.includesMicrophone && !CaptureWatchdog::isHealthy(false, in_.startedAt, *in_.microphone))
            stopped = in_.microphone.get();
        if (stopped != nullptr) {
            stopped->markStopped();
            throw CaptureError(CaptureError::Code::sourceInterrupted);
        }
    }

    // Renders and writes everything up to `until`.
    void writeUntil(double until) {
        for (;;) {
            std::vector<float> chunk = mixer_.render(until, SystemCaptureConsumer::chunkLimit);
            if (chunk.empty())
                return;
            write(chunk);
        }
    }

    // Everything appended so far.
    void writeAll() { writeUntil(latest_); }

    // How far the mix may be written at `now`: as far as every source of the run has delivered,
    // at least `renderLag` behind now and at most `longestWait`.
    double mixedUntil(double now) const {
        double until = delivered_[index(CaptureMixer::Source::system)];
        if (in_.includesMicrophone)
            until = std::min(until, delivered_[index(CaptureMixer::Source::microphone)]);
        return std::clamp(until, now - SystemCaptureConsumer::longestWait,
                          now - SystemCaptureConsumer::renderLag);
    }

    // After a failure: writes what the mixer still holds as far as the store accepts it.
    void flush() noexcept {
        try {
            writeUntil(latest_);
        } catch (...) {
            // The failure that ended the run is the one reported.
        }
    }

    void endSpan() { in_.ledger->endSpan(latest_); }
    void saveTimeline() {
        if (in_.store)
            in_.store->setSourceTimeline(in_.ledger->snapshot(), in_.recordingID);
    }

private:
    static std::size_t index(CaptureMixer::Source source) {
        return source == CaptureMixer::Source::system ? 0 : 1;
    }

    // Moves the ring's oldest buffer into the mixer and the ledger; false when there was none.
    bool drain(AudioRing& ring, CaptureMixer::Source source, double rate, const char* name) {
        std::optional<AudioRing::TimedSamples> buffer = ring.read();
        if (!buffer)
            return false;
        if (buffer->sampleRate != rate) {
            ring.markStopped();
            throw CaptureError(CaptureError::Code::sourceInterrupted);
        }
        std::span<const float> samples = buffer->samples;
        double hostTime = buffer->hostTime;
        // Audio captured before this stretch began (a stream delivers what it recorded a
        // little earlier, so the first buffers after a start or resume may be older) is
        // paused time: not recorded, and not a reason to fail the stretch.
        if (hostTime + double(samples.size()) / rate <= in_.startedAt)
            return true;
        // A producer's thread held up between its cut and its push (a busy machine's
        // scheduler, a page of memory slow to come) can push audio whose place is already
        // written out. That part is cut here, leaving a gap: the mixer would refuse the whole
        // buffer and end the recording.
        const std::size_t late = mixer_.lateSamples(rate, hostTime, samples.size());
        if (late > 0) {
            CaptureLossTally::shared().addMixerLateFrames(
                std::llround(double(late) * CaptureMixer::outputRate / rate));
            samples = samples.subspan(late);
            hostTime += double(late) / rate;
            if (samples.empty())
                return true;
        }
        // While the run waits for a late source, the other one's audio may reach past the
        // mixer's window (a run held up on top of it): what the late one has not delivered by
        // then is written without it.
        if (const std::int64_t beyond = mixer_.framesBeyondWindow(rate, hostTime, samples.size()); beyond > 0)
            writeUntil(mixer_.origin() +
                       (double(mixer_.renderedFrames() + beyond) + 0.5) / CaptureMixer::outputRate);
        const auto count = static_cast<std::int64_t>(samples.size());
        mixer_.append(samples, source, rate, hostTime);
        const double end = hostTime + double(count) / rate;
        latest_ = std::max(latest_, end);
        delivered_[index(source)] = std::max(delivered_[index(source)], end);
        in_.ledger->recordInterval(name, hostTime, rate, count);
        return true;
    }

    void write(const std::vector<float>& chunk) {
        const auto frames = static_cast<std::int64_t>(chunk.size());
        if (!in_.store) {
            in_.ledger->commit(frames);
            return;
        }
        in_.store->appendLiveAudio(chunk, SystemCaptureConsumer::systemRate, in_.recordingID);
        in_.ledger->commit(frames);
        if (in_.ledger->committedFrames() - savedFrames_ >= SystemCaptureConsumer::saveInterval) {
            saveTimeline();
            savedFrames_ = in_.ledger->committedFrames();
        }
    }

    const SystemCaptureConsumer::Inputs& in_;
    CaptureMixer mixer_;
    std::int64_t savedFrames_;
    double latest_;       // end of the latest buffer appended in this run
    double delivered_[2]; // per source (system, microphone): the same, or the stretch's start
};

} // namespace

std::uint32_t SystemCaptureConsumer::staleFrames(double hostTime, std::uint32_t frames, double rate,
                                                 double now) noexcept {
    const double limit = now - latestAge;
    if (!(hostTime < limit) || !(rate > 0))
        return 0;
    const double stale = std::ceil((limit - hostTime) * rate);
    return stale >= double(frames) ? frames : std::uint32_t(stale);
}

void SystemCaptureConsumer::run(const Inputs& inputs, CaptureClock& clock, std::stop_token stop) {
    Run run(inputs);
    try {
        while (!stop.stop_requested()) {
            // A buffer pushed after the drain continues its source from where the drain left
            // it, past what this pass writes, also when this thread is held up in between.
            const double now = clock.now();
            run.drainRings();
            run.checkHealth();
            run.writeUntil(run.mixedUntil(now));
            if (!clock.sleep(passInterval, stop))
                break;
        }
        // Finishing: everything accepted before the stop is written, including the audio that
        // was still waiting for the other source or inside the render lag.
        run.drainRings();
        run.writeAll();
        run.endSpan();
        run.saveTimeline();
    } catch (...) {
        std::exception_ptr error = std::current_exception();
        // What the producers pushed before their source stopped, after this pass read the rings,
        // is written too.
        try {
            run.drainRings();
        } catch (...) {
            // The failure that ended the run is the one reported.
        }
        run.flush();
        run.endSpan();
        try {
            run.saveTimeline();
        } catch (...) {
            // The failure that ended the run is the one reported.
        }
        // Both rings now refuse pushes and report the loss, so the capture turns unhealthy.
        inputs.system->markDropped();
        inputs.microphone->markDropped();
        std::rethrow_exception(error);
    }
}

Task<LocalRecording> drainSystemCapture(std::shared_ptr<AudioRing> microphone,
                                        std::shared_ptr<AudioRing> system,
                                        std::unique_ptr<ConsumerRun>& consumer,
                                        std::shared_ptr<LiveAudioSink> store, Uuid recordingID,
                                        Executor& executor) {
    // Lambdas inside a co_await expression capture only trivially destructible values: GCC 12
    // destroys such temporaries twice. `store` keeps the sink alive for the whole drain.
    LiveAudioSink* sink = store.get();
    while (!microphone->isIdle() || !system->isIdle())
        co_await sleepFor(0.001);

    std::exception_ptr consumerError;
    if (consumer) {
        consumer->cancel();
        co_await consumer->finished();
        consumerError = consumer->error();
    }
    consumer.reset();

    if (consumerError) {
        if (store) {
            try {
                co_await runOn(executor,
                               [sink, recordingID] { return sink->finishLiveSegment(recordingID); });
            } catch (...) {
                // The run's failure is the one reported; the audio it wrote is kept either way.
            }
        }
        std::rethrow_exception(consumerError);
    }
    if (!store)
        throw RecordingError(RecordingError::Code::invalidManifest);
    LocalRecording recording =
        co_await runOn(executor, [sink, recordingID] { return sink->finishLiveSegment(recordingID); });
    if (microphone->overflowed() || system->overflowed())
        throw CaptureError(CaptureError::Code::sourceInterrupted);
    co_return recording;
}

} // namespace nuvel
