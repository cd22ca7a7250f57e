/*
 * Builds the shared context, refusing a missing main queue, actor executor or client and filling
 * in the other defaults, and decides whether the open meeting's lease still holds.
 */
#include "Nuvel/model/cloud/CloudLibraryContext.hpp"

#include "Nuvel/model/cloud/ContinuousSleep.hpp"

#include <stdexcept>
#include <utility>

namespace nuvel {

CloudLibraryContext::CloudLibraryContext(CloudLibraryDependencies dependencies)
    : deps(std::move(dependencies)) {
    if (!deps.mainQueue)
        throw std::invalid_argument("the cloud library needs a main queue");
    if (!deps.actorExecutor)
        throw std::invalid_argument("the cloud library needs an actor executor");
    // Without a network executor, network work runs on the actor executor.
    if (!deps.networkExecutor)
        deps.networkExecutor = deps.actorExecutor;
    if (!deps.client)
        throw std::invalid_argument("the cloud library needs the meeting client");
    deps.mainQueue->requireCurrent("CloudLibrary");
    if (!deps.localize)
        deps.localize = [](std::string_view text) { return std::string(text); };
    if (!deps.now)
        deps.now = [] { return Date::now(); };
    if (!deps.continuousNow)
        deps.continuousNow = [] { return continuousTimeSeconds(); };
}

bool CloudLibraryContext::documentLeaseIsValid() const {
    if (!state.document)
        return false;
    // The window is half-open: a lease is valid from validatedAt, but at exactly expiresAt it has
    // ended. Without both dates, it holds only while online and not offline.
    if (state.documentValidatedAt && state.documentExpiresAt) {
        const Date at = now();
        return *state.documentValidatedAt <= at && at < *state.documentExpiresAt;
    }
    return state.online && !state.offline;
}

} // namespace nuvel
