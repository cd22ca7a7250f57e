// The new-recording sheet over the real model: every refusal on the road to a recording, the
// preselections a suggestion makes, the calendar attendees, the checks made again at "Start
// recording" and what reaches the model's start.
#include "Nuvel/ui/sheets/NewRecordingSheet.hpp"
#include "Nuvel/ui/sheets/SourceCheckController.hpp"
#include "tests/ui/SheetFakes.hpp"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <gtest/gtest.h>

using namespace nuvel;
using namespace nuvel::test;

namespace {

// A calendar whose current meeting is whatever the test puts in `current`; refresh does nothing,
// so the sheet reads exactly that value each time it asks.
class FixedCalendar final : public ShellCalendar {
public:
    void refresh(bool) override {}
    std::optional<CalendarMeeting> currentMeeting() const override { return current; }
    std::optional<CalendarMeeting> current;
};

// Builds a one-hour meeting (start 700000000, end 700003600, 3600 seconds apart) with the id
// "evt-1" and the location "Room 4"; the video link is set only when a provider is given, so
// passing std::nullopt yields a meeting with neither provider nor link.
CalendarMeeting meeting(std::string title, std::vector<std::string> attendees,
                        std::optional<CalendarMeeting::Provider> provider) {
    CalendarMeeting m;
    m.id = "evt-1";
    m.title = std::move(title);
    m.start = Date{700000000};
    m.end = Date{700003600};
    m.attendees = std::move(attendees);
    for (const auto& name : m.attendees)
        m.attendeeEmails.push_back(QString::fromStdString(name).toLower().toStdString() + "@example.com");
    m.location = "Room 4";
    if (provider) {
        m.provider = provider;
        m.videoURL = Url::parse("https://meet.example.com/abc");
    }
    return m;
}

// Order matters to the tests: index 1 (Firefox) is the entry a Meet reminder expects, and indexes
// 2 and 3 share the "us.zoom.Zoom" prefix so that an exact identifier (index 3) can be told apart
// from the app's first entry (index 2).
const std::vector<ApplicationChoice> applications = {
    {101, "Music", "org.gnome.Rhythmbox3"},
    {102, "Firefox", "org.mozilla.firefox"},
    {103, "Zoom", "us.zoom.Zoom"},
    {104, "Zoom helper", "us.zoom.Zoom.helper"},
};

// The sheet over a started model, with its alerts answered by the test.
struct SheetFixture {
    // Starts the model and drains its queue before the sheet exists, so start-up work cannot
    // interleave with the sheet's road; two microphones (device ids 7 and 9) are listed, which
    // with the default entry gives microphone indexes 0 to 2.
    explicit SheetFixture(bool signedIn = true, Dialogs* dialogs = nullptr) : world(signedIn) {
        world.model->start();
        world.queue.drain();
        fakes.sources.devices = {{7, "USB Microphone", "usb-mic"}, {9, "Headset", "headset-mic"}};
        fakes.sources.applications = applications;
        NewRecordingSheet::Environment e;
        e.model = world.model.get();
        e.queue = &world.queue;
        e.executor = &world.executor;
        e.dialogs = dialogs != nullptr ? dialogs : &world.dialogs;
        e.defaults = &world.defaults;
        e.sources = &fakes.sources;
        e.permission = &fakes.permission;
        // Each call only counts, so a test can check how often the notes were committed before the
        // sheet opened.
        e.commitScratchpad = [this] { ++commits; };
        sheet = std::make_unique<NewRecordingSheet>(e);
        sheet->calendar = &calendar;
        // An alert with a consent box is taken to be the sheet and one with an application list
        // the chooser; what was shown is recorded before any hook runs, so the seen values are the
        // sheet's preselections, not what the test then sets.
        world.dialogs.onAlert = [this](const Alert& alert) {
            SheetControls controls(alert.accessory);
            if (controls.consent) {
                seenTooltip =
                    controls.attendees ? toolTipAsRead(controls.attendees->toolTip()).toStdString() : "";
                seenDescription =
                    controls.attendees ? descriptionAsRead(controls.attendees).toStdString() : "";
                seenAttendees = controls.attendees ? std::optional(controls.attendees->text().toStdString())
                                                   : std::nullopt;
                seenTitle = controls.title->text().toStdString();
                seenMode = controls.mode->currentIndex();
                seenMicrophones = controls.microphone->count();
                // Ticked before onSheet runs, so a case can untick it again and reach the refusal
                // for a missing confirmation.
                controls.consent->setChecked(true);
                if (onSheet)
                    onSheet(controls);
            }
            if (controls.application) {
                seenApplication = controls.application->currentIndex();
                if (onChooser)
                    onChooser(controls);
            }
        };
    }
    // The sheet is released first and deferred deletions are then flushed, so widgets it queued
    // for deletion go while the world and fakes it points into still exist.
    ~SheetFixture() {
        sheet.reset();
        flushDeferredDeletes();
    }

