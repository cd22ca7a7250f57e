// The status item's popover over the real model: what it shows in each state, where its
// buttons go, and how it looks left to right and in Arabic (with the library window and its
// menu), saved to the test artifacts folder.
#include "Nuvel/ui/library/LibraryController.hpp"
#include "Nuvel/ui/widgets/LevelIndicator.hpp"
#include "tests/ui/SheetFakes.hpp"
#include "tests/ui/ShellFakes.hpp"

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// Drives the app delegate over a faked world and checks the status item's popover by the object
// names of its child widgets. look() reduces the popover to a Seen record that is compared with
// each case's expectation, while the other tests read the queue and recent labels or click buttons
// and then check the model. Model changes reach the popover only after the fake queue is drained
// or advanced, so every action is followed by one of those. Screenshots of the popover and of the
// library window with its menu are saved for English and Arabic. The red constant is the exact
// state-label colour the cases expect while recording.
const QColor red(0xFF, 0x3B, 0x30);

// Looks up popover children by object name; a missing child is reported as a non-fatal failure
// carrying that name, and the lookup then returns null.
struct Popover {
    QWidget* root;
    template <class T> T* find(const char* name) const {
        T* found = root->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }
    // Uses the widget's own hidden flag rather than isVisible, so the answer holds even while the
    // popover window itself is closed, as in the queue test, which reads the labels without
    // opening it.
    bool shown(const char* name) const { return !find<QWidget>(name)->isHidden(); }
    QColor stateColor() const {
        // The state colour is read from the label's palette role WindowText and compared exactly
        // against red.
        return find<QLabel>("companion-state")->palette().color(QPalette::WindowText);
    }
};

// What the popover shows, as one comparable line per control.
struct Seen {
    // The cases fill this record by position, so this field order is the order of every expected
    // list below; reordering fields silently changes what each case asserts.
    QString state;
    bool stateRed = false;
    bool timer = false, sources = false, application = false, buttons = false, buttonsEnabled = false,
         separator = false, recent = false;
    QString pause, microphone, applicationName, queue, recentText;
    // The defaulted comparison covers every field, and the stream operator below prints both sides
    // when a case fails.
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.state.toStdString() << (s.stateRed ? " (red)" : "") << " timer=" << s.timer
               << " sources=" << s.sources << " app=" << s.application << " buttons=" << s.buttons << "/"
               << s.buttonsEnabled << " sep=" << s.separator << " pause=" << s.pause.toStdString()
               << " mic=" << s.microphone.toStdString() << " appName=" << s.applicationName.toStdString()
               << " queue=" << s.queue.toStdString() << " recent=" << s.recent << ":"
               << s.recentText.toStdString();
}

// buttonsEnabled is true only if all three of pause, stop and mark are enabled. The text fields
// are read only when detailed is set; otherwise they stay empty and must be empty in the
// expectation.
Seen look(const Popover& p, bool detailed) {
    Seen s;
    s.state = p.text("companion-state");
    s.stateRed = p.stateColor() == red;
    s.timer = p.shown("companion-timer");
    s.sources = p.shown("companion-sources");
    s.application = p.shown("companion-application-group");
    s.buttons = p.shown("companion-pause");
    s.buttonsEnabled = p.find<QPushButton>("companion-pause")->isEnabled() &&
                       p.find<QPushButton>("companion-stop")->isEnabled() &&
                       p.find<QPushButton>("companion-mark")->isEnabled();
    s.separator = p.shown("companion-separator");
    s.recent = p.shown("companion-recent");
    s.queue = p.text("companion-queue");
    if (detailed) {
        s.pause = p.find<QPushButton>("companion-pause")->text();
        // The tooltips are compared as read text, so markup inside them does not affect the match.
        s.microphone = toolTipAsRead(p.find<QLabel>("companion-microphone")->toolTip());
        s.applicationName = toolTipAsRead(p.find<QLabel>("companion-application")->toolTip());
        s.recentText = toolTipAsRead(p.find<QLabel>("companion-recent")->toolTip());
        // A screen reader reads each tooltip's text, not its markup, and only where the label
        // shows less: a label shown whole says it as its name.
        for (const char* name : {"companion-microphone", "companion-application", "companion-recent"}) {
            QLabel* label = p.find<QLabel>(name);
            const QString full = toolTipAsRead(label->toolTip());
            // Example: a label whose name already equals its full tooltip text must have an empty
            // description; a label showing shortened text must have the full text as its
            // description.
            EXPECT_EQ(descriptionAsRead(label), nameAsRead(label) == full ? QString() : full) << name;
        }
    }
    return s;
}

