/*
 * Keeps one recording stream per sink-input of the watched process in `recorded_`, keyed by
 * sink-input index. Server events only bump `requests_` through `wake`. The worker wakes on that
 * count, or every `watchInterval`, and then either runs `reconcile` to match the streams to the
 * current sink-inputs or checks that the process still runs. Mix calls go through
 * `connection_->locked` because the mix lives on the mainloop thread.
 */
#include "Nuvel/platform/system/PulseApplicationAudio.hpp"

#include "Nuvel/platform/system/ProcessLiveness.hpp"
#include "Nuvel/platform/system/PulseIntrospection.hpp"
#include "Nuvel/platform/system/PulseRecordStream.hpp"
#include "NuvelKit/support/Time.hpp"

#include <algorithm>
#include <chrono>
#include <pulse/pulseaudio.h>
#include <vector>

namespace nuvel {

namespace {

bool isSinkInputEvent(PulseEvent::Kind kind) {
    return kind == PulseEvent::Kind::sinkInputAdded || kind == PulseEvent::Kind::sinkInputRemoved ||
           kind == PulseEvent::Kind::sinkInputMoved || kind == PulseEvent::Kind::sinkInputChanged;
}

} // namespace

// Read once here: if the process has already ended it stays empty, and `watchProcess` then reports
// the audio lost.
PulseApplicationAudio::PulseApplicationAudio(std::shared_ptr<PulseConnection> connection,
                                             std::int32_t processID,
                                             std::shared_ptr<SystemAudioOutput> output)
    : connection_(std::move(connection)), processID_(processID),
      processStart_(ProcessLiveness::startTime(processID)), output_(std::move(output)),
      handOut_(connection_, output_) {}

PulseApplicationAudio::~PulseApplicationAudio() {
    stopCapture();
}

void PulseApplicationAudio::startCapture() {
    if (started_)
        return;
    started_ = true;
    try {
        handOut_.start();
        // Runs on the mainloop thread, so it only wakes the worker; a disconnection ends the
        // hand-out directly.
        watch_ = connection_->addEventHandler([this](const PulseEvent& event) {
            if (event.kind == PulseEvent::Kind::disconnected)
                handOut_.end();
            else if (isSinkInputEvent(event.kind))
                wake();
        });
        // Read before the first reconcile, so an event arriving during that reconcile still
        // differs from `handled` and gives the worker another pass.
        std::uint64_t seen;
        {
            std::lock_guard lock(mutex_);
            seen = requests_;
        }
        // With `starting` true a failed listing or open throws, and the catch below joins nothing
        // yet but removes the handler, closes the opened streams and stops the hand-out.
        reconcile(true);
        // The recording begins now: audio cut from before is not lost. The streams' first audio
        // comes later, when their server first hands it over; the mix waits for it.
        ApplicationStreamMix* mix = &handOut_.mix();
        connection_->locked([mix] { mix->recordFrom(hostTimeSeconds()); });
        worker_ = std::jthread([this, seen](std::stop_token stop) {
            std::uint64_t handled = seen;
            while (!stop.stop_requested()) {
                bool requested;
                {
                    std::unique_lock lock(mutex_);
                    requested = wakeUp_.wait_for(lock, stop, std::chrono::duration<double>(watchInterval),
                                                 [&] { return requests_ != handled; });
                    handled = requests_;
                }
                if (stop.stop_requested())
                    return;
                // The process is polled only when no stream is recorded; while streams run, their
                // failures wake the worker instead.
                if (requested)
                    reconcile(false);
                else if (recorded_.empty())
                    watchProcess();
            }
        });
    } catch (...) {
        stopAll();
        throw;
    }
}

void PulseApplicationAudio::stopCapture() {
    stopAll();
}

void PulseApplicationAudio::stopAll() {
    // The worker is joined before `recorded_` is touched, since it is that map's only other user.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    if (watch_) {
        connection_->removeEventHandler(*watch_);
        watch_.reset();
    }
    for (auto& [index, recorded] : recorded_)
        recorded.stream->close();
    recorded_.clear();
    handOut_.stop();
}

void PulseApplicationAudio::wake() {
    {
        std::lock_guard lock(mutex_);
        ++requests_;
    }
    wakeUp_.notify_one();
}

void PulseApplicationAudio::lose() {
    // Several causes can arrive, but the hand-out is ended only once.
    if (lost_)
        return;
    lost_ = true;
    handOut_.end();
}

