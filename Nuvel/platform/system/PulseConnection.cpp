/*
 * Wraps a threaded PulseAudio mainloop and its context. connect builds both, waits for the context
 * to become ready within the timeout, fills caches of sources, sink inputs and server defaults,
 * then subscribes to changes. Subscription and context callbacks run on the mainloop thread,
 * update the caches and dispatch PulseEvents to the registered handlers. Every blocking wait goes
 * through waitUntil, which sleeps in pa_threaded_mainloop_wait and so needs the caller to hold the
 * mainloop lock.
 */
#include "Nuvel/platform/system/PulseConnection.hpp"

#include "Nuvel/platform/system/WindowThreadRefusal.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pulse/pulseaudio.h>
#include <utility>
#include <vector>

namespace nuvel {

namespace {

pa_usec_t toMicroseconds(double seconds) {
    // Zero, negative and NaN all give 0, a deadline of now; for example 2.5 s gives 2,500,000 µs.
    if (!(seconds > 0))
        return 0;
    return static_cast<pa_usec_t>(std::llround(seconds * 1e6));
}

struct Deadline {
    // Lives on the waiting thread's stack; every wait frees its timer before returning, so the
    // callback never sees a gone Deadline.
    pa_threaded_mainloop* mainloop;
    bool fired = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    // Runs on the mainloop thread with the lock held; the signal wakes the thread waiting in
    // pa_threaded_mainloop_wait so it rechecks the flag.
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->fired = true;
    pa_threaded_mainloop_signal(deadline->mainloop, 0);
}

void onOperationState(pa_operation*, void* mainloop) {
    // Wakes the waiter in await whenever the operation changes state.
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(mainloop), 0);
}

std::string describe(const char* what, int code) {
    return std::string(what) + ": " + pa_strerror(code);
}

// Every wait for the server passes here first.
void checkWaitAllowed(const char* what) {
    checkBlockingWorkAllowed(what, "wait for the sound server");
}

} // namespace

void PulseConnection::refuseWaitsOn(std::thread::id thread) {
    // After this, any wait on that thread is refused by checkWaitAllowed.
    refuseBlockingWorkOn(thread);
}

// ---- Lock ----

PulseConnection::Lock::Lock(const PulseConnection& connection) : mainloop_(connection.mainloop_) {
    pa_threaded_mainloop_lock(mainloop_);
}

PulseConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(mainloop_);
}

// ---- Life cycle ----

PulseConnection::PulseConnection(const Options& options) : timeoutSeconds_(options.timeoutSeconds) {}

std::shared_ptr<PulseConnection> PulseConnection::connect(const Options& options) {
    // The constructor is private, hence the plain new. The shared_ptr exists before start runs, so
    // a throw from start still runs the destructor and shutDown.
    std::shared_ptr<PulseConnection> connection(new PulseConnection(options));
    connection->start(options); // on a throw the destructor tears down what was built
    return connection;
}