// Each case gets a fresh fixture seeded with one finished recording titled "Earlier", so every
// expectation shows "Recent: Earlier" while the live recording is never the recent one.
TEST(CompanionController, ShowsEachStateOfTheModel) {
    struct Case {
        const char* name;
        std::function<void(DelegateFixture&)> enter;
        Seen expected;
        bool detailed = true;
    };
    // Returns a step that starts a titled recording with the given sources and drains the queue so
    // capture begins. It then sets the fake capture duration to 4 and advances 0.1 so a tick reads
    // it, which is why the timer later shows 00:04.
    auto start = [](std::optional<SystemAudioSelection> source, std::string sourceName,
                    std::optional<std::string> microphoneUID) {
        return [=](DelegateFixture& f) {
            AppModel::NewRecording request;
            request.title = "Live";
            request.source = source;
            request.sourceName = sourceName;
            request.microphoneUID = microphoneUID;
            f.world.model->startNewRecording(request);
            f.world.queue.drain();
            f.world.capture->control->duration = 4;
            f.world.queue.advance(0.1);
        };
    };
    const QString noQueue = "No uploads queued";
    // Hidden controls keep their text, so even the idle case expects "Pause" and the default
    // microphone and application texts, with only the recent label shown.
    const Case cases[] = {
        {"no recording",
         [](DelegateFixture&) {},
         {"Not recording", false, false, false, false, false, false, false, true, "Pause",
          "System default microphone", "Application audio", noQueue, "Recent: Earlier"}},
        {"a room recording",
         start(std::nullopt, "Microphone", std::nullopt),
         {"Recording", true, true, true, false, true, true, true, true, "Pause", "System default microphone",
          "Microphone", noQueue, "Recent: Earlier"}},
        {"paused",
         [start](DelegateFixture& f) {
             start(std::nullopt, "Microphone", std::nullopt)(f);
             f.world.model->togglePause();
             f.world.queue.drain();
         },
         {"Paused — audio is not retained", false, true, true, false, true, true, true, true, "Resume",
          "System default microphone", "Microphone", noQueue, "Recent: Earlier"}},
        {"busy while recording: buttons stay, disabled",
         [start](DelegateFixture& f) {
             start(std::nullopt, "Microphone", std::nullopt)(f);
             // The stop is left undrained, so the save is still pending. render() redraws the
             // popover in that busy state, where the buttons are expected to stay shown but
             // disabled.
             f.world.model->stopRecording(); // saving, until the queue runs
             f.delegate->companion()->render();
         },
         {"Recording", true, true, true, false, true, false, true, true, "Pause", "System default microphone",
          "Microphone", noQueue, "Recent: Earlier"}},
        {"application audio without a stored name, on a chosen microphone",
         start(SystemAudioSelection::allSystem(), "", std::string("usb-mic")),
         {"Recording", true, true, true, true, true, true, true, true, "Pause", "USB Microphone",
          "Application audio", noQueue, "Recent: Earlier"}},
        {"a chosen microphone that is gone",
         start(SystemAudioSelection::application(42), "Zoom", std::string("gone-mic")),
         {"Recording", true, true, true, true, true, true, true, true, "Pause",
          "Selected microphone unavailable", "Zoom", noQueue, "Recent: Earlier"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelegateFixture f;
        f.world.seed({ShellWorld::recording("Earlier")});
        AppDelegate& delegate = f.launched();
        c.enter(f);
        // Opened from the status item after the ticks: it shows the time of now.
        delegate.togglePopover();
        ASSERT_TRUE(delegate.popover().isShown());
        Popover p{delegate.companion()->view()};
        EXPECT_EQ(look(p, c.detailed), c.expected);
        // A hidden timer still holds 00:00.
        EXPECT_EQ(p.text("companion-timer"), c.expected.timer ? "00:04" : "00:00");
        EXPECT_EQ(delegate.companion()->preferredContentSize().width(), 360);
        // Open, it follows each tick.
        if (c.expected.timer && c.expected.buttonsEnabled) {
            f.world.capture->control->duration = 5;
            f.world.queue.advance(0.1);
            EXPECT_EQ(p.text("companion-timer"), "00:05");
        }
    }
}

// Of the three seeded recordings flagged as queued, the label is expected to count two; the fourth
// has no flag at all.
TEST(CompanionController, CountsQueuedUploadsAndNamesTheRecentRecording) {
    DelegateFixture f;
    // Offline, so the queue does not take up the queued recordings by itself meanwhile.
    f.world.online = false;
    f.world.seed({ShellWorld::recording("Queued local", TransferState::local, true),
                  ShellWorld::recording("", TransferState::failed, true),
                  ShellWorld::recording("Moving", TransferState::uploading, true),
                  ShellWorld::recording("Not queued", TransferState::local, std::nullopt)});
    AppDelegate& delegate = f.launched();
    Popover p{delegate.companion()->view()};
    EXPECT_EQ(p.text("companion-queue"), "2 uploads queued");
    // The list is in the store's order; whichever comes first is the recent one.
    const LocalRecording& first = f.world.model->recordings().front();
    // The second seeded recording has an empty title, so if the store puts it first the expected
    // text is "Recent: Untitled meeting".
    const QString firstTitle = first.title.empty() ? "Untitled meeting" : QString::fromStdString(first.title);
    EXPECT_EQ(toolTipAsRead(p.find<QLabel>("companion-recent")->toolTip()), "Recent: " + firstTitle);

    // Finds the id of "Queued local"; if it is absent, a random id goes to the model instead.
    const Uuid queued = [&] {
        for (const auto& r : f.world.model->recordings())
            if (r.title == "Queued local")
                return r.id;
        return Uuid::random();
    }();
    f.world.model->startUploadIfAllowed(queued, false);
    // While an upload runs, its line sits above the unchanged count of two.
    EXPECT_EQ(p.text("companion-queue"), "Uploading audio…\n2 uploads queued");
    // Lets the started upload's queued work run before the next fixture is built.
    f.world.queue.drain();

    // The active recording is never the recent one.
    DelegateFixture alone;
    AppDelegate& only = alone.launched();
    alone.world.record(1, "");
    Popover q{only.companion()->view()};
    EXPECT_FALSE(q.shown("companion-recent")) << "the only recording is the active one";
    alone.world.model->stopRecording();
    alone.world.queue.drain();
    EXPECT_TRUE(q.shown("companion-recent"));
    EXPECT_EQ(toolTipAsRead(q.find<QLabel>("companion-recent")->toolTip()), "Recent: Untitled meeting");
}

// Each click is followed by a drain because the model acts through the fake queue; the checks then
// read the model directly, not the popover.
TEST(CompanionController, ButtonsGoStraightToTheModelAndTheOwner) {
    DelegateFixture f;
    AppDelegate& delegate = f.launched();
    f.world.record(2);
    Popover p{delegate.companion()->view()};
    // Closing the library window first lets the last click show that the open-library button makes
    // it visible again.
    delegate.libraryWindow()->close();

    p.find<QPushButton>("companion-mark")->click();
    f.world.queue.drain();
    EXPECT_EQ(f.world.model->activeRecording()->bookmarks.size(), 1u);
    p.find<QPushButton>("companion-pause")->click();
    f.world.queue.drain();
    EXPECT_TRUE(f.world.model->isPaused());
    p.find<QPushButton>("companion-pause")->click();
    f.world.queue.drain();
    EXPECT_TRUE(f.world.model->isCapturing());
    p.find<QPushButton>("companion-stop")->click();
    f.world.queue.drain();
    EXPECT_FALSE(f.world.model->isRecording());
    EXPECT_EQ(f.world.model->message(), "Saved on this Mac. Send to Nuvel when you are ready.");
    p.find<QPushButton>("companion-open-library")->click();
    EXPECT_TRUE(delegate.libraryWindow()->isVisible());
    // Opening the library also closes the popover.
    EXPECT_FALSE(delegate.popover().isShown());
}

// The library window with its File menu open, as one picture.
QImage windowWithMenu(QMainWindow* window) {
    // The window is grabbed first, then the menu of the bar's second action is popped up and
    // grabbed on its own, and its picture is painted under its bar item. Right to left, the menu's
    // right edge lines up with the item's right edge: an item ending at x 200 with a 150-wide menu
    // puts it at x 50.
    window->resize(1080, 720);
    window->show();
    QImage shot = window->grab().toImage();
    QMenuBar* bar = window->menuBar();
    QAction* file = bar->actions().at(1);
    QMenu* menu = file->menu();
    const QRect item = bar->actionGeometry(file);
    // Popping the menu up before grabbing it makes it lay out its items.
    menu->popup(bar->mapTo(window, item.bottomLeft()));
    QImage menuShot = menu->grab().toImage();
    QPainter painter(&shot);
    const QPoint at = bar->mapTo(window, window->layoutDirection() == Qt::RightToLeft
                                             ? QPoint(item.right() - menuShot.width(), item.bottom())
                                             : item.bottomLeft());
    painter.drawImage(at, menuShot);
    painter.end();
    // Hidden again after painting, so the menu does not stay open for the rest of the run.
    menu->hide();
    return shot;
}

// Each language runs in its own scope and fixture. The library factory is swapped for a real
// LibraryController over a sheet world, so the window and its menu are the real ones.
TEST(CompanionController, ScreenshotsLeftToRightAndArabic) {
    for (const auto& [suffix, languages] : {std::pair{std::string("ltr"), QStringList{"en-US"}},
                                            std::pair{std::string("ar"), QStringList{"ar-EG"}}}) {
        PreferredLanguagesScope scope(languages);
        DelegateFixture f;
        f.world.seed({ShellWorld::recording("Weekly planning", TransferState::local, true)});
        ShellFactories factories = f.factories();
        SheetWorld sheet;
        factories.makeLibrary = [&f, &sheet](AppModel& model) -> std::unique_ptr<ShellLibrary> {
            return std::make_unique<LibraryController>(model, sheet.dependencies(f.world));
        };
        // The delegate is rebuilt with the changed factories in place of the fixture's own, and is
        // then launched and drained by hand.
        f.delegate = std::make_unique<AppDelegate>(f.world.model, factories, f.environment());
        AppDelegate& delegate = *f.delegate;
        delegate.launch();
        f.world.queue.drain();
        f.world.record(754, "Design review");
        // Setting the microphone level and advancing one tick makes the popover draw that level
        // before the grab.
        f.world.capture->control->microphoneLevel = 0.62;
        f.world.queue.advance(0.1);

        QWidget* popover = delegate.companion()->view();
        EXPECT_EQ(popover->layoutDirection(), suffix == "ar" ? Qt::RightToLeft : Qt::LeftToRight);
        const QString popoverFile = artifact("shell-popover-" + suffix + ".png");
        ASSERT_TRUE(popover->grab().save(popoverFile, "PNG")) << popoverFile.toStdString();
        const QString windowFile = artifact("shell-window-menu-" + suffix + ".png");
        ASSERT_TRUE(windowWithMenu(delegate.libraryWindow()).save(windowFile, "PNG"))
            << windowFile.toStdString();
        // Stopping and draining before the next language leaves no recording active when the
        // fixture goes away.
        f.world.model->stopRecording();
        f.world.queue.drain();
    }
}

// Each case queues one alert answer, where button 0 confirms and 1 cancels. The alert hook notes
// whether the permission box started unchecked and then sets it as the case requires. Signed out,
// no sheet is asked and the sign-in fails with a message.
TEST(LibraryController, ANewRecordingAsksForPermissionChecksTheMicrophoneThenStarts) {
    struct Case {
        const char* name;
        bool signedIn;
        int button;
        bool consent;
        bool started;
        std::string message;
    };
    const Case cases[] = {
        {"confirmed with permission", true, 0, true, true, ""},
        {"without the permission box", true, 0, false, false,
         "Confirm permission before starting a recording."},
        {"cancelled", true, 1, true, false, ""},
        {"signed out: sign-in (no browser here), no sheet", false, 0, true, false,
         "Sign-in could not finish. Please try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellWorld world(c.signedIn);
        world.model->start();
        world.queue.drain();
        SheetWorld sheet;
        LibraryController library(*world.model, sheet.dependencies(world));
        // Starts true, so cases where no permission box is found leave the check passing.
        bool startedOff = true;
        world.dialogs.onAlert = [&](const Alert& alert) {
            SheetControls controls(alert.accessory);
            if (controls.consent) {
                startedOff = !controls.consent->isChecked();
                controls.consent->setChecked(c.consent);
            }
        };
        world.dialogs.answers.push_back({c.button, false});
        library.beginNewRecording(nullptr);
        world.queue.drain();
        EXPECT_EQ(world.dialogs.asked.size(), c.signedIn ? 1u : 0u);
        if (c.signedIn) {
            EXPECT_EQ(world.dialogs.asked[0].message, "Choose recording sources");
            EXPECT_TRUE(startedOff) << "the permission box starts off";
        }
        // A source check exists only once the sheet has been confirmed; its own start then begins
        // capture.
        if (SourceCheckController* check = library.sourceCheck()) {
            EXPECT_TRUE(check->sourceChecked());
            check->startRecording();
        }
        world.queue.drain();
        // Runs the deferred deletions before the checks, after the queue is drained.
        flushDeferredDeletes();
        EXPECT_EQ(sheet.sources.checked.size(), c.started ? 1u : 0u);
        EXPECT_EQ(world.model->isCapturing(), c.started);
        EXPECT_EQ(world.model->message(), c.message);
        if (c.started) {
            // With no system audio chosen, the recording is expected to be a room capture named
            // "Microphone".
            EXPECT_EQ(world.model->activeRecording()->captureMode, "room");
            EXPECT_EQ(world.model->activeRecording()->captureSourceName, "Microphone");
            world.model->stopRecording();
            world.queue.drain();
        }
    }
}

} // namespace
