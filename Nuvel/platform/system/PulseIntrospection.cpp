/*
 * Blocking queries over a PulseConnection: each takes the connection's lock, issues one
 * introspection call whose callback fills a local Collector or Reply, and waits in await until the
 * server has answered, so results are built on the caller's stack and returned by value. The
 * helpers at the top turn raw server records into this program's info structs, mapping null
 * strings to empty ones. lookUp wraps single-entry queries so that an entity that does not exist
 * comes back as nullopt rather than as an error. Like every wait on the connection, these are
 * called off its mainloop thread.
 */
#include "Nuvel/platform/system/PulseIntrospection.hpp"

#include <charconv>
#include <cstring>
#include <pulse/pulseaudio.h>
#include <unistd.h>

namespace nuvel {

namespace {

// Null strings from the server become empty, so the info structs never hold a null.
std::string text(const char* value) {
    return value != nullptr ? value : "";
}

PulseSampleSpec spec(const pa_sample_spec& s) {
    // An unknown format's null name becomes empty too.
    const char* format = pa_sample_format_to_string(s.format);
    return PulseSampleSpec{text(format), s.rate, s.channels};
}

PulseSourceInfo source(const pa_source_info& i) {
    // A source is a monitor when monitor_of_sink names a sink instead of PA_INVALID_INDEX.
    return PulseSourceInfo{i.index, text(i.name), text(i.description), i.monitor_of_sink != PA_INVALID_INDEX,
                           spec(i.sample_spec)};
}

PulseSinkInfo sink(const pa_sink_info& i) {
    return PulseSinkInfo{i.index, text(i.name), text(i.description), text(i.monitor_source_name),
                         spec(i.sample_spec)};
}

PulseSinkInputInfo sinkInput(const pa_sink_input_info& i) {
    PulseSinkInputInfo info;
    info.index = i.index;
    info.sink = i.sink;
    info.processID = proplistProcessID(i.proplist);
    info.applicationName = proplistValue(i.proplist, PA_PROP_APPLICATION_NAME).value_or("");
    info.processBinary = proplistValue(i.proplist, PA_PROP_APPLICATION_PROCESS_BINARY).value_or("");
    // Left optional so an absent ID stays apart from an empty one, unlike the name and binary.
    info.applicationID = proplistValue(i.proplist, PA_PROP_APPLICATION_ID);
    info.corked = i.corked != 0;
    info.sampleSpec = spec(i.sample_spec);
    return info;
}

// Collects the entries of a list reply; `found` tells a lookup by key that an entry came.
template <typename Info, typename Raw> struct Collector {
    std::vector<Info> items;
    Info (*convert)(const Raw&);

    // Called once per entry and once more with eol nonzero at the end; only real entries are
    // converted. It runs on the mainloop thread, so items is read only after await returns.
    static void callback(pa_context*, const Raw* raw, int eol, void* userdata) {
        auto* self = static_cast<Collector*>(userdata);
        if (eol == 0 && raw != nullptr)
            self->items.push_back(self->convert(*raw));
    }
};

// A lookup of one entry fails with "no such entity" when it does not exist: that is absence,
// not an error.
template <typename Info, typename Raw, typename Issue>
std::optional<Info> lookUp(PulseConnection& connection, Info (*convert)(const Raw&), Issue issue,
                           const char* what) {
    // The collector lives in this frame; await returns only once the reply has finished or the
    // operation was cancelled, so the callback never outlives it.
    Collector<Info, Raw> collector{{}, convert};
    PulseConnection::Lock lock(connection);
    pa_operation* operation = issue(&Collector<Info, Raw>::callback, &collector);
    try {
        connection.await(operation, what);
    } catch (const PulseError& error) {
        // Only failed with PA_ERR_NOENTITY means absent; timeouts, disconnects and other failures
        // still propagate.
        if (error.kind() == PulseError::Case::failed && error.code() == PA_ERR_NOENTITY)
            return std::nullopt;
        throw;
    }
    // A reply with no entries is absent too; if several came, the first is taken.
    if (collector.items.empty())
        return std::nullopt;
    return collector.items.front();
}

} // namespace

std::optional<std::string> proplistValue(const pa_proplist* list, const char* key) {
    // A null list reads as a missing key.
    const char* value = list != nullptr ? pa_proplist_gets(list, key) : nullptr;
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::int32_t> proplistProcessID(const pa_proplist* list) {
    auto value = proplistValue(list, PA_PROP_APPLICATION_PROCESS_ID);
    if (!value)
        return std::nullopt;
    std::int32_t pid = 0;
    const char* end = value->data() + value->size();
    // The whole text must be a positive decimal that fits in int32: "1234" gives 1234, while
    // "12ab", "0", "-5" or "99999999999" give nullopt.
    auto [ptr, error] = std::from_chars(value->data(), end, pid);
    if (error != std::errc() || ptr != end || pid <= 0)
        return std::nullopt;
    return pid;
}

std::vector<PulseSourceInfo> listSources(PulseConnection& connection) {
    Collector<PulseSourceInfo, pa_source_info> collector{{}, source};
    PulseConnection::Lock lock(connection);
    // The lock taken above stays held across await, as waiting on an operation requires.
    connection.await(pa_context_get_source_info_list(connection.context(), collector.callback, &collector),
                     "list sources");
    return std::move(collector.items);
}

std::optional<PulseSourceInfo> sourceInfo(PulseConnection& connection, const std::string& name) {
    return lookUp(
        connection, source,
        [&](pa_source_info_cb_t callback, void* userdata) {
            return pa_context_get_source_info_by_name(connection.context(), name.c_str(), callback, userdata);
        },
        "source info");
}

std::optional<PulseSinkInfo> sinkInfo(PulseConnection& connection, std::uint32_t index) {
    return lookUp(
        connection, sink,
        [&](pa_sink_info_cb_t callback, void* userdata) {
            return pa_context_get_sink_info_by_index(connection.context(), index, callback, userdata);
        },
        "sink info");
}

std::optional<PulseSinkInfo> sinkInfo(PulseConnection& connection, const std::string& name) {
    return lookUp(
        connection, sink,
        [&](pa_sink_info_cb_t callback, void* userdata) {
            return pa_context_get_sink_info_by_name(connection.context(), name.c_str(), callback, userdata);
        },
        "sink info");
}

PulseServerInfo serverInfo(PulseConnection& connection) {
    struct Reply {
        PulseServerInfo info;
        static void callback(pa_context*, const pa_server_info* i, void* userdata) {
            if (i == nullptr)
                return;
            auto* self = static_cast<Reply*>(userdata);
            // Runs once with the info, or with null on failure, which leaves both names empty.
            self->info = PulseServerInfo{text(i->default_source_name), text(i->default_sink_name)};
        }
    } reply;
    PulseConnection::Lock lock(connection);
    connection.await(pa_context_get_server_info(connection.context(), Reply::callback, &reply),
                     "server info");
    return reply.info;
}

std::optional<std::string> defaultSinkMonitorSourceName(PulseConnection& connection) {
    // The server resolves @DEFAULT_SINK@ to its current default sink, so no separate server query
    // is needed.
    auto sinkFound = sinkInfo(connection, std::string("@DEFAULT_SINK@"));
    // A missing sink or one without a monitor name gives nullopt.
    if (!sinkFound || sinkFound->monitorSourceName.empty())
        return std::nullopt;
    return sinkFound->monitorSourceName;
}

std::vector<PulseSinkInputInfo> listSinkInputs(PulseConnection& connection) {
    Collector<PulseSinkInputInfo, pa_sink_input_info> collector{{}, sinkInput};
    PulseConnection::Lock lock(connection);
    connection.await(
        pa_context_get_sink_input_info_list(connection.context(), collector.callback, &collector),
        "list sink inputs");
    return std::move(collector.items);
}

std::vector<PulseSinkInputInfo> sinkInputsOfOtherProcesses(PulseConnection& connection) {
    // The own process ID is compared with each input's declared one; inputs that declare none
    // never match and are kept.
    const std::int32_t own = static_cast<std::int32_t>(getpid());
    std::vector<PulseSinkInputInfo> result;
    for (auto& input : listSinkInputs(connection))
        if (input.processID != own)
            result.push_back(std::move(input));
    return result;
}

std::optional<PulseSinkInputInfo> sinkInputInfo(PulseConnection& connection, std::uint32_t index) {
    return lookUp(
        connection, sinkInput,
        [&](pa_sink_input_info_cb_t callback, void* userdata) {
            return pa_context_get_sink_input_info(connection.context(), index, callback, userdata);
        },
        "sink input info");
}

} // namespace nuvel
