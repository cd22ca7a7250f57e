/*
 * Builds everything below the windows: a shared sound-server connection, a capture factory, a
 * device-removal watcher and recording sources over it, and the application model that receives
 * these together with the executors, defaults and dialogs. SoundServer keeps one connection under
 * its lock and reconnects when it is absent or disconnected, so the capture pieces pick up a
 * restarted server the next time they ask. The constructor fills the model's and the cloud
 * library's dependencies and makes the model last. factories() and environment() give the shell
 * lambdas holding raw pointers into these services, so nothing they make may outlive them.
 */
#include "Nuvel/app/ApplicationServices.hpp"

#include "Nuvel/app/CaptureLossLog.hpp"
#include "Nuvel/app/SettingsAndUpdates.hpp"
#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/model/CalendarService.hpp"
#include "Nuvel/model/MeetingMonitor.hpp"
#include "Nuvel/model/cloud/CloudLibrary.hpp"
#include "Nuvel/model/shell/ShellServices.hpp"
#include "Nuvel/platform/qt/QtBrowser.hpp"
#include "Nuvel/platform/qt/QtDesktopOpener.hpp"
#include "Nuvel/platform/qt/QtLogind.hpp"
#include "Nuvel/platform/qt/QtNetworkMonitor.hpp"
#include "Nuvel/platform/system/CalendarModule.hpp"
#include "Nuvel/platform/system/CaptureApplications.hpp"
#include "Nuvel/platform/system/CapturePlatform.hpp"
#include "Nuvel/platform/system/HostIdentity.hpp"
#include "Nuvel/platform/system/KeyringModule.hpp"
#include "Nuvel/platform/system/MicrophoneDevices.hpp"
#include "Nuvel/platform/system/MicrophoneSourceCheck.hpp"
#include "Nuvel/platform/system/PulseAudioPlayer.hpp"
#include "Nuvel/platform/system/PulseCaptureFactory.hpp"
#include "Nuvel/platform/system/PulseDeviceRemovals.hpp"
#include "Nuvel/platform/system/RunningApplications.hpp"
#include "Nuvel/platform/system/SystemAudioCapture.hpp"
#include "Nuvel/platform/system/SystemMeetingSignals.hpp"
#include "Nuvel/platform/system/TransportModule.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/common/PreferredLanguages.hpp"
#include "Nuvel/ui/library/CloudLibraryDialogs.hpp"
#include "Nuvel/ui/library/LibraryController.hpp"
#include "Nuvel/ui/prompts/DesktopApplications.hpp"
#include "Nuvel/ui/prompts/MeetingPrompts.hpp"
#include "Nuvel/ui/sheets/RecordingSources.hpp"
#include "Nuvel/ui/shell/TrayStatusItem.hpp"

#include <QCoreApplication>
#include <QStandardPaths>
#include <vector>

namespace nuvel {

// The lock covers both the check and the reconnect, so two threads that find the connection gone
// make only one new one. If connect throws, connection_ keeps its old value and the PulseError
// reaches the caller.
std::shared_ptr<PulseConnection> SoundServer::connection() {
    std::lock_guard guard(lock_);
    if (!connection_ || !connection_->isConnected())
        connection_ = PulseConnection::connect();
    return connection_;
}

// Only PulseError becomes null; any other exception from connection() still propagates.
std::shared_ptr<PulseConnection> SoundServer::tryConnection() {
    try {
        return connection();
    } catch (const PulseError&) {
        return nullptr;
    }
}

namespace {

// Captures on the sound server, connecting (again) when a recording starts and the server
// is not reached yet or went away. The platforms of earlier connections stay, for the captures
// made on them.
class SoundServerCaptureFactory final : public CaptureFactory {
public:
    SoundServerCaptureFactory(SoundServer& server, MainQueue& queue, Executor& executor)
        : server_(server), queue_(queue), executor_(executor) {}

    // The platform is fetched on the executor, because reaching it may connect to the server. The
    // started source is wrapped so that its capture losses are logged when it ends.
    Task<std::unique_ptr<CaptureSource>> start(CaptureRequest request) override {
        CapturePlatform* platform = co_await currentPlatform();
        PulseCaptureFactory factory(*platform);
        co_return withCaptureLossLog(co_await factory.start(std::move(request)));
    }

