#pragma once

#include <optional>

namespace nuvel {

class Failure;

// The HTTP status of a failure that is the service's answer (a MeetingClientError); none for
// every other failure: no connection, a time-out, a decoding or cache error.
std::optional<int> serviceStatus(const Failure& failure);
// Whether a failure is the service's own word that the meeting is gone or not the user's
// (MeetingClientError::saysGone); a 401, a proxy's page or no answer at all is not.
bool serviceSaysGone(const Failure& failure);

} // namespace nuvel
