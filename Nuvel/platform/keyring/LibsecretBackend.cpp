// No Qt here: GLib's headers clash with Qt's keywords.
#include "Nuvel/platform/keyring/LibsecretBackend.hpp"

#include "NuvelKit/store/FallbackSecretBackend.hpp"

#include <atomic>
#include <condition_variable>
#include <libsecret/secret.h>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace nuvel {

struct LibsecretBackend::Shared {
    std::mutex lock;
    std::condition_variable finished;
    // Set by endWaits: no call waits any more.
    bool ended = false;
    // The user turned a prompt away since they last asked for something new.
    std::atomic<bool> turnedAway{false};
};

namespace {

using namespace keychainStatus;

const SecretSchema* schema() {
    static const SecretSchema s = {"com.getnuvel.Nuvel.GenericPassword",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// No keyring reachable is an error from the bus or the way to it: the connection (G_IO_ERROR), the
// bus or the service's absence on it (G_DBUS_ERROR), or, with no session bus address, GLib's start
// of a bus of its own through dbus-launch, which is missing (G_SPAWN_ERROR) or fails without an X
// server's session (G_SPAWN_EXIT_ERROR). Anything else came from a keyring that answered.
std::int32_t statusOf(GError* error) {
    std::int32_t status = authFailed;
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR ||
        error->domain == G_SPAWN_EXIT_ERROR)
        status = notAvailable;
    else if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        status = interactionNotAllowed;
    g_error_free(error);
    return status;
}

// The items stored for a service and account, unlocked ones first, with the Secret Service
// that holds them; `status` says why there are none.
class Found {
public:
    Found(const std::string& serviceName, const std::string& account, bool all) {
        GError* error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (error != nullptr) {
            status_ = statusOf(error);
            return;
        }
        // By service and account alone: gnome-keyring finds a locked item only by the attributes it
        // keeps readable while locked, and the schema's name is not one of them.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(serviceName.c_str()));
        g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        items_ = secret_service_search_sync(service_, nullptr, attributes,
                                            all ? SECRET_SEARCH_ALL : SECRET_SEARCH_NONE, nullptr, &error);
        g_hash_table_unref(attributes);
        if (error != nullptr)
            status_ = statusOf(error);
        else if (items_ == nullptr)
            status_ = itemNotFound;
    }
    ~Found() {
        g_list_free_full(items_, g_object_unref);
        if (service_ != nullptr)
            g_object_unref(service_);
    }
    Found(const Found&) = delete;
    Found& operator=(const Found&) = delete;

    std::int32_t status() const { return status_; }
    GList* items() const { return items_; }
    SecretItem* first() const { return SECRET_ITEM(items_->data); }

    // Unlocks the items that are locked, which puts the keyring's password prompt on the user's
    // screen, as a look-up by secret-tool does; not when the user turned a prompt away since they
    // last asked for something new. Success once none is locked; interactionNotAllowed while one
    // stays locked.
    std::int32_t unlock(std::atomic<bool>& turnedAway) const {
        if (!anyLocked())
            return success;
        if (turnedAway.load())
            return interactionNotAllowed;
        GError* error = nullptr;
        GList* unlocked = nullptr;
        secret_service_unlock_sync(service_, items_, nullptr, &unlocked, &error);
        g_list_free_full(unlocked, g_object_unref);
        if (error != nullptr)
            return statusOf(error);
        if (anyLocked()) { // the prompt was dismissed
            turnedAway.store(true);
            return interactionNotAllowed;
        }
        return success;
    }

private:
    bool anyLocked() const {
        for (GList* item = items_; item != nullptr; item = item->next)
            if (secret_item_get_locked(SECRET_ITEM(item->data)))
                return true;
        return false;
    }

    std::int32_t status_ = success;
    SecretService* service_ = nullptr;
    GList* items_ = nullptr;
};

// Looks an item up, unlocking it when it is locked: success with its bytes, itemNotFound, or the
// status that stands in for it. A locked item that stays locked is never "no item".
std::int32_t lookup(std::atomic<bool>& turnedAway, const std::string& service, const std::string& account,
                    Bytes* out) {
    const Found found(service, account, false);
    if (found.status() != success)
        return found.status();
    if (const std::int32_t unlocked = found.unlock(turnedAway); unlocked != success)
        return unlocked;
    if (out == nullptr)
        return success;
    GError* error = nullptr;
    secret_item_load_secret_sync(found.first(), nullptr, &error);
    if (error != nullptr)
        return statusOf(error);
    SecretValue* value = secret_item_get_secret(found.first());
    if (value == nullptr) // locked again meanwhile
        return interactionNotAllowed;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    out->assign(reinterpret_cast<const std::uint8_t*>(data),
                reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    return success;
}

// A store refused because the keyring has no collection to put the item in: gnome-keyring
// without a login keyring (a bare window-manager session) answers look-ups but names an object
// that does not exist, also once the user dismissed its prompt to create one.
bool noCollection(const GError* error) {
    return error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT);
}

// Stores into the default collection, which asks the user to unlock it when it is locked; not
// once the user turned a prompt away.
std::int32_t store(std::atomic<bool>& turnedAway, const std::string& service, const std::string& account,
                   ByteView data) {
    if (turnedAway.load())
        return interactionNotAllowed;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(data.data()), gssize(data.size()),
                                          "application/octet-stream");
    std::string label = "Nuvel " + account;
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &error, "service", service.c_str(), "account",
                                                    account.c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr && noCollection(error)) {
        g_error_free(error);
        return noDefaultKeychain;
    }
    if (error != nullptr) {
        const std::int32_t status = statusOf(error);
        if (status == interactionNotAllowed) // its prompt to unlock the collection was dismissed
            turnedAway.store(true);
        return status;
    }
    return ok ? success : authFailed;
}

