/*
 * Takes a "new recording" request through to a started recording. beginNewRecording checks the
 * model's state and sign-in, then spawns open, which lists microphones on the executor, checks the
 * model again and runs the modal sheet. A confirmed Choice goes to prepareRecordingSources, which
 * asks for screen-capture permission for the application and all-system modes, lists applications
 * and runs the chooser for application mode, and then asks for microphone access. Only after that
 * does presentSourceCheck show a SourceCheckController, whose onStart callback hands the Choice to
 * the model. Each coroutine step holds the sheet through a QPointer and stops once it is gone;
 * opening_ and sheet_ are the state isOpen reads.
 */
#include "Nuvel/ui/sheets/NewRecordingSheet.hpp"

#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/model/CalendarMeetingDetails.hpp"
#include "Nuvel/model/shell/ShellParts.hpp"
#include "Nuvel/platform/system/CapturePermission.hpp"
#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"
#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/common/MainActorEntry.hpp"
#include "Nuvel/ui/sheets/RecordingSources.hpp"
#include "Nuvel/ui/sheets/SourceCheckController.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"
#include "Nuvel/ui/widgets/TextWrapping.hpp"
#include "Nuvel/ui/widgets/ViewFactories.hpp"
#include "NuvelKit/support/Defaults.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>
#include <cmath>
#include <memory>

namespace nuvel {

namespace {

// The sheet's accessory is fixed to this width; runSheet derives its height from the content laid
// out at this width.
constexpr int accessoryWidth = 510;
// Fixed size of the application pop-up shown in the chooser alert.
constexpr int chooserWidth = 420;
constexpr int chooserHeight = 28;

// Source name used when no system audio is chosen; it passes through localized before use, as
// allSystemSourceName does.
constexpr const char* roomSourceName = "Microphone";
constexpr const char* allSystemSourceName = "All system audio";
constexpr const char* consentMissing = "Confirm permission before starting a recording.";
constexpr const char* screenCaptureRefused = "Allow Screen & System Audio Recording in System Settings to "
                                             "capture an online meeting. Room recording and "
                                             "import are still available.";
constexpr const char* applicationsUnlisted =
    "Meeting applications could not be listed. Check audio-capture permission and try again.";
constexpr const char* noApplications =
    "No application is available for audio capture. Open the meeting app and try again.";
constexpr const char* microphoneRefused =
    "Microphone access is off. Enable Nuvel in System Settings, or import a recording.";

// Every "%d" in the localized text becomes the count, so 3 attendees give "Add 3 attendees from
// Calendar".
QString attendeesTitle(std::size_t count) {
    return localized("Add %d attendees from Calendar").replace(QStringLiteral("%d"), QString::number(count));
}

// Joins in order, so {"Ann", "Bo"} with ", " gives "Ann, Bo"; an empty list gives an empty string.
QString joined(const std::vector<std::string>& names, const char* separator) {
    QStringList parts;
    for (const std::string& name : names)
        parts.push_back(QString::fromStdString(name));
    return parts.join(QString::fromUtf8(separator));
}

} // namespace

NewRecordingSheet::NewRecordingSheet(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {}

// Cancelling first keeps a pending opening from going on to show a sheet; a source check still on
// screen is dismissed too.
NewRecordingSheet::~NewRecordingSheet() {
    opening_.cancel();
    if (sheet_)
        sheet_->dismiss();
}

// True from the spawn of open until it finishes, covering the sheet, chooser and permission steps.
// After that it stays true while the source check exists; sheet_ is a QPointer and becomes null
// once the controller is deleted.
bool NewRecordingSheet::isOpen() const {
    return (opening_.isValid() && !opening_.isFinished()) || sheet_;
}

// The same test runs again in open after the microphones are listed, because the model may change
// during that await.
bool NewRecordingSheet::mayOpen() const {
    const AppModel& model = *env_.model;
    return !model.activeID() && !model.busy() && !model.updateInProgress();
}

// Returns a Mode value that doubles as the index into the mode pop-up, whose items follow the
// enum's order.
int NewRecordingSheet::suggestedMode(const std::optional<RecordingSuggestion>& suggestion) {
    if (!suggestion)
        return room;
    if (suggestion->app || (suggestion->meeting && suggestion->meeting->videoURL))
        return application;
    return room;
}

// Each rule is tried in turn and the first match wins. With [A, B] and a suggestion naming B's
// exact bundle identifier the result is 1, even if A matches the suggested app.
std::size_t NewRecordingSheet::preselectedApplication(const std::vector<ApplicationChoice>& applications,
                                                      const std::optional<RecordingSuggestion>& suggestion,
                                                      const std::optional<CalendarMeeting>& attachedMeeting) {
    // Index of the first application the predicate accepts, or nothing.
    auto firstWhere = [&applications](auto matches) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < applications.size(); ++i)
            if (matches(applications[i]))
                return i;
        return std::nullopt;
    };
    auto byApp = [&firstWhere](MeetingApp app) {
        return firstWhere([app](const ApplicationChoice& candidate) {
            return meetingAppForBundleID(candidate.bundleIdentifier) == app;
        });
    };
    if (suggestion && suggestion->bundleID)
        if (auto index = firstWhere([&suggestion](const ApplicationChoice& candidate) {
                return candidate.bundleIdentifier == *suggestion->bundleID;
            }))
            return *index;
    if (suggestion && suggestion->app)
        if (auto index = byApp(*suggestion->app))
            return *index;
    if (attachedMeeting && attachedMeeting->provider)
        if (auto index = byApp(meetingAppForProvider(*attachedMeeting->provider)))
            return *index;
    // The only caller has already returned on an empty list, so 0 is always a valid index there.
    return 0;
}

