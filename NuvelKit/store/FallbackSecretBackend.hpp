#pragma once

#include "NuvelKit/store/SecretBackend.hpp"

#include <atomic>
#include <memory>

namespace nuvel {

// The keyring first, the owner-only file store second, decided on every call rather than once
// at start-up: a keyring that is briefly absent (a login autostart before it is up) sends new
// items to the files, and they move into the keyring as soon as it answers again.
//
// A call finds the keyring unreachable when it answers notAvailable. Reads try the keyring,
// then the files; an item found only in the files while the keyring answers is added to the
// keyring and its file removed (when the keyring refuses it, the file stays). Writes go to the
// keyring when it answers, and then remove any file copy; to the files while it does not, and
// for an item that lives in the files, whenever the keyring will not take the new value. A
// keyring that answers but has no keyring to keep new items in (noDefaultKeychain: no login
// collection, or its prompt to create one dismissed) sends new items to the files. Removal
// clears both.
//
// A keyring that refused to take an item is not offered another until the user asks for
// something new (askAgain): each offer may put a password prompt on the user's screen. Items stay
// where they live, new ones go to the files when it had nowhere to keep them, and otherwise its
// refusal is answered again. One with nowhere to keep items is not offered any for the process's
// life.
//
// A keyring that answers but refuses (locked, denied) is never taken for "no item": without
// the item in the files, its status is passed on, so no caller makes a fresh key because the
// old one could not be read.
class FallbackSecretBackend final : public SecretBackend {
public:
    FallbackSecretBackend(std::shared_ptr<SecretBackend> keyring, std::shared_ptr<SecretBackend> files);

    std::int32_t copy(const std::string& service, const std::string& account, Bytes& out) override;
    std::int32_t update(const std::string& service, const std::string& account, ByteView data) override;
    std::int32_t add(const std::string& service, const std::string& account, ByteView data) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;
    void askAgain() override;
    void endWaits() override;

private:
    // Adds the item to the keyring, unless it refused one before; the keyring's status (its
    // earlier refusal without asking). A refusal is remembered; an absent keyring is none.
    std::int32_t offerToKeyring(const std::string& service, const std::string& account, ByteView data);
    // Adds the files' item to the keyring, then removes the file; the keyring's status.
    std::int32_t moveToKeyring(const std::string& service, const std::string& account, ByteView data);

    std::shared_ptr<SecretBackend> keyring_;
    std::shared_ptr<SecretBackend> files_;
    // The keyring's first refusal to take an item since the user last asked for something new;
    // success while it has refused none.
    std::atomic<std::int32_t> refusal_{keychainStatus::success};
};

} // namespace nuvel
