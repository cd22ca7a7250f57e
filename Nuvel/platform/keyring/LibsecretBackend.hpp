#pragma once

#include "NuvelKit/store/SecretBackend.hpp"

#include <functional>
#include <memory>

namespace nuvel {

// Items in the desktop keyring through the Secret Service (libsecret). Each item carries the
// attributes "service" and "account"; its value is stored as binary.
//
// A locked item is unlocked when it is asked for: the keyring puts its password prompt on the
// user's screen, once for each thing the user does. After a prompt the user turned away, every
// call answers interactionNotAllowed without asking again until askAgain. A call waits on the
// user for as long as the prompt is open, so each runs on a thread of its own that nobody joins:
// endWaits lets every waiting caller go at once, and later calls answer without asking. The
// prompt itself is left to the user (gnome-keyring 42 ends itself when asked to dismiss an
// unlock prompt).
class LibsecretBackend final : public SecretBackend {
public:
    LibsecretBackend();
    ~LibsecretBackend() override;
    LibsecretBackend(const LibsecretBackend&) = delete;
    LibsecretBackend& operator=(const LibsecretBackend&) = delete;

    std::int32_t copy(const std::string& service, const std::string& account, Bytes& out) override;
    std::int32_t update(const std::string& service, const std::string& account, ByteView data) override;
    std::int32_t add(const std::string& service, const std::string& account, ByteView data) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;
    void askAgain() override;
    void endWaits() override;

    // True when a Secret Service answers on the session bus.
    static bool isAvailable();

private:
    // What the calls share with the threads they run on, which may outlive the backend.
    struct Shared;

    // Runs `work` on a thread of its own and waits for it, or until endWaits.
    std::int32_t call(std::function<std::int32_t(Shared&, Bytes&)> work, Bytes* out);

    std::shared_ptr<Shared> shared_;
};

// The keyring, with the owner-only file store behind it for the times no Secret Service
// answers (FallbackSecretBackend: asked on every call, items move into the keyring once it
// answers).
std::shared_ptr<SecretBackend> makeSystemSecretBackend();

} // namespace nuvel
