// The settings window's refresh and the actions of its controls.

#include "Nuvel/model/CalendarService.hpp"
#include "Nuvel/ui/accessibility/AccessibleRedraw.hpp"
#include "Nuvel/ui/accessibility/Announcement.hpp"
#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/settings/SettingsController.hpp"
#include "Nuvel/ui/widgets/PickedChoice.hpp"
#include "Nuvel/ui/widgets/TextWrapping.hpp"
#include "NuvelKit/support/Files.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <filesystem>
#include <system_error>

namespace nuvel {

namespace {

// Swaps every literal "%d" in the localized format for the count, so "%d days" with 30 gives "30
// days".
QString daysTitle(const char* format, std::int64_t days) {
    return localized(format).replace(QStringLiteral("%d"), QString::number(days));
}

// Gives the sentence shown under the launch-at-login box for each status; the last return covers a
// value outside the four listed cases.
QString loginStatusText(LoginItem::Status status) {
    switch (status) {
    case LoginItem::Status::notRegistered:
        return localized("Launch at login is off.");
    case LoginItem::Status::enabled:
        return localized("Launch at login is enabled.");
    case LoginItem::Status::requiresApproval:
        return localized("Approve Nuvel in Login Items Settings to enable launch at login.");
    case LoginItem::Status::notFound:
        return localized("Install Nuvel in Applications before enabling launch at login.");
    }
    return localized("Check Login Items Settings for current status.");
}

// Gives the sentence under the calendar box for each access state; a value outside the four cases
// yields an empty sentence.
QString calendarStatusText(SettingsActions::CalendarAccess access) {
    switch (access) {
    case SettingsActions::CalendarAccess::off:
        return localized("Calendar access is requested only when you turn this on.");
    case SettingsActions::CalendarAccess::needsPermission:
        return localized("Waiting for Calendar access.");
    case SettingsActions::CalendarAccess::denied:
        return localized("Calendar access is off. Allow Nuvel in System Settings to show upcoming meetings.");
    case SettingsActions::CalendarAccess::granted:
        return localized("Upcoming meetings appear in the library sidebar.");
    }
    return {};
}

// Shows a stored setting without running the box's handler, which is for the user's changes.
void setQuietly(QAbstractButton* box, bool checked) {
    // The blocker restores the box's earlier signal state when it leaves scope, so only this one
    // setChecked goes unheard.
    const QSignalBlocker quiet(box);
    box->setChecked(checked);
}

// Shows a status sentence under its control; a screen reader hears a new one where it shows,
// the window and its section on screen, though the user is not looking there (a step's outcome:
// launch at login on, a folder that did not open, an update found).
void showStatus(QLabel* label, const QString& sentence) {
    // The comparison uses the label's form of the sentence, so a refresh that brings the same
    // sentence sets nothing and announces nothing.
    const QString shown = labelText(sentence);
    if (label->text() == shown)
        return;
    label->setText(shown);
    // A hidden label still takes the new text but is not announced.
    if (label->isVisible())
        announce(label, sentence, label->objectName());
}

} // namespace

// Reads each state from the SettingsActions callbacks, the meeting preferences and the login item,
// and puts it into the controls without running their handlers; every control handler here that
// changes a setting calls it afterwards. An empty callback counts as false, absent or off.
void SettingsController::refresh() {
    // Redrawn at every change of the application's: a screen reader hears what changed, once.
    const AccessibleRedraw redraw(window_);
    // While capturing, the sign-in button and the retention box are disabled.
    const bool capturing = actions_.isCapturing && actions_.isCapturing();
    showStatus(updateStatus_,
               QString::fromStdString(actions_.updateStatus ? actions_.updateStatus() : std::string()));
    updateButton_->setEnabled(actions_.canCheckForUpdates && actions_.canCheckForUpdates());
    account_->setText(labelText(QString::fromStdString(actions_.accountSummary ? actions_.accountSummary()
                                                                               : localize("Not signed in"))));
    const bool signedIn = actions_.signedIn && actions_.signedIn();
    signInButton_->setText(localized(signedIn ? "Sign out…" : "Sign in"));
    signInButton_->setEnabled(!capturing);
    setQuietly(notes_, preferences_.aiNotesDefault());

    // Without a login item the status counts as notFound, so the box is unchecked and the sentence
    // asks for installing in Applications.
    const LoginItem::Status status =
        platform_.loginItem ? platform_.loginItem->status() : LoginItem::Status::notFound;
    setQuietly(login_, status == LoginItem::Status::enabled);
    showStatus(loginStatus_, loginStatusText(status));

    setQuietly(detection_, meetings_->detectionEnabled());
    const std::set<MeetingApp> muted = meetings_->mutedApps();
    // The app boxes are enabled from the stored "meetings.detection" value, on when unset; a box
    // is checked when its app is not in the muted set.
    const bool detectionOn = meetings_->defaults().boolean("meetings.detection").value_or(true);
    for (auto& [app, box] : appToggles_) {
        setQuietly(box, muted.count(app) == 0);
        box->setEnabled(detectionOn);
    }
    // The calendar box follows the stored key, off when unset, and reminders can be changed only
    // while it is on.
    const bool calendarOn =
        meetings_->defaults().boolean(CalendarService::calendarSettingKey).value_or(false);
    setQuietly(calendar_, calendarOn);
    setQuietly(reminders_, meetings_->remindersEnabled());
    reminders_->setEnabled(calendarOn);
    showStatus(calendarStatus_,
               calendarStatusText(actions_.calendarAccess ? actions_.calendarAccess()
                                                          : SettingsActions::CalendarAccess::off));

    // Choices of zero or less are dropped: server choices {0, 7, 30} become {7, 30}, and the box
    // lists the prompt, "7 days" and "30 days", so box index n stands for retentionChoices_[n -
    // 1].
    retentionChoices_.clear();
    for (std::int64_t choice :
         actions_.serverRetentionChoices ? actions_.serverRetentionChoices() : std::vector<std::int64_t>{})
        if (choice > 0)
            retentionChoices_.push_back(choice);
    // Built again only when the choices changed: a screen reader hears the box's value as it
    // changes, and a refresh that changes nothing tells nothing.
    QStringList items{localized("Choose server audio retention…")};
    for (std::int64_t choice : retentionChoices_)
        items << daysTitle("%d days", choice);
    // The box's present titles, compared with the new ones to decide on a rebuild.
    QStringList shown;
    for (int i = 0; i < retention_->count(); ++i)
        shown << retention_->itemText(i);
    if (shown != items) {
        // Blocked so that clearing and refilling the list emits no change of selection from the
        // box.
        const QSignalBlocker quiet(retention_);
        retention_->clear();
        retention_->addItems(items);
    }
    const std::optional<std::int64_t> days =
        actions_.serverRetentionDays ? actions_.serverRetentionDays() : std::nullopt;
    // With no known value the box is disabled and set back to the prompt, and the early return
    // skips matching a choice.
    if (!days) {
        showStatus(retentionStatus_, localized("Server retention is not loaded or unavailable."));
        retention_->setEnabled(false);
        retention_->setCurrentIndex(0);
        return;
    }
    showStatus(retentionStatus_, daysTitle("Server audio retention: %d days", *days));
    // Enabled only when not capturing and at least one choice is left.
    retention_->setEnabled(!capturing && !retentionChoices_.empty());
    // A value the user is going through the choices to hear stays until taken or left.
    if (retention_->holdsUntaken() && shown == items)
        return;
    // Selects the server's value: with choices {7, 30} and 30 days reported, found is at offset 1,
    // so index 2; a value not among the choices leaves the prompt at index 0.
    const auto found = std::find(retentionChoices_.begin(), retentionChoices_.end(), *days);
    retention_->setCurrentIndex(
        found == retentionChoices_.end() ? 0 : 1 + int(found - retentionChoices_.begin()));
}

// Acts on the box's new state; a missing login item is thrown as an error so it reaches the same
// alert as a failed register or unregister.
void SettingsController::toggleLogin() {
    try {
        if (!platform_.loginItem)
            throw std::filesystem::filesystem_error("no login item",
                                                    std::make_error_code(std::errc::not_supported));
        if (login_->isChecked())
            platform_.loginItem->registerItem();
        else
            platform_.loginItem->unregisterItem();
    } catch (const std::exception&) {
        // Without dialogs a failure shows no alert; the refresh below still runs.
        if (platform_.dialogs != nullptr) {
            Alert alert;
            alert.message = localized("Login item could not be changed. Check Login Items Settings.");
            alert.buttons = {localized("OK")};
            platform_.dialogs->runModal(alert);
        }
    }
    // Sets the box back to the status the login item now reports, so a failed change is undone on
    // screen.
    refresh();
}

void SettingsController::openLoginSettings() {
    if (!platform_.loginItem || !platform_.open)
        return;
    try {
        // Made owner-only before opening so the handler has a folder to show.
        files::createOwnerOnlyDirectories(platform_.loginItem->folder());
    } catch (const std::exception&) {
        // The file manager says what is wrong with the folder.
    }
    const QString folder = QString::fromStdString(platform_.loginItem->folder().string());
    // The answer may come after the controller is gone; the QPointer is then null and the callback
    // returns. The path is copied in so the failure sentence can name it.
    platform_.open(QUrl::fromLocalFile(folder), [self = QPointer<SettingsController>(this),
                                                 folder](bool opened) {
        if (!self || self->folderStatus_ == nullptr)
            return;
        // The sentence's view shows only when opening failed; on success it is hidden and the
        // label emptied.
        self->folderStatusView_->setVisible(!opened);
        showStatus(
            self->folderStatus_,
            opened ? QString()
                   : localized("No file manager could open the autostart folder. It is at %1.").arg(folder));
        // The window takes the sentence's height, or gives it back.
        self->select(self->selectedSection(), false);
    });
}

// Does nothing while capturing, the same rule that disables the sign-in button in refresh.
void SettingsController::accountAction() {
    if (actions_.isCapturing && actions_.isCapturing())
        return;
    if (actions_.signedIn && actions_.signedIn()) {
        if (actions_.signOut)
            actions_.signOut();
    } else if (actions_.signIn) {
        actions_.signIn();
    }
    refresh();
}

void SettingsController::toggleNotes() {
    // Written straight to the capture preferences; no refresh follows.
    preferences_.setAINotesDefault(notes_->isChecked());
}

void SettingsController::toggleDetection() {
    // false tells the application that no calendar access needs requesting.
    meetings_->setDetectionEnabled(detection_->isChecked());
    if (actions_.meetingSettingsChanged)
        actions_.meetingSettingsChanged(false);
    refresh();
}

void SettingsController::toggleApp(QAbstractButton* sender) {
    if (sender == nullptr)
        return;
    // The box's object name holds the app's raw value; a name that matches no app is ignored.
    const std::optional<MeetingApp> app = meetingAppFromRawValue(sender->objectName().toStdString());
    if (!app)
        return;
    // Checked means the app is not muted, so checking removes it from the stored set and
    // unchecking adds it.
    std::set<MeetingApp> muted = meetings_->mutedApps();
    if (sender->isChecked())
        muted.erase(*app);
    else
        muted.insert(*app);
    meetings_->setMutedApps(muted);
    if (actions_.meetingSettingsChanged)
        actions_.meetingSettingsChanged(false);
    refresh();
}

void SettingsController::toggleCalendar() {
    // Read back after writing, so access is requested only when the store holds the setting as on.
    meetings_->defaults().set(CalendarService::calendarSettingKey, calendar_->isChecked());
    const bool requestAccess =
        meetings_->defaults().boolean(CalendarService::calendarSettingKey).value_or(false);
    if (actions_.meetingSettingsChanged)
        actions_.meetingSettingsChanged(requestAccess);
    refresh();
}

void SettingsController::toggleReminders() {
    meetings_->setRemindersEnabled(reminders_->isChecked());
    if (actions_.meetingSettingsChanged)
        actions_.meetingSettingsChanged(false);
    refresh();
}

void SettingsController::clearCache() {
    // Clearing needs a confirmation dialog; without dialogs, or while capturing, nothing happens.
    if ((actions_.isCapturing && actions_.isCapturing()) || platform_.dialogs == nullptr)
        return;
    Alert alert;
    alert.message = localized("Clear cached cloud meetings?");
    alert.informativeText =
        localized("Downloaded transcripts, notes and unsent correction drafts will be removed "
                  "from this Mac. Local recordings and meetings on Nuvel are preserved.");
    alert.buttons = {localized("Clear cache"), localized("Cancel")};
    // Unsent correction drafts go with it.
    alert.destructive = true;
    // Button 0 is "Clear cache", the first button; Cancel gives another index and clears nothing.
    if (platform_.dialogs->runModal(alert).button == 0 && actions_.clearCompletedCache)
        actions_.clearCompletedCache();
}

void SettingsController::changeRetention() {
    // Index 0 is the prompt, giving -1, which is ignored; with choices {7, 30}, picking "30 days"
    // at index 2 gives i = 1 and 30 days.
    const int i = retention_->currentIndex() - 1;
    if ((actions_.isCapturing && actions_.isCapturing()) || i < 0 || i >= int(retentionChoices_.size()) ||
        platform_.dialogs == nullptr)
        return;
    const std::int64_t days = retentionChoices_[std::size_t(i)];
    Alert alert;
    alert.message = localized("Change server audio retention?");
    alert.informativeText = localized("Shorter retention may remove server audio sooner. Local recordings "
                                      "and exported files are separate.");
    alert.buttons = {localized("Change"), localized("Cancel")};
    if (platform_.dialogs->runModal(alert).button == 0 && actions_.setServerRetentionDays)
        actions_.setServerRetentionDays(days);
    // Runs after either answer so the box and status show what the actions now report.
    refresh();
}

void SettingsController::refreshRetention() {
    // Only forwards the request; the result reaches the window through a later refresh.
    if (actions_.refreshRetention)
        actions_.refreshRetention();
}

void SettingsController::diagnostics() {
    // Forwarded as it is; no control here changes.
    if (actions_.exportDiagnostics)
        actions_.exportDiagnostics();
}

void SettingsController::checkForUpdates() {
    if (actions_.checkForUpdates)
        actions_.checkForUpdates();
    // Shows the new update status and whether the button may be pressed again.
    refresh();
}

void SettingsController::openWebsite() {
    // Opened with no answer wanted; an invalid address or a missing opener does nothing.
    if (platform_.open && platform_.website.isValid())
        platform_.open(platform_.website, {});
}

} // namespace nuvel
