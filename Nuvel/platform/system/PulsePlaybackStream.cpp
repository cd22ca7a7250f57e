/*
 * Opens a float32 playback stream on a shared connection and feeds it from the filler on the
 * mainloop thread. The constructor validates the format, connects and waits under the lock until
 * the stream leaves its creating state, releasing everything if any step throws. `onWrite` fills
 * the server's requests in whole frames, and `onState` wakes waiting threads and reports a later
 * failure at most once. `close` and the destructor release the stream under the lock; `setCorked`
 * and `flush` run through `acknowledged`.
 */
#include "Nuvel/platform/system/PulsePlaybackStream.hpp"

#include <algorithm>
#include <cmath>
#include <pulse/pulseaudio.h>

namespace nuvel {
namespace {

// Runs an operation on `stream` that the server acknowledges with success or failure, under the
// mainloop lock; throws when the stream is closed or the server refuses.
template <class Start>
void acknowledged(PulseConnection& connection, pa_stream* const& stream, const char* what, Start start) {
    // Lives on this stack frame; the server's callback writes the flag through `userdata`, and it
    // stays false unless the server reports success.
    struct Result {
        bool success = false;
        static void callback(pa_stream*, int success, void* userdata) {
            static_cast<Result*>(userdata)->success = success != 0;
        }
    } result;
    PulseConnection::Lock lock(connection);
    // Checked under the lock, through a reference to the member, so it sees the current pointer.
    if (stream == nullptr)
        throw PulseError(PulseError::Case::failed, PA_ERR_BADSTATE, "playback stream: closed");
    connection.await(start(stream, Result::callback, &result), what);
    if (!result.success)
        connection.throwContextError(what);
}

} // namespace

PulsePlaybackStream::PulsePlaybackStream(std::shared_ptr<PulseConnection> connection, Options options,
                                         Filler filler, FailureHandler failure)
    : connection_(std::move(connection)), filler_(std::move(filler)), failure_(std::move(failure)) {
    // `onWrite` calls the filler unconditionally; the failure handler may be empty.
    if (!connection_ || !filler_)
        throw PulseError(PulseError::Case::failed, PA_ERR_INVALID,
                         "playback stream: needs a connection and a filler");
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = options.sampleRate;
    // Checked before the narrowing cast below, so a count such as 300 cannot wrap to 44.
    if (options.channels == 0 || options.channels > PA_CHANNELS_MAX || spec.rate == 0 ||
        spec.rate > PA_RATE_MAX)
        throw PulseError(PulseError::Case::failed, PA_ERR_INVALID,
                         "playback stream: unsupported rate or channel count");
    spec.channels = static_cast<std::uint8_t>(options.channels);
    rate_ = spec.rate;
    channels_ = options.channels;
    // For example, 2 float32 channels give 8 bytes per frame.
    frameBytes_ = pa_frame_size(&spec);

    PulseConnection::Lock lock(*connection_);
    try {
        pa_channel_map map;
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        stream_ = pa_stream_new(connection_->context(), options.streamName.c_str(), &spec, &map);
        if (stream_ == nullptr)
            connection_->throwContextError("playback stream");
        pa_stream_set_state_callback(stream_, onState, this);
        pa_stream_set_write_callback(stream_, onWrite, this);

        pa_buffer_attr attributes;
        // -1 leaves the value to the server.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        // The target buffer, at least 5 ms: 0.1 s at 48000 Hz stereo is 4800 frames, 38400 bytes.
        attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(
            static_cast<pa_usec_t>(std::llround(std::max(options.bufferSeconds, 0.005) * 1e6)), &spec));
        attributes.prebuf = static_cast<std::uint32_t>(-1);
        attributes.minreq = static_cast<std::uint32_t>(-1);
        attributes.fragsize = static_cast<std::uint32_t>(-1);
        // With ADJUST_LATENCY, tlength sets the overall latency; the timing flags let
        // `latencySeconds` interpolate between the server's updates.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE |
                                                    (options.startCorked ? PA_STREAM_START_CORKED : 0));
        const char* sink = options.sink ? options.sink->c_str() : nullptr;
        if (pa_stream_connect_playback(stream_, sink, &attributes, flags, nullptr, nullptr) < 0)
            connection_->throwContextError("playback stream: connect");
        // `onState` signals the mainloop on every state change, which wakes this wait.
        connection_->waitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; },
                               "playback stream");
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            connection_->throwContextError("playback stream: open");
        // Only from here on does `onState` report failures through `failure_`; before, the throw
        // above does.
        ready_ = true;
        sinkInput_ = pa_stream_get_index(stream_);
    } catch (...) {
        release();
        throw;
    }
}

PulsePlaybackStream::~PulsePlaybackStream() {
    close();
}

void PulsePlaybackStream::close() {
    if (!connection_ || closed_)
        return;
    connection_->locked([&] {
        // Set under the lock, so callbacks running on the mainloop see it and do nothing.
        closed_ = true;
        release();
    });
}

void PulsePlaybackStream::release() {
    if (stream_ == nullptr)
        return;
    // Callbacks are cleared first, so disconnecting reaches neither `onState` nor `onWrite`.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    // Disconnects only while creating or ready; the reference is dropped in every case.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

void PulsePlaybackStream::setCorked(bool corked) {
    acknowledged(*connection_, stream_, "cork",
                 [corked](pa_stream* stream, pa_stream_success_cb_t done, void* result) {
                     return pa_stream_cork(stream, corked ? 1 : 0, done, result);
                 });
}

void PulsePlaybackStream::flush() {
    acknowledged(*connection_, stream_, "flush", pa_stream_flush);
}

double PulsePlaybackStream::latencySeconds() const {
    PulseConnection::Lock lock(*connection_);
    if (stream_ == nullptr)
        return 0;
    pa_usec_t latency = 0;
    int negative = 0;
    // Without timing yet, or with negative latency, it reports 0.
    if (pa_stream_get_latency(stream_, &latency, &negative) != 0 || negative)
        return 0;
    return static_cast<double>(latency) / 1e6;
}

void PulsePlaybackStream::onWrite(pa_stream* stream, std::size_t bytes, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    if (self->closed_)
        return;
    // `begin_write` may offer a different size than asked, so the request is served piece by
    // piece.
    while (bytes >= self->frameBytes_) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr)
            return;
        // Whole frames only: 100 offered bytes at 8 per frame give 96, 12 frames.
        size = std::min(size, bytes) / self->frameBytes_ * self->frameBytes_;
        if (size == 0) {
            // Gives back the buffer `begin_write` handed out.
            pa_stream_cancel_write(stream);
            return;
        }
        auto frames = static_cast<std::uint32_t>(size / self->frameBytes_);
        try {
            self->filler_(static_cast<float*>(data), frames);
        } catch (...) {
            // On the sound server's thread, where nothing may unwind: a failed fill plays silence.
            std::fill_n(static_cast<float*>(data), frames * self->channels_, 0.0f);
        }
        if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        bytes -= size;
    }
}

void PulsePlaybackStream::onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulsePlaybackStream*>(userdata);
    // Always first, so the constructor's wait wakes even before `ready_`.
    pa_threaded_mainloop_signal(self->connection_->mainloop(), 0);
    // `failed_` latches, so the handler runs at most once, and never while opening or after
    // closing.
    if (!self->ready_ || self->closed_ || self->failed_)
        return;
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        self->failed_ = true;
        try {
            if (self->failure_)
                self->failure_();
        } catch (...) {
            // The notice is all there is to give; nothing may unwind into the sound library.
        }
    }
}

} // namespace nuvel
