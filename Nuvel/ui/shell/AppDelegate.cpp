/*
 * Builds and runs the application shell around one shared model. The constructor wires the
 * prompts, the quit coordinator's hooks and the sign-in callback. launch then creates the updater,
 * main menu, library, calendar, meeting monitor, library window, popover content and tray item in
 * a fixed order before it starts the model and shows the window. Most callbacks handed to those
 * pieces hold the delegate through a QPointer and do nothing once it is gone. Model changes and
 * ticks fan out from modelChanged and modelTicked to whichever pieces exist, and each quit request
 * goes through the quit coordinator.
 */
#include "Nuvel/ui/shell/AppDelegate.hpp"

#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/common/MainActorEntry.hpp"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QUrl>
#include <QWidget>

namespace nuvel {

namespace {

// The quit coordinator's alerts; true for the first button, which quits.
bool confirmQuit(Dialogs& dialogs, QuitCoordinator::Question question) {
    Alert alert;
    switch (question) {
    case QuitCoordinator::Question::stopAndSave:
        alert.message = localized("Stop and save before quitting?");
        alert.informativeText =
            localized("Closing the window keeps recording. Quitting will stop and save your audio.");
        alert.buttons = {localized("Stop, save and quit"), localized("Cancel")};
        break;
    case QuitCoordinator::Question::pauseUpload:
        alert.message = localized("Pause this upload and quit?");
        alert.informativeText = localized("Your recording is saved. Open Nuvel again to continue; an "
                                          "interrupted create or commit may need review.");
        alert.buttons = {localized("Quit"), localized("Cancel")};
        break;
    }
    // Only button index 0, "Stop, save and quit" or "Quit", returns true; "Cancel" at index 1
    // returns false.
    return dialogs.runModal(alert).button == 0;
}

} // namespace

AppDelegate::AppDelegate(std::shared_ptr<AppModel> model, ShellFactories factories, Environment environment)
    : model_(std::move(model)), factories_(std::move(factories)), environment_(std::move(environment)),
      popover_(std::make_unique<Popover>()) {
    // The closures below capture this weakly, so one that fires after the delegate is destroyed
    // returns without touching it.
    QPointer<AppDelegate> weak(this);
    // Prompts are optional: without the factory, or when it returns null, prompt_ stays empty and
    // none of the prompt hooks are installed.
    if (factories_.makePrompts)
        prompt_ = factories_.makePrompts();
    if (prompt_) {
        prompt_->onRecord = [weak](const RecordingSuggestion& suggestion) {
            if (weak)
                weak->recordFromPrompt(suggestion);
        };
        // settingsController_ is created lazily by presentSettings, so it may still be absent when
        // the prompt's settings change.
        prompt_->onSettingsChanged = [weak] {
            if (weak && weak->settingsController_)
                weak->settingsController_->refresh();
        };
        prompt_->onOpenSettings = [weak] {
            if (weak)
                weak->openMeetingSettings();
        };
    }
    QuitCoordinator::Hooks hooks;
    // Without a delegate or an updater this reports that no relaunch is waiting.
    hooks.relaunchWaiting = [weak] {
        return weak && weak->updates_ && weak->updates_->hasDeferredRelaunch();
    };
    hooks.commitScratchpad = [weak] {
        if (weak && weak->library_)
            weak->library_->commitScratchpad();
    };
    hooks.terminate = [weak] {
        if (!weak)
            return;
        // The frame is saved before the event loop is ended, so the defaults hold the window's
        // position at quit.
        weak->saveLibraryWindowFrame();
        if (weak->environment_.terminate)
            weak->environment_.terminate();
    };
    // This hook captures the dialogs pointer rather than the delegate and dereferences it on every
    // question, so environment_.dialogs must be set and must stay alive while the coordinator can
    // ask.
    hooks.ask = [dialogs = environment_.dialogs](QuitCoordinator::Question question) {
        return confirmQuit(*dialogs, question);
    };
    hooks.abandonRequests = environment_.abandonRequests;
    quit_ = std::make_unique<QuitCoordinator>(*model_, *environment_.queue, std::move(hooks));
    // The browser's sign-in callback, forwarded by the desktop, ends the model's sign-in.
    std::weak_ptr<AppModel> signingIn = model_;
    // Holding the model weakly means the callback, which callers may copy or keep, never extends
    // the model's life; once the model is gone the URL is dropped.
    onSignInCallback = [signingIn](const std::string& url) {
        if (auto model = signingIn.lock())
            model->completeSignIn(url);
    };
    // A single-shot 500 ms timer: each start() restarts the countdown, so a burst of window moves
    // ends in one save half a second after the last one.
    frameSave_.setSingleShot(true);
    frameSave_.setInterval(500);
    connect(&frameSave_, &QTimer::timeout, this, [this] { saveLibraryWindowFrameLater(); });
}

AppDelegate::~AppDelegate() {
    // A write still queued on the executor finds nothing left to do.
    if (environment_.defaults)
        writePendingFrame(*pendingFrame_, environment_.defaults);
    // The model is shared and may outlive the delegate, so its observers are cleared rather than
    // left pointing at closures that hold this.
    model_->onChange = nullptr;
    model_->onTick = nullptr;
    // The tray icon refers to its context menu: it goes before the menu does.
    statusItem_.reset();
    // The window's content belongs to the library controller, which goes first.
    menuController_.reset();
    popover_.reset();
    library_.reset();
    // The window is held only by a QPointer and deleted by hand last; if it was already destroyed,
    // data() is null and the delete does nothing.
    delete window_.data();
}

QAction* AppDelegate::action(std::string_view name) const {
    auto it = actions_.find(name);
    // The transparent comparator lets a string_view look up the map without building a
    // std::string. An unknown name returns null, and so does an action destroyed elsewhere,
    // through its QPointer.
    return it == actions_.end() ? nullptr : it->second.data();
}

void AppDelegate::launch() {
    environment_.queue->requireCurrent("AppDelegate::launch");
    if (launched_)
        return;
    launched_ = true;
    QPointer<AppDelegate> weak(this);

    // Updates.
    if (factories_.makeUpdates) {
        // The first closure reports busy once the delegate is gone, so the updater holds back
        // after teardown instead of acting for an absent shell.
        updates_ = factories_.makeUpdates([weak] { return !weak || weak->updatesBusy(); },
                                          [weak] {
                                              if (weak)
                                                  weak->updatesChanged();
                                          },
                                          [weak] {
                                              // Nobody is asked: the user chose to install.
                                              if (weak)
                                                  weak->requestQuit(QuitCoordinator::Origin::unattended);
                                          });
    }
    // The main menu.
    buildMainMenu();
    // The library.
    library_ = factories_.makeLibrary(*model_);
    // The calendar.
    if (factories_.makeCalendar) {
        calendar_ = factories_.makeCalendar();
        calendar_->onChange = [weak] {
            if (weak)
                weak->calendarChanged();
        };
        calendar_->onReminder = [weak](const CalendarMeeting& meeting) {
            if (weak)
                weak->calendarReminder(meeting);
        };
    }
    // When there is no calendar factory, the library is given a null calendar.
    library_->setCalendar(calendar_.get());
    // The closure reads the calendar each time it is called, so the prompt sees the current
    // meeting, and it yields none once the delegate or calendar is missing.
    if (prompt_)
        prompt_->currentMeeting = [weak]() -> std::optional<CalendarMeeting> {
            if (!weak || !weak->calendar_)
                return std::nullopt;
            return weak->calendar_->currentMeeting();
        };
    // The meeting monitor.
    if (factories_.makeMonitor) {
        monitor_ = factories_.makeMonitor();
        // The monitor counts the app as capturing only while the model is recording.
        monitor_->isCapturing = [weak] { return weak && weak->monitorIsCapturing(); };
        monitor_->onPrompt = [weak](const MeetingMonitorPrompt& prompt) {
            if (weak)
                weak->monitorPrompt(prompt);
        };
        monitor_->onCallEnded = [weak] {
            if (weak)
                weak->monitorCallEnded();
        };
    }
    // The library window.
    window_ = makeLibraryWindow();
    // The popover's content.
    menuController_ = std::make_unique<CompanionController>(
        *model_,
        [weak] {
            if (weak)
                weak->openLibraryFromPopover();
        },
        *environment_.queue, *environment_.executor, environment_.microphoneName);
    popover_->setContent(menuController_->view());
    // The status item.
    statusMenu_ = std::make_unique<QMenu>();
    statusMenu_->addAction(action("showLibrary"));
    statusMenu_->addSeparator();
    statusMenu_->addAction(action("terminate"));
    // When there is no tray, makeStatusItem is absent or returns null; togglePopover and
    // renderStatusItem then do nothing.
    if (environment_.makeStatusItem)
        statusItem_ = environment_.makeStatusItem(statusMenu_.get());
    if (statusItem_) {
        statusItem_->onActivate = [weak] {
            if (weak)
                weak->togglePopover();
        };
        renderStatusItem();
    }
    // The model's observers.
    model_->onChange = [weak] {
        if (weak)
            weak->modelChanged();
    };
    model_->onTick = [weak] {
        if (weak)
            weak->modelTicked();
    };
    // The model, detection and the calendar (no permission prompt at launch).
    model_->start();
    if (monitor_)
        monitor_->refresh();
    if (calendar_)
        calendar_->refresh(false);
    // The updater, once start-up restoration has begun.
    if (updates_) {
        // Restoration is marked begun before startIfReady, so the updater can start in this same
        // call.
        updates_->setStartupRestorationBegan(true);
        updates_->startIfReady();
    }
    // The window.
    popover_->performClose();
    showLibraryWindow();
}

void AppDelegate::showLibraryWindow() {
    // Does nothing before launch has made the window or after the window was destroyed. showNormal
    // restores a minimized window, which show() alone would leave minimized.
    if (!window_)
        return;
    if (window_->isMinimized())
        window_->showNormal();
    else
        window_->show();
    window_->raise();
    window_->activateWindow();
    if (environment_.activate)
        environment_.activate();
}

void AppDelegate::reopen() {
    NUVEL_MAIN_ACTOR_ENTRY();
    showLibrary();
}

void AppDelegate::openURL(const QString& text) {
    NUVEL_MAIN_ACTOR_ENTRY();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QStringLiteral("nuvel"), Qt::CaseInsensitive) != 0 ||
        url.host().compare(QStringLiteral("auth"), Qt::CaseInsensitive) != 0)
        return;
    if (onSignInCallback)
        onSignInCallback(text.toStdString());
}

