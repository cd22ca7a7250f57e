#pragma once

#include "NuvelKit/support/Bytes.hpp"
#include "NuvelKit/support/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvel {

// A call of the meeting-library API that the service answered with a status outside 200...299.
//
// The code is the service's machine code in its safe form (1 to 64 lower-case letters and "_"),
// or "unknown" when the answer named none or one of another form; for an answer whose body is not
// read for a code (namedByStatus), the one its status names. The current revision is the
// server's revision of the resource when the error body names one (conflicts). The retry delay is
// the "Retry-After" header in seconds when it holds a usable number.
class MeetingClientError : public Error {
public:
    MeetingClientError(int status, std::string_view code,
                       std::optional<std::int64_t> currentRevision = std::nullopt,
                       std::optional<double> retryAfter = std::nullopt);

    int status() const noexcept { return status_; }
    const std::string& code() const noexcept { return code_; }
    std::optional<std::int64_t> currentRevision() const noexcept { return currentRevision_; }
    std::optional<double> retryAfter() const noexcept { return retryAfter_; }
    // Whether the refusal is the service's own answer, not a proxy's page or an empty body
    // (APIError::fromService).
    bool fromService() const noexcept { return fromService_; }
    // The service's own word that the meeting is gone or not the user's (APIError::saysGone).
    bool saysGone() const noexcept;

    // The error for a failed answer: the code and current revision read from its body, the
    // delay from its "Retry-After" value. A body that is empty, not JSON, or not a JSON object
    // gives "unknown" and no revision.
    static MeetingClientError fromResponse(int status, ByteView body,
                                           std::optional<std::string_view> retryAfter);
    // The error for a failed answer whose code the caller names by its status alone, with no
    // revision and no delay (the audio download's). The body is read only for whether the refusal
    // is the service's own, as fromResponse reads it.
    static MeetingClientError namedByStatus(int status, std::string_view code, ByteView body);

private:
    int status_;
    std::string code_;
    std::optional<std::int64_t> currentRevision_;
    std::optional<double> retryAfter_;
    bool fromService_;
};

} // namespace nuvel
