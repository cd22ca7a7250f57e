#pragma once

#include "Nuvel/model/MeetingPreferences.hpp"
#include "Nuvel/model/NonThrowingDefaultsStore.hpp"
#include "Nuvel/model/shell/ShellParts.hpp"
#include "Nuvel/platform/qt/QtMainQueue.hpp"
#include "Nuvel/platform/system/CapturePermission.hpp"
#include "Nuvel/platform/system/InfoProperties.hpp"
#include "Nuvel/platform/system/PulseConnection.hpp"
#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/shell/AppDelegate.hpp"
#include "NuvelKit/support/Defaults.hpp"
#include "NuvelKit/support/Executor.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace nuvel {

class AppModel;
class RecordingSources;

// The sound server as the application reaches it: one connection, made again when the server
// went away. Thread-safe.
class SoundServer {
public:
    // The connection; throws PulseError when no server answers.
    std::shared_ptr<PulseConnection> connection();
    // The same, or null when no server answers.
    std::shared_ptr<PulseConnection> tryConnection();

private:
    std::mutex lock_;
    std::shared_ptr<PulseConnection> connection_;
};

// Everything the running application is made of below its windows: the main queue, the
// executors, the sound server, the defaults, the dialogs, and the application model over the
// platform layers. Made on the GUI thread of a running QApplication.
class ApplicationServices {
public:
    // `holder`: what this process says of itself in a workspace store's lock file;
    // `handOverToHolder`: hands the launch over to the process that wrote such a note (see
    // AppModelDependencies).
    ApplicationServices(const InfoProperties& info, std::string holder,
                        std::function<bool(const std::string& holder)> handOverToHolder);
    ~ApplicationServices();
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;

    std::shared_ptr<AppModel> model() const { return model_; }
    // The pieces of the shell.
    ShellFactories factories();
    AppDelegate::Environment environment();

private:
    InfoProperties info_;
    QtMainQueue queue_;
    // What a recording needs: the store, the sound server, the keyring, media and files.
    ThreadPoolExecutor executor_{4};
    // What waits on the world outside: every request to the service (a stalled one holds its
    // thread up to its limit) and the desktop's calendars. Apart from the above, so that no
    // recording waits behind them; abandoned when the services end.
    ThreadPoolExecutor network_{2, 32};
    SoundServer soundServer_;
    std::unique_ptr<FileDefaultsStore> storedDefaults_;
    // What everything else reads and writes: a refused write never throws into a window's handler.
    std::unique_ptr<NonThrowingDefaultsStore> defaults_;
    std::shared_ptr<MeetingPreferences> meetingPreferences_;
    QtDialogs dialogs_;
    CapturePermission capturePermission_;
    std::unique_ptr<RecordingSources> recordingSources_;
    std::shared_ptr<AppModel> model_;
};

} // namespace nuvel
