#include "Nuvel/platform/system/PulseSystemAudioService.hpp"

#include "Nuvel/platform/system/ProcessLiveness.hpp"
#include "Nuvel/platform/system/PulseApplicationAudio.hpp"
#include "Nuvel/platform/system/PulseIntrospection.hpp"
#include "Nuvel/platform/system/PulseMixHandOut.hpp"
#include "Nuvel/platform/system/PulseRecordStream.hpp"
#include "NuvelKit/support/Time.hpp"

#include <pulse/def.h>
#include <set>

namespace nuvel {

namespace {

// All system audio: the monitor of the chosen output, recorded as one stream. It goes through a
// mix of its own, whose timeline begins when the recording is asked for: a server may hand a
// fresh stream its first audio seconds later (PulseAudio's null sink, before its next turn),
// and meanwhile the mix hands out silence; audio that comes too late to be placed is cut there.
class PulseSystemAudioStream final : public SystemAudioStream {
public:
    PulseSystemAudioStream(std::shared_ptr<PulseConnection> connection, std::string monitor,
                           std::shared_ptr<SystemAudioOutput> output)
        : connection_(std::move(connection)), monitor_(std::move(monitor)), output_(std::move(output)),
          handOut_(connection_, output_) {}

    ~PulseSystemAudioStream() override { stopCapture(); }

    void startCapture() override {
        if (stream_)
            return;
        handOut_.start();
        ApplicationStreamMix* mix = &handOut_.mix();
        const ApplicationStreamMix::StreamID id =
            connection_->locked([mix] { return mix->addStream(hostTimeSeconds()); });
        PulseRecordStream::Options options;
        options.source = monitor_;
        options.sampleRate = std::uint32_t(SystemAudioOutput::sampleRate);
        options.channels = 1;
        options.streamName = "Nuvel system audio";
        try {
            stream_ = std::make_unique<PulseRecordStream>(
                connection_, options,
                [mix, id](const float* mono, std::uint32_t frames, double sampleRate, double hostTime) {
                    mix->deliver(id, mono, frames, sampleRate, hostTime, hostTimeSeconds());
                },
                // What it handed over before it stopped is kept.
                [this](PulseRecordStream::Problem) { handOut_.end(); });
        } catch (...) {
            handOut_.stop();
            throw;
        }
        // The recording begins now: audio cut from before is not lost.
        connection_->locked([mix] { mix->recordFrom(hostTimeSeconds()); });
    }

    void stopCapture() override {
        if (stream_) {
            stream_->close();
            stream_.reset();
        }
        handOut_.stop();
    }

private:
    std::shared_ptr<PulseConnection> connection_;
    std::string monitor_;
    std::shared_ptr<SystemAudioOutput> output_;
    PulseMixHandOut handOut_;
    std::unique_ptr<PulseRecordStream> stream_;
};

} // namespace

PulseSystemAudioService::PulseSystemAudioService(std::shared_ptr<PulseConnection> connection, Options options)
    : connection_(std::move(connection)), options_(std::move(options)) {}

SystemAudioService::Content PulseSystemAudioService::shareableContent() {
    Content content;
    std::set<std::int32_t> seen;
    for (auto& input : sinkInputsOfOtherProcesses(*connection_)) {
        // Without a process id the stream cannot be chosen by one; an application with several
        // streams is listed once, with its first.
        if (!input.processID || !seen.insert(*input.processID).second)
            continue;
        Application application;
        application.processID = *input.processID;
        application.name = input.applicationName;
        application.bundleIdentifier = input.applicationID.value_or(input.processBinary);
        application.stream = input.index;
        content.applications.push_back(std::move(application));
    }
    if (options_.systemOutputSink) {
        auto sink = sinkInfo(*connection_, *options_.systemOutputSink);
        if (sink && !sink->monitorSourceName.empty())
            content.systemOutput = sink->monitorSourceName;
    } else {
        content.systemOutput = defaultSinkMonitorSourceName(*connection_);
    }
    return content;
}

std::unique_ptr<SystemAudioStream>
PulseSystemAudioService::makeStream(const Filter& filter, std::shared_ptr<SystemAudioOutput> output) {
    if (output && filter.applicationProcess)
        return std::make_unique<PulseApplicationAudio>(connection_, *filter.applicationProcess,
                                                       std::move(output));
    if (output && filter.systemOutput)
        return std::make_unique<PulseSystemAudioStream>(connection_, *filter.systemOutput, std::move(output));
    throw PulseError(PulseError::Case::failed, PA_ERR_INVALID, "system audio stream: nothing to record");
}

std::optional<SystemAudioService::ProcessIdentity>
PulseSystemAudioService::identifyProcess(std::int32_t processID) {
    auto start = ProcessLiveness::startTime(processID);
    if (!start)
        return std::nullopt;
    return ProcessIdentity{processID, *start};
}

bool PulseSystemAudioService::isRunning(const ProcessIdentity& process) {
    return ProcessLiveness::isRunning(process.processID, process.startTime);
}

} // namespace nuvel