    // Opens the sheet, lets the road run, and presses "Start recording" when the check is shown.
    void run(const std::optional<RecordingSuggestion>& suggestion = std::nullopt, bool start = true) {
        // The suggestion is passed by address, or null when there is none.
        sheet->beginNewRecording(suggestion ? &*suggestion : nullptr);
        // Lets the opening's queued steps run, through the sheet and chooser alerts, up to the
        // source check or a refusal.
        world.queue.drain();
        // The check exists only when every step before it passed; beforeStart runs between its
        // showing and the press, which is where the cases that change the model at "Start
        // recording" do so.
        if (SourceCheckController* check = sheet->sourceCheck()) {
            checkShown = true;
            if (beforeStart)
                beforeStart();
            if (start)
                check->startRecording();
        }
        // A second drain and flush let the start's queued work and the check's deferred deletion
        // finish before the test looks.
        world.queue.drain();
        flushDeferredDeletes();
    }

    // The messages of all alerts asked, in order, compared against titles such as sheetTitle to
    // tell which alerts were reached.
    std::vector<std::string> alertMessages() const {
        std::vector<std::string> messages;
        for (const Alert& alert : world.dialogs.asked)
            messages.push_back(alert.message.toStdString());
        return messages;
    }

    ShellWorld world;
    SheetWorld fakes;
    FixedCalendar calendar;
    std::unique_ptr<NewRecordingSheet> sheet;
    std::function<void(SheetControls&)> onSheet;
    std::function<void(SheetControls&)> onChooser;
    std::function<void()> beforeStart;
    std::string seenTooltip;     // the attendees box's
    std::string seenDescription; // and what a screen reader reads of it
    std::optional<std::string> seenAttendees;
    std::string seenTitle;
    // -1 means the sheet alert never showed.
    int seenMode = -1;
    int seenMicrophones = 0;
    // -1 means the chooser never showed, matching the suggestion cases' "no chooser".
    int seenApplication = -1;
    bool checkShown = false;
    int commits = 0;
};

// The alert messages the fixture's handler tells apart by their controls; tests compare them
// through alertMessages.
const char* const sheetTitle = "Choose recording sources";
const char* const chooserTitle = "Choose the meeting application";

// Each case prepares the model or fakes, forces a mode through a wrapped onSheet, runs the road
// once and checks which alerts showed, the status line, the permissions asked in order, whether
// the check showed, and that nothing was recorded unless the case starts.
TEST(NewRecordingSheet, EveryRefusalOnTheWayHasItsSentenceAndChangesNothing) {
    using Texts = std::vector<std::string>;
    // Cases are written positionally in field order: name, signedIn, setUp, mode, alerts, message,
    // permissions, checkShown, beforeStart, starts.
    struct Case {
        const char* name;
        bool signedIn = true;
        std::function<void(SheetFixture&)> setUp;
        int mode = NewRecordingSheet::room;
        Texts alerts;
        std::optional<std::string> message; // none: the status line as it was
        Texts permissions;                  // what was asked, in order
        bool checkShown = false;
        std::function<void(SheetFixture&)> beforeStart = {};
        bool starts = false;
    };
    // The model busy with an import that waits for the executor.
    auto makeBusy = [](SheetFixture& f) {
        f.world.executor.holding = true;
        f.world.model->importAudio("/nonexistent.wav", false);
        ASSERT_TRUE(f.world.model->busy());
    };
    const std::string screenRefused =
        "Allow Screen & System Audio Recording in System Settings to capture an "
        "online meeting. Room recording and import are still available.";
    const Texts sheet = {sheetTitle};
    const std::string updateInstalls = "Finish the update before starting a recording.";
    const std::vector<Case> cases = {
        {"a paused recording", true, [](SheetFixture& f) { f.world.recordPaused(2); }, 0, Texts{},
         std::nullopt, Texts{}},
        {"busy", true, makeBusy, 0, Texts{}, std::nullopt, Texts{}},
        {"an update installs", true, [](SheetFixture& f) { f.world.model->setUpdateInProgress(true); }, 0,
         Texts{}, updateInstalls, Texts{}},
        {"signed out: sign-in starts (no browser here)", false, nullptr, 0, Texts{},
         "Sign-in could not finish. Please try again.", Texts{}},
        {"the sheet cancelled", true,
         [](SheetFixture& f) {
             // Button 1 answers the sheet, which this test treats as its cancel; the same index
             // cancels the chooser in the "chooser cancelled" case.
             f.world.dialogs.answers.push_back(AlertAnswer{1, false});
         },
         0, sheet, "", Texts{}},
        {"the permission box left off", true,
         [](SheetFixture& f) { f.onSheet = [](SheetControls& c) { c.consent->setChecked(false); }; }, 0,
         sheet, "Confirm permission before starting a recording.", Texts{}},
        {"screen capture refused, online meeting", true,
         [](SheetFixture& f) { f.fakes.permission.preflight = f.fakes.permission.request = false; },
         NewRecordingSheet::application, sheet, screenRefused, Texts{"preflight", "request"}},
        {"screen capture refused, all system audio: the microphone is never asked", true,
         [](SheetFixture& f) { f.fakes.permission.preflight = f.fakes.permission.request = false; },
         NewRecordingSheet::allSystem, sheet, screenRefused, Texts{"preflight", "request"}},
        {"screen capture granted when asked", true,
         [](SheetFixture& f) { f.fakes.permission.preflight = false; }, NewRecordingSheet::allSystem, sheet,
         "", Texts{"preflight", "request", "microphone"}, true, nullptr, true},
        {"the application list fails", true, [](SheetFixture& f) { f.fakes.sources.listFails = true; },
         NewRecordingSheet::application, sheet,
         "Meeting applications could not be listed. Check audio-capture permission and try again.",
         Texts{"preflight"}},
        {"no application to capture", true, [](SheetFixture& f) { f.fakes.sources.applications.clear(); },
         NewRecordingSheet::application, sheet,
         "No application is available for audio capture. Open the meeting app and try again.",
         Texts{"preflight"}},
        {"the chooser cancelled", true,
         [](SheetFixture& f) {
             // The sheet is accepted with button 0 and the chooser then cancelled with button 1.
             f.world.dialogs.answers = {AlertAnswer{0, false}, AlertAnswer{1, false}};
         },
         NewRecordingSheet::application, Texts{sheetTitle, chooserTitle}, "", Texts{"preflight"}},
        {"microphone refused", true, [](SheetFixture& f) { f.fakes.permission.microphone = false; },
         NewRecordingSheet::room, sheet,
         "Microphone access is off. Enable Nuvel in System Settings, or import a recording.",
         Texts{"microphone"}},
        {"at Start recording: an update began", true, nullptr, 0, sheet, updateInstalls, Texts{"microphone"},
         true, [](SheetFixture& f) { f.world.model->setUpdateInProgress(true); }},
        {"at Start recording: busy", true, nullptr, 0, sheet, std::nullopt, Texts{"microphone"}, true,
         makeBusy},
        {"at Start recording: signed out meanwhile", true, nullptr, 0, sheet, std::nullopt,
         Texts{"microphone"}, true,
         [](SheetFixture& f) {
             // The drain lets the sign-out finish before the press, so the check sees no session.
             f.world.model->signOut();
             f.world.queue.drain();
             ASSERT_FALSE(f.world.model->session());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f(c.signedIn);
        if (c.setUp)
            c.setUp(f);
        // Snapshots taken after setUp, so only what the road itself changes is compared.
        const auto recordingsBefore = f.world.model->recordings().size();
        const int startsEnded = f.world.capture->startsEnded;
        const std::string messageBefore = f.world.model->message();
        const int mode = c.mode;
        // The forced mode is applied first and the case's own hook (for instance unticking
        // consent) runs after it on the same controls.
        auto previous = f.onSheet;
        f.onSheet = [mode, previous](SheetControls& controls) {
            controls.mode->setCurrentIndex(mode);
            if (previous)
                previous(controls);
        };
        // Captures by reference are fine: f and c both live until the end of this iteration.
        if (c.beforeStart)
            f.beforeStart = [&f, &c] { c.beforeStart(f); };
        f.run();
        EXPECT_EQ(f.alertMessages(), c.alerts);
        // A case that changes the model at "Start recording" and names no sentence is not held to
        // the earlier status line; the others must leave it unchanged or show their sentence.
        if (!c.beforeStart || c.message) {
            EXPECT_EQ(f.world.model->message(), c.message.value_or(messageBefore));
        }
        // A sentence about this attempt goes once the window shows something else (a cloud
        // meeting, the Nuvel library); one about the session stays.
        if (c.message && !c.message->empty()) {
            f.world.model->showingNoRecording();
            EXPECT_EQ(f.world.model->message(), c.signedIn ? "" : *c.message);
        }
        EXPECT_EQ(f.fakes.permission.asked, c.permissions);
        EXPECT_EQ(f.checkShown, c.checkShown);
        // What the check kept for the recording goes as the start ends, refused or not.
        EXPECT_EQ(f.world.capture->startsEnded - startsEnded, c.checkShown ? 1 : 0);
        // The paused case is left out because its recording already exists before the sheet opens.
        if (!c.starts && c.name != std::string("a paused recording")) {
            EXPECT_FALSE(f.world.model->isRecording()) << "no recording started";
            EXPECT_EQ(f.world.model->recordings().size(), recordingsBefore);
        }
        // Only the "screen capture granted when asked" case expects capturing to be on.
        EXPECT_EQ(f.world.model->isCapturing(), c.starts);
        if (c.mode == NewRecordingSheet::room) {
            EXPECT_EQ(f.fakes.sources.applicationListings, 0) << "room mode never lists applications";
        }
        // Releasing the held import and stopping any recording lets all outstanding work end
        // before the fixture is destroyed.
        f.world.executor.release();
        f.world.queue.drain();
        f.world.stopAnyRecording();
    }
}

// With the device list failing, the microphone list holds the default alone (count 1), and the
// recording starts with no microphone UID.
TEST(NewRecordingSheet, AFailedMicrophoneListOffersTheDefaultAloneAndARecordingStarts) {
    SheetFixture f;
    f.fakes.sources.devicesFail = true;
    f.run();
    EXPECT_EQ(f.seenMicrophones, 1);
    ASSERT_TRUE(f.world.model->isRecording());
    EXPECT_EQ(f.world.model->activeRecording()->microphoneUID, std::nullopt);
    EXPECT_EQ(f.commits, 1) << "the notes editor's text is saved before the sheet opens";
    f.world.model->stopRecording();
    f.world.queue.drain();
}

TEST(NewRecordingSheet, ASuggestionPreselectsModeAndApplicationAndTheAttendeesRideAlong) {
    using P = CalendarMeeting::Provider;
    // mode is the index seen on the sheet (0 room, 1 online application); application is the
    // chooser's preselected index, -1 when it never showed.
    struct Case {
        const char* name;
        std::optional<RecordingSuggestion> suggestion;
        std::optional<CalendarMeeting> calendarNow;
        bool attendeesOn = true;
        int mode;
        std::optional<std::string> attendeesBox;
        std::string title;
        int application; // -1: no chooser
        bool attached;
    };
    // Two attendees give the box text "Add 2 attendees from Calendar" and the tooltip "Ada,
    // Grace"; the meeting without attendees shows no box at all.
    const CalendarMeeting meet = meeting("Weekly sync", {"Ada", "Grace"}, P::meet);
    const CalendarMeeting plain = meeting("Standup", {}, std::nullopt);
    // Traces: the exact "us.zoom.Zoom.helper" selects index 3 though index 2 is the app's earlier
    // entry; "x" matches no identifier, so the app's first entry, index 2, is chosen; a Meet
    // reminder selects index 1, Firefox, or index 0 once the attendees box is turned off.
    const std::vector<Case> cases = {
        {"the microphone prompt's exact identifier beats an earlier entry of the same app",
         RecordingSuggestion{MeetingApp::zoom, std::string("us.zoom.Zoom.helper"), std::nullopt},
         std::nullopt, true, 1, std::nullopt, "", 3, false},
        {"the suggested app without a listed identifier",
         RecordingSuggestion{MeetingApp::zoom, std::string("x"), {}}, std::nullopt, true, 1, std::nullopt, "",
         2, false},
        {"a Meet reminder: online mode, the first browser",
         RecordingSuggestion{std::nullopt, std::nullopt, meet}, std::nullopt, true, 1,
         "Add 2 attendees from Calendar", "Weekly sync", 1, true},
        {"the same with the attendees box off: no meeting, the first application",
         RecordingSuggestion{std::nullopt, std::nullopt, meet}, std::nullopt, false, 1,
         "Add 2 attendees from Calendar", "Weekly sync", 0, false},
        {"a meeting without attendees: no box, nothing attached",
         RecordingSuggestion{std::nullopt, std::nullopt, plain}, std::nullopt, true, 0, std::nullopt,
         "Standup", -1, false},
        {"no suggestion: the calendar fills title and attendees, the mode stays room", std::nullopt, meet,
         true, 0, "Add 2 attendees from Calendar", "Weekly sync", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f;
        f.calendar.current = c.calendarNow;
        const bool on = c.attendeesOn;
        // Runs after the seen values are recorded, so unticking the box only changes what is
        // attached, not what was observed.
        f.onSheet = [on](SheetControls& controls) {
            if (controls.attendees)
                controls.attendees->setChecked(on);
        };
        f.run(c.suggestion);
        EXPECT_EQ(f.seenMode, c.mode);
        EXPECT_EQ(f.seenAttendees, c.attendeesBox);
        EXPECT_EQ(f.seenTooltip, c.attendeesBox ? "Ada, Grace" : "");
        EXPECT_EQ(f.seenDescription, c.attendeesBox ? "Ada, Grace" : "");
        EXPECT_EQ(f.seenTitle, c.title);
        EXPECT_EQ(f.seenApplication, c.application);
        // No case here refuses, so each one ends in a recording that the loop stops before the
        // next.
        ASSERT_TRUE(f.world.model->isRecording());
        const LocalRecording& r = *f.world.model->activeRecording();
        EXPECT_EQ(r.attendees.has_value(), c.attached);
        if (c.attached) {
            EXPECT_EQ(r.attendees, (std::vector<std::string>{"Ada", "Grace"}));
            EXPECT_EQ(r.attendeeEmails, (std::vector<std::string>{"ada@example.com", "grace@example.com"}));
            EXPECT_EQ(r.location, "Room 4");
        }
        f.world.model->stopRecording();
        f.world.queue.drain();
    }
}

// Microphone index 0 is the default, 1 the USB microphone (id 7, "usb-mic") and 2 the headset (id
// 9, "headset-mic"); mode 2 is all system audio.
TEST(NewRecordingSheet, TheConfirmedChoicesReachTheModelsStartUnchanged) {
    struct Case {
        const char* name;
        int mode;
        int microphone;
        QString title;
        bool aiNotes;
        std::optional<SystemAudioSelection> source;
        std::string sourceName, captureMode, storedTitle;
        std::optional<std::string> microphoneUID;
        std::optional<std::uint32_t> deviceID;
    };
    // The titles are passed on as typed; the model trims them, so "   " is stored as "" and "
    // Design review " as "Design review".
    const std::vector<Case> cases = {
        {"room, default microphone, a title of spaces", 0, 0, "   ", false, std::nullopt, "Microphone",
         "room", "", std::nullopt, std::nullopt},
        {"the chosen application with the second microphone", 1, 2, " Design review ", true,
         SystemAudioSelection::application(102), "Firefox", "application_and_microphone", "Design review",
         "headset-mic", 9},
        {"all system audio", 2, 1, "Call", true, SystemAudioSelection::allSystem(), "All system audio",
         "application_and_microphone", "Call", "usb-mic", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f;
        f.onSheet = [&c](SheetControls& controls) {
            controls.mode->setCurrentIndex(c.mode);
            controls.microphone->setCurrentIndex(c.microphone);
            controls.title->setText(c.title);
            controls.aiNotes->setChecked(c.aiNotes);
        };
        // Index 1 is Firefox, id 102; the chooser shows only in the application mode, so the other
        // cases never run this.
        f.onChooser = [](SheetControls& controls) { controls.application->setCurrentIndex(1); };
        f.run();
        // One entry per source check, holding the selection and microphone device id it checked.
        ASSERT_EQ(f.fakes.sources.checked.size(), 1u);
        EXPECT_EQ(f.fakes.sources.checked[0].first, c.source) << "the check ran on the chosen source";
        EXPECT_EQ(f.fakes.sources.checked[0].second, c.deviceID);
        ASSERT_TRUE(f.world.model->isRecording());
        const LocalRecording& r = *f.world.model->activeRecording();
        EXPECT_EQ(r.title, c.storedTitle) << "the model trims what the sheet passed on as typed";
        EXPECT_EQ(r.aiNotes, c.aiNotes);
        EXPECT_EQ(r.captureMode, c.captureMode);
        EXPECT_EQ(r.captureSourceName, c.sourceName);
        EXPECT_EQ(r.microphoneUID, c.microphoneUID);
        // The capture request must carry the same selection and device id the check ran on.
        ASSERT_EQ(f.world.capture->requests.size(), 1u);
        EXPECT_EQ(f.world.capture->requests[0].systemAudio, c.source);
        EXPECT_EQ(f.world.capture->requests[0].microphoneDeviceID, c.deviceID);
        EXPECT_EQ(f.world.model->selectedSource(), c.source);
        f.world.model->stopRecording();
        f.world.queue.drain();
    }
}

// The default offered is read from capture.aiNotesDefault; unticking the box on the sheet must
// leave the stored value true.
TEST(NewRecordingSheet, TheAINotesDefaultIsReadAndNeverWrittenAndASecondOpeningWaits) {
    SheetFixture f;
    f.world.defaults.set("capture.aiNotesDefault", true);
    bool offered = false;
    f.onSheet = [&offered](SheetControls& controls) {
        offered = controls.aiNotes->isChecked();
        controls.aiNotes->setChecked(false);
    };
    f.sheet->beginNewRecording(nullptr);
    // Called before any drain, so the first opening has not yet shown its alert; the count of one
    // alert shows this call was ignored.
    f.sheet->beginNewRecording(nullptr); // while the first opening lists the microphones
    f.world.queue.drain();
    EXPECT_EQ(f.world.dialogs.asked.size(), 1u);
    EXPECT_TRUE(offered);
    ASSERT_NE(f.sheet->sourceCheck(), nullptr);
    // A third opening while the check is shown is ignored too: still one alert.
    f.sheet->beginNewRecording(nullptr); // while the source check is shown
    f.world.queue.drain();
    EXPECT_EQ(f.world.dialogs.asked.size(), 1u);
    f.sheet->sourceCheck()->cancelCheck();
    f.world.queue.drain();
    flushDeferredDeletes();
    EXPECT_FALSE(f.world.model->isRecording()) << "cancelling the check starts nothing";
    EXPECT_EQ(f.world.defaults.boolean("capture.aiNotesDefault"), true);
}

// Each case destroys the sheet at a different point of its opening; none may show a further alert,
// ask for the microphone or start a recording.
TEST(NewRecordingSheet, ASheetClosedAtAnyStepOfItsOpeningIsNeverTouchedAgain) {
    struct Case {
        const char* name;
        std::function<void(SheetFixture&)> arrange; // sets up where the sheet goes away
        std::vector<std::string> alerts;
    };
    const std::vector<Case> cases = {
        {"before the opening's first step",
         [](SheetFixture& f) {
             f.sheet->beginNewRecording(nullptr);
             f.sheet.reset();
         },
         {}},
        {"while the microphones are listed",
         [](SheetFixture& f) {
             // The held executor stops the opening at its microphone listing; the sheet is
             // destroyed there, and the release then lets the listing finish with no sheet left.
             f.world.executor.holding = true;
             f.sheet->beginNewRecording(nullptr);
             f.world.queue.drain();
             f.sheet.reset();
             f.world.executor.release();
         },
         {}},
        {"while its alert is shown",
         [](SheetFixture& f) {
             // Destroys the sheet from inside its own alert, while that alert is still being
             // answered.
             f.onSheet = [&f](SheetControls&) { f.sheet.reset(); };
             f.sheet->beginNewRecording(nullptr);
         },
         {sheetTitle}},
        {"while the application chooser is shown",
         [](SheetFixture& f) {
             f.onSheet = [](SheetControls& c) { c.mode->setCurrentIndex(NewRecordingSheet::application); };
             // The mode is switched to application so the chooser shows, and the sheet is
             // destroyed from inside it.
             f.onChooser = [&f](SheetControls&) { f.sheet.reset(); };
             f.sheet->beginNewRecording(nullptr);
         },
         {sheetTitle, chooserTitle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetFixture f;
        c.arrange(f);
        f.world.queue.drain();
        flushDeferredDeletes();
        EXPECT_EQ(f.sheet, nullptr);
        EXPECT_EQ(f.alertMessages(), c.alerts);
        EXPECT_TRUE(std::find(f.fakes.permission.asked.begin(), f.fakes.permission.asked.end(),
                              "microphone") == f.fakes.permission.asked.end())
            << "nothing after the sheet went";
        EXPECT_FALSE(f.world.model->isRecording());
    }
}

// The real alerts, each photographed once it shows and has given the keyboard to its first
// control, whose name is kept. Then the keys given for the alert go, one by one, to the control
// that has the keyboard; an alert they leave open (or that has none) is cancelled.
class RealDialogs final : public Dialogs {
public:
    // Takes the next key list (empty once they run out, which leads to a cancel), schedules the
    // answer, then enters the real modal loop, where the timers fire.
    AlertAnswer runModal(const Alert& alert) override {
        std::vector<Qt::Key> keys;
        if (!keyed.empty()) {
            keys = keyed.front();
            keyed.erase(keyed.begin());
        }
        // Two turns of its loop: the alert shows, then hands its first control the keyboard.
        QTimer::singleShot(0, [this, keys] { QTimer::singleShot(0, [this, keys] { answer(keys); }); });
        return real.runModal(alert);
    }
    std::optional<std::filesystem::path> runOpenPanel(const OpenPanel&) override { return std::nullopt; }
    std::optional<std::filesystem::path> runSavePanel(const SavePanel&) override { return std::nullopt; }
    void showAbout() override {}

    QtDialogs real;
    std::vector<std::vector<Qt::Key>> keyed; // per alert, in turn
    std::vector<QImage> shots;
    std::vector<std::string> firstFocus;

private:
    // Does nothing if no modal is up; otherwise photographs it, records the first control's object
    // name, sends the keys, and cancels through "alert-button-1" if the alert is still visible.
    void answer(const std::vector<Qt::Key>& keys) {
        QWidget* shown = QApplication::activeModalWidget();
        if (shown == nullptr)
            return;
        shots.push_back(shown->grab().toImage());
        const QWidget* focused = QApplication::focusWidget();
        firstFocus.push_back(focused != nullptr ? focused->objectName().toStdString() : "");
        // Focus is read again for each key because a key may move it or close the alert.
        for (const Qt::Key key : keys)
            if (QWidget* now = QApplication::focusWidget(); now != nullptr && shown->isVisible())
                QTest::keyClick(now, key);
        if (auto* cancel = shown->findChild<QPushButton*>(QStringLiteral("alert-button-1"));
            cancel != nullptr && shown->isVisible())
            cancel->click();
    }
};

// The keyboard alone, where the alerts put it: Space ticks the permission box and Return checks
// the sources in the suggested online mode; the application list has the keyboard as it opens,
// Down picks the next application and Return checks the sources with that one.
TEST(NewRecordingSheet, TheKeyboardAnswersTheSheetAndPicksTheApplicationFromItsList) {
    // Space ticks consent and Return accepts the sheet; the chooser opens on the suggested
    // "us.zoom.Zoom" (index 2), Down moves to index 3, id 104, and Return confirms it.
    RealDialogs dialogs;
    dialogs.keyed = {{Qt::Key_Space, Qt::Key_Return}, {Qt::Key_Down, Qt::Key_Return}};
    SheetFixture f(true, &dialogs);
    f.run(RecordingSuggestion{MeetingApp::zoom, std::string("us.zoom.Zoom"), std::nullopt});
    EXPECT_EQ(dialogs.firstFocus,
              (std::vector<std::string>{"new-recording-consent", "new-recording-application"}));
    ASSERT_EQ(f.fakes.sources.checked.size(), 1u);
    EXPECT_EQ(f.fakes.sources.checked[0].first, SystemAudioSelection::application(104));
    ASSERT_TRUE(f.world.model->isRecording());
    EXPECT_EQ(f.world.model->activeRecording()->captureSourceName, "Zoom helper");
    f.world.model->stopRecording();
    f.world.queue.drain();
}

// With no keys given, each sheet is photographed and then cancelled, so exactly one shot is taken
// per language and no recording starts.
TEST(NewRecordingSheet, ScreenshotsLeftToRightAndArabic) {
    for (const auto& [suffix, languages] : {std::pair{std::string("ltr"), QStringList{"en-US"}},
                                            std::pair{std::string("ar"), QStringList{"ar-EG"}}}) {
        // Sets the preferred languages for this iteration only, so the sheet is laid out in
        // English and then in Arabic.
        PreferredLanguagesScope scope(languages);
        RealDialogs dialogs;
        SheetFixture f(true, &dialogs);
        f.calendar.current =
            meeting("Quarterly planning", {"Ada", "Grace", "Linus"}, CalendarMeeting::Provider::zoom);
        f.run();
        ASSERT_EQ(dialogs.shots.size(), 1u);
        EXPECT_GE(dialogs.shots[0].width(), 510);
        EXPECT_FALSE(f.world.model->isRecording()) << "the photographed sheet was cancelled";
        ASSERT_TRUE(dialogs.shots[0].save(artifact("new-recording-sheet-" + suffix + ".png"), "PNG"));
    }
}

} // namespace
