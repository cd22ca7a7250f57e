#pragma once

#include "Nuvel/model/shell/ShellParts.hpp"
#include "Nuvel/ui/accessibility/FocusPlace.hpp"
#include "Nuvel/ui/detail/MeetingDetailController.hpp"
#include "Nuvel/ui/library/AudioImport.hpp"
#include "Nuvel/ui/library/LocalRecordingPane.hpp"
#include "Nuvel/ui/sheets/NewRecordingSheet.hpp"
#include "Nuvel/ui/sheets/SourceCheckController.hpp"
#include "NuvelKit/support/MainQueue.hpp"
#include "NuvelKit/support/Uuid.hpp"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace nuvel {

class AppModel;
class AudioDropSplitter;
class CapturePermission;
class DefaultsStore;
class Dialogs;
class MeetingDetailRequests;
class PickedChoice;
class RecordingSources;
class SegmentedControl;
class SidebarListModel;

// The library window's controller: a sidebar (which list, the workspace, the library search,
// the meetings coming up, the list itself, "Load more" and the account row) beside a detail side
// that shows one pane at a time: the opened cloud meeting, the selected local recording, or a
// message. It draws everything from the two models on every render and changes them only
// through their operations. Main thread only; built once and kept while the process runs.
class LibraryController final : public QObject, public ShellLibrary {
    Q_OBJECT
public:
    struct Dependencies {
        MainQueue* queue = nullptr;
        Executor* executor = nullptr;
        Dialogs* dialogs = nullptr;
        DefaultsStore* defaults = nullptr;
        RecordingSources* sources = nullptr;
        CapturePermission* permission = nullptr;
        // The host that serves view-only links; empty: the product's own.
        std::string webHost;
        // Opens the desktop's settings where calendar access is given; unset: nothing.
        std::function<void()> openCalendarSettings;
    };

    // Where the divider is kept between launches.
    static constexpr const char* splitDefaultsKey = "NSSplitView Subview Frames NuvelLibrarySplit";
    static constexpr int firstSidebarWidth = 250;
    static constexpr int rowHeight = 46;
    static constexpr double searchPauseSeconds = 0.4;

    LibraryController(AppModel& model, Dependencies dependencies);
    ~LibraryController() override;

    // ---- The shell's side ----
    QWidget* view() override;
    void populateToolbar(QToolBar* toolbar) override;
    QWidget* initialFocus() override;
    void render() override;
    void renderUpcoming() override;
    void tick() override;
    void commitScratchpad() override;
    void beginNewRecording(const RecordingSuggestion* suggestion) override;
    void chooseAudioFile() override;
    void setCalendar(ShellCalendar* calendar) override;
    bool cloudVisible() const override { return cloudVisible_; }
    QWidget* searchField() override;
    bool findInScratchpad() override;
    bool findInOpenMeeting() override;

    // The window shown again or restored from its minimised state is brought up to date at once.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // ---- Actions of the window's controls ----
    void locationChanged(int segment);
    // The search field's text as it is typed: the search goes once typing pauses for
    // `searchPauseSeconds`, as a desktop's search field sends it, and at once on Return or
    // when the field is emptied.
    void searchTyped(const QString& text);
    void searchLibrary(const QString& text);
    void loadMore();
    void refreshCloud();
    void retryCorrection();
    void workspaceChanged(int index);
    void accountAction();
    void signIn();
    void newRecordingAction();
    void importAudio();
    void openCalendarPrivacy();
    void recordUpcoming(const CalendarMeeting& meeting);
    // A file dropped on the window: the import confirmation, once the drag has ended.
    void dropFile(const std::filesystem::path& file);

    // ---- What the window holds, for the shell and tests ----
    SourceCheckController* sourceCheck() const { return sheet_.sourceCheck(); }
    MeetingDetailController& cloudDetail() { return cloudDetail_; }
    LocalRecordingPane& localPane() { return pane_; }
    AudioDropSplitter* splitter() const;
    QListView* table() const { return table_; }
    QVBoxLayout* detail() const { return detail_; }
    bool searchMode() const { return searchMode_; }
    const std::optional<std::string>& selectedCloudID() const { return selectedCloudID_; }

private:
    void buildSidebar();
    void buildDetail();
    // The one detail screen's view, built when the first meeting is shown: parented to the
    // detail side for good and placed by each render.
    QWidget* detailScreen();
    void wireDetailRequests();
    void restoreDivider();
    // Saves the divider's place in the defaults now.
    void saveDivider();

