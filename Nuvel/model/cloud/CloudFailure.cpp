/*
 * Looks for a MeetingClientError in a failure to tell the service's own status and its "gone"
 * answer apart from every other failure.
 */
#include "Nuvel/model/cloud/CloudFailure.hpp"

#include "Nuvel/model/Outcome.hpp"
#include "NuvelKit/meetings/MeetingClientError.hpp"

namespace nuvel {

std::optional<int> serviceStatus(const Failure& failure) {
    if (const MeetingClientError* error = failure.errorAs<MeetingClientError>();
        error && error->fromService())
        return error->status();
    return std::nullopt;
}

bool serviceSaysGone(const Failure& failure) {
    const MeetingClientError* error = failure.errorAs<MeetingClientError>();
    return error && error->saysGone();
}

} // namespace nuvel
