/*
 * Builds the application's update controller and its settings controller from their platform
 * pieces. makeApplicationUpdates gives UpdateController a factory. The controller calls it only
 * after the build's properties validate. The factory makes a SignedUpdater wired to the main
 * queue, the executor, an HTTP transport, the archive unpacker, a modal install confirmation and a
 * relaunch step. The relaunch step arranges for the new program to start after this process exits,
 * then posts the quit so it runs after the current step returns. makeApplicationSettings gathers
 * the dialogs, the login item, the desktop opener and an optional website into the settings
 * controller's platform.
 */
#include "Nuvel/app/SettingsAndUpdates.hpp"

#include "Nuvel/app/UpdateController.hpp"
#include "Nuvel/platform/qt/QtDesktopOpener.hpp"
#include "Nuvel/platform/system/ArchiveModule.hpp"
#include "Nuvel/platform/system/SignedUpdater.hpp"
#include "Nuvel/platform/system/TransportModule.hpp"
#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/settings/SettingsController.hpp"

#ifndef NUVEL_VERSION
// A build that defines no version reports "0" to the updater as its current version.
#define NUVEL_VERSION "0"
#endif

namespace nuvel {

namespace {

bool confirmInstall(Dialogs& dialogs, const UpdateItem& item) {
    Alert alert;
    alert.message = localized("A new version of Nuvel is ready to install.");
    alert.informativeText = localized("Nuvel %1 quits and opens again once it is installed.")
                                .replace(QStringLiteral("%1"), QString::fromStdString(item.version));
    alert.buttons = {localized("Install Update"), localized("Cancel")};
    // Only the first button, Install Update, confirms; Cancel or any other answer returns false
    // and the install does not go ahead.
    return dialogs.runModal(alert).button == 0;
}

// Starts the new build once this process has ended, then asks for the end through the quit
// path (after the caller's step has returned).
bool relaunchInto(const std::filesystem::path& program, MainQueue& queue, const std::function<void()>& quit) {
    try {
        files::FileDescriptor holder;
        // An UpdateError thrown here ends the step with false, and then no quit is posted.
        relaunchAfterExit(program, holder);
        // Held open until the process ends: its closing starts the new build.
        (void)holder.release();
    } catch (const UpdateError&) {
        return false;
    }
    // Posting instead of calling quit here lets the current step unwind before the process starts
    // to end; an empty quit makes the posted task do nothing.
    queue.post([quit] {
        if (quit)
            quit();
    });
    return true;
}

} // namespace

std::unique_ptr<ShellUpdates> makeApplicationUpdates(const InfoProperties& info, MainQueue& queue,
                                                     Executor& executor, Dialogs& dialogs,
                                                     std::function<bool()> isBusy,
                                                     std::function<void()> onChange,
                                                     std::function<void()> quit) {
    // Raw pointers keep the lambdas copyable; the queue, executor and dialogs must outlive any
    // updater made from them.
    MainQueue* q = &queue;
    Executor* e = &executor;
    Dialogs* d = &dialogs;
    // Called with the feed URL and the raw public key that UpdateController decoded from the
    // build's properties.
    auto makeUpdater = [q, e, d, quit](const UpdateController::UpdaterSettings& settings,
                                       UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
        SignedUpdater::Dependencies deps;
        deps.queue = q;
        deps.executor = e;
        deps.transport = makeProgramHttpTransport();
        deps.feedURL = settings.feedURL;
        deps.publicKey = settings.publicKey;
        deps.currentVersion = NUVEL_VERSION;
        // The updater installs into the folder of the running executable.
        deps.installedTree = InfoProperties::executableFolder();
        deps.unpack = &unpackWithArchiveModule;
        deps.confirmInstall = [d](const UpdateItem& item) { return confirmInstall(*d, item); };
        deps.relaunch = [q, quit](const std::filesystem::path& program) {
            return relaunchInto(program, *q, quit);
        };
        return std::make_unique<SignedUpdater>(std::move(deps), delegate);
    };
    // The controller localises each status sentence through the lambda passed last.
    return std::make_unique<UpdateController>(info, std::move(isBusy), std::move(onChange),
                                              std::move(makeUpdater), queue,
                                              [](std::string_view text) { return localize(text); });
}

std::unique_ptr<ShellSettings> makeApplicationSettings(SettingsActions actions,
                                                       std::shared_ptr<DefaultsStore> defaults,
                                                       Dialogs& dialogs, const InfoProperties& info) {
    SettingsController::Platform platform;
    platform.dialogs = &dialogs;
    platform.loginItem = std::make_shared<LoginItem>(
        LoginItem::standardFolder(), InfoProperties::executableFolder() / UpdateInstaller::programName);
    platform.open = [](const QUrl& url, std::function<void(bool)> done) {
        openWithDesktop(url, std::move(done));
    };
    // A build whose properties give no usable web origin leaves website unset instead of failing
    // the whole settings window.
    try {
        platform.website = QUrl(QString::fromStdString(info.webOrigin()));
    } catch (const InfoPropertiesError&) {
    }
    // The meeting preferences share the defaults store, and the capture preferences are built over
    // the same store.
    auto meetings = std::make_shared<MeetingPreferences>(defaults);
    return std::make_unique<SettingsController>(CapturePreferences(*defaults), std::move(meetings),
                                                std::move(actions), std::move(platform));
}

} // namespace nuvel