void PulseConnection::start(const Options& options) {
    mainloop_ = pa_threaded_mainloop_new();
    if (mainloop_ == nullptr)
        throw PulseError(PulseError::Case::failed, PA_ERR_INTERNAL, "mainloop");
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, options.applicationName.c_str());
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_),
                                            options.applicationName.c_str(), properties);
    pa_proplist_free(properties);
    if (context_ == nullptr)
        throw PulseError(PulseError::Case::failed, PA_ERR_INTERNAL, "context");
    // The state callback is set before the mainloop thread starts and before connecting, so no
    // state change goes unsignalled.
    pa_context_set_state_callback(context_, onContextState, this);
    if (pa_threaded_mainloop_start(mainloop_) < 0)
        throw PulseError(PulseError::Case::failed, PA_ERR_INTERNAL, "mainloop thread");

    // Checked before the lock is taken, so a refused thread never blocks on the mainloop.
    checkWaitAllowed("connect");
    Lock lock(*this);
    // No autospawn: a missing server is reported, never started behind the user's back.
    const char* server = options.server ? options.server->c_str() : nullptr;
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        int code = pa_context_errno(context_);
        throw PulseError(PulseError::Case::noServer, code, describe("connect", code));
    }
    // The timer bounds the loop below, which ends on ready, on a failed state, or when the
    // deadline fires.
    Deadline deadline{mainloop_};
    pa_time_event* timer = pa_context_rttime_new(context_, pa_rtclock_now() + toMicroseconds(timeoutSeconds_),
                                                 onDeadline, &deadline);
    for (;;) {
        pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state) || deadline.fired)
            break;
        pa_threaded_mainloop_wait(mainloop_);
    }
    if (timer != nullptr)
        pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
    pa_context_state_t state = pa_context_get_state(context_);
    if (state != PA_CONTEXT_READY) {
        // A state that is still good but not ready means the deadline fired first.
        if (PA_CONTEXT_IS_GOOD(state))
            throw PulseError(PulseError::Case::timedOut, PA_ERR_TIMEOUT,
                             "connect: the sound server did not answer in time");
        int code = pa_context_errno(context_);
        throw PulseError(PulseError::Case::noServer, code, describe("connect", code));
    }
    // Set before anything else so onContextState may announce a later disconnect; the caches are
    // filled without announcing, and the subscribe callback is installed only afterwards.
    ready_ = true;
    populateCaches();
    pa_context_set_subscribe_callback(
        context_,
        [](pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
            onSubscription(context, static_cast<int>(type), index, self);
        },
        this);
    // Only sources, sink inputs and the server are watched; no other object type reaches
    // onSubscription.
    auto mask = static_cast<pa_subscription_mask_t>(
        PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
    await(pa_context_subscribe(context_, mask, nullptr, nullptr), "subscribe");
}

void PulseConnection::populateCaches() {
    await(pa_context_get_source_info_list(context_, onInitialSource, this), "list sources");
    await(pa_context_get_sink_input_info_list(context_, onInitialSinkInput, this), "list sink inputs");
    await(pa_context_get_server_info(context_, onInitialServer, this), "server info");
}

PulseConnection::~PulseConnection() {
    shutDown();
}

void PulseConnection::shutDown() {
    // A second call, or a call after a failed start, returns here once the mainloop is freed or
    // was never made.
    if (mainloop_ == nullptr)
        return;
    if (context_ != nullptr) {
        Lock lock(*this);
        // closing_ and the cleared callbacks keep the disconnect below from being announced to
        // handlers.
        closing_ = true;
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_); // cancels every pending operation and its callback
        pa_context_unref(context_);
        context_ = nullptr;
        handlers_.clear();
    }
    // The lock has been released by now, before the mainloop thread is stopped.
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
}

bool PulseConnection::isConnected() const {
    return locked([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
}

bool PulseConnection::onMainloopThread() const {
    return pa_threaded_mainloop_in_thread(mainloop_) != 0;
}

// ---- Waiting ----

void PulseConnection::waitUntil(const std::function<bool()>& done, const char* what) const {
    waitUntil(done, what, timeoutSeconds_);
}

void PulseConnection::waitUntil(const std::function<bool()>& done, const char* what, double seconds) const {
    checkWaitAllowed(what);
    // When the condition already holds, no timer is made.
    if (done())
        return;
    Deadline deadline{mainloop_};
    pa_time_event* timer =
        pa_context_rttime_new(context_, pa_rtclock_now() + toMicroseconds(seconds), onDeadline, &deadline);
    auto release = [&] {
        if (timer != nullptr)
            pa_threaded_mainloop_get_api(mainloop_)->time_free(timer);
        timer = nullptr;
    };
    // The condition is tested before the context state, so a finished wait succeeds even if the
    // context has just failed.
    while (!done()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
            // Each exit frees the timer first, since it points at the stack Deadline.
            release();
            throwContextError(what);
        }
        if (deadline.fired) {
            release();
            throw PulseError(PulseError::Case::timedOut, PA_ERR_TIMEOUT,
                             std::string(what) + ": the sound server did not answer in time");
        }
        pa_threaded_mainloop_wait(mainloop_);
    }
    release();
}

void PulseConnection::await(pa_operation* operation, const char* what) const {
    // A null operation means the request could not be sent; the context's error explains why.
    if (operation == nullptr)
        throwContextError(what);
    pa_operation_set_state_callback(operation, onOperationState, mainloop_);
    try {
        waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, what);
    } catch (...) {
        // On timeout or context failure the operation is cancelled so its callback never runs
        // after this returns.
        pa_operation_set_state_callback(operation, nullptr, nullptr);
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
        throw;
    }
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    // A cancelled operation, for instance one cut off by a disconnect, is reported as a context
    // error.
    bool cancelled = pa_operation_get_state(operation) == PA_OPERATION_CANCELLED;
    pa_operation_unref(operation);
    if (cancelled)
        throwContextError(what);
}

