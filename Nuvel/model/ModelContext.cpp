/*
 * Builds the context every part of the model shares from its dependencies. `checked` rejects a
 * missing required service with std::invalid_argument, points the network executor at the actor
 * executor when none is given, insists it runs on the main queue, and fills each absent function
 * hook with its default. The constructor then moves the cloud model out of the checked
 * dependencies and builds the vault and the task set over them. The set-message methods write the
 * state's sentence first and notify the observers after, so a window reads the new text.
 */
#include "Nuvel/model/ModelContext.hpp"

#include "Nuvel/model/Outcome.hpp"
#include "NuvelKit/support/Crypto.hpp"
#include "NuvelKit/support/Files.hpp"

#include <limits>
#include <stdexcept>

namespace nuvel {

namespace {

// Takes the dependencies by value so the defaults fill this copy. The checks run in order, so the
// error names the first required dependency that is missing.
AppModelDependencies checked(AppModelDependencies d) {
    if (!d.mainQueue)
        throw std::invalid_argument("AppModel needs a main queue");
    if (!d.actorExecutor)
        throw std::invalid_argument("AppModel needs an actor executor");
    if (!d.networkExecutor)
        d.networkExecutor = d.actorExecutor;
    if (!d.keyring)
        throw std::invalid_argument("AppModel needs a keyring");
    if (!d.api)
        throw std::invalid_argument("AppModel needs the service client");
    if (!d.cloud)
        throw std::invalid_argument("AppModel needs the cloud meeting model");
    if (!d.openStore)
        throw std::invalid_argument("AppModel needs a store factory");
    // This runs only after the null checks, because it dereferences mainQueue. It runs before any
    // default is installed.
    d.mainQueue->requireCurrent("AppModel::make");

    if (!d.freeSpace)
        d.freeSpace = [](const std::filesystem::path& path) -> std::optional<std::int64_t> {
            auto read = [&path] { return files::availableCapacity(path); };
            // A failed read yields none rather than an error, so callers treat the free space as
            // unknown.
            Outcome<std::uint64_t> bytes = attemptNow(read);
            if (!bytes.ok()) {
                bytes.drop("reading the free space");
                return std::nullopt;
            }
            // This clamps into the signed result. An unsigned count above INT64_MAX, such as 2^63
            // bytes, becomes 9223372036854775807 instead of wrapping to a negative value.
            constexpr auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
            return std::int64_t(bytes.value() > largest ? largest : bytes.value());
        };
    if (!d.preferredLanguage)
        d.preferredLanguage = [] { return std::optional<std::string>(); };
    if (!d.timeZone)
        d.timeZone = [] { return systemTimeZoneName(); };
    if (!d.deviceName)
        d.deviceName = [] { return std::optional<std::string>(); };
    if (!d.localize)
        d.localize = [](std::string_view text) { return std::string(text); };
    if (!d.now)
        d.now = [] { return Date::now(); };
    if (!d.continuousNow)
        d.continuousNow = [] { return continuousTimeSeconds(); };
    if (!d.randomFill)
        d.randomFill = [](std::uint8_t* out, std::size_t count) { fillRandom(out, count); };
    return d;
}

} // namespace

// The initialisers depend on the member declaration order: deps, then cloud, vault and tasks.
// `cloud` moves the meeting model out of deps, leaving deps.cloud null from here on.
ModelContext::ModelContext(AppModelDependencies dependencies)
    : deps(checked(std::move(dependencies))), cloud(std::move(deps.cloud)),
      vault(keychainService, deps.keyring), tasks(*deps.mainQueue) {}

void ModelContext::setObservers(std::function<void()> changed, std::function<void()> ticked) {
    changed_ = std::move(changed);
    ticked_ = std::move(ticked);
}

// Without observers, for example before setObservers or in tests, a notification is dropped.
void ModelContext::notifyChange() const {
    if (changed_)
        changed_();
}

void ModelContext::notifyTick() const {
    if (ticked_)
        ticked_();
}

void ModelContext::setMessage(StatusText text) {
    writeMessage(text);
    notifyChange();
}

void ModelContext::setMessageAbout(StatusText text, std::optional<Uuid> recording) {
    writeMessageAbout(text, recording);
    notifyChange();
}

} // namespace nuvel