void AppDelegate::handleInstanceMessage(const QString& message) {
    NUVEL_MAIN_ACTOR_ENTRY();
    if (message == QStringLiteral("reopen"))
        reopen();
    else if (message.startsWith(QStringLiteral("open ")))
        openURL(message.mid(5));
}

QuitCoordinator::Reply AppDelegate::requestQuit(QuitCoordinator::Origin origin) {
    NUVEL_MAIN_ACTOR_ENTRY();
    return quit_->confirmTermination(origin);
}

// ---- Actions ----

void AppDelegate::showLibrary() {
    NUVEL_MAIN_ACTOR_ENTRY();
    popover_->performClose();
    showLibraryWindow();
}

void AppDelegate::togglePopover() {
    NUVEL_MAIN_ACTOR_ENTRY();
    if (!statusItem_)
        return;
    // A click while the popover is shown, or just after it closed, is treated as closing it, so
    // the same click never reopens it.
    if (popover_->isShown() || popover_->closedJustNow()) {
        popover_->performClose();
        return;
    }
    // The content is rendered before the popover appears, so it shows the current state rather
    // than the last tick's.
    if (menuController_)
        menuController_->render();
    popover_->showRelativeTo(statusItem_->buttonGeometry());
}

// Only an update being installed holds a recording back; a check gives way to it.
void AppDelegate::newRecording() {
    NUVEL_MAIN_ACTOR_ENTRY();
    if (updates_ && updates_->isInstalling()) {
        model_->tellUpdateInstalling();
        return;
    }
    showLibrary();
    library_->beginNewRecording(nullptr);
}