    // render's parts.
    void renderSidebar();
    void restoreSelection();
    // The id of the recording, meeting or hit of the list's row (none past its end).
    std::optional<std::string> rowID(int row) const;
    // After the list is read again: the keyboard in it stays on the row of the same recording or
    // meeting, wherever that row now is; one that is gone leaves it on the row now in the place
    // of `rowBefore`.
    void keepKeyboardRow(std::optional<int> rowBefore);
    // Once "Load more" has brought its page: the first new row scrolled into view, and the keyboard
    // on it when it was on the button.
    void showNewRows();
    void readListForOpenedMeeting();
    void renderWorkspaces();
    void renderAccount();
    void validateToolbar();
    // Whether New recording and Import audio… may be used now: no recording exists, nothing is
    // busy and no update installs. Every button that begins one follows it.
    bool mayBeginRecording() const;
    // Empties the detail side; with `keepEditor` the local pane holds its notes editor for the
    // pane that is built next.
    void emptyDetail(bool keepEditor);
    void renderCloud();
    void renderEmpty();
    void renderLocal(const LocalRecording& recording);
    // Tells a screen reader that a meeting was deleted or a local copy removed, which the window
    // shows only by a row going, and each change the cloud model made without a sentence (a
    // revocation, an export); and each new sentence of the status lines, this computer's and
    // the Nuvel library's, and one about an attempt again.
    void announceDeletions();
    void announceStatusLines();
    void showMessage(const char* symbol, const QString& title, const QStringList& lines, QPushButton* button,
                     bool isDefault);
    // "Sign in to Nuvel", greyed while the model would not start a sign-in (its start-up, a
    // recording, an upload): a press then would do nothing.
    QPushButton* signInButton();
    bool notesEditorHasFocus() const;
    // After a redraw, once its controls show: the keyboard back where it was in the detail side.
    void returnFocus();
    // The keyboard that waits on the detail side's frame, with nothing left to wait for, goes to
    // the list (with the sidebar hidden, to the first control Tab reaches from there).
    void leaveQuietPlace();
    // Keeps the keyboard where a screen reader hears nothing of it, on the detail side's frame,
    // until `ended` holds: a task the user confirmed in a dialog (an import, a deletion) is to
    // rebuild what the dialog's close gives the keyboard back to, which the reader would hear
    // first as it was (the list's old row and count, the deleted meeting's button). Where the
    // keyboard was in the detail side is kept for when the task ends.
    void parkKeyboard(std::function<bool()> ended);
    // Puts the keyboard on the list, on `row` (clamped to the list; none: where the list has it).
    void focusListAt(std::optional<int> row);
    // A recording that has just started: its pane's first control takes the keyboard.
    void focusStartedRecording();
    // Keeps the keyboard's place on the open meeting's screen while the meeting loads again.
    void holdFocusWhileReloading(bool meetingReloads);

    void selectionChanged();
    // Space or Return on a row that showed selected already.
    void rowChosen(int row);
    // Opens the recording or meeting of the list's row.
    void openRow(int row);
    int rowCount() const;

    AppModel& model_;
    Dependencies deps_;
    NewRecordingSheet sheet_;
    AudioImport import_;
    MeetingDetailController cloudDetail_;
    std::unique_ptr<MeetingDetailRequests> requests_;
    LocalRecordingPane pane_;

    QPointer<AudioDropSplitter> splitter_;
    QWidget* sidebar_ = nullptr;
    SegmentedControl* location_ = nullptr;
    PickedChoice* workspacePicker_ = nullptr;
    QLineEdit* librarySearch_ = nullptr;
    QWidget* upcoming_ = nullptr;
    QListView* table_ = nullptr;
    SidebarListModel* listModel_ = nullptr;
    QLabel* emptyList_ = nullptr;
    QPushButton* more_ = nullptr;
    QLabel* account_ = nullptr;
    QPushButton* accountButton_ = nullptr;
    QScrollArea* detailScroll_ = nullptr;
    QWidget* detailHost_ = nullptr;
    QVBoxLayout* detail_ = nullptr;
    QPointer<QAction> toggleSidebar_;
    QPointer<QAction> newRecording_;
    QPointer<QAction> importAudio_;

