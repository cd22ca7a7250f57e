// The library window's actions: the list's selection, the sidebar's and the window's controls,
// the per-tick refresh and the notes editor's commit.
#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/model/cloud/MeetingDetailRequests.hpp"
#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/common/MainActorEntry.hpp"
#include "Nuvel/ui/library/AudioDropSplitter.hpp"
#include "Nuvel/ui/library/LibraryController.hpp"
#include "Nuvel/ui/widgets/PickedChoice.hpp"

#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <utility>

namespace nuvel {

int LibraryController::rowCount() const {
    // Local recordings unless the cloud side is shown. There, search results count while a search
    // is in force, otherwise the loaded meetings.
    if (!cloudVisible_)
        return int(model_.recordings().size());
    const CloudMeetingState& cloud = model_.cloud().state();
    return int(searchMode_ ? cloud.searchResults.size() : cloud.meetings.size());
}

void LibraryController::selectionChanged() {
    NUVEL_MAIN_ACTOR_ENTRY();
    // Selections made by render itself are ignored, so redrawing the list never reopens a row.
    if (isRendering_)
        return;
    // An arrow key or a click in the list has put its keyboard on the row before choosing it; the
    // redraw the choice brings keeps the keyboard there, not on the row it came from.
    if (const QModelIndex current = table_->currentIndex(); current.isValid() && table_->hasFocus())
        keyboardRow_ = rowID(current.row());
    // The notes editor's pending text is committed before another row opens, so it stays with the
    // row it was typed for.
    commitScratchpad();
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    // Only the first selected row opens; an empty selection opens nothing.
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    if (row >= 0)
        openRow(row);
}

void LibraryController::rowChosen(int row) {
    NUVEL_MAIN_ACTOR_ENTRY();
    if (isRendering_)
        return;
    // Chosen while it showed selected: it opens unless it is what the detail side shows.
    const std::optional<std::string> id = rowID(row);
    // Local IDs are compared with the lowercase form of the model's selection.
    const bool shown = cloudVisible_ ? model_.cloud().state().selectedID == id
                                     : model_.selectedID() && id == model_.selectedID()->lowercase();
    // A row without an ID, or the one already shown, does nothing, so choosing it again does not
    // reload it.
    if (!id || shown)
        return;
    commitScratchpad();
    openRow(row);
}

void LibraryController::openRow(int row) {
    if (cloudVisible_) {
        const CloudMeetingState& cloud = model_.cloud().state();
        std::string id;
        if (searchMode_) {
            // A row past the end of a list that has changed since is ignored silently.
            if (std::size_t(row) >= cloud.searchResults.size())
                return;
            id = cloud.searchResults[std::size_t(row)].meeting_id;
        } else {
            if (std::size_t(row) >= cloud.meetings.size())
                return;
            id = cloud.meetings[std::size_t(row)].id;
        }
        // The cloud ID is remembered and the local selection dropped before the meeting opens, so
        // only the cloud side is shown.
        selectedCloudID_ = id;
        model_.showingNoRecording();
        model_.cloud().openMeeting(id, false);
        return;
    }
    const auto& recordings = model_.recordings();
    if (std::size_t(row) < recordings.size())
        model_.select(recordings[std::size_t(row)].id);
}

void LibraryController::tick() {
    // A closed or minimised window draws nothing; showing or restoring it brings the time,
    // meters and playback up to date (eventFilter).
    if (QWidget* window = splitter_->window();
        window != splitter_.data() && (!window->isVisible() || window->isMinimized()))
        return;
    pane_.tick();
    if (cloudVisible_) {
        const CloudMeetingState& cloud = model_.cloud().state();
        cloudDetail_.updatePlayback(cloud.isPlaying, cloud.playbackMilliseconds, cloud.durationMilliseconds,
                                    cloud.audioAvailable && !model_.isRecording());
    }
    validateToolbar();
}

bool LibraryController::eventFilter(QObject* watched, QEvent* event) {
    // While a workspace opens, every key but Tab and Shift+Tab is eaten, and so are wheel turns
    // and mouse presses, so nothing picks another workspace. Other events pass.
    if (watched == workspacePicker_ && choosingWorkspace_) {
        // The picker keeps the keyboard while its workspace opens: Tab leaves it, nothing else
        // chooses anew.
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            return key != Qt::Key_Tab && key != Qt::Key_Backtab;
        }
        return type == QEvent::Wheel || type == QEvent::MouseButtonPress ||
               type == QEvent::MouseButtonDblClick;
    }
    // Showing or restoring the window runs one tick at once, catching up on what the skipped ticks
    // left out.
    if ((event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show) &&
        watched == splitter_->window() && !splitter_->window()->isMinimized()) {
        NUVEL_MAIN_ACTOR_ENTRY();
        tick();
    }
    // The filter only observes here; the event goes on to its target.
    return false;
}

void LibraryController::commitScratchpad() {
    pane_.commitScratchpad();
}

void LibraryController::locationChanged(int segment) {
    NUVEL_MAIN_ACTOR_ENTRY();
    commitScratchpad();
    // Segment 1 is the cloud side; any other value is the local one. Entering the cloud side drops
    // the local selection and asks for the library again, not a further page.
    cloudVisible_ = segment == 1;
    if (cloudVisible_) {
        model_.showingNoRecording();
        model_.cloud().loadLibrary(false);
    }
    render();
}

