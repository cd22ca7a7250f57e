/*
 * For each application, asks the scanner for its process identity and, when `bundleIDFor` answers,
 * replaces `bundleIdentifier`. Applications with no identity or no answer are left as they were.
 */
#include "Nuvel/platform/system/CaptureApplications.hpp"

#include "Nuvel/platform/system/ApplicationIdentity.hpp"

namespace nuvel {

void useDetectionIdentifiers(std::vector<SystemAudioCapture::Application>& applications,
                             const ProcessScanner& processes) {
    for (auto& application : applications)
        if (auto identity = processes.identity(application.id))
            if (auto bundleID = bundleIDFor(*identity))
                application.bundleIdentifier = *bundleID;
}

} // namespace nuvel
