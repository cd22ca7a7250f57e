/*
 * Gates the signed updater behind the build's properties and the app's busy state. The constructor
 * turns the properties into an UpdateSafety configuration and makes the updater only when that
 * configuration validates. As the updater's delegate, the controller refuses checks, offers and
 * installs while isBusy_ reports work. It also holds a postponed relaunch in deferredRelaunch_
 * until startIfReady finds the work over. status_ holds one localised sentence that each step
 * rewrites and changed() announces. The entry points shown here require the main queue to be
 * current.
 */
#include "Nuvel/app/UpdateController.hpp"

#include "NuvelKit/support/Crypto.hpp"
#include "NuvelKit/support/UpdateSafety.hpp"

namespace nuvel {

namespace {

constexpr const char* notConfigured = "Signed updates are not configured for this build.";
constexpr const char* ready = "Signed updates are ready. Automatic checks require your permission; "
                              "installation always requires confirmation.";
constexpr const char* installing = "Installing the verified update…";
constexpr const char* busyChecking = "Finish recording and uploading before checking for updates.";
constexpr const char* waiting = "Update installation is waiting for recording and uploading to finish.";
constexpr const char* failed = "Update check could not finish. Try again later.";
constexpr const char* finished = "Update check finished.";

UpdateSafety::Configuration configurationOf(const InfoProperties& bundle) {
    UpdateSafety::Configuration c;
    c.feedURL = bundle.string("SUFeedURL");
    c.publicEDKey = bundle.string("SUPublicEDKey");
    // Missing keys read as false for the two verification flags and as true for the two
    // automatic-update flags; UpdateSafety::validate decides whether the combination is accepted.
    c.requireSignedFeed = bundle.boolean("SURequireSignedFeed").value_or(false);
    c.verifyBeforeExtraction = bundle.boolean("SUVerifyUpdateBeforeExtraction").value_or(false);
    c.automaticallyUpdate = bundle.boolean("SUAutomaticallyUpdate").value_or(true);
    // Updates are on only when the property is exactly the string YES; an absent key or any other
    // text turns them off.
    c.updatesEnabled = bundle.string("NuvelEnableUpdates") == std::optional<std::string>("YES");
    c.allowsAutomaticUpdates = bundle.boolean("SUAllowsAutomaticUpdates").value_or(true);
    return c;
}

} // namespace

UpdateController::UpdateController(const InfoProperties& bundle, std::function<bool()> isBusy,
                                   std::function<void()> onChange, MakeUpdater makeUpdater,
                                   const MainQueue& queue,
                                   std::function<std::string(std::string_view)> localize)
    : isBusy_(std::move(isBusy)), onChange_(std::move(onChange)), queue_(queue),
      localize_(std::move(localize)) {
    // Set first, so every early return below leaves the not-configured sentence in place.
    setStatus(notConfigured);
    const UpdateSafety::Configuration configuration = configurationOf(bundle);
    if (!UpdateSafety::validate(configuration) || !makeUpdater)
        return;
    // The feed URL and key are dereferenced unchecked here, so they rest on validate having
    // accepted the configuration.
    UpdaterSettings settings{*configuration.feedURL, *base64Decode(*configuration.publicEDKey)};
    updater_ = makeUpdater(settings, *this);
    // A factory that returns null leaves the controller unconfigured, and the status stays not
    // configured.
    if (updater_)
        setStatus(ready);
}

UpdateController::~UpdateController() = default;

void UpdateController::setStatus(std::string_view english) {
    status_ = localize_ ? localize_(english) : std::string(english);
}

void UpdateController::changed() {
    if (onChange_)
        onChange_();
}

void UpdateController::startIfReady() {
    queue_.requireCurrent("UpdateController::startIfReady");
    // While work runs, neither the updater's start nor a held relaunch happens; a later call tries
    // both again.
    if (isBusy_ && isBusy_())
        return;
    // updaterStarted_ makes the start happen at most once, and only after startup restoration has
    // begun.
    if (startupRestorationBegan_ && !updaterStarted_ && updater_) {
        updaterStarted_ = true;
        updater_->start();
        changed();
    }
    if (deferredRelaunch_) {
        // Moved out and cleared before it runs, so a relaunch that calls back into the controller
        // finds none held, and each held relaunch runs at most once.
        std::function<bool()> relaunch = std::move(deferredRelaunch_);
        deferredRelaunch_ = nullptr;
        setStatus(installing);
        changed();
        if (!relaunch()) {
            // The held install or relaunch failed: the running build goes on and the cycle is over.
            isUpdating_ = false;
            installing_ = false;
            setStatus(failed);
            changed();
        }
    }
}

void UpdateController::checkForUpdates() {
    queue_.requireCurrent("UpdateController::checkForUpdates");
    if (!updater_) {
        changed();
        return;
    }
    if (isBusy_ && isBusy_()) {
        setStatus(busyChecking);
        changed();
        return;
    }
    // A refusal from the updater returns without announcing a change.
    if (!updater_->canCheckForUpdates())
        return;
    isUpdating_ = true;
    changed();
    updater_->checkForUpdates();
}

bool UpdateController::canCheckForUpdates() const {
    // A held relaunch also blocks any new check until it has run.
    return updater_ && updater_->canCheckForUpdates() && !(isBusy_ && isBusy_()) && !deferredRelaunch_;
}

std::optional<std::string> UpdateController::refusalWhileBusy() const {
    if (!(isBusy_ && isBusy_()))
        return std::nullopt;
    return localize_ ? localize_(busyError) : std::string(busyError);
}

std::optional<std::string> UpdateController::mayPerformUpdateCheck() {
    queue_.requireCurrent("UpdateController::mayPerformUpdateCheck");
    if (std::optional<std::string> refusal = refusalWhileBusy())
        return refusal;
    // Checks the updater begins on its own pass through here, so they also mark the cycle as
    // updating.
    isUpdating_ = true;
    changed();
    return std::nullopt;
}

std::optional<std::string> UpdateController::mayOfferUpdate(const UpdateItem&) {
    queue_.requireCurrent("UpdateController::mayOfferUpdate");
    // An offer only needs the work to be over; it sets no flag.
    return refusalWhileBusy();
}

std::optional<std::string> UpdateController::shouldProceedWithUpdate(const UpdateItem&) {
    queue_.requireCurrent("UpdateController::shouldProceedWithUpdate");
    if (std::optional<std::string> refusal = refusalWhileBusy())
        return refusal;
    // From here until the cycle ends (or the relaunch it holds has run), nothing is recorded.
    installing_ = true;
    changed();
    return std::nullopt;
}

bool UpdateController::shouldPostponeRelaunch(std::function<bool()> relaunch) {
    queue_.requireCurrent("UpdateController::shouldPostponeRelaunch");
    // When nothing runs, false lets the updater relaunch at once.
    if (!(isBusy_ && isBusy_()))
        return false;
    // Held until startIfReady finds the work over; a second postponement replaces the first.
    deferredRelaunch_ = std::move(relaunch);
    setStatus(waiting);
    changed();
    return true;
}

void UpdateController::didFinishUpdateCycle(const std::optional<std::string>& error) {
    queue_.requireCurrent("UpdateController::didFinishUpdateCycle");
    // A held relaunch keeps both flags set past the cycle's end. For example, a cycle that ends
    // with a relaunch held leaves isUpdating and isInstalling true and keeps the waiting sentence
    // until startIfReady runs it.
    isUpdating_ = static_cast<bool>(deferredRelaunch_);
    installing_ = static_cast<bool>(deferredRelaunch_);
    if (!deferredRelaunch_)
        setStatus(error ? failed : finished);
    changed();
}

} // namespace nuvel