    // The recording's start has ended: what a check kept and the start did not take goes now.
    void startEnded() override {
        // platforms() copies the pointers under lock_, so release() runs without holding it. Every
        // platform made so far is visited, including those of older connections.
        for (CapturePlatform* platform : platforms())
            if (KeptSystemAudio* kept = platform->keptSystemAudio())
                kept->release();
    }

    // The source-check sheet closed: what its check keeps for the recording goes unless the
    // recording is starting. Main actor.
    void sourceSheetClosed(bool starting) {
        // The same walk as startEnded. `starting` tells each kept system audio whether the sheet
        // closed to start a recording.
        for (CapturePlatform* platform : platforms())
            if (KeptSystemAudio* kept = platform->keptSystemAudio())
                kept->sheetClosed(starting);
    }

    // The platform over the current connection, connecting off the main thread when needed.
    Task<CapturePlatform*> currentPlatform() {
        // A raw self is captured, so the factory must live until the job ends. Every caller here
        // holds it through a shared_ptr (the recording sources keep their own copy).
        SoundServerCaptureFactory* self = this;
        auto job = [self] { return self->platform(); };
        co_return co_await runOn(executor_, job);
    }

private:
    // The pointers stay valid after the lock is left: platforms_ only grows, and its unique_ptrs
    // keep each platform at the same address when the vector reallocates.
    std::vector<CapturePlatform*> platforms() {
        std::vector<CapturePlatform*> made;
        std::lock_guard guard(lock_);
        for (const auto& platform : platforms_)
            made.push_back(platform.get());
        return made;
    }

    // Runs on the executor and takes this lock before the server's, always in that order. If
    // connection() throws, nothing is added and the PulseError travels back through
    // currentPlatform's task.
    CapturePlatform* platform() {
        std::lock_guard guard(lock_);
        std::shared_ptr<PulseConnection> connection = server_.connection();
        // shared_ptr comparison is by identity. The same live connection gives the same platform
        // again; a reconnected server yields a new object and so a new platform appended after the
        // old ones, which stay.
        if (platforms_.empty() || connection != connection_) {
            platforms_.push_back(std::make_unique<PulseCapturePlatform>(connection, queue_, executor_));
            connection_ = connection;
        }
        // The newest platform is always the last one, and it belongs to connection_.
        return platforms_.back().get();
    }

    SoundServer& server_;
    MainQueue& queue_;
    Executor& executor_;
    std::mutex lock_;
    std::shared_ptr<PulseConnection> connection_;
    std::vector<std::unique_ptr<PulseCapturePlatform>> platforms_;
};

// Device removals on the sound server, watched from a connection made on the executor: the
// window thread never waits for the server. A stop before the connection is made wins.
class SoundServerDeviceRemovals final : public DeviceRemovalNotices,
                                        public std::enable_shared_from_this<SoundServerDeviceRemovals> {
public:
    SoundServerDeviceRemovals(SoundServer& server, Executor& executor)
        : server_(server), executor_(executor) {}
    ~SoundServerDeviceRemovals() override { stop(); }

    // Bumping the generation makes any earlier start's job that is still connecting stale. The
    // current watcher is dropped at once, so two watchers never run together.
    void start(std::function<void()> removed) override {
        std::uint64_t generation = 0;
        {
            std::lock_guard guard(lock_);
            generation = ++generation_;
            watcher_.reset();
        }
        // Only a weak pointer goes into the job: if the object is gone by then, the job returns
        // untouched. That needs the object to be owned by a shared_ptr, as the make_shared below
        // gives.
        executor_.execute([weak = weak_from_this(), generation, removed = std::move(removed)]() mutable {
            auto self = weak.lock();
            if (!self)
                return;
            // With no server answering, this start gives up; nothing here tries again.
            auto connection = self->server_.tryConnection();
            if (!connection)
                return;
            auto watcher = std::make_unique<PulseDeviceRemovals>(std::move(connection));
            // The connection and watcher are made before the lock is taken, so the lock is never
            // held while waiting on the server. The check after taking it drops a stale watcher.
            // Example: start sets generation 1, stop sets 2, and the job then sees 1 != 2 and
            // returns.
            std::lock_guard guard(self->lock_);
            if (generation != self->generation_)
                return;
            watcher->start(std::move(removed));
            self->watcher_ = std::move(watcher);
        });
    }

    // Also run by the destructor. A job already past its check finishes installing under the lock
    // first; this stop then removes what that job installed.
    void stop() override {
        std::lock_guard guard(lock_);
        ++generation_;
        watcher_.reset();
    }

private:
    SoundServer& server_;
    Executor& executor_;
    std::mutex lock_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<PulseDeviceRemovals> watcher_;
};

// The microphones, the capturable applications and the source checks over the sound server.
// A capturable application is known by the identifier detection gives its process, so that
// the application a prompt names can be chosen first.
class SoundServerRecordingSources final : public RecordingSources {
public:
    SoundServerRecordingSources(SoundServer& server, std::shared_ptr<SoundServerCaptureFactory> capture,
                                Executor& executor)
        : server_(server), capture_(std::move(capture)), executor_(executor) {}

