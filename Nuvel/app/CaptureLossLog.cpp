/*
 * Wraps a capture source so that, when debug output for "nuvel.capture" is on, one line of capture
 * losses goes to the log per recording. The wrapper snapshots the shared loss tally when it is
 * made and subtracts that snapshot from a second one at the end, so the line counts what the tally
 * gained while this recording ran. stop() and whyStopped() add logging; every other call passes
 * straight through.
 */
#include "Nuvel/app/CaptureLossLog.hpp"

#include <exception>
#include <optional>
#include <utility>

namespace nuvel {

Q_LOGGING_CATEGORY(captureLog, "nuvel.capture", QtWarningMsg)

std::string captureLossLine(const CaptureLosses& losses) {
    // The order here is the order of the keys in the line.
    const std::pair<const char*, std::int64_t> counts[] = {
        {"captureServerOverflows", losses.serverOverflows},
        {"captureServerHoleFrames", losses.serverHoleFrames},
        {"captureTimelineDroppedFrames", losses.timelineDroppedFrames},
        {"captureTimelineSkippedFrames", losses.timelineSkippedFrames},
        {"captureRingRefusedFrames", losses.ringRefusedFrames},
        {"captureMixerLateFrames", losses.mixerLateFrames},
        {"captureMovedStreamGapFrames", losses.movedStreamGapFrames},
    };
    std::string line = "recording ended:";
    for (const auto& [name, count] : counts)
        line += std::string(" ") + name + "=" + std::to_string(count);
    return line;
}

namespace {

class LossLoggedCapture final : public CaptureSource {
public:
    // The starting snapshot is taken when the source is wrapped, which is after its start has
    // finished.
    explicit LossLoggedCapture(std::unique_ptr<CaptureSource> source)
        : source_(std::move(source)), atStart_(CaptureLossTally::shared().snapshot()) {}
    // Covers a source dropped without a stop; log() writes at most once and throws nothing.
    ~LossLoggedCapture() override { log(); }
    LossLoggedCapture(const LossLoggedCapture&) = delete;
    LossLoggedCapture& operator=(const LossLoggedCapture&) = delete;

    double duration() const override { return source_->duration(); }
    double microphoneLevel() const override { return source_->microphoneLevel(); }
    double systemLevel() const override { return source_->systemLevel(); }
    bool isHealthy() const override { return source_->isHealthy(); }
    // Asked at an end: what the check saw goes to the log at once, whatever the stop does next.
    CaptureEnd whyStopped() const override {
        const CaptureEnd end = source_->whyStopped();
        // endLogged_ is mutable because this method is const. Only the first call made while debug
        // is on writes the end.
        if (!endLogged_ && captureLog().isDebugEnabled()) {
            endLogged_ = true;
            try {
                qCDebug(captureLog).noquote() << QString::fromStdString(end.describe());
            } catch (...) {
                // A line that cannot be written is not worth a recording.
            }
        }
        return end;
    }
    Task<LocalRecording> pause() override { return source_->pause(); }
    void resume() override { source_->resume(); }

    Task<LocalRecording> stop() override {
        std::optional<LocalRecording> stopped;
        std::exception_ptr failure;
        try {
            // The failure is held back so that the loss line is written before the error is
            // rethrown.
            stopped = co_await source_->stop();
        } catch (...) {
            failure = std::current_exception();
        }
        log();
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*stopped);
    }

private:
    void log() noexcept {
        if (logged_)
            return;
        logged_ = true;
        // logged_ is set before this check, so a line skipped while debug was off is never written
        // later.
        if (!captureLog().isDebugEnabled())
            return;
        const CaptureLosses now = CaptureLossTally::shared().snapshot();
        CaptureLosses during;
        // Example: 3 overflows at start and 5 now give 2.
        during.serverOverflows = now.serverOverflows - atStart_.serverOverflows;
        during.serverHoleFrames = now.serverHoleFrames - atStart_.serverHoleFrames;
        during.timelineDroppedFrames = now.timelineDroppedFrames - atStart_.timelineDroppedFrames;
        during.timelineSkippedFrames = now.timelineSkippedFrames - atStart_.timelineSkippedFrames;
        during.ringRefusedFrames = now.ringRefusedFrames - atStart_.ringRefusedFrames;
        during.mixerLateFrames = now.mixerLateFrames - atStart_.mixerLateFrames;
        during.movedStreamGapFrames = now.movedStreamGapFrames - atStart_.movedStreamGapFrames;
        try {
            qCDebug(captureLog).noquote() << QString::fromStdString(captureLossLine(during));
        } catch (...) {
            // A line that cannot be written is not worth a recording.
        }
    }

    std::unique_ptr<CaptureSource> source_;
    CaptureLosses atStart_;
    bool logged_ = false;
    mutable bool endLogged_ = false;
};

} // namespace

std::unique_ptr<CaptureSource> withCaptureLossLog(std::unique_ptr<CaptureSource> source) {
    // A null source comes back null, without a wrapper.
    if (!source)
        return source;
    return std::make_unique<LossLoggedCapture>(std::move(source));
}

} // namespace nuvel
