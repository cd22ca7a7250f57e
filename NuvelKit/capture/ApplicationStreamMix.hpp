#pragma once

#include "NuvelKit/capture/SystemAudioOutput.hpp"
#include "NuvelKit/capture/SystemCaptureConsumer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace nuvel {

// One application's audio as one stream: the sum of all its output streams, placed by their
// host times on one 48000 Hz timeline and handed to a SystemAudioOutput in contiguous pieces.
// Streams come and go while the application runs; one that ends simply stops contributing.
//
// Frame f of the timeline begins at host time origin + f / 48000. The mix hands out frames up to
// the point every open stream has reached, but never waits more than `waitSeconds` behind now
// for a late one (a busy machine's server sends audio late but whole) nor more than
// `holdSeconds` for one that has delivered nothing for longer than the capture's watchdog allows
// (a player gone quiet) or for the first audio of a new one, and hands out silence while no
// stream is open (an application that plays nothing is quiet, not gone). Audio that arrives for
// frames already handed out, or more than `capacity` frames ahead, is cut; frames older than
// `latestSeconds` are not handed out at all (the capture's consumer no longer waits for them)
// and are cut too. Of what is cut, the process's CaptureLossTally counts the frames the recording then
// lacks: not those where the stream's own audio already lies, and none before the recording
// began (`recordFrom`). When every open stream has been silent for more than `freshSeconds`
// (one that has not delivered yet: `firstAudioSeconds`), the mix hands out what they delivered,
// however far ahead of now it is timed (a monitor's audio is handed over before it is heard), and
// then nothing: a stalled stream shows as a source that stopped delivering, with what its server
// handed over before it stopped kept. `finish` does the same at once, for streams that end with
// their server.
//
// A stream may carry on one that ended (the same application stream, recorded again after the
// server moved it to another output and ended its recording): the audio between where the ended
// one stopped and where the new one's first audio begins never reached the mix, and the
// process's CaptureLossTally counts it.
//
// Not thread-safe: one caller serialises every call (the sound server's mainloop lock). Only
// `addStream` allocates.
class ApplicationStreamMix {
public:
    using StreamID = std::uint32_t;

    static constexpr double rate = SystemAudioOutput::sampleRate;
    // A PipeWire server hands an application stream's audio over in bursts of about 0.15 s, the
    // oldest of it as old as that when it comes, and later still on a busy machine: a wait at the
    // edge of that cut a little of every burst of whichever stream came last.
    static constexpr double holdSeconds = 0.4;
    static constexpr double waitSeconds = SystemCaptureConsumer::longestWait;
    static constexpr double freshSeconds = 0.5;
    // A new stream's first audio may take this long (PulseAudio's null sink renders up to two
    // seconds ahead, and a stream opened meanwhile hears nothing before its next turn; PipeWire
    // holds a fresh stream's audio back, longer on a busy machine): until then it is not taken
    // for a stalled one, and the mix hands out silence as far as it holds back.
    static constexpr double firstAudioSeconds = 2.5;
    static constexpr double latestSeconds = SystemCaptureConsumer::latestAge;
    static constexpr std::int64_t capacity = 144000;   // 3 s ahead of what was handed out
    static constexpr std::uint32_t pieceFrames = 4096; // at most this much per hand-out
    // No hand-out is shorter (10 ms): the level meter reads the latest piece, and the ring has
    // few slots.
    static constexpr std::int64_t leastFrames = 480;
    // A piece that begins this close to where its stream's last piece ended continues it.
    static constexpr std::int64_t continuityFrames = 2;

    ApplicationStreamMix(std::shared_ptr<SystemAudioOutput> output, double origin);

    // A new stream that has delivered nothing yet; it counts as delivering for
    // `firstAudioSeconds`. With `continues`, an ended stream whose audio it carries on.
    StreamID addStream(double now, std::optional<StreamID> continues = std::nullopt);
    // The stream contributes nothing from now on. Unknown ids are ignored.
    void endStream(StreamID id);
    // The recording begins at `hostTime` (at the origin until this is called): what is cut
    // before it is not lost, such as the older part of a starting stream's first audio.
    void recordFrom(double hostTime);

    // Adds mono audio of an open stream whose first frame begins at `hostTime`, then hands out
    // what is due at `now`. Audio at another rate than 48000 Hz, or with a non-finite time, marks
    // the output lost. Audio of an ended or unknown stream is ignored.
    void deliver(StreamID id, const float* mono, std::uint32_t frames, double sampleRate, double hostTime,
                 double now);
    // Hands out what is due at `now`.
    void advance(double now);
    // The streams end (their server stopped, or their recording failed): hands out everything they
    // delivered, however far ahead of `now` it is timed; what is too old is cut as `advance` cuts it.
    void finish(double now);

    // Frames of stream audio that were cut (late, too far ahead, or too old to hand out).
    std::int64_t cutFrames() const noexcept { return cut_; }
    std::size_t openStreams() const noexcept;

private:
    struct Stream {
        StreamID id = 0;
        bool open = true;
        bool delivered = false;
        std::int64_t end = 0;   // frame after its latest audio
        double lastArrival = 0; // `now` of its latest delivery (or of its adding)
        // Until its first audio: where the audio of the ended stream it carries on stopped.
        std::optional<std::int64_t> resumes;
    };

    Stream* find(StreamID id);
    std::int64_t frameAt(double hostTime) const;
    // How far the mix hands out at `now`; `stalled` when every open stream has stalled, when even
    // less than `leastFrames` is handed out: nothing more will come.
    std::int64_t target(double now, bool& stalled) const;
    void handOut(std::int64_t until);
    void drop(std::int64_t until);
    // Counts frames cut here, and those of them the recording lacks in the process's
    // CaptureLossTally.
    void cut(std::int64_t frames, std::int64_t lost) noexcept;

    std::shared_ptr<SystemAudioOutput> output_;
    double origin_;
    std::vector<float> buffer_; // frame f at f % capacity, for next_ <= f < next_ + capacity
    std::vector<float> piece_;  // one hand-out, `pieceFrames` long
    std::vector<Stream> streams_;
    StreamID nextID_ = 1;
    std::int64_t next_ = 0; // the next frame to hand out
    std::int64_t cut_ = 0;
    std::int64_t placedEnd_ = 0;    // frame after the latest audio placed in the buffer
    std::int64_t recordedFrom_ = 0; // the recording's first frame
};

} // namespace nuvel
