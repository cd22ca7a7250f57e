#pragma once

#include <optional>

namespace nuvel {

class Failure;

// The HTTP status of a failure that is the service's own answer (a MeetingClientError whose body
// is the service's error, MeetingClientError::fromService); none for every other failure: no
// connection, a time-out, a decoding or cache error, and an answer some other server gave in its
// place (a proxy's or a captive portal's page, an empty body), which says nothing of the meeting
// or the session and counts as being offline.
std::optional<int> serviceStatus(const Failure& failure);
// Whether a failure is the service's own word that the meeting is gone or not the user's
// (MeetingClientError::saysGone); a 401, a proxy's page or no answer at all is not.
bool serviceSaysGone(const Failure& failure);

} // namespace nuvel
