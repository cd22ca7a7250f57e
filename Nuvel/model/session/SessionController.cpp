#include "Nuvel/model/session/SessionController.hpp"

#include "Nuvel/model/Outcome.hpp"
#include "NuvelKit/service/APIError.hpp"
#include "NuvelKit/service/NativeDiscoveryCache.hpp"
#include "NuvelKit/service/TransportError.hpp"

namespace nuvel {

// ---- Start-up ----

void SessionController::startUp() {
    ctx_.tasks.start(startUpTask(ctx_.hold()));
}

Task<void> SessionController::startUpTask([[maybe_unused]] ModelContext::Hold hold) {
    co_await restoreSession();
}

Task<void> SessionController::restoreSession() {
    bool failed = false;
    const KeychainVault* vault = &ctx_.vault;
    auto load = [vault] { return vault->load(KeychainVault::deviceSessionAccount); };
    Outcome<std::optional<Bytes>> item = co_await attemptOn(ctx_.actors(), load);
    std::optional<DeviceSession> stored;
    if (!item.ok()) {
        item.drop("reading the stored session");
        failed = true;
    } else if (const std::optional<Bytes>& bytes = item.value()) {
        auto decode = [&bytes] {
            return DeviceSession::decode(
                std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        };
        Outcome<DeviceSession> decoded = attemptNow(decode);
        if (decoded.ok()) {
            stored = decoded.value();
        } else {
            decoded.drop("decoding the stored session"); // the item stays in the keyring
            failed = true;
        }
    }
    bool told = false;
    if (stored) {
        Task<void> activating = activateSession(*stored, true);
        Outcome<void> activated = co_await attempt(activating);
        // A store's folder that cannot be had is named: nothing is lost, and no key is in doubt.
        told = workspaces_.writeFolderRefusal(activated.errorAs<StoreFolderError>());
        if (!activated.ok() && !told) {
            activated.drop("activating the stored session");
            failed = true;
        }
    }
    if (failed)
        ctx_.setMessage(StatusText::unlockFailed);
    ctx_.state.busy = false;
    ctx_.notifyChange();
    upload_.scheduleQueueWakeup();
}

namespace {

using ContractAnswer = std::shared_ptr<std::optional<Outcome<NativeBootstrap>>>;

// The contract of `token`'s account, checked, from the network executor into `answer`.
Task<void> fetchContractInto(Executor* network, std::shared_ptr<NuvelAPI> api, std::string token,
                             std::string account, ContractAnswer answer) {
    auto fetch = [api, token, account](std::stop_token stop) {
        NativeBootstrap contract = api->bootstrap(token, std::nullopt, stop);
        contract.validate(account);
        return contract;
    };
    Outcome<NativeBootstrap> fetched = co_await attemptOn(*network, fetch);
    answer->emplace(std::move(fetched));
}

} // namespace

Task<Outcome<NativeBootstrap>> SessionController::fetchContract(const DeviceSession& session, bool atLaunch) {
    auto answer = std::make_shared<std::optional<Outcome<NativeBootstrap>>>();
    TaskHandle fetching = ctx_.tasks.start(
        fetchContractInto(&ctx_.network(), ctx_.deps.api, session.token, session.account.id, answer));
    // A sign-in waits for its contract as long as the request may take: without it, a first
    // sign-in has no workspace to open. The start-up opens the one it has after a few seconds.
    if (atLaunch) {
        if (!co_await fetching.joinWithin(launchContractSeconds))
            fetching.cancel(); // the request ends now; its late answer is not read
    } else {
        co_await fetching.join();
    }
    if (*answer)
        co_return std::move(**answer);
    auto late = []() -> NativeBootstrap {
        throw TransportError(TransportError::Code::timedOut, "the contract did not come in time");
    };
    co_return attemptNow(late);
}

Task<void> SessionController::activateSession(DeviceSession session, bool atLaunch) {
    const std::string account = session.account.id;
    const std::filesystem::path dataRoot = ctx_.deps.dataRoot;
    const KeychainVault* vault = &ctx_.vault;
    auto rootJob = [dataRoot, vault, account] {
        return WorkspaceOpener::workspacesRoot(dataRoot, *vault, account);
    };
    WorkspaceOpener::AccountFolder folder = co_await runOn(ctx_.actors(), rootJob);
    auto cacheJob = [folder, account] { return WorkspaceOpener::discoveryCache(folder, account); };
    std::shared_ptr<NativeDiscoveryCache> cache = co_await runOn(ctx_.actors(), cacheJob);

    // Arguments of an awaited call are named, never temporaries (see Task.hpp).
    const std::optional<NativeBootstrap> noContract;
    const std::optional<Date> noLimit;
    Task<Outcome<NativeBootstrap>> fetching = fetchContract(session, atLaunch);
    Outcome<NativeBootstrap> fetched = co_await std::move(fetching);
    if (fetched.ok()) {
        const std::optional<NativeBootstrap> contract = fetched.value();
        Date validatedAt = ctx_.now();
        auto save = [cache, contract, validatedAt] { cache->save(*contract, validatedAt); };
        Outcome<void> saved = co_await attemptOn(ctx_.actors(), save);
        // Without a cached copy the next offline start opens the personal folder.
        saved.drop("caching the contract");
        co_await workspaces_.openWorkspace(session, contract, noLimit);
        co_return;
    }
    // Only the service's own refusal, in its error's shape, takes the workspace away: a proxy's or
    // a captive portal's page, or an empty body, says nothing of the device whatever its status,
    // and counts as being offline.
    const APIError* refused = fetched.errorAs<APIError>();
    if (refused && (refused->status() == 401 || refused->status() == 403) &&
        APIError::fromService(refused->code())) {
        // The device is no longer allowed into the workspace: forget its contract, keep the
        // session and the local recordings.
        const bool unknown = refused->status() == 401;
        auto remove = [cache] { cache->remove(); };
        Outcome<void> removed = co_await attemptOn(ctx_.actors(), remove);
        removed.drop("removing the cached contract");
        co_await workspaces_.openWorkspace(session, noContract, noLimit);
        if (unknown) {
            // The service no longer knows the session (revoked, or the service was reset): the
            // library says so and offers the sign-in, as it does when its own load is refused.
            ctx_.state.sessionRefused = true;
            ctx_.cloud->refuseSession();
            ctx_.notifyChange();
        }
        co_return;
    }
    // Offline, another answer, or a contract that failed its checks: the cached one, while it holds.
    fetched.drop("fetching the contract");
    Date at = ctx_.now();
    auto load = [cache, at] { return cache->load(at); };
    Outcome<CachedNativeDiscovery> cached = co_await attemptOn(ctx_.actors(), load);
    if (cached.ok()) {
        const std::optional<NativeBootstrap> contract = cached.value().bootstrap;
        const std::optional<Date> until = cached.value().expiresAt;
        co_await workspaces_.openWorkspace(session, contract, until);
    } else {
        cached.drop("loading the cached contract");
        co_await workspaces_.openWorkspace(session, noContract, noLimit);
    }
}

} // namespace nuvel