void LibraryController::searchTyped(const QString& text) {
    NUVEL_MAIN_ACTOR_ENTRY();
    // Each keystroke cancels the pause already running. std::exchange zeroes the handle as it is
    // cancelled.
    if (searchPause_ != 0)
        deps_.queue->cancelTimer(std::exchange(searchPause_, 0));
    // Empty text, or no queue to time with, searches at once.
    if (text.trimmed().isEmpty() || deps_.queue == nullptr) {
        searchLibrary(text);
        return;
    }
    QPointer<LibraryController> self(this);
    searchPause_ = deps_.queue->startTimer(searchPauseSeconds, [self] {
        if (!self)
            return;
        self->searchPause_ = 0;
        // It searches the field's text when the pause ends, not the text of this keystroke.
        self->searchLibrary(self->librarySearch_->text());
    });
}

void LibraryController::searchLibrary(const QString& text) {
    NUVEL_MAIN_ACTOR_ENTRY();
    // A direct search cancels a waiting pause, so its timer cannot run the search again
    // afterwards.
    if (searchPause_ != 0)
        deps_.queue->cancelTimer(std::exchange(searchPause_, 0));
    searchMode_ = !text.trimmed().isEmpty();
    // The cloud state's generation at the moment of the search is recorded in searchedIn_.
    searchedIn_ = model_.cloud().state().generation;
    model_.cloud().search(text.toStdString());
    render();
}

void LibraryController::loadMore() {
    NUVEL_MAIN_ACTOR_ENTRY();
    // The count before the next page arrives: with 50 meetings loaded, the new page starts at row
    // 50.
    moreFrom_ = model_.cloud().state().meetings.size();
    model_.cloud().loadLibrary(true);
}

void LibraryController::refreshCloud() {
    NUVEL_MAIN_ACTOR_ENTRY();
    model_.cloud().loadLibrary(false);
}

void LibraryController::retryCorrection() {
    NUVEL_MAIN_ACTOR_ENTRY();
    requests_->retryCorrection();
}

void LibraryController::workspaceChanged(int index) {
    NUVEL_MAIN_ACTOR_ENTRY();
    commitScratchpad();
    const QVariant id = workspacePicker_->itemData(index);
    // Items whose data is not a string choose nothing.
    if (id.typeId() != QMetaType::QString)
        return;
    // Before the request, whose start redraws the window.
    choosingWorkspace_ = id.toString().toStdString();
    model_.selectWorkspace(*choosingWorkspace_);
    // If the model did not become busy, the request was not taken.
    if (!model_.busy()) {
        // Not taken: the picker shows the workspace in force again.
        choosingWorkspace_.reset();
        renderWorkspaces();
    }
}

void LibraryController::accountAction() {
    NUVEL_MAIN_ACTOR_ENTRY();
    if (!model_.signedIn()) {
        model_.signIn();
        return;
    }
    // Signed-in users sign out only after confirming; declining changes nothing.
    if (confirmed(*deps_.dialogs, "Sign out of Nuvel?",
                  "Pending recordings stay encrypted on this Mac and belong to this account. Sign back into "
                  "the same "
                  "account to access them.",
                  "Sign out"))
        model_.signOut();
}

void LibraryController::signIn() {
    NUVEL_MAIN_ACTOR_ENTRY();
    model_.signIn();
}

void LibraryController::newRecordingAction() {
    NUVEL_MAIN_ACTOR_ENTRY();
    beginNewRecording(nullptr);
}

void LibraryController::importAudio() {
    NUVEL_MAIN_ACTOR_ENTRY();
    chooseAudioFile();
}

void LibraryController::openCalendarPrivacy() {
    NUVEL_MAIN_ACTOR_ENTRY();
    if (deps_.openCalendarSettings)
        deps_.openCalendarSettings();
}

void LibraryController::recordUpcoming(const CalendarMeeting& meeting) {
    RecordingSuggestion suggestion;
    suggestion.meeting = meeting;
    beginNewRecording(&suggestion);
}

void LibraryController::beginNewRecording(const RecordingSuggestion* suggestion) {
    NUVEL_MAIN_ACTOR_ENTRY();
    sheet_.beginNewRecording(suggestion);
}

void LibraryController::chooseAudioFile() {
    NUVEL_MAIN_ACTOR_ENTRY();
    import_.chooseAudioFile();
}

void LibraryController::dropFile(const std::filesystem::path& path) {
    // The confirmation runs once the drag has ended, not inside the drag's own event loop.
    QPointer<LibraryController> self(this);
    // The path is copied into the queued call. The QPointer skips the import if the controller is
    // gone by then.
    QMetaObject::invokeMethod(
        this,
        [self, path] {
            if (self)
                self->import_.confirmImport(path);
        },
        Qt::QueuedConnection);
}

void LibraryController::setCalendar(ShellCalendar* calendar) {
    calendar_ = calendar;
    // The new-recording sheet uses the same calendar as the controller, and the upcoming list is
    // drawn again from it.
    sheet_.calendar = calendar;
    renderUpcoming();
}

} // namespace nuvel