// Deletes every item of the service and account, locked ones once unlocked.
std::int32_t clear(std::atomic<bool>& turnedAway, const std::string& service, const std::string& account) {
    const Found found(service, account, true);
    if (found.status() != success)
        return found.status();
    if (const std::int32_t unlocked = found.unlock(turnedAway); unlocked != success)
        return unlocked;
    for (GList* item = found.items(); item != nullptr; item = item->next) {
        GError* error = nullptr;
        secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, &error);
        if (error != nullptr)
            return statusOf(error);
    }
    return success;
}

} // namespace

LibsecretBackend::LibsecretBackend() : shared_(std::make_shared<Shared>()) {}

LibsecretBackend::~LibsecretBackend() = default;

std::int32_t LibsecretBackend::call(std::function<std::int32_t(Shared&, Bytes&)> work, Bytes* out) {
    struct Result {
        bool finished = false;
        std::int32_t status = authFailed;
        Bytes bytes;
    };
    const std::shared_ptr<Shared> shared = shared_;
    const auto result = std::make_shared<Result>();
    {
        std::lock_guard guard(shared->lock);
        if (shared->ended)
            return interactionNotAllowed;
    }
    auto run = [shared, result, work = std::move(work)] {
        Bytes bytes;
        const std::int32_t status = work(*shared, bytes);
        std::lock_guard guard(shared->lock);
        result->status = status;
        result->bytes = std::move(bytes);
        result->finished = true;
        shared->finished.notify_all();
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        run(); // no thread to be had: here, then
    }
    std::unique_lock guard(shared->lock);
    shared->finished.wait(guard, [&] { return result->finished || shared->ended; });
    if (!result->finished)
        return interactionNotAllowed;
    if (out != nullptr)
        *out = std::move(result->bytes);
    return result->status;
}

std::int32_t LibsecretBackend::copy(const std::string& service, const std::string& account, Bytes& out) {
    return call(
        [service, account](Shared& shared, Bytes& found) {
            return lookup(shared.turnedAway, service, account, &found);
        },
        &out);
}

std::int32_t LibsecretBackend::update(const std::string& service, const std::string& account, ByteView data) {
    return call(
        [service, account, value = Bytes(data.begin(), data.end())](Shared& shared, Bytes&) {
            const std::int32_t status = lookup(shared.turnedAway, service, account, nullptr);
            if (status != success)
                return status;
            return store(shared.turnedAway, service, account,
                         value); // replaces the item with the same attributes
        },
        nullptr);
}

std::int32_t LibsecretBackend::add(const std::string& service, const std::string& account, ByteView data) {
    return call(
        [service, account, value = Bytes(data.begin(), data.end())](Shared& shared, Bytes&) {
            const std::int32_t status = lookup(shared.turnedAway, service, account, nullptr);
            if (status == success)
                return duplicateItem;
            if (status != itemNotFound)
                return status;
            return store(shared.turnedAway, service, account, value);
        },
        nullptr);
}

std::int32_t LibsecretBackend::remove(const std::string& service, const std::string& account) {
    return call(
        [service, account](Shared& shared, Bytes&) { return clear(shared.turnedAway, service, account); },
        nullptr);
}

void LibsecretBackend::askAgain() {
    shared_->turnedAway.store(false);
}

void LibsecretBackend::endWaits() {
    std::lock_guard guard(shared_->lock);
    shared_->ended = true;
    shared_->finished.notify_all();
}

bool LibsecretBackend::isAvailable() {
    std::atomic<bool> turnedAway{false};
    std::int32_t status = lookup(turnedAway, "com.getnuvel.probe", "probe", nullptr);
    return status == success || status == itemNotFound;
}

std::shared_ptr<SecretBackend> makeSystemSecretBackend() {
    return std::make_shared<FallbackSecretBackend>(
        std::make_shared<LibsecretBackend>(),
        std::make_shared<FileSecretBackend>(FileSecretBackend::standardLocation()));
}

} // namespace nuvel
