/*
 * Keeps a recording snapshot current from a private threaded mainloop and context. The constructor
 * connects; once the context is ready, onContextState subscribes and lists the server, sources and
 * source-outputs, and onEvent queries again whatever changed. Every reply lands in sources_,
 * outputs_ or defaultSource_ on the mainloop thread, and publish rebuilds the InputActivity from
 * them and swaps it in under publishedLock_, which is all that snapshot touches. A failed context
 * clears that state and arms a one-shot timer that builds a fresh context; a second timer reads
 * sources again shortly after a recorder comes or goes.
 */
#include "Nuvel/platform/system/PulseInputActivity.hpp"

#include "Nuvel/platform/system/PulseIntrospection.hpp"

#include <cmath>
#include <pulse/pulseaudio.h>
#include <utility>

namespace nuvel {
namespace {

// A query whose reply comes later on the mainloop thread; disconnecting cancels it.
void release(pa_operation* operation) {
    // Only the reference is dropped; the reply still arrives through its callback. A null
    // operation, a query refused at once, is skipped.
    if (operation != nullptr)
        pa_operation_unref(operation);
}

} // namespace

PulseInputActivity::PulseInputActivity() : PulseInputActivity(Options{}) {}

PulseInputActivity::PulseInputActivity(Options options) : options_(std::move(options)) {
    mainloop_ = pa_threaded_mainloop_new();
    // With no mainloop nothing ever publishes, so snapshot keeps returning the default,
    // disconnected activity.
    if (mainloop_ == nullptr)
        return; // reads as disconnected, for good
    // A loop that could not start is freed and nulled, so the destructor skips it.
    if (pa_threaded_mainloop_start(mainloop_) < 0) {
        pa_threaded_mainloop_free(mainloop_);
        mainloop_ = nullptr;
        return;
    }
    // connectNow uses the mainloop's API and the context, so it runs under the lock even this
    // early.
    pa_threaded_mainloop_lock(mainloop_);
    connectNow();
    pa_threaded_mainloop_unlock(mainloop_);
}

PulseInputActivity::~PulseInputActivity() {
    if (mainloop_ == nullptr)
        return;
    pa_threaded_mainloop_lock(mainloop_);
    closing_ = true;
    // closing_ is set first, so scheduleRetry and refreshSourcesSoon arm no timer after these are
    // freed.
    for (pa_time_event** timer : {&retry_, &sourceRefresh_}) {
        if (*timer != nullptr)
            pa_threaded_mainloop_get_api(mainloop_)->time_free(*timer);
        *timer = nullptr;
    }
    // Detaching the callbacks before disconnecting keeps the disconnect from calling back into
    // this object.
    if (context_ != nullptr) {
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_); // cancels every pending query and its callback
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(mainloop_);
    // The lock must be released before stopping, since the loop thread has to take it to finish.
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
}

InputActivity PulseInputActivity::snapshot() const {
    // Only publishedLock_ is taken, so a reader never waits on the mainloop lock or the server.
    std::lock_guard guard(publishedLock_);
    return published_;
}

void PulseInputActivity::connectNow() {
    // A context from an earlier attempt is detached and dropped; callbacks still in flight for it
    // are ignored because they no longer match context_.
    if (context_ != nullptr) {
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, options_.applicationName.c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_),
                                            options_.applicationName.c_str(), properties);
    pa_proplist_free(properties);
    // A context that cannot be created is retried later rather than left null for good.
    if (context_ == nullptr) {
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(context_, onContextState, this);
    // No autospawn: a missing server is waited for, never started behind the user's back.
    const char* server = options_.server ? options_.server->c_str() : nullptr;
    // A connect refused at once goes straight to the retry timer; later failures reach
    // onContextState as a bad state.
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        scheduleRetry();
}

void PulseInputActivity::scheduleRetry() {
    // At most one retry is pending: a failure while one is armed adds nothing, and none is armed
    // while closing.
    if (closing_ || retry_ != nullptr)
        return;
    // A non-finite, zero or negative retrySeconds falls back to 5 seconds; for example 2.5 becomes
    // 2,500,000 microseconds after now.
    double seconds =
        std::isfinite(options_.retrySeconds) && options_.retrySeconds > 0 ? options_.retrySeconds : 5.0;
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(seconds * 1e6));
    // The captureless lambda converts to the C callback type and forwards to onRetry with this
    // object as userdata.
    retry_ = pa_threaded_mainloop_get_api(mainloop_)->time_new(
        pa_threaded_mainloop_get_api(mainloop_), &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) { onRetry(self); }, this);
}

void PulseInputActivity::onRetry(void* userdata) {
    auto* self = static_cast<PulseInputActivity*>(userdata);
    // The timer is used once: freeing and clearing it lets scheduleRetry arm it again.
    pa_threaded_mainloop_get_api(self->mainloop_)->time_free(self->retry_);
    self->retry_ = nullptr;
    // Out of the failed context's own callbacks, so it can be released here.
    self->connectNow();
}

void PulseInputActivity::refreshSourcesSoon() {
    // While one refresh is pending, further recorder events arm no other, so a burst yields a
    // single delayed listing.
    if (closing_ || sourceRefresh_ != nullptr)
        return;
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(sourceSettleSeconds * 1e6));
    sourceRefresh_ = pa_threaded_mainloop_get_api(mainloop_)->time_new(
        pa_threaded_mainloop_get_api(mainloop_), &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) { onSourceRefresh(self); }, this);
}