    ShellCalendar* calendar_ = nullptr;
    bool cloudVisible_ = false;
    bool searchMode_ = false;
    // The library's attachment the search was last sent to: a sign-in or another workspace
    // attaches it anew, without the earlier hits.
    std::optional<Uuid> searchedIn_;
    // The pause the typed search waits for, while it runs.
    MainQueue::TimerId searchPause_ = 0;
    bool isRendering_ = false;
    // Where the keyboard was in the detail side before the redraws whose controls have not shown
    // yet, and how many of those redraws are still to give it back.
    FocusPlace lostFocus_;
    int focusReturns_ = 0;
    // A control that stands greyed while its task runs, which has the keyboard back once it is
    // enabled again; meanwhile the keyboard waits on the detail side's frame, where a screen
    // reader hears nothing of it, for as long as the user leaves it there and recording
    // `greyedFocusFor_` stays chosen.
    FocusPlace greyedFocus_;
    std::optional<Uuid> greyedFocusFor_;
    // The recording that runs, as the last redraw saw it; and whether one that started since
    // waits for its pane to show to have the keyboard.
    std::optional<Uuid> shownActiveID_;
    bool focusOnStarted_ = false;
    // The recording or meeting whose row the keyboard was last on in the list, while the list
    // had it: a list read again keeps the keyboard on it rather than on its row's place.
    std::optional<std::string> keyboardRow_;
    // The open meeting's row at the last redraw: the row that takes its place has the keyboard
    // once it is deleted.
    std::optional<int> openRow_;
    // The open meeting is loaded again (a saved correction reopens it with the new revision):
    // while its screen is away, the keyboard that was on it waits on the meeting's row (or on
    // the window), where the window's activation finds it too, and goes back once the meeting
    // `reloadFocusFor_` shows again, unless the user has moved it meanwhile.
    FocusPlace reloadFocus_;
    std::optional<std::string> reloadFocusFor_;
    QPointer<QWidget> reloadFocusWait_;
    // An import has just saved its recording: the keyboard, if it was on the pane that goes or
    // waits for the import, goes to the list, on the new recording's row.
    bool focusOnImported_ = false;
    // While the keyboard waits for a confirmed task (parkKeyboard): whether it has ended.
    std::function<bool()> parkedUntil_;
    bool dividerPlaced_ = false;
    // A drag moves the divider many times a second: its place is saved once the drag settles.
    QTimer dividerSave_;
    std::optional<std::string> selectedCloudID_;
    // The workspace chosen with the picker while it opens: the picker shows it meanwhile, and
    // while the picker has the keyboard it keeps it (a greyed picker would send the keyboard on
    // to the search field), taking no other choice until this one has opened.
    std::optional<std::string> choosingWorkspace_;
    // The workspace in force as the last redraw without a task running showed it; none while
    // signed out.
    std::optional<std::string> workspaceInForce_;
    // The number of meetings listed when "Load more" was pressed, until its page has come.
    std::optional<std::size_t> moreFrom_;
    // A sent recording's meeting, opened from its pane: the list, read before the meeting was
    // made, is read again once the meeting has loaded, unless it has the meeting by then.
    std::optional<std::string> listingAwaited_;
    // The meeting "Open in Nuvel library" opened, whose row takes the keyboard once the list
    // shows it: the button that had it is gone with the recording's pane.
    std::optional<std::string> focusAwaited_;
    // The id of the meeting last handed to the detail screen.
    std::optional<std::string> lastDocumentID_;
    // The cloud model's count of deleted meetings as last told.
    std::uint64_t deletedMeetingsTold_ = 0;
    // The cloud model's count of changes made without a sentence, as last told.
    std::uint64_t quietChangesTold_ = 0;
    // The status lines as last drawn, and the model's count of sentences about an attempt.
    QString statusShown_;
    std::uint64_t attemptSentencesShown_ = 0;
    QString cloudStatusShown_;
    // The account row as last told, once the model's start-up has ended.
    bool accountFollowed_ = false;
    std::optional<QString> accountShown_;
};

} // namespace nuvel