void PulseApplicationAudio::watchProcess() {
    if (!processStart_ || !ProcessLiveness::isRunning(processID_, *processStart_))
        lose();
}

void PulseApplicationAudio::reconcile(bool starting) {
    std::vector<PulseSinkInputInfo> inputs;
    try {
        for (auto& input : listSinkInputs(*connection_))
            if (input.processID == processID_)
                inputs.push_back(std::move(input));
    } catch (const PulseError&) {
        if (starting)
            throw;
        // A slow answer is tried again with the next event; a server that went away has
        // already been reported.
        return;
    }
    // A stream that ended or failed stops contributing. One whose sink-input moved goes on
    // while the server keeps it on the sink-input (PipeWire does; PulseAudio ends it, and it is
    // opened again on the new sink, carrying on the ended one while the application plays).
    std::map<std::uint32_t, ApplicationStreamMix::StreamID> movedOn;
    // A stream stays only if its sink-input is still listed and the stream has not failed. A
    // failed stream whose sink-input is still listed and not corked has its mix id kept in
    // `movedOn`, so the new recording carries on the same timeline.
    for (auto it = recorded_.begin(); it != recorded_.end();) {
        const std::uint32_t index = it->first;
        auto input =
            std::find_if(inputs.begin(), inputs.end(), [index](const auto& i) { return i.index == index; });
        if (input != inputs.end() && !it->second.stream->hasFailed()) {
            ++it;
            continue;
        }
        if (input != inputs.end() && !input->corked)
            movedOn[index] = it->second.id;
        close(it->second);
        it = recorded_.erase(it);
    }
    // Attempt counts of vanished sink-inputs are dropped, so a reused index starts again at zero.
    std::erase_if(opens_, [&](const auto& entry) {
        return std::none_of(inputs.begin(), inputs.end(),
                            [&](const auto& i) { return i.index == entry.first; });
    });
    for (const auto& input : inputs)
        if (!recorded_.contains(input.index)) {
            const auto moved = movedOn.find(input.index);
            open(input, starting,
                 moved == movedOn.end() ? std::nullopt
                                        : std::optional<ApplicationStreamMix::StreamID>(moved->second));
        }
    if (recorded_.empty())
        watchProcess();
}

void PulseApplicationAudio::open(const PulseSinkInputInfo& input, bool starting,
                                 std::optional<ApplicationStreamMix::StreamID> continues) {
    // The sixth open of the same sink-input (`opensPerStream` is 5) reports loss and records
    // nothing.
    if (++opens_[input.index] > opensPerStream) {
        lose();
        return;
    }
    ApplicationStreamMix* mix = &handOut_.mix();
    // The mix stream exists before its recording, so every failure below must end it.
    const ApplicationStreamMix::StreamID id =
        connection_->locked([mix, continues] { return mix->addStream(hostTimeSeconds(), continues); });
    PulseRecordStream::Options options;
    options.sinkInput = input.index;
    options.sampleRate = std::uint32_t(SystemAudioOutput::sampleRate);
    options.channels = 1;
    options.streamName = "Nuvel application audio";
    try {
        Recorded recorded;
        recorded.id = id;
        recorded.stream = std::make_unique<PulseRecordStream>(
            connection_, options,
            [mix, id](const float* mono, std::uint32_t frames, double sampleRate, double hostTime) {
                mix->deliver(id, mono, frames, sampleRate, hostTime, hostTimeSeconds());
            },
            [this, mix, id](PulseRecordStream::Problem problem) {
                if (problem == PulseRecordStream::Problem::failed) {
                    // Its sink-input ended or moved: the worker looks at what is left.
                    mix->endStream(id);
                    wake();
                } else {
                    handOut_.end();
                }
            });
        recorded_.emplace(input.index, std::move(recorded));
    } catch (const PulseError& error) {
        connection_->locked([mix, id] { mix->endStream(id); });
        // The sink-input vanished before recording began; that is not lost audio.
        if (error.code() == PA_ERR_NOENTITY)
            return; // it ended before it could be recorded
        if (starting)
            throw;
        lose();
    }
}

void PulseApplicationAudio::close(Recorded& recorded) {
    recorded.stream->close();
    ApplicationStreamMix* mix = &handOut_.mix();
    connection_->locked([mix, id = recorded.id] { mix->endStream(id); });
}

} // namespace nuvel