void PulseInputActivity::onSourceRefresh(void* userdata) {
    auto* self = static_cast<PulseInputActivity*>(userdata);
    pa_threaded_mainloop_get_api(self->mainloop_)->time_free(self->sourceRefresh_);
    self->sourceRefresh_ = nullptr;
    // Skipped when no ready context exists, for example when the server went away in the meantime.
    if (self->context_ != nullptr && self->ready_ && !self->closing_)
        release(pa_context_get_source_info_list(self->context_, onSource, self));
}

// Everything cached belongs to the lost server, so the published activity drops to disconnected
// with no clients.
void PulseInputActivity::forgetServer() {
    ready_ = false;
    sources_.clear();
    outputs_.clear();
    defaultSource_.clear();
    publish();
}

void PulseInputActivity::publish() {
    InputActivity activity;
    activity.connected = ready_;
    // The default source counts only when its name matches, it is not a monitor and its state was
    // running.
    for (const auto& [index, source] : sources_)
        if (source.name == defaultSource_ && !source.isMonitor && source.running)
            activity.defaultSourceRunning = true;
    // A stream counts when it is uncorked and its source is known and not a monitor; one whose
    // source has not arrived yet is left out until a later publish.
    for (const auto& [index, output] : outputs_) {
        auto source = sources_.find(output.source);
        if (output.corked || source == sources_.end() || source->second.isMonitor)
            continue;
        activity.clients.push_back(InputActivity::Client{index, output.processID, output.processBinary});
    }
    // Only the swap is done under publishedLock_, keeping readers' waits short.
    std::lock_guard guard(publishedLock_);
    published_ = std::move(activity);
}

void PulseInputActivity::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseInputActivity*>(userdata);
    // States of a replaced context, and any raised while closing, are ignored.
    if (context != self->context_ || self->closing_)
        return;
    pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        // Set before the first publish, so the snapshot reads connected while the listings are
        // still arriving.
        self->ready_ = true;
        pa_context_set_subscribe_callback(
            context,
            [](pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* s) {
                onEvent(c, static_cast<int>(type), index, s);
            },
            self);
        // Subscribed first, listed after: a change during the listing is reported again.
        auto mask = static_cast<pa_subscription_mask_t>(
            PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT | PA_SUBSCRIPTION_MASK_SERVER);
        release(pa_context_subscribe(context, mask, nullptr, nullptr));
        release(pa_context_get_server_info(context, onServer, self));
        release(pa_context_get_source_info_list(context, onSource, self));
        release(pa_context_get_source_output_info_list(context, onOutput, self));
        self->publish();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // Connecting and authorizing states are good and simply wait; a failed or terminated
        // context clears state and retries.
        self->forgetServer();
        self->scheduleRetry();
    }
}

void PulseInputActivity::onEvent(pa_context* context, int type, std::uint32_t index, void* userdata) {
    auto* self = static_cast<PulseInputActivity*>(userdata);
    // Events from a context that has since been replaced are dropped.
    if (context != self->context_)
        return;
    // The type packs the facility and the kind of change in separate bits; anything but a removal
    // queries the entry again by index.
    int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (removed) {
            // A removed entry has nothing left to query, so it is erased and published at once.
            self->sources_.erase(index);
            self->publish();
        } else {
            release(pa_context_get_source_info_by_index(context, index, onSource, self));
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        if (removed) {
            self->outputs_.erase(index);
            self->publish();
        } else {
            release(pa_context_get_source_output_info(context, index, onOutput, self));
        }
        // A recorder coming or going changes its source's state, and PipeWire's PulseAudio
        // server reports no change of the source for that: it is read again, now and once it
        // has settled.
        release(pa_context_get_source_info_list(context, onSource, self));
        self->refreshSourcesSoon();
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        // A server change can move the default source, so the server info is read again.
        release(pa_context_get_server_info(context, onServer, self));
        break;
    default:
        break;
    }
}

void PulseInputActivity::onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<PulseInputActivity*>(userdata);
    if (context != self->context_)
        return;
    // Entries arrive one per call; the closing call with eol set or a null info ends the reply, so
    // a listing of many sources publishes once.
    if (eol == 0 && info != nullptr) {
        // A source is a monitor when it names a sink it monitors; only the running state counts as
        // recording.
        self->sources_[info->index] =
            Source{info->name != nullptr ? info->name : "", info->monitor_of_sink != PA_INVALID_INDEX,
                   info->state == PA_SOURCE_RUNNING};
        return;
    }
    self->publish(); // the end of the reply (or of a listing)
}

void PulseInputActivity::onOutput(pa_context* context, const pa_source_output_info* info, int eol,
                                  void* userdata) {
    auto* self = static_cast<PulseInputActivity*>(userdata);
    if (context != self->context_)
        return;
    if (eol == 0 && info != nullptr) {
        // The process ID is kept only when it parses as a positive integer; a missing binary
        // becomes an empty string.
        self->outputs_[info->index] =
            Output{info->source, info->corked != 0, proplistProcessID(info->proplist),
                   proplistValue(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY).value_or("")};
        return;
    }
    self->publish();
}

void PulseInputActivity::onServer(pa_context* context, const pa_server_info* info, void* userdata) {
    auto* self = static_cast<PulseInputActivity*>(userdata);
    // A null info, a failed query, leaves the default source as it was.
    if (context != self->context_ || info == nullptr)
        return;
    self->defaultSource_ = info->default_source_name != nullptr ? info->default_source_name : "";
    self->publish();
}

} // namespace nuvel