    // Runs on the calling thread and may connect there; a PulseError from connection() reaches the
    // caller. The choices keep the devices' order.
    std::vector<MicrophoneChoice> inputDevices() override {
        std::vector<MicrophoneDevices::Device> devices =
            MicrophoneDevices::inputDevices(*server_.connection());
        std::vector<MicrophoneChoice> choices;
        choices.reserve(devices.size());
        for (MicrophoneDevices::Device& device : devices)
            choices.push_back({device.id, std::move(device.name), std::move(device.uid)});
        return choices;
    }

    // A shared copy of capture_ goes into the coroutine, keeping the factory alive across its
    // suspensions.
    Task<std::vector<ApplicationChoice>> availableApplications() override {
        return listApplications(capture_);
    }

    // Each lambda copies what it needs (the executor pointer, a shared factory), so the checks can
    // outlive this call. The executor itself must still outlive them.
    SourceChecks checks() override {
        SourceChecks checks;
        Executor* executor = &executor_;
        checks.microphone = [executor](std::optional<std::uint32_t> deviceID,
                                       std::weak_ptr<SourceCheckMeters> meters) {
            return microphoneSourceCheck(executor, {}, deviceID, std::move(meters));
        };
        std::shared_ptr<SoundServerCaptureFactory> capture = capture_;
        checks.system = [capture](SystemAudioSelection selection, bool includesMicrophone,
                                  std::optional<std::uint32_t> deviceID,
                                  std::weak_ptr<SourceCheckMeters> meters) {
            return systemCheck(capture, selection, includesMicrophone, deviceID, std::move(meters));
        };
        // Closing the sheet goes to the factory, which tells the kept audio on every platform
        // whether the recording is starting.
        checks.closed = [capture](bool starting) { capture->sourceSheetClosed(starting); };
        return checks;
    }

private:
    static Task<std::vector<ApplicationChoice>>
    listApplications(std::shared_ptr<SoundServerCaptureFactory> capture) {
        CapturePlatform* platform = co_await capture->currentPlatform();
        std::vector<SystemAudioCapture::Application> applications =
            co_await SystemAudioCapture::availableApplications(*platform);
        // Identifiers are rewritten before the choices are built, so each choice's third field
        // carries the detection identifier. Names and identifiers are moved out, and applications
        // is not read afterwards.
        useDetectionIdentifiers(applications, ProcessScanner());
        std::vector<ApplicationChoice> choices;
        choices.reserve(applications.size());
        for (SystemAudioCapture::Application& application : applications)
            choices.push_back(
                {application.id, std::move(application.name), std::move(application.bundleIdentifier)});
        co_return choices;
    }

    static Task<void> systemCheck(std::shared_ptr<SoundServerCaptureFactory> capture,
                                  SystemAudioSelection selection, bool includesMicrophone,
                                  std::optional<std::uint32_t> deviceID,
                                  std::weak_ptr<SourceCheckMeters> meters) {
        // Shares currentPlatform with recording, so a check and the recording after it land on the
        // same platform when the connection did not change.
        CapturePlatform* platform = co_await capture->currentPlatform();
        co_await SystemAudioCapture::sourceCheck(selection, includesMicrophone, deviceID, std::move(meters),
                                                 *platform);
    }