std::optional<CalendarMeeting>
NewRecordingSheet::prefillMeeting(const std::optional<RecordingSuggestion>& suggestion) const {
    // A suggestion's meeting takes precedence over whatever the calendar currently shows.
    if (suggestion && suggestion->meeting)
        return suggestion->meeting;
    if (calendar != nullptr)
        return calendar->currentMeeting();
    return std::nullopt;
}

void NewRecordingSheet::beginNewRecording(const RecordingSuggestion* suggestion) {
    NUVEL_MAIN_ACTOR_ENTRY();
    // A second request while one is on its way is ignored, not queued.
    if (isOpen())
        return;
    if (!mayOpen()) {
        // Whichever way the user asked (toolbar, menu, prompt, a row of the library), an update
        // being installed says so; a recording or other work under way is seen on the window.
        const AppModel& model = *env_.model;
        if (!model.activeID() && !model.busy() && model.updateInProgress())
            env_.model->tellUpdateInstalling();
        return;
    }
    // While signed out, sign-in starts instead, and the user has to ask again afterwards.
    if (!env_.model->session()) {
        env_.model->signIn();
        return;
    }
    if (env_.commitScratchpad)
        env_.commitScratchpad();
    // The suggestion is copied so the task never reads through the caller's pointer after this
    // returns.
    std::optional<RecordingSuggestion> copy;
    if (suggestion != nullptr)
        copy = *suggestion;
    // Kept in opening_ so that isOpen and the destructor can see and cancel it.
    opening_ = spawn(*env_.queue, open(QPointer<NewRecordingSheet>(this), std::move(copy)));
}

// The microphones are listed off the window thread, which never waits for the sound server; the
// model may have moved on meanwhile, so the opening checks it again before the sheet shows.
// The sheet may be gone at any step: before the task's first step runs, across an await, and
// across an alert's own event loop; `self` is checked before every use that follows one.
Task<void> NewRecordingSheet::open(QPointer<NewRecordingSheet> self,
                                   std::optional<RecordingSuggestion> suggestion) {
    // The sheet may be destroyed before the spawned task takes its first step.
    if (!self)
        co_return;
    RecordingSources* sources = self->env_.sources;
    // The lambda captures only the sources pointer, not self, because it runs on the executor.
    auto listing = [sources]() -> std::vector<MicrophoneChoice> {
        try {
            return sources->inputDevices();
        } catch (const std::exception&) {
            return {}; // only the system default is offered
        }
    };
    std::vector<MicrophoneChoice> microphones = co_await runOn(*self->env_.executor, listing);
    if (!self || !self->mayOpen() || !self->env_.model->session())
        co_return;
    // What the status line said of the recording shown is not about the one to come.
    self->env_.model->showingNoRecording();
    // Runs modally; the returned choice is empty when cancelled or when consent was not given.
    std::optional<Choice> choice = self->runSheet(suggestion, microphones);
    if (!self || !choice)
        co_return;
    co_await prepareRecordingSources(self, std::move(*choice));
}

