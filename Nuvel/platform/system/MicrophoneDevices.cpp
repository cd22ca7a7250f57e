/*
 * Lists the sound server's non-monitor sources as choosable microphones, sorted by description,
 * and resolves a saved uid or a chosen index back to a device; each lookup lists the sources
 * again.
 */
#include "Nuvel/platform/system/MicrophoneDevices.hpp"

#include "Nuvel/platform/system/PulseIntrospection.hpp"
#include "NuvelKit/support/Unicode.hpp"

#include <algorithm>

namespace nuvel::MicrophoneDevices {

DeviceError::DeviceError(Case kind, std::int32_t status, std::string description)
    : Error(description), kind_(kind), status_(status), description_(std::move(description)) {}

DeviceError DeviceError::configuration(std::int32_t status) {
    return DeviceError(Case::configuration, status,
                       "The selected microphone could not be configured (" + std::to_string(status) + ").");
}

DeviceError DeviceError::unavailable() {
    return DeviceError(Case::unavailable, 0,
                       "The selected microphone is unavailable. Choose another microphone.");
}

std::vector<Device> inputDevices(PulseConnection& connection) {
    std::vector<PulseSourceInfo> sources;
    try {
        sources = listSources(connection);
    } catch (const PulseError& error) {
        // A sound-server failure while listing becomes a configuration DeviceError carrying the
        // server's code.
        throw DeviceError::configuration(error.code());
    }
    std::vector<Device> devices;
    for (const auto& source : sources)
        if (!source.isMonitor)
            devices.push_back(Device{source.index, source.description, source.name});
    // stable_sort keeps the server's order among devices whose names compare equal.
    std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
        return unicode::localizedStandardCompare(a.name, b.name) < 0;
    });
    return devices;
}

std::optional<Device> device(PulseConnection& connection, std::string_view uid) {
    for (auto& candidate : inputDevices(connection))
        if (candidate.uid == uid)
            return candidate;
    return std::nullopt;
}

std::optional<std::string> apply(PulseConnection& connection, std::optional<std::uint32_t> id) {
    // No id means the default source, which needs no listing, so this path cannot throw.
    if (!id)
        return std::nullopt;
    for (auto& candidate : inputDevices(connection))
        if (candidate.id == *id)
            return candidate.uid;
    // An index that no longer exists, or now belongs to a monitor, is unavailable.
    throw DeviceError::unavailable();
}

} // namespace nuvel::MicrophoneDevices