    SoundServer& server_;
    std::shared_ptr<SoundServerCaptureFactory> capture_;
    Executor& executor_;
};

} // namespace

// Members initialize in declaration order, so queue_, the executors and soundServer_ exist before
// the defaults. storedDefaults_, defaults_ and meetingPreferences_ each use the one before. The
// aliasing shared_ptr built from an empty shared_ptr<void> owns nothing, so the preferences must
// not outlive defaults_.
ApplicationServices::ApplicationServices(const InfoProperties& info, std::string holder,
                                         std::function<bool(const std::string& holder)> handOverToHolder)
    : info_(info),
      storedDefaults_(std::make_unique<FileDefaultsStore>(FileDefaultsStore::standardLocation())),
      defaults_(std::make_unique<NonThrowingDefaultsStore>(*storedDefaults_)),
      meetingPreferences_(std::make_shared<MeetingPreferences>(
          std::shared_ptr<DefaultsStore>(std::shared_ptr<void>(), defaults_.get()))) {
    // Everything below only fills dependencies; the model is made last, once the capture factory
    // and recordingSources_ exist.
    AppModelDependencies d;
    d.mainQueue = &queue_;
    d.actorExecutor = &executor_;
    d.networkExecutor = &network_;
    d.keyring = makeProgramSecretBackend();
    // The API client and the cloud client each get their own transport.
    d.api = std::make_shared<NuvelAPI>(info.serviceOrigin(), makeProgramHttpTransport());
    CloudLibraryDependencies cloud;
    cloud.mainQueue = &queue_;
    cloud.actorExecutor = &executor_;
    cloud.networkExecutor = &network_;
    cloud.client = std::make_shared<NativeMeetingClient>(info.serviceOrigin(), makeProgramHttpTransport());
    cloud.localize = [](std::string_view text) { return localize(text); };
    cloud.webHost = webHostOf(info.webOrigin());
    // The lambdas hold raw pointers to members rather than this; they stay valid as long as these
    // services do.
    QtDialogs* dialogs = &dialogs_;
    cloud.chooseExportFile = [dialogs](std::string proposedName) {
        return chooseExportFile(dialogs, std::move(proposedName));
    };
    cloud.confirmDelete = [dialogs] { return confirmMeetingDelete(dialogs); };
    SoundServer* server = &soundServer_;
    // The cloud library makes and drives its player on the actor executor only.
    cloud.makePlayer = [server](const std::filesystem::path& file) -> std::unique_ptr<AudioPlayer> {
        // Each player takes the server's current connection when it is made; with no server,
        // connection() throws PulseError and no player is made.
        return std::make_unique<PulseAudioPlayer>(server->connection(), file);
    };
    d.cloud = makeCloudMeetingModel(std::move(cloud));
    d.openStore = RecordingWorkspaceStore::opener(std::move(holder));
    d.handOverToHolder = std::move(handOverToHolder);
    // One factory serves both the model's recordings and the recording sources' checks, so what a
    // check keeps and the start that releases it meet on the same platforms.
    auto capture = std::make_shared<SoundServerCaptureFactory>(soundServer_, queue_, executor_);
    recordingSources_ = std::make_unique<SoundServerRecordingSources>(soundServer_, capture, executor_);
    d.capture = capture;
    d.media = std::make_shared<RecordingMediaAssembler>();
    d.makePlayer = [server](const std::filesystem::path& file) -> std::unique_ptr<AudioPlayer> {
        return std::make_unique<PulseAudioPlayer>(server->connection(), file);
    };
    d.network = std::make_shared<QtNetworkMonitor>();
    d.sleepNotices = std::make_shared<QtLogindSleepNotices>();
    d.keepAwake = std::make_shared<QtLogindKeepAwake>();
    // make_shared is required: start() relies on weak_from_this.
    d.deviceRemovals = std::make_shared<SoundServerDeviceRemovals>(soundServer_, executor_);
    d.browser = std::make_shared<QtBrowser>();
    d.webOrigin = info.webOrigin();
    // Only the first preferred language is passed on; an empty list gives nullopt.
    d.preferredLanguage = []() -> std::optional<std::string> {
        const QStringList languages = preferredLanguages();
        if (languages.isEmpty())
            return std::nullopt;
        return languages.first().toStdString();
    };
    d.deviceName = [] { return HostIdentity::deviceName(); };
    d.localize = [](std::string_view text) { return localize(text); };
    // QStandardPaths gives an empty string when it cannot determine this location.
    d.dataRoot = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    model_ = AppModel::make(std::move(d));
}

// Abandoning network requests comes before releasing the model, which issued them. The remaining
// members are then destroyed in reverse declaration order after this body.
ApplicationServices::~ApplicationServices() {
    // Requests in flight end at once, and those still queued fail at their start: the program
    // never waits for the service to answer on its way out.
    network_.stop();
    model_.reset();
}

// Every factory captures raw pointers into these services or copies of shared ones, and is used
// only while the services live.
ShellFactories ApplicationServices::factories() {
    ShellFactories f;
    MainQueue* queue = &queue_;
    Executor* executor = &executor_;
    Executor* network = &network_;
    Dialogs* dialogs = &dialogs_;
    DefaultsStore* defaults = defaults_.get();
    const InfoProperties* info = &info_;
    // Updates do their requests on the network executor, apart from recording work.
    f.makeUpdates = [info, queue, network, dialogs](std::function<bool()> isBusy,
                                                    std::function<void()> onChange,
                                                    std::function<void()> quit) {
        return makeApplicationUpdates(*info, *queue, *network, *dialogs, std::move(isBusy),
                                      std::move(onChange), std::move(quit));
    };
    f.makeSettings = [info, dialogs, defaults](SettingsActions actions) {
        // The defaults live as long as these services; the window only borrows them.
        return makeApplicationSettings(std::move(actions),
                                       std::shared_ptr<DefaultsStore>(std::shared_ptr<void>(), defaults),
                                       *dialogs, *info);
    };
    // Filled once and copied by value into makeLibrary, so each library made gets the same
    // pointers.
    LibraryController::Dependencies library;
    library.webHost = webHostOf(info_.webOrigin());
    library.openCalendarSettings = [] {
        // The desktop's calendars come from its online accounts.
        startQuietly(QStringLiteral("gnome-control-center"), {QStringLiteral("online-accounts")});
    };
    library.queue = queue;
    library.executor = executor;
    library.dialogs = dialogs;
    library.defaults = defaults;
    library.sources = recordingSources_.get();
    library.permission = &capturePermission_;
    f.makeLibrary = [library](AppModel& model) -> std::unique_ptr<ShellLibrary> {
        return std::make_unique<LibraryController>(model, library);
    };
    // The calendar, monitor and prompts lambdas share this pointer and so keep the preferences
    // alive. The defaults inside the preferences are still only borrowed from defaults_.
    std::shared_ptr<MeetingPreferences> preferences = meetingPreferences_;
    // The calendars' server may itself wait on the network to answer.
    f.makeCalendar = [queue, network, preferences]() -> std::unique_ptr<ShellCalendar> {
        CalendarService::Dependencies d;
        d.mainQueue = queue;
        d.storeExecutor = network;
        d.makeStore = [] { return makeProgramCalendarStore(); };
        // A non-owning alias again: these are the defaults the preferences hold, kept alive only
        // as long as these services.
        d.defaults = std::shared_ptr<DefaultsStore>(std::shared_ptr<void>(), &preferences->defaults());
        d.remindersEnabled = [preferences] { return preferences->remindersEnabled(); };
        return std::make_unique<ServiceCalendar>(CalendarService::make(std::move(d)));
    };
    f.makeMonitor = [queue, preferences]() -> std::unique_ptr<ShellMeetingMonitor> {
        return std::make_unique<DetectionMonitor>(
            std::make_unique<MeetingMonitor>(*queue, preferences, std::make_shared<SystemMeetingSignals>()));
    };
    // A shared copy, so prompts made later keep the model alive; MeetingPrompts itself receives it
    // by reference.
    std::shared_ptr<AppModel> model = model_;
    f.makePrompts = [model, queue, executor, preferences]() -> std::unique_ptr<ShellPrompts> {
        return std::make_unique<MeetingPrompts>(*model, *queue, preferences, desktopApplications(), executor);
    };
    return f;
}

AppDelegate::Environment ApplicationServices::environment() {
    AppDelegate::Environment e;
    e.queue = &queue_;
    e.executor = &executor_;
    e.dialogs = &dialogs_;
    e.defaults = defaults_.get();
    e.makeStatusItem = [](QMenu* menu) -> std::unique_ptr<StatusItemView> {
        // Without a tray the delegate gets a null status item.
        if (!TrayStatusItem::isAvailable())
            return nullptr;
        return std::make_unique<TrayStatusItem>(menu);
    };
    SoundServer* server = &soundServer_;
    // Looked up by uid on the current connection. This throws PulseError when no server answers,
    // and gives nullopt when no device has that uid.
    e.microphoneName = [server](const std::string& uid) -> std::optional<std::string> {
        auto device = MicrophoneDevices::device(*server->connection(), uid);
        if (!device)
            return std::nullopt;
        return device->name;
    };
    // Ends the event loop with status 0.
    e.terminate = [] { QCoreApplication::exit(0); };
    ThreadPoolExecutor* network = &network_;
    // The same stop the destructor makes; the destructor runs it again later.
    e.abandonRequests = [network] { network->stop(); };
    return e;
}

} // namespace nuvel
