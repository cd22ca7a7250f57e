#pragma once

#include "Nuvel/platform/system/SystemAudioService.hpp"
#include "NuvelKit/capture/AudioRing.hpp"
#include "NuvelKit/capture/SystemAudioOutput.hpp"
#include "NuvelKit/capture/SystemAudioSelection.hpp"
#include "NuvelKit/support/Executor.hpp"
#include "NuvelKit/support/MainQueue.hpp"

#include <memory>
#include <optional>

namespace nuvel {

// The application's or system audio stream of a source check that passed, kept running for the
// recording the user starts from the same sheet.
//
// A stream opened on an output gets only what the server renders from then on, and PulseAudio
// renders up to two seconds ahead of what is heard for a player that asks for no latency: a
// recording that opened its stream at Start lacked the first one or two seconds of what the user
// heard after Start. The check's stream has been open since the check; it has that audio, and
// while it is open the output renders only a fragment ahead of what is heard. So a check that
// passed leaves its stream running here, with its ring paused (what it hands on meanwhile is not
// kept), and the recording of the same choice takes it at Start and lets its ring through as its
// timeline begins: it has what is placed from then on, and nothing from before.
//
// Kept while the sheet is open, and after it closed to start the recording until that start has
// ended (at most `handOverSeconds`); let go at once when the sheet closed otherwise, when another
// stream is kept, when a recording takes something else, and when the start ends without it
// (refused, failed, or its application gone). A stream that lost audio meanwhile (its ring's
// overflow, set by a stream that stops) is never handed over: the recording opens its own, as
// without a check.
//
// Main actor only. Letting go stops the stream on the executor, since stopping blocks; the
// destructor stops one still kept where it runs.
class KeptSystemAudio {
public:
    // Between the sheet's Start and the recording's own start lie the store's work and the
    // sound server's answers, seconds on a busy machine.
    static constexpr double handOverSeconds = 30.0;

    struct Stream {
        SystemAudioSelection selection;
        SystemAudioService::Filter filter;
        // The chosen application as it was when the check started.
        std::optional<SystemAudioService::ProcessIdentity> application;
        std::unique_ptr<SystemAudioStream> stream; // running
        std::shared_ptr<SystemAudioOutput> output; // the stream's, on `ring`
        std::shared_ptr<AudioRing> ring;           // paused
    };

    KeptSystemAudio(MainQueue& queue, Executor& executor);
    ~KeptSystemAudio();
    KeptSystemAudio(const KeptSystemAudio&) = delete;
    KeptSystemAudio& operator=(const KeptSystemAudio&) = delete;

    // Keeps `stream` (letting go of one kept before) until the sheet closes.
    void keep(Stream stream);
    // The kept stream when it records this choice (the same filter and application) and has lost
    // nothing; anything else kept is let go. Empties the keeper either way.
    std::optional<Stream> take(SystemAudioSelection selection, const SystemAudioService::Filter& filter,
                               const std::optional<SystemAudioService::ProcessIdentity>& application);
    // The sheet closed: to start the recording (`starting`), which has `handOverSeconds` to take
    // the stream, or without it, which lets the stream go now.
    void sheetClosed(bool starting);
    // Lets go of the kept stream, if any.
    void release();

    bool holds() const noexcept { return kept_ != nullptr; }

private:
    MainQueue& queue_;
    Executor& executor_;
    std::shared_ptr<Stream> kept_;
    std::optional<MainQueue::TimerId> expiry_;
    // Ends with the keeper: an expiry that fires after it does nothing.
    std::shared_ptr<KeptSystemAudio*> self_;
};

} // namespace nuvel