void AppDelegate::importAudio() {
    NUVEL_MAIN_ACTOR_ENTRY();
    // Unlike newRecording, an import during an install returns silently without telling the model.
    if (updates_ && updates_->isInstalling())
        return;
    showLibrary();
    library_->chooseAudioFile();
}

void AppDelegate::findMeeting() {
    NUVEL_MAIN_ACTOR_ENTRY();
    if (!library_)
        return;
    // The one owner of the find key: the open meeting's field when the user is in that meeting,
    // otherwise the library's search or the notes editor's find bar.
    if (library_->findInOpenMeeting())
        return;
    if (library_->cloudVisible()) {
        QWidget* field = library_->searchField();
        // The field is focused only when it sits inside a window of its own; a field that is
        // itself its top-level window is left alone.
        if (field != nullptr && field->window() != nullptr && field->window() != field)
            field->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    library_->findInScratchpad();
}

void AppDelegate::showSettings() {
    NUVEL_MAIN_ACTOR_ENTRY();
    presentSettings();
}

void AppDelegate::presentSettings() {
    // The settings controller is made once, on first use, and kept; later calls show the same one
    // and refresh server retention each time.
    if (!settingsController_ && factories_.makeSettings)
        settingsController_ = factories_.makeSettings(makeSettingsActions());
    if (!settingsController_)
        return;
    settingsController_->show();
    refreshServerRetention();
}

void AppDelegate::openMeetingSettings() {
    presentSettings();
    if (settingsController_)
        settingsController_->showMeetingsSection();
}

void AppDelegate::recordFromPrompt(const RecordingSuggestion& suggestion) {
    // The prompt's suggestion is being acted on, so no prompt is counted as showing anymore.
    promptKind_.reset();
    showLibrary();
    if (library_)
        library_->beginNewRecording(&suggestion);
}

void AppDelegate::checkForUpdates() {
    NUVEL_MAIN_ACTOR_ENTRY();
    if (updates_)
        updates_->checkForUpdates();
}

// ---- Closures ----

bool AppDelegate::updatesBusy() const {
    // The updater is held off while a recording runs, the model is busy or an upload is in
    // progress.
    return model_->isRecording() || model_->busy() || model_->uploading();
}

void AppDelegate::updatesChanged() {
    // The model tells the windows when this changes.
    model_->setUpdateInProgress(updates_ ? updates_->isInstalling() : false);
    if (settingsController_)
        settingsController_->refresh();
}

void AppDelegate::calendarChanged() {
    if (library_)
        library_->renderUpcoming();
    if (settingsController_)
        settingsController_->refresh();
}

void AppDelegate::calendarReminder(const CalendarMeeting& meeting) {
    // promptKind_ is set only when the prompt was actually shown.
    if (prompt_ && prompt_->showReminderPrompt(meeting))
        promptKind_ = PromptKind::reminder;
}

bool AppDelegate::monitorIsCapturing() const {
    return model_->isRecording();
}

void AppDelegate::monitorPrompt(const MeetingMonitorPrompt& prompt) {
    if (prompt_ && prompt_->showMicrophonePrompt(prompt))
        promptKind_ = PromptKind::call;
}

void AppDelegate::monitorCallEnded() {
    // Only a call prompt goes away when the call ends; a reminder prompt stays until it is
    // dismissed or acted on.
    if (promptKind_ != PromptKind::call)
        return;
    if (prompt_)
        prompt_->dismiss();
    promptKind_.reset();
}

void AppDelegate::openLibraryFromPopover() {
    popover_->performClose();
    showLibraryWindow();
}

void AppDelegate::modelChanged() {
    // On every change while a recording runs, any prompt to record is dismissed.
    if (model_->isRecording() && prompt_)
        prompt_->dismiss();
    if (library_)
        library_->render();
    if (menuController_)
        menuController_->render();
    if (settingsController_)
        settingsController_->refresh();
    // Each change gives the updater another chance to start once its own conditions are met.
    if (updates_)
        updates_->startIfReady();
    renderStatusItem();
    // The quit coordinator hears of the change last, after the views have rendered.
    quit_->modelChanged();
}

// A tick refreshes only the views that show time; settings, updates and the quit coordinator are
// not touched.
void AppDelegate::modelTicked() {
    if (library_)
        library_->tick();
    if (menuController_)
        menuController_->tick();
    renderStatusItem();
}

void AppDelegate::renderStatusItem() {
    if (statusItem_)
        statusItem_->render(statusItemAppearance(*model_));
}

} // namespace nuvel
