/*
 * Runs one update cycle as a chain of main-thread steps and executor work. checkForUpdates asks
 * the delegate, fetchFeed reads the signed feed off the main thread, found asks the delegate and
 * the user, download stages a verified archive off the main thread, and staged hands the
 * install-and-relaunch block to the delegate or runs it. Every step that ends the cycle goes
 * through finish. The static steps get a copy of the dependencies and the shared installer, never
 * this, and offMain drops their results once the updater is destroyed.
 */
#include "Nuvel/platform/system/SignedUpdater.hpp"

#include "NuvelKit/support/Ed25519.hpp"
#include "NuvelKit/support/Files.hpp"

namespace nuvel {

namespace fs = std::filesystem;

namespace {

// 1 << 20 is 1 MiB; a larger feed body sets bodyTooLarge and the fetch fails.
constexpr std::size_t maxFeedBytes = 1 << 20;

// `totalSeconds`: the most the whole exchange may take, however slowly the bytes come.
HttpRequest get(const std::string& url, double totalSeconds) {
    HttpRequest request;
    request.url = url;
    // A stalled connection is given up after 30 seconds without bytes, apart from the caller's
    // bound on the whole exchange.
    request.idleTimeoutSeconds = 30;
    request.totalTimeoutSeconds = totalSeconds;
    return request;
}

} // namespace

SignedUpdater::SignedUpdater(Dependencies dependencies, UpdaterDelegate& delegate)
    : d_(std::move(dependencies)), delegate_(delegate),
      installer_(std::make_shared<UpdateInstaller>(d_.installedTree, d_.unpack)) {}

// Clearing the shared flag turns every queued continuation and every held relaunch block into a
// no-op.
SignedUpdater::~SignedUpdater() {
    *alive_ = false;
}

template <class Work, class Then> void SignedUpdater::offMain(Work work, Then then) {
    // A weak pointer, so queued work does not keep the flag alive. Once the flag is gone or false,
    // `then`, which may hold `this`, is never called.
    std::weak_ptr<bool> alive = alive_;
    MainQueue* queue = d_.queue;
    d_.executor->execute([alive, queue, work = std::move(work), then = std::move(then)]() mutable {
        auto result = work();
        queue->post([alive, then = std::move(then), result = std::move(result)]() mutable {
            if (auto flag = alive.lock(); flag && *flag)
                then(std::move(result));
        });
    });
}

void SignedUpdater::checkForUpdates() {
    d_.queue->requireCurrent("SignedUpdater::checkForUpdates");
    if (!canCheckForUpdates())
        return;
    // Set before the delegate is asked, so that a refusal still ends the cycle through finish.
    cycle_ = true;
    if (std::optional<std::string> refusal = delegate_.mayPerformUpdateCheck()) {
        finish(refusal);
        return;
    }
    // Copied because the work runs on the executor and must not touch members.
    Dependencies d = d_;
    offMain([d] { return fetchFeed(d); }, [this](Found result) { found(std::move(result)); });
}

SignedUpdater::Found SignedUpdater::fetchFeed(const Dependencies& d) {
    Found result;
    try {
        HttpRequest request = get(d.feedURL, 30);
        request.maxBodyBytes = maxFeedBytes;
        // The executor's stop token lets stopping the executor abandon the request.
        const HttpResponse response = d.transport->send(request, d.executor->stopToken());
        if (response.status != 200 || response.bodyTooLarge)
            throw UpdateError(UpdateError::Code::feedUnreadable,
                              "feed answered " + std::to_string(response.status));
        // No newer item leaves `item` empty, and found then ends the cycle without an error.
        result.item = UpdateFeed::newest(UpdateFeed::open(response.body, d.publicKey), d.currentVersion);
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return result;
}

void SignedUpdater::found(Found result) {
    if (result.error || !result.item) {
        finish(result.error);
        return;
    }
    const UpdateItem item = *result.item;
    if (std::optional<std::string> refusal = delegate_.mayOfferUpdate(item)) {
        finish(refusal);
        return;
    }
    // A missing consent callback counts as the user declining: the cycle ends without an error.
    if (!d_.confirmInstall || !d_.confirmInstall(item)) {
        finish(std::nullopt);
        return;
    }
    if (std::optional<std::string> refusal = delegate_.shouldProceedWithUpdate(item)) {
        finish(refusal);
        return;
    }
    Dependencies d = d_;
    std::shared_ptr<UpdateInstaller> installer = installer_;
    offMain([d, item, installer] { return download(d, item, *installer); },
            [this](std::optional<std::string> error) { staged(error); });
}

std::optional<std::string> SignedUpdater::download(const Dependencies& d, const UpdateItem& item,
                                                   UpdateInstaller& installer) {
    try {
        const fs::path staging = installer.beginStaging();
        const fs::path archive = staging / "update.tar";
        {
            // The archive file is created exclusively, readable by the owner only, inside the
            // fresh staging folder.
            files::FileDescriptor file = files::createExclusive(archive, 0600);
            HttpRequest request = get(item.url, 1800);
            // Bounds the body just past the feed's stated length. The exact length is compared
            // once the download is complete.
            request.maxBodyBytes = item.length + 1;
            // Each chunk is written to the file as it arrives, rather than gathered in the
            // response.
            request.bodySink = [&file, &archive](ByteView bytes) { file.writeAll(bytes, archive); };
            const HttpResponse response = d.transport->send(request, d.executor->stopToken());
            if (response.status != 200 || response.bodyTooLarge)
                throw UpdateError(UpdateError::Code::download,
                                  "archive answered " + std::to_string(response.status));
            // Closed before the file is read back, so that every write has been done.
            file.close();
        }
        // Nothing of the archive is read as an archive before its signature holds.
        const Bytes bytes = files::readFile(archive);
        if (bytes.size() != item.length)
            throw UpdateError(UpdateError::Code::download, "the archive's length differs from the feed's");
        if (!ed25519::verify(d.publicKey, bytes, item.signature))
            throw UpdateError(UpdateError::Code::archiveSignature, "the archive's signature does not hold");
        installer.stage(archive);
        // The archive is no longer needed once stage has taken its contents.
        fs::remove(archive);
        return std::nullopt;
    } catch (const std::exception& error) {
        // Any failure, including a failed length or signature check, discards what was staged.
        installer.discard();
        return std::string(error.what());
    }
}

void SignedUpdater::staged(const std::optional<std::string>& error) {
    if (error) {
        finish(error);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    std::shared_ptr<UpdateInstaller> installer = installer_;
    std::function<bool(const fs::path&)> relaunch = d_.relaunch;
    Executor* executor = d_.executor;
    // The block captures copies and a weak flag, so the delegate may run it after this step
    // returns. It answers false if the updater is gone.
    std::function<bool()> block = [alive, installer, relaunch, executor]() -> bool {
        if (auto flag = alive.lock(); !flag || !*flag)
            return false;
        try {
            const UpdateInstaller::Installed installed = installer->install();
            // The old build is a whole program folder: removed off the window thread, and done
            // before this process ends (the pool finishes its queue), so before the relaunch.
            executor->execute([leftover = installed.leftover] { UpdateInstaller::removeLeftover(leftover); });
            return relaunch && relaunch(installed.program);
        } catch (const UpdateError&) {
            return false;
        }
    };
    // A held block ends the cycle now without an error, and the install happens whenever the
    // delegate runs it.
    if (delegate_.shouldPostponeRelaunch(block)) {
        finish(std::nullopt);
        return;
    }
    // Not postponed: the install and relaunch run right away, and a false answer ends the cycle
    // with an error.
    if (!block()) {
        finish(std::string("the update could not be installed and relaunched"));
        return;
    }
    finish(std::nullopt);
}

void SignedUpdater::finish(const std::optional<std::string>& error) {
    // Cleared before the delegate hears of the end, so the delegate can start a new check from
    // inside that call.
    cycle_ = false;
    delegate_.didFinishUpdateCycle(error);
}

} // namespace nuvel
