/*
 * Fakes each piece the application delegate builds, and each fake appends a fixed string per call
 * to one shared CallLog, so a test can assert the order of calls across pieces. DelegateFixture
 * owns the ShellWorld, the log and the delegate. Its factories and environment give the delegate
 * lambdas that log each construction and keep a raw pointer to most of the made fakes. The library
 * and status-item factories also note in the log whether the menu, or the window and popover,
 * already existed. make builds the delegate, launched also launches it and drains the queue, and
 * destruction resets the delegate before flushing deferred deletes.
 */
#pragma once

// Fakes for the pieces the application delegate builds, each writing what it is asked into
// one shared call log, and a fixture that builds the delegate over the real model.

#include "Nuvel/ui/shell/AppDelegate.hpp"
#include "tests/ui/ShellWorld.hpp"

#include <QLineEdit>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nuvel::test {

using CallLog = std::vector<std::string>;

class FakeLibrary final : public ShellLibrary {
public:
    // The search field is parented to the view, so deleting the view deletes it as well.
    explicit FakeLibrary(CallLog& log) : log_(log), view_(new QWidget), search_(new QLineEdit(view_)) {
        view_->setObjectName("fake-library");
    }
    // view_ is a QPointer, so if the view was already deleted elsewhere, data() is null and the
    // delete does nothing.
    ~FakeLibrary() override { delete view_.data(); }
    QWidget* view() override { return view_; }
    void populateToolbar(QToolBar*) override { log_.push_back("library.toolbar"); }
    QWidget* initialFocus() override { return search_; }
    void render() override { log_.push_back("library.render"); }
    void renderUpcoming() override { log_.push_back("library.renderUpcoming"); }
    void tick() override { log_.push_back("library.tick"); }
    void commitScratchpad() override { log_.push_back("library.commitScratchpad"); }
    // A null suggestion logs the plain entry; otherwise a copy is kept, so a test can inspect what
    // the sheet was opened with.
    void beginNewRecording(const RecordingSuggestion* suggestion) override {
        log_.push_back(suggestion ? "library.beginNewRecording(suggestion)" : "library.beginNewRecording");
        if (suggestion)
            suggestions.push_back(*suggestion);
    }
    void chooseAudioFile() override { log_.push_back("library.chooseAudioFile"); }
    // Only the pointer is stored; the calendar is not owned here.
    void setCalendar(ShellCalendar* given) override { calendar = given; }
    bool cloudVisible() const override { return cloud; }
    QWidget* searchField() override { return search_; }
    // This always reports that the find was handled.
    bool findInScratchpad() override {
        log_.push_back("library.findInScratchpad");
        return true;
    }

    bool cloud = false;
    ShellCalendar* calendar = nullptr;
    std::vector<RecordingSuggestion> suggestions; // every suggestion the sheet was opened with
    QLineEdit* search() const { return search_; }

private:
    CallLog& log_;
    QPointer<QWidget> view_;
    QLineEdit* search_;
};

class FakeUpdates final : public ShellUpdates {
public:
    FakeUpdates(CallLog& log, std::function<bool()> isBusy, std::function<void()> onChange)
        : isBusy(std::move(isBusy)), onChange(std::move(onChange)), log_(log) {}
    // The flags nest: relaunch alone makes all three queries true, while installing alone makes
    // isUpdating and isInstalling true but leaves hasDeferredRelaunch false.
    bool isUpdating() const override { return updating || installing || relaunch; }
    bool isInstalling() const override { return installing || relaunch; }
    bool hasDeferredRelaunch() const override { return relaunch; }
    void setStartupRestorationBegan(bool began) override {
        log_.push_back(began ? "updates.restorationBegan" : "updates.restorationNotBegun");
    }
    void startIfReady() override { log_.push_back("updates.startIfReady"); }
    void checkForUpdates() override { log_.push_back("updates.check"); }

    bool updating = false;   // a check runs
    bool installing = false; // the user chose to install
    bool relaunch = false;
    // Kept as the delegate gave them, so a test can call the delegate's own callbacks directly.
    std::function<bool()> isBusy;
    std::function<void()> onChange;
    // The fixture's factory sets this after construction, not the constructor.
    std::function<void()> quit; // what a relaunch after an install calls

private:
    CallLog& log_;
};

class FakeCalendar final : public ShellCalendar {
public:
    explicit FakeCalendar(CallLog& log) : log_(log) {}
    // After the log entry, onChange runs synchronously when one is set.
    void refresh(bool requestAccess) override {
        log_.push_back(requestAccess ? "calendar.refresh(true)" : "calendar.refresh(false)");
        if (onChange)
            onChange();
    }
    std::optional<CalendarMeeting> currentMeeting() const override { return current; }
    std::optional<CalendarMeeting> current;

private:
    CallLog& log_;
};

class FakeMonitor final : public ShellMeetingMonitor {
public:
    explicit FakeMonitor(CallLog& log) : log_(log) {}
    void refresh() override { log_.push_back("monitor.refresh"); }

private:
    CallLog& log_;
};

