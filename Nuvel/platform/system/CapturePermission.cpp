/*
 * Microphone access completes at once with true, without prompting.
 */
#include "Nuvel/platform/system/CapturePermission.hpp"

namespace nuvel {

Task<bool> CapturePermission::requestMicrophoneAccess() {
    co_return true;
}

} // namespace nuvel