std::optional<NewRecordingSheet::Choice>
NewRecordingSheet::runSheet(const std::optional<RecordingSuggestion>& suggestion,
                            const std::vector<MicrophoneChoice>& microphones) {
    auto* mode = new QComboBox;
    mode->setObjectName(QStringLiteral("new-recording-mode"));
    mode->addItems({localized("Room · microphone only"),
                    localized("Online meeting · selected app + microphone"),
                    localized("All system audio + microphone")});
    // An index from suggestedMode: 1 for an app or a video-linked meeting, 0 otherwise.
    mode->setCurrentIndex(suggestedMode(suggestion));
    nameChoice(mode, localized("Recording mode"));

    const std::optional<CalendarMeeting> prefill = prefillMeeting(suggestion);

    auto* microphone = new QComboBox;
    microphone->setObjectName(QStringLiteral("new-recording-microphone"));
    microphone->addItem(localized("System default microphone"));
    for (const auto& device : microphones)
        microphone->addItem(QString::fromStdString(device.name));
    microphone->setCurrentIndex(0);
    giveWay(microphone); // the sound server's names
    nameChoice(microphone, localized("Microphone"));

    auto* title = new QLineEdit;
    title->setObjectName(QStringLiteral("new-recording-title"));
    title->setPlaceholderText(localized("Title (optional)"));
    // A screen reader does not read the placeholder as the field's name.
    title->setAccessibleName(title->placeholderText());
    if (prefill)
        title->setText(QString::fromStdString(prefill->title));

    QCheckBox* attendees = nullptr;
    if (prefill && !prefill->attendees.empty()) {
        attendees = new QCheckBox(attendeesTitle(prefill->attendees.size()));
        attendees->setObjectName(QStringLiteral("new-recording-attendees"));
        attendees->setChecked(true);
        setPlainToolTip(attendees, joined(prefill->attendees, ", "));
        // A long title gives way rather than widening the sheet.
        attendees->setMinimumWidth(0);
        attendees->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

    auto* aiNotes = new QCheckBox(localized("Generate AI notes when I send this recording"));
    aiNotes->setObjectName(QStringLiteral("new-recording-ai-notes"));
    // When the default has never been stored, AI notes start unchecked.
    aiNotes->setChecked(env_.defaults->boolean("capture.aiNotesDefault").value_or(false));

    auto* consent = new QCheckBox(localized("I have permission to record and process this conversation."));
    consent->setObjectName(QStringLiteral("new-recording-consent"));
    // Consent is never remembered between recordings; each sheet starts unchecked.
    consent->setChecked(false);

    // The unique_ptr frees the accessory when runSheet returns, so every widget value is read
    // before then.
    std::unique_ptr<QWidget> accessory(makeStack({mode, microphone, title, attendees, aiNotes, consent}, 14));
    accessory->setObjectName(QStringLiteral("new-recording-sheet"));
    // The permission is the one question every recording must answer: it has the focus first.
    accessory->setFocusProxy(consent);
    // Width is set first so that adjustSize lays out wrapped text at 510; the size is then fixed
    // at that width and the resulting height.
    accessory->setGeometry(0, 0, accessoryWidth, 10);
    accessory->adjustSize();
    accessory->setFixedSize(accessoryWidth, int(std::ceil(double(accessory->sizeHint().height()))));

    Alert alert;
    alert.message = localized("Choose recording sources");
    alert.informativeText = localized(
        "Room mode records your microphone. Online meeting mode records your microphone and an "
        "application you choose. Use headphones to reduce echo. Audio is saved locally; Send uploads it "
        "for cloud transcription.");
    alert.buttons = {localized("Check sources"), localized("Cancel")};
    alert.accessory = accessory.get();
    const AlertAnswer answer = env_.dialogs->runModal(alert);
    // Button 0 is "Check sources"; Cancel or any other answer ends the opening silently.
    if (answer.button != 0)
        return std::nullopt;
    // A confirmed sheet without consent leaves a status sentence and goes no further.
    if (!consent->isChecked()) {
        env_.model->setAttemptMessage(consentMissing);
        return std::nullopt;
    }

    Choice choice;
    choice.mode = mode->currentIndex();
    choice.suggestion = suggestion;
    if (attendees != nullptr && attendees->isChecked())
        choice.attachedMeeting = prefill;
    const int device = microphone->currentIndex();
    // Index 2, for example, selects microphones[1]; index 0 leaves microphone empty, meaning the
    // system default.
    if (device > 0 && std::size_t(device) <= microphones.size())
        choice.microphone = microphones[std::size_t(device) - 1];
    choice.title = title->text().toStdString();
    choice.aiNotes = aiNotes->isChecked();
    return choice;
}

// Runs the permission and chooser steps in order. Any refusal leaves one status sentence through
// the model and stops before the source check.
Task<void> NewRecordingSheet::prepareRecordingSources(QPointer<NewRecordingSheet> self, Choice choice) {
    QString sourceName = localized(roomSourceName);
    // Stays empty in room mode, which makes the source check test the microphone alone.
    std::optional<SystemAudioSelection> source;
    if (!self)
        co_return;

    // Matches both application and allSystem modes, which capture system audio.
    if (choice.mode >= application) {
        CapturePermission& permission = *self->env_.permission;
        // The request is made only when the preflight says access is not already given.
        const bool allowed = permission.preflightScreenCapture() || permission.requestScreenCapture();
        if (!self)
            co_return;
        if (!allowed) {
            self->env_.model->setAttemptMessage(screenCaptureRefused);
            co_return;
        }
    }
    if (choice.mode == application) {
        std::vector<ApplicationChoice> applications;
        bool listed = true;
        try {
            applications = co_await self->env_.sources->availableApplications();
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
            listed = false;
        }
        if (!self)
            co_return;
        if (!listed) {
            self->env_.model->setAttemptMessage(applicationsUnlisted);
            co_return;
        }
        if (applications.empty()) {
            self->env_.model->setAttemptMessage(noApplications);
            co_return;
        }
        const std::optional<std::size_t> chosen = self->chooseApplication(applications, choice);
        if (!self || !chosen)
            co_return;
        // The chooser has bounds-checked the index, so it is valid here.
        const ApplicationChoice& picked = applications[*chosen];
        source = SystemAudioSelection::application(picked.id);
        sourceName = QString::fromStdString(picked.name);
    } else if (choice.mode == allSystem) {
        source = SystemAudioSelection::allSystem();
        sourceName = localized(allSystemSourceName);
    }

    // Asked in every mode, since every mode records the microphone.
    const bool granted = co_await self->env_.permission->requestMicrophoneAccess();
    if (!self)
        co_return;
    if (!granted) {
        self->env_.model->setAttemptMessage(microphoneRefused);
        co_return;
    }
    self->presentSourceCheck(choice, source, sourceName);
}

std::optional<std::size_t>
NewRecordingSheet::chooseApplication(const std::vector<ApplicationChoice>& applications,
                                     const Choice& choice) {
    auto popup = std::make_unique<QComboBox>();
    popup->setObjectName(QStringLiteral("new-recording-application"));
    for (const auto& application : applications)
        popup->addItem(QString::fromStdString(application.name));
    // The suggestion and the attached meeting both come from the Choice, so the preselection
    // follows what the sheet gathered.
    popup->setCurrentIndex(
        int(preselectedApplication(applications, choice.suggestion, choice.attachedMeeting)));
    popup->setFixedSize(chooserWidth, chooserHeight);
    nameChoice(popup.get(), localized("Meeting application"));

    Alert alert;
    alert.message = localized("Choose the meeting application");
    alert.informativeText =
        localized("This captures the application's audio, including all its browser tabs. It "
                  "never switches to another app automatically.");
    alert.buttons = {localized("Check sources"), localized("Cancel")};
    alert.accessory = popup.get();
    if (env_.dialogs->runModal(alert).button != 0)
        return std::nullopt;
    const int index = popup->currentIndex();
    // The index is bounds-checked here before the caller uses it to index applications.
    if (index < 0 || std::size_t(index) >= applications.size())
        return std::nullopt;
    return std::size_t(index);
}

void NewRecordingSheet::presentSourceCheck(const Choice& choice, std::optional<SystemAudioSelection> source,
                                           QString sourceName) {
    std::optional<std::uint32_t> deviceID;
    if (choice.microphone)
        deviceID = choice.microphone->id;
    // Left without a parent here; the controller deletes itself with deleteLater after it is
    // dismissed.
    auto* sheet =
        new SourceCheckController(*env_.queue, env_.sources->checks(), source, sourceName, deviceID);
    // The closure holds the sheet weakly and copies the choice, because the sheet may be destroyed
    // while the check is on screen.
    sheet->onStart = [weak = QPointer<NewRecordingSheet>(this), choice, source, sourceName] {
        if (weak)
            weak->startCheckedRecording(choice, source, sourceName);
    };
    // Because sheet_ is a QPointer, it becomes null when the controller deletes itself, and isOpen
    // then turns false.
    sheet_ = sheet;
    // Without a window, present shows the check as a standalone dialog instead of a window-modal
    // one.
    sheet->present(env_.window ? env_.window() : nullptr);
}

// The user may have acted since the sheet was confirmed: the model makes its checks again
// before anything changes, and a start it refuses lets go of what the check kept for it.
void NewRecordingSheet::startCheckedRecording(const Choice& choice,
                                              std::optional<SystemAudioSelection> source,
                                              const QString& sourceName) {
    AppModel& model = *env_.model;
    // While an update installs, this only tells the user; startNewRecording still runs, and the
    // model applies its own checks to the request.
    if (model.session() && model.store() && !model.isRecording() && !model.busy() && model.updateInProgress())
        model.tellUpdateInstalling();
    AppModel::NewRecording request;
    request.title = choice.title;
    request.aiNotes = choice.aiNotes;
    request.source = source;
    request.sourceName = sourceName.toStdString();
    if (choice.microphone) {
        request.microphoneDeviceID = choice.microphone->id;
        request.microphoneUID = choice.microphone->uid;
    }
    // The meeting is attached only when the attendees box was shown and left checked.
    if (choice.attachedMeeting)
        request.meeting = calendarMeetingDetails(*choice.attachedMeeting);
    model.startNewRecording(std::move(request));
}

} // namespace nuvel