void PulseConnection::throwContextError(const char* what) const {
    int code = pa_context_errno(context_);
    // The thrown error always carries a code other than PA_OK.
    if (code == PA_OK)
        code = PA_ERR_UNKNOWN;
    bool alive = PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    // A context still in a good state means the request alone failed; otherwise the connection is
    // gone.
    throw PulseError(alive ? PulseError::Case::failed : PulseError::Case::disconnected, code,
                     describe(what, code));
}

// ---- Events ----

PulseConnection::HandlerID PulseConnection::addEventHandler(EventHandler handler) {
    return locked([&] {
        // IDs come from a counter that only increases.
        HandlerID id = nextHandler_++;
        handlers_.emplace(id, std::make_shared<EventHandler>(std::move(handler)));
        return id;
    });
}

void PulseConnection::removeEventHandler(HandlerID id) {
    locked([&] { handlers_.erase(id); });
}

void PulseConnection::dispatch(const PulseEvent& event) {
    // A handler may add or remove handlers; one removed meanwhile is not called.
    std::vector<std::pair<HandlerID, std::shared_ptr<EventHandler>>> current(handlers_.begin(),
                                                                             handlers_.end());
    for (auto& [id, handler] : current) {
        if (handlers_.count(id) == 0)
            continue;
        try {
            (*handler)(event);
        } catch (...) {
            // An exception must not unwind through the sound library's frames.
        }
    }
}

void PulseConnection::onContextState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    // Every state change wakes the waiters in start and waitUntil so they recheck the state.
    pa_threaded_mainloop_signal(self->mainloop_, 0);
    // Disconnection is announced at most once, only after the connection was ready and never
    // during shutDown.
    if (self->ready_ && !self->closing_ && !self->announcedDisconnect_ &&
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
        self->announcedDisconnect_ = true;
        self->dispatch(PulseEvent{PulseEvent::Kind::disconnected});
    }
}

void PulseConnection::onSubscription(pa_context* context, int type, std::uint32_t index, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    pa_operation* query = nullptr;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (removed) {
            // A removed object can no longer be queried, so its name, monitor flag or sink come
            // from the cache; when it was not cached they stay unset.
            PulseEvent event{PulseEvent::Kind::sourceRemoved, index};
            if (auto found = self->sources_.find(index); found != self->sources_.end()) {
                event.name = found->second.name;
                event.isMonitor = found->second.isMonitor;
                self->sources_.erase(found);
            }
            self->dispatch(event);
        } else {
            // New and changed objects are queried by index; the reply reaches noteSource,
            // noteSinkInput or noteServer, which announce it.
            query = pa_context_get_source_info_by_index(context, index, onSourceInfo, self);
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
        if (removed) {
            PulseEvent event{PulseEvent::Kind::sinkInputRemoved, index};
            if (auto found = self->sinkInputs_.find(index); found != self->sinkInputs_.end()) {
                event.sink = found->second.sink;
                event.corked = found->second.corked;
                self->sinkInputs_.erase(found);
            }
            self->dispatch(event);
        } else {
            query = pa_context_get_sink_input_info(context, index, onSinkInputInfo, self);
        }
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        query = pa_context_get_server_info(context, onServerInfo, self);
        break;
    default:
        break;
    }
    // The reply arrives on this thread later; disconnecting cancels it.
    if (query != nullptr)
        pa_operation_unref(query);
}

