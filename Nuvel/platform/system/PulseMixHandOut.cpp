/*
 * Drives an ApplicationStreamMix from a repeating timer on the connection's mainloop. `start`
 * builds the mix whose timeline begins now and arms the timer; each firing re-arms it, advances
 * the mix to the current host time and tells the output it looked. `stop` frees the timer, and
 * `end` finishes the mix under the lock, then reports the stop.
 */
#include "Nuvel/platform/system/PulseMixHandOut.hpp"

#include "NuvelKit/support/Time.hpp"

#include <cmath>
#include <pulse/pulseaudio.h>

namespace nuvel {

namespace {

pa_usec_t microseconds(double seconds) {
    // Rounds to the nearest microsecond: `interval` 0.02 gives 20000.
    return static_cast<pa_usec_t>(std::llround(seconds * 1e6));
}

} // namespace

PulseMixHandOut::PulseMixHandOut(std::shared_ptr<PulseConnection> connection,
                                 std::shared_ptr<SystemAudioOutput> output)
    : connection_(std::move(connection)), output_(std::move(output)) {}

PulseMixHandOut::~PulseMixHandOut() {
    stop();
}

void PulseMixHandOut::start() {
    // The mix exists before the timer is armed, so `onTimer` always finds one.
    mix_ = std::make_unique<ApplicationStreamMix>(output_, hostTimeSeconds());
    connection_->locked([this] {
        timer_ = pa_context_rttime_new(connection_->context(), pa_rtclock_now() + microseconds(interval),
                                       onTimer, this);
        if (timer_ == nullptr)
            connection_->throwContextError("mix: timer");
    });
}

void PulseMixHandOut::stop() {
    if (timer_ == nullptr)
        return;
    connection_->locked([this] {
        pa_threaded_mainloop_get_api(connection_->mainloop())->time_free(timer_);
        timer_ = nullptr;
    });
}

void PulseMixHandOut::end() {
    connection_->locked([this] {
        if (mix_)
            mix_->finish(hostTimeSeconds());
    });
    output_->didStop();
}

void PulseMixHandOut::onTimer(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseMixHandOut*>(userdata);
    // Re-armed before the work, so the time `advance` takes does not stretch the 20 ms period.
    pa_context_rttime_restart(self->connection_->context(), event, pa_rtclock_now() + microseconds(interval));
    const double now = hostTimeSeconds();
    self->mix_->advance(now);
    self->output_->didLook(now);
}

} // namespace nuvel