class FakePrompts final : public ShellPrompts {
public:
    explicit FakePrompts(CallLog& log) : log_(log) {}
    // Both prompts always report that they were shown.
    bool showMicrophonePrompt(const MeetingMonitorPrompt&) override {
        log_.push_back("prompts.microphone");
        return true;
    }
    bool showReminderPrompt(const CalendarMeeting&) override {
        log_.push_back("prompts.reminder");
        return true;
    }
    void dismiss() override { log_.push_back("prompts.dismiss"); }

private:
    CallLog& log_;
};

class FakeSettings final : public ShellSettings {
public:
    explicit FakeSettings(CallLog& log) : log_(log) {}
    void show() override { log_.push_back("settings.show"); }
    void showMeetingsSection() override { log_.push_back("settings.meetings"); }
    void refresh() override { log_.push_back("settings.refresh"); }

private:
    CallLog& log_;
};

class FakeStatusItem final : public StatusItemView {
public:
    void render(const StatusItemAppearance& appearance) override {
        shown = appearance;
        ++renders;
    }
    // A fixed 24 by 24 rectangle at x 600 on the top edge, so positions derived from it are
    // predictable.
    QRect buttonGeometry() const override { return QRect(600, 0, 24, 24); }
    StatusItemAppearance shown;
    int renders = 0;
};

// The delegate over the real model, with every piece faked and logging.
struct DelegateFixture {
    explicit DelegateFixture(bool signedIn = true, bool withTray = true) : world(signedIn), tray(withTray) {}
    // The delegate goes first, while the world and the log it points at still exist; deferred
    // deletes are then flushed before the other members are destroyed.
    ~DelegateFixture() {
        delegate.reset();
        flushDeferredDeletes();
    }

    ShellFactories factories() {
        ShellFactories f;
        f.makeUpdates = [this](std::function<bool()> isBusy, std::function<void()> onChange,
                               std::function<void()> quit) {
            log.push_back("updates.make");
            auto made = std::make_unique<FakeUpdates>(log, std::move(isBusy), std::move(onChange));
            made->quit = std::move(quit);
            updates = made.get();
            return made;
        };
        f.makeLibrary = [this](AppModel&) {
            // delegate is dereferenced here, so this factory may run only once make has stored the
            // delegate, for instance during launch.
            log.push_back(std::string("library.make") + (delegate->mainMenu() ? " after the menu" : ""));
            auto made = std::make_unique<FakeLibrary>(log);
            library = made.get();
            return made;
        };
        // No pointer to the calendar is kept; the delegate is the only holder.
        f.makeCalendar = [this] {
            log.push_back("calendar.make");
            return std::make_unique<FakeCalendar>(log);
        };
        f.makeMonitor = [this] {
            log.push_back("monitor.make");
            auto made = std::make_unique<FakeMonitor>(log);
            monitor = made.get();
            return made;
        };
        f.makePrompts = [this] { return std::make_unique<FakePrompts>(log); };
        // withSettings must be set before make; when it is false, makeSettings stays empty.
        if (!withSettings)
            return f;
        f.makeSettings = [this](SettingsActions actions) {
            log.push_back("settings.make");
            // The actions the delegate passes are kept, so a test can trigger them as the settings
            // window would.
            settingsActions = std::move(actions);
            return std::make_unique<FakeSettings>(log);
        };
        return f;
    }

    AppDelegate::Environment environment() {
        AppDelegate::Environment e;
        e.queue = &world.queue;
        e.executor = &world.executor;
        e.dialogs = &world.dialogs;
        e.defaults = &world.defaults;
        e.makeStatusItem = [this](QMenu*) -> std::unique_ptr<StatusItemView> {
            // Logs whether the library window and the companion already exist, then returns null
            // instead of a status item when tray is false.
            log.push_back(std::string("statusItem.make") + (delegate->libraryWindow() && delegate->companion()
                                                                ? " after the window and popover"
                                                                : ""));
            if (!tray)
                return nullptr;
            auto made = std::make_unique<FakeStatusItem>();
            statusItem = made.get();
            return made;
        };
        // Only the uid "usb-mic" has a name; any other uid gives none.
        e.microphoneName = [](const std::string& uid) -> std::optional<std::string> {
            if (uid == "usb-mic")
                return std::string("USB Microphone");
            return std::nullopt;
        };
        // Terminations are counted instead of ending the process.
        e.terminate = [this] { ++terminations; };
        e.activate = [this] { log.push_back("activate"); };
        return e;
    }

    // Builds the delegate (not launched yet).
    AppDelegate& make() {
        delegate = std::make_unique<AppDelegate>(world.model, factories(), environment());
        return *delegate;
    }
    // Builds and launches it, and lets the model's start finish.
    AppDelegate& launched() {
        make().launch();
        // Draining runs what launch queued, so the model's start has finished when this returns.
        world.queue.drain();
        return *delegate;
    }

    // Declared first, so it is built before, and destroyed after, every member that refers to it.
    ShellWorld world;
    bool tray = true;
    bool withSettings = true;
    CallLog log;
    std::unique_ptr<AppDelegate> delegate;
    // These point into objects the delegate owns, so they dangle once the delegate is reset.
    FakeUpdates* updates = nullptr;
    FakeLibrary* library = nullptr;
    FakeMonitor* monitor = nullptr;
    FakeStatusItem* statusItem = nullptr;
    // What the settings window was given, once it was made.
    std::optional<SettingsActions> settingsActions;
    int terminations = 0;
};

} // namespace nuvel::test
