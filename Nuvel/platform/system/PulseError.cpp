/*
 * Keeps the failure case and the server's error code beside the message.
 */
#include "Nuvel/platform/system/PulseError.hpp"

namespace nuvel {

PulseError::PulseError(Case kind, int code, const std::string& what)
    : Error(what), kind_(kind), code_(code) {}

} // namespace nuvel