void PulseConnection::onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    // A non-zero eol marks the end of the reply list, which carries no info.
    if (eol == 0 && info != nullptr)
        static_cast<PulseConnection*>(userdata)->noteSource(*info, true);
}

void PulseConnection::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
    if (eol == 0 && info != nullptr)
        static_cast<PulseConnection*>(userdata)->noteSinkInput(*info, true);
}

void PulseConnection::onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    if (info != nullptr)
        static_cast<PulseConnection*>(userdata)->noteServer(*info, true);
}

void PulseConnection::onInitialSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    if (eol == 0 && info != nullptr)
        static_cast<PulseConnection*>(userdata)->noteSource(*info, false);
}

void PulseConnection::onInitialSinkInput(pa_context*, const pa_sink_input_info* info, int eol,
                                         void* userdata) {
    if (eol == 0 && info != nullptr)
        static_cast<PulseConnection*>(userdata)->noteSinkInput(*info, false);
}

void PulseConnection::onInitialServer(pa_context*, const pa_server_info* info, void* userdata) {
    if (info != nullptr)
        static_cast<PulseConnection*>(userdata)->noteServer(*info, false);
}

void PulseConnection::noteSource(const pa_source_info& info, bool announce) {
    // Whether the source is new is decided before the cache entry is written, so the first report
    // is sourceAdded and later ones sourceChanged.
    bool isNew = sources_.count(info.index) == 0;
    SourceEntry entry{info.name != nullptr ? info.name : "", info.monitor_of_sink != PA_INVALID_INDEX};
    sources_[info.index] = entry;
    if (!announce)
        return;
    PulseEvent event{isNew ? PulseEvent::Kind::sourceAdded : PulseEvent::Kind::sourceChanged, info.index,
                     entry.name, entry.isMonitor};
    dispatch(event);
}

void PulseConnection::noteSinkInput(const pa_sink_input_info& info, bool announce) {
    auto found = sinkInputs_.find(info.index);
    bool isNew = found == sinkInputs_.end();
    std::uint32_t previousSink = isNew ? PA_INVALID_INDEX : found->second.sink;
    sinkInputs_[info.index] = SinkInputEntry{info.sink, info.corked != 0};
    if (!announce)
        return;
    // Added wins over moved; a new sink index means moved; anything else, such as a cork change,
    // is changed.
    PulseEvent event{PulseEvent::Kind::sinkInputChanged, info.index};
    if (isNew)
        event.kind = PulseEvent::Kind::sinkInputAdded;
    else if (previousSink != info.sink)
        event.kind = PulseEvent::Kind::sinkInputMoved;
    event.sink = info.sink;
    event.corked = info.corked != 0;
    dispatch(event);
}

void PulseConnection::noteServer(const pa_server_info& info, bool announce) {
    std::string source = info.default_source_name != nullptr ? info.default_source_name : "";
    std::string sink = info.default_sink_name != nullptr ? info.default_sink_name : "";
    // The first call, from populateCaches, only seeds the cached defaults; one server change may
    // then announce both a source and a sink change.
    bool sourceChanged = source != defaultSource_;
    bool sinkChanged = sink != defaultSink_;
    defaultSource_ = source;
    defaultSink_ = sink;
    if (!announce)
        return;
    if (sourceChanged) {
        PulseEvent event{PulseEvent::Kind::defaultSourceChanged};
        event.name = source;
        dispatch(event);
    }
    if (sinkChanged) {
        PulseEvent event{PulseEvent::Kind::defaultSinkChanged};
        event.name = sink;
        dispatch(event);
    }
}

} // namespace nuvel
