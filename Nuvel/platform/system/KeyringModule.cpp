#include "Nuvel/platform/system/KeyringModule.hpp"

#include "Nuvel/platform/system/ProgramModule.hpp"
#include "NuvelKit/store/FallbackSecretBackend.hpp"

#include <atomic>
#include <mutex>

namespace nuvel {

namespace {

// The module's keyring once loaded (null before, and when it could not be loaded).
std::atomic<SecretBackend*> loadedKeyring{nullptr};
// Set once the program is ending: the module is no longer loaded for a first call.
std::atomic<bool> ending{false};

SecretBackend* moduleKeyring() {
    static std::once_flag once;
    static SecretBackend* keyring = nullptr;
    if (ending.load() && loadedKeyring.load() == nullptr)
        return nullptr;
    std::call_once(once, [] {
        ProgramModuleEntry entry = loadProgramModule("nuvel-keyring.so", "nuvel_keyring_backend");
        if (entry.symbol != nullptr)
            keyring = reinterpret_cast<SecretBackend* (*)(int)>(entry.symbol)(keyringModuleInterface);
        loadedKeyring.store(keyring);
        if (keyring != nullptr && ending.load()) // the end came while it loaded
            keyring->endWaits();
    });
    return keyring;
}

// What a keyring never loaded answers once the program is ending: refused, as a loaded one does.
std::int32_t unloaded() {
    return ending.load() ? keychainStatus::interactionNotAllowed : keychainStatus::notAvailable;
}

class ModuleSecretBackend final : public SecretBackend {
public:
    std::int32_t copy(const std::string& service, const std::string& account, Bytes& out) override {
        SecretBackend* keyring = moduleKeyring();
        return keyring ? keyring->copy(service, account, out) : unloaded();
    }
    std::int32_t update(const std::string& service, const std::string& account, ByteView data) override {
        SecretBackend* keyring = moduleKeyring();
        return keyring ? keyring->update(service, account, data) : unloaded();
    }
    std::int32_t add(const std::string& service, const std::string& account, ByteView data) override {
        SecretBackend* keyring = moduleKeyring();
        return keyring ? keyring->add(service, account, data) : unloaded();
    }
    std::int32_t remove(const std::string& service, const std::string& account) override {
        SecretBackend* keyring = moduleKeyring();
        return keyring ? keyring->remove(service, account) : unloaded();
    }
    // Neither loads the module: one not loaded has asked nothing and waits on nothing.
    void askAgain() override {
        if (SecretBackend* keyring = loadedKeyring.load())
            keyring->askAgain();
    }
    void endWaits() override {
        ending.store(true);
        if (SecretBackend* keyring = loadedKeyring.load())
            keyring->endWaits();
    }
};

} // namespace

std::shared_ptr<SecretBackend> makeProgramSecretBackend() {
    return std::make_shared<FallbackSecretBackend>(
        std::make_shared<ModuleSecretBackend>(),
        std::make_shared<FileSecretBackend>(FileSecretBackend::standardLocation()));
}

} // namespace nuvel
