#pragma once

#include "Nuvel/platform/system/PulseConnection.hpp"
#include "NuvelKit/capture/ApplicationStreamMix.hpp"

#include <memory>

struct pa_time_event;
struct pa_mainloop_api;
struct timeval;

namespace nuvel {

// An ApplicationStreamMix on a sound server connection: the streams recorded into it deliver on
// the connection's mainloop thread, and between their deliveries a timer there hands out what is
// due (silence while no stream delivers) every `interval` s. Each hand-out tells the output that
// the mix has looked (SystemAudioOutput::didLook): a mix whose streams all stall hands out
// nothing while it keeps looking, which the capture's watchdog takes for a stopped source.
//
// Threads: `start` and `stop` off the mainloop thread; the mix only on it (or under its lock).
class PulseMixHandOut {
public:
    static constexpr double interval = 0.02;

    PulseMixHandOut(std::shared_ptr<PulseConnection> connection, std::shared_ptr<SystemAudioOutput> output);
    ~PulseMixHandOut();
    PulseMixHandOut(const PulseMixHandOut&) = delete;
    PulseMixHandOut& operator=(const PulseMixHandOut&) = delete;

    // A mix whose timeline begins now, handed out from now on. Throws `PulseError`.
    void start();
    // No hand-out after this returns; the mix stays.
    void stop();
    // The streams ended with their server, or their audio was lost: what they delivered is handed
    // out (ApplicationStreamMix::finish), then the output is told that it stopped. Any thread.
    void end();

    ApplicationStreamMix& mix() { return *mix_; }

private:
    static void onTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval* tv, void* self);

    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<SystemAudioOutput> output_;
    std::unique_ptr<ApplicationStreamMix> mix_;
    pa_time_event* timer_ = nullptr; // under the mainloop lock
};

} // namespace nuvel
