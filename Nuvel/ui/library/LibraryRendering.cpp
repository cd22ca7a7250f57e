// The library window's redraw from the two models: the sidebar's controls and list, the
// account row, the meetings coming up and the one pane of the detail side.
#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/model/cloud/CloudSentences.hpp"
#include "Nuvel/ui/accessibility/AccessibleRedraw.hpp"
#include "Nuvel/ui/accessibility/Announcement.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/library/AudioDropSplitter.hpp"
#include "Nuvel/ui/library/LibraryController.hpp"
#include "Nuvel/ui/library/LibrarySidebar.hpp"
#include "Nuvel/ui/library/UpcomingMeetingRow.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"
#include "Nuvel/ui/widgets/PickedChoice.hpp"
#include "Nuvel/ui/widgets/SegmentedControl.hpp"
#include "Nuvel/ui/widgets/ViewFactories.hpp"
#include "NuvelKit/calendar/CalendarMeetings.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace nuvel {

namespace {

// A busy indicator: a small bar that runs without end.
QProgressBar* spinner() {
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("library-progress"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(80, 6);
    return bar;
}

QColor tertiaryColor() {
    QColor color = QApplication::palette().color(QPalette::PlaceholderText);
    color.setAlphaF(color.alphaF() * 0.6f);
    return color;
}

QLabel* upcomingNote(const char* text) {
    QLabel* label = makeLabel(localized(text), 11, QFont::Normal);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tertiaryColor());
    label->setPalette(palette);
    return label;
}

// Empties the layout: its views go, but `keep`, which is hidden, and `held`, which stays on
// screen (it holds the keyboard) until it is placed again.
void removeAll(QLayout* layout, QWidget* keep, QWidget* held = nullptr) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget(); widget == keep && keep != nullptr) {
            keep->hide();
        } else if (widget != nullptr && widget != held) {
            AccessibleRedraw::retire(widget);
        }
        delete item;
    }
}

} // namespace

bool LibraryController::notesEditorHasFocus() const {
    QPlainTextEdit* editor = pane_.scratchpad();
    if (cloudVisible_ || editor == nullptr || pane_.renderedID() != model_.selectedID())
        return false;
    // The window's own focus, which it keeps while another application is in front: the user
    // may be typing notes while looking at the call.
    QWidget* window = splitter_->window();
    return window != nullptr && window->focusWidget() == editor;
}

void LibraryController::render() {
    if (!splitter_)
        return;
    // A screen reader hears what the redraws changed once they have settled, not of each
    // control a redraw builds and the next one takes away.
    const AccessibleRedraw redraw(splitter_->window());
    // The user is typing notes, or the notes are as the editor shows them: the pane is built again
    // around the editor, which stays as it is, laid out (a long text takes a while).
    const bool editorHasFocus = notesEditorHasFocus();
    const LocalRecording* selected = model_.selectedRecording();
    const bool keepEditor =
        selected != nullptr && (editorHasFocus || (!cloudVisible_ && pane_.showsNotesOf(*selected)));
    isRendering_ = true;
    // The detail side is rebuilt below: the keyboard goes back where it was. A redraw before
    // the last one's controls showed finds the keyboard gone already, and keeps the place.
    if (FocusPlace focus = FocusPlace::inside(detailHost_); !focus.empty())
        lostFocus_ = focus;
    // A recording that has just started has the keyboard on its pane once the pane shows.
    if (model_.activeID() != shownActiveID_)
        focusOnStarted_ = model_.activeID().has_value();
    shownActiveID_ = model_.activeID();
    // The recording shown is gone (removed): a keyboard that was in its pane goes to the list, on
    // the row now in its place, as it does for a deleted meeting.
    const auto& recordings = model_.recordings();
    const bool recordingGone =
        !cloudVisible_ && pane_.renderedID() &&
        std::none_of(recordings.begin(), recordings.end(),
                     [&](const LocalRecording& r) { return r.id == *pane_.renderedID(); });
    const std::optional<int> rowBefore = openRow_;
    renderSidebar();
    validateToolbar();
    renderUpcoming();
    announceDeletions();
    announceStatusLines();

    const CloudMeetingState& cloud = model_.cloud().state();
    // The open meeting has closed (deleted, or closed under the user; not reloading, which keeps
    // it selected): a keyboard that was in it goes to the list, where the next one is chosen,
    // rather than to whatever the window finds first.
    const bool meetingGone = cloudVisible_ && lastDocumentID_ && !cloud.document && !cloud.selectedID;
    // The open meeting goes to be loaded again; its screen is away until it has.
    const bool meetingReloads =
        cloudVisible_ && lastDocumentID_ && !cloud.document && cloud.selectedID == lastDocumentID_;
    if (!cloud.document) {
        cloudDetail_.clear();
        lastDocumentID_.reset();
    }
    // The keyboard waits where a screen reader hears nothing of it while the controls go, rather
    // than passing to the next control left in the window, the toolbar's first.
    if (QWidget* focused = splitter_->window()->focusWidget();
        !editorHasFocus && focused != nullptr && detailHost_->isAncestorOf(focused))
        detailScroll_->setFocus(Qt::OtherFocusReason);
    emptyDetail(keepEditor);
    if (!model_.message().empty()) {
        QLabel* status = makeWrappingLabel(QString::fromStdString(model_.message()), 12, QFont::Normal);
        status->setObjectName(QStringLiteral("library-status"));
        status->setForegroundRole(QPalette::PlaceholderText);
        detail_->addWidget(status);
        if (model_.sessionRefused() && !cloudVisible_) {
            // The sentence asks to sign in again: the way to is beside it.
            QPushButton* signInAgain = signInButton();
            signInAgain->setObjectName(QStringLiteral("library-sign-in-again"));
            detail_->addWidget(signInAgain, 0, Qt::AlignLeading);
        }
        detail_->addSpacing(4);
        auto* line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        detail_->addWidget(line);
        detail_->addSpacing(4);
    }
    if (cloudVisible_)
        renderCloud();
    else if (const LocalRecording* recording = model_.selectedRecording())
        renderLocal(*recording);
    else
        renderEmpty();
    if (model_.busy() || model_.uploading())
        detail_->addWidget(spinner());
    if (!cloudVisible_ || !cloud.document)
        detail_->addStretch(1);
    // The meeting the user confirmed deleting goes once the service answers: the keyboard waits
    // meanwhile, not on the screen that goes.
    if (cloud.deletingID && cloud.deletingID == lastDocumentID_ && !parkedUntil_) {
        const std::string deleting = *cloud.deletingID;
        parkKeyboard([this, deleting] { return model_.cloud().state().deletingID != deleting; });
    }
    const bool parked = parkedUntil_ && splitter_->window()->focusWidget() == detailScroll_;
    if (std::exchange(focusOnImported_, false) && (!lostFocus_.empty() || parked) && table_->isVisible()) {
        lostFocus_ = {};
        focusReturns_ = 0;
        parkedUntil_ = nullptr;
        table_->setFocus(Qt::OtherFocusReason);
    }
    if (!lostFocus_.empty() && (meetingGone || recordingGone)) {
        lostFocus_ = {};
        focusReturns_ = 0;
        focusListAt(rowBefore);
    }
    holdFocusWhileReloading(meetingReloads);
    // The keyboard goes where it is awaited: the new recording's pane, or the opened meeting's row.
    if (focusOnStarted_ || focusAwaited_) {
        lostFocus_ = {};
        greyedFocus_ = {};
    }
    // Once the new controls show, which they do on the next turn of the event loop.
    if (!lostFocus_.empty() || !greyedFocus_.empty() || focusOnStarted_ ||
        splitter_->window()->focusWidget() == detailScroll_) {
        ++focusReturns_;
        QTimer::singleShot(0, detailHost_, [this] {
            --focusReturns_;
            returnFocus();
        });
    }
    isRendering_ = false;
}

void LibraryController::holdFocusWhileReloading(bool meetingReloads) {
    const CloudMeetingState& cloud = model_.cloud().state();
    QWidget* window = splitter_->window();
    if (meetingReloads && !lostFocus_.empty()) {
        // Left on the screen that is away, the keyboard would go to the window's first control
        // (the toolbar's) as soon as the window is activated, which it is as the sheet over it
        // closes.
        reloadFocus_ = std::exchange(lostFocus_, {});
        focusReturns_ = 0;
        reloadFocusFor_ = cloud.selectedID;
        reloadFocusWait_ = detailScroll_;
        reloadFocusWait_->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!reloadFocusFor_)
        return;
    if (cloudVisible_ && cloud.selectedID == reloadFocusFor_ && !cloud.document)
        return; // still loading
    // The meeting shows again, or another one was chosen meanwhile.
    QWidget* now = window->focusWidget();
    if (cloudVisible_ && cloud.selectedID == reloadFocusFor_ &&
        (now == nullptr || now == reloadFocusWait_ || !now->isVisible()))
        lostFocus_ = reloadFocus_;
    reloadFocus_ = {};
    reloadFocusFor_.reset();
    reloadFocusWait_ = nullptr;
}

void LibraryController::parkKeyboard(std::function<bool()> ended) {
    QWidget* window = splitter_->window();
    QWidget* focused = window != nullptr ? window->focusWidget() : nullptr;
    // Only a keyboard that is in this window's sidebar or detail side waits.
    if (focused == nullptr || !splitter_->isAncestorOf(focused))
        return;
    if (FocusPlace place = FocusPlace::inside(detailHost_); !place.empty())
        lostFocus_ = place;
    parkedUntil_ = std::move(ended);
    detailScroll_->setFocus(Qt::OtherFocusReason);
}

void LibraryController::returnFocus() {
    // The task the keyboard waits for runs on.
    if (parkedUntil_) {
        if (!parkedUntil_())
            return;
        parkedUntil_ = nullptr;
    }
    if (focusOnStarted_) {
        focusStartedRecording();
        return;
    }
    // A later redraw whose controls have not shown yet answers for itself.
    const bool last = focusReturns_ <= 0;
    if (!lostFocus_.empty()) {
        switch (lostFocus_.restore()) {
        case FocusPlace::Restored::given:
            lostFocus_ = {};
            focusReturns_ = 0;
            break;
        case FocusPlace::Restored::greyed:
            // The control the keyboard was on, or the one now in its place, stands greyed while
            // its task runs; Qt would send the keyboard on along the tab order, often into the
            // notes editor, where the next key would be typed into notes sent with the recording.
            // It waits on the detail side's frame instead, where a key does nothing and a screen
            // reader hears nothing, and goes to the control once the control is enabled again.
            greyedFocus_ = std::exchange(lostFocus_, {});
            greyedFocusFor_ = model_.selectedID();
            if (splitter_->window()->focusWidget() != detailScroll_)
                detailScroll_->setFocus(Qt::OtherFocusReason);
            return;
        case FocusPlace::Restored::nowhere:
            if (last) {
                lostFocus_ = {};
                focusReturns_ = 0;
            }
            break;
        }
    }
    if (!last)
        return;
    if (!greyedFocus_.empty()) {
        // The user has moved the keyboard, or chosen another recording or side, meanwhile: the
        // control it waits for is not what comes next.
        if (splitter_->window()->focusWidget() != detailScroll_ || cloudVisible_ ||
            model_.selectedID() != greyedFocusFor_ || greyedFocus_.restore() != FocusPlace::Restored::greyed)
            greyedFocus_ = {};
    }
    // Nothing more to wait for: the keyboard does not stay where a screen reader hears nothing.
    if (lostFocus_.empty() && greyedFocus_.empty())
        leaveQuietPlace();
}

void LibraryController::leaveQuietPlace() {
    if (focusAwaited_ || focusOnStarted_ || reloadFocusFor_ || (parkedUntil_ && !parkedUntil_()) ||
        splitter_->window()->focusWidget() != detailScroll_)
        return;
    if (table_->isVisible() && table_->isEnabled()) {
        focusListAt(std::nullopt);
        return;
    }
    // The sidebar hidden: the first control Tab reaches from here.
    for (QWidget* next = detailScroll_->nextInFocusChain(); next != nullptr && next != detailScroll_;
         next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled()) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
}

void LibraryController::focusListAt(std::optional<int> row) {
    const int count = rowCount();
    // Made current before the list takes the keyboard, whose focus then tells of it once.
    if (row && count > 0 && !table_->hasFocus())
        table_->selectionModel()->setCurrentIndex(listModel_->index(std::clamp(*row, 0, count - 1), 0),
                                                  QItemSelectionModel::NoUpdate);
    table_->setFocus(Qt::OtherFocusReason);
}

void LibraryController::focusStartedRecording() {
    const LocalRecording* shown = model_.selectedRecording();
    if (cloudVisible_ || shown == nullptr || shown->id != model_.activeID()) {
        focusOnStarted_ = false; // another recording shows: the keyboard stays where the user has it
        return;
    }
    // Its first control: pausing is undone with one press, where a key repeated from the start
    // on the pane's last one would end the recording.
    auto* first = detailHost_->findChild<QPushButton*>(QStringLiteral("local-pause"));
    if (first == nullptr || !first->isEnabled() || !first->isVisibleTo(detailHost_))
        return; // a later redraw shows it
    focusOnStarted_ = false;
    first->setFocus(Qt::OtherFocusReason);
}

void LibraryController::renderSidebar() {
    // A running recording shows this computer's side first, so that nothing below shows the cloud's.
    location_->setEnabled(!model_.isRecording());
    if (model_.isRecording())
        cloudVisible_ = false;
    librarySearch_->setVisible(cloudVisible_);
    location_->setSelectedSegment(cloudVisible_ ? 1 : 0);
    // The search still in the field goes again to a library attached anew since it was sent (the
    // user signed in again, or chose another workspace), whose hits are not the earlier ones: the
    // list would say "No results" for a search that has them.
    if (searchMode_ && model_.cloud().state().session && searchedIn_ != model_.cloud().state().generation) {
        searchedIn_ = model_.cloud().state().generation;
        model_.cloud().search(librarySearch_->text().toStdString());
    }
    const QModelIndex keyboardAt = table_->currentIndex();
    const std::optional<int> keyboardRowBefore =
        keyboardAt.isValid() ? std::optional<int>(keyboardAt.row()) : std::nullopt;
    listModel_->reload();
    restoreSelection();
    keepKeyboardRow(keyboardRowBefore);
    readListForOpenedMeeting();
    // Before the button may go, so that the keyboard on it goes to the new rows, not down the
    // sidebar.
    showNewRows();
    more_->setVisible(cloudVisible_ && model_.cloud().state().hasMore && !searchMode_);

    const bool signedIn = model_.session().has_value();
    const CloudMeetingState& cloud = model_.cloud().state();
    QString empty;
    if (cloudVisible_ && signedIn && cloud.loading)
        empty = localized("Loading your meetings…");
    else if (cloudVisible_ && signedIn && searchMode_)
        empty = localized("No results");
    emptyList_->setText(empty);
    // Hidden with nothing to say: a screen reader would stop at an empty label.
    emptyList_->setVisible(rowCount() == 0 && !empty.isEmpty());
    renderWorkspaces();
    renderAccount();
}

void LibraryController::restoreSelection() {
    // The highlighted row is the open meeting or the selected recording, or no row is: the view
    // keeps its selection by the row's place, which after a removal, a reload or a change of side
    // holds another meeting.
    QItemSelectionModel* selection = table_->selectionModel();
    std::optional<int> row;
    if (cloudVisible_) {
        const CloudMeetingState& cloud = model_.cloud().state();
        if (cloud.selectedID && searchMode_) {
            // A hit the user chose stays chosen while its meeting is the open one.
            const QModelIndexList chosen = selection->selectedRows();
            const int at = chosen.isEmpty() ? -1 : chosen.first().row();
            if (at >= 0 && std::size_t(at) < cloud.searchResults.size() &&
                cloud.searchResults[std::size_t(at)].meeting_id == *cloud.selectedID)
                row = at;
        } else if (cloud.selectedID) {
            for (std::size_t i = 0; i < cloud.meetings.size(); ++i)
                if (cloud.meetings[i].id == *cloud.selectedID) {
                    row = int(i);
                    break;
                }
        }
    } else if (const std::optional<Uuid>& selected = model_.selectedID()) {
        const auto& recordings = model_.recordings();
        for (std::size_t i = 0; i < recordings.size(); ++i)
            if (recordings[i].id == *selected) {
                row = int(i);
                break;
            }
    }
    if (focusAwaited_ && (!cloudVisible_ || model_.cloud().state().selectedID != focusAwaited_))
        focusAwaited_.reset();
    openRow_ = row;
    if (!row) {
        if (selection->hasSelection())
            selection->clearSelection();
        return;
    }
    const QModelIndex index = listModel_->index(*row, 0);
    // The keyboard's place in the list is set apart (keepKeyboardRow): the list takes it from the
    // selection as it takes the keyboard.
    if (!selection->isSelected(index))
        selection->select(index, QItemSelectionModel::ClearAndSelect);
    if (focusAwaited_ && cloudVisible_) {
        focusAwaited_.reset();
        // The list tells of the row it comes to as it takes the keyboard; already in the list, the
        // keyboard goes to the row.
        keyboardRow_ = rowID(*row);
        table_->setFocus(Qt::OtherFocusReason);
    }
}

std::optional<std::string> LibraryController::rowID(int row) const {
    if (row < 0)
        return std::nullopt;
    const auto at = std::size_t(row);
    if (!cloudVisible_) {
        const auto& recordings = model_.recordings();
        return at < recordings.size() ? std::optional<std::string>(recordings[at].id.lowercase())
                                      : std::nullopt;
    }
    const CloudMeetingState& cloud = model_.cloud().state();
    if (searchMode_)
        return at < cloud.searchResults.size()
                   ? std::optional<std::string>(cloud.searchResults[at].meeting_id)
                   : std::nullopt;
    return at < cloud.meetings.size() ? std::optional<std::string>(cloud.meetings[at].id) : std::nullopt;
}

void LibraryController::keepKeyboardRow(std::optional<int> rowBefore) {
    const int count = rowCount();
    if (!table_->hasFocus() || count == 0)
        return;
    std::optional<int> row;
    for (int i = 0; keyboardRow_ && i < count && !row; ++i)
        if (rowID(i) == keyboardRow_)
            row = i;
    const QModelIndex current = table_->currentIndex();
    // Gone: a list of the same length keeps the place; one read anew has the place again.
    if (!row && !current.isValid())
        row = rowBefore ? rowBefore : openRow_;
    if (!row)
        return;
    const QModelIndex index = listModel_->index(std::clamp(*row, 0, count - 1), 0);
    if (index != current)
        table_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void LibraryController::showNewRows() {
    if (!moreFrom_)
        return;
    const CloudMeetingState& cloud = model_.cloud().state();
    if (cloudVisible_ && !searchMode_ && cloud.loading)
        return;
    const std::size_t from = *std::exchange(moreFrom_, std::nullopt);
    if (!cloudVisible_ || searchMode_ || cloud.meetings.size() <= from)
        return;
    const QModelIndex first = listModel_->index(int(from), 0);
    if (splitter_->window()->focusWidget() == more_) {
        // The list's focus comes back to its selected row: the new one is made current after.
        table_->setFocus(Qt::TabFocusReason);
        table_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    }
    table_->scrollTo(first);
}

void LibraryController::readListForOpenedMeeting() {
    if (!listingAwaited_)
        return;
    const CloudMeetingState& cloud = model_.cloud().state();
    // Another meeting chosen, or this one gone: nothing is awaited any more.
    if (!cloudVisible_ || cloud.selectedID != listingAwaited_) {
        listingAwaited_.reset();
        return;
    }
    if (cloud.loading)
        return;
    const std::string id = *std::exchange(listingAwaited_, std::nullopt);
    if (std::any_of(cloud.meetings.begin(), cloud.meetings.end(),
                    [&](const MeetingSummary& meeting) { return meeting.id == id; }))
        return;
    // Once this redraw has ended: the load tells of its start with a redraw of its own.
    QTimer::singleShot(0, this, [this] {
        if (cloudVisible_)
            model_.cloud().loadLibrary(false);
    });
}

void LibraryController::renderWorkspaces() {
    // The workspace chosen has opened, or failed to: the picker shows the one in force.
    if (!model_.busy())
        choosingWorkspace_.reset();
    const std::optional<NativeBootstrap>& bootstrap = model_.bootstrap();
    std::vector<std::pair<QString, QVariant>> items;
    int current = 0;
    if (!bootstrap) {
        items.emplace_back(localized("Personal workspace"), QVariant());
    } else {
        const std::string& shown = choosingWorkspace_ ? *choosingWorkspace_ : bootstrap->selectedWorkspaceID;
        for (const NativeWorkspace& workspace : bootstrap->workspaces) {
            const QString title = workspace.kind == "personal" ? localized("Personal workspace")
                                                               : QString::fromStdString(workspace.name);
            if (workspace.id == shown)
                current = int(items.size());
            items.emplace_back(title, QString::fromStdString(workspace.id));
        }
    }
    // Built again only when the workspaces changed, and its value set only when it changed: a
    // screen reader hears the picker's value as it changes.
    bool same = int(items.size()) == workspacePicker_->count();
    for (int i = 0; same && i < int(items.size()); ++i)
        same = workspacePicker_->itemText(i) == items[std::size_t(i)].first &&
               workspacePicker_->itemData(i) == items[std::size_t(i)].second;
    if (!same) {
        const QSignalBlocker quiet(workspacePicker_);
        workspacePicker_->clear();
        for (const auto& [title, id] : items)
            workspacePicker_->addItem(title, id);
    }
    // A workspace gone to with the arrows stays on show until it is picked or the picker is left.
    if (!(same && workspacePicker_->holdsUntaken()))
        workspacePicker_->setCurrentIndex(current);
    // A workspace picked has opened: the window shows its library where the user is not looking,
    // and a screen reader hears the workspace now in force. The one a sign-in opens is told by the
    // account row.
    if (!bootstrap) {
        workspaceInForce_.reset();
    } else if (!model_.busy()) {
        if (workspaceInForce_ && *workspaceInForce_ != bootstrap->selectedWorkspaceID &&
            current < int(items.size()))
            announce(detailHost_, items[std::size_t(current)].first, QStringLiteral("workspace"));
        workspaceInForce_ = bootstrap->selectedWorkspaceID;
    }
    const bool keepsKeyboard = choosingWorkspace_ && workspacePicker_->hasFocus();
    workspacePicker_->setEnabled(
        keepsKeyboard || (!model_.isRecording() && !model_.uploading() && !model_.busy() && bootstrap));
    workspacePicker_->setVisible(model_.session().has_value());
}

void LibraryController::renderAccount() {
    const bool signedIn = model_.signedIn();
    const QString text =
        signedIn ? QString::fromStdString(model_.session()->account.email) : localized("Not signed in");
    account_->setText(text);
    setPlainToolTip(account_, text);
    accountButton_->setText(localized(signedIn ? "Sign out…" : "Sign in"));
    accountButton_->setEnabled(!model_.recordingOrSending());
    // A sign-in or sign-out that has ended changes the window where the user is not looking: the
    // account row tells it. The account the start-up restores is no news: the row is followed
    // from the end of the first long operation the window sees, as the window is made before
    // the start-up.
    if (model_.busy()) {
        accountFollowed_ = true;
    } else if (accountFollowed_) {
        if (accountShown_ && *accountShown_ != text)
            announce(detailHost_, text, QStringLiteral("account"));
        accountShown_ = text;
    }
}

void LibraryController::renderUpcoming() {
    auto* layout = static_cast<QVBoxLayout*>(upcoming_->layout());
    removeAll(layout, nullptr);
    if (calendar_ == nullptr || calendar_->access() == SettingsActions::CalendarAccess::off) {
        upcoming_->setVisible(false);
        return;
    }
    upcoming_->setVisible(true);
    QLabel* header = makeLabel(localized("Coming up"), 11, QFont::DemiBold);
    header->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(header);
    layout->addSpacing(2);
    switch (calendar_->access()) {
    case SettingsActions::CalendarAccess::off:
        break;
    case SettingsActions::CalendarAccess::needsPermission:
        layout->addWidget(upcomingNote("Waiting for Calendar access."));
        break;
    case SettingsActions::CalendarAccess::denied: {
        auto* allow = new QPushButton(localized("Allow Calendar access…"));
        allow->setObjectName(QStringLiteral("library-calendar-access"));
        connect(allow, &QPushButton::clicked, this, &LibraryController::openCalendarPrivacy);
        layout->addWidget(allow, 0, Qt::AlignLeading);
        break;
    }
    case SettingsActions::CalendarAccess::granted: {
        const Date now = calendar_->now();
        const std::vector<CalendarMeeting> meetings =
            CalendarMeetings::upcoming(calendar_->meetings(), now, 3, 43200);
        if (meetings.empty())
            layout->addWidget(upcomingNote("No more meetings in the next 12 hours"));
        QPointer<LibraryController> self(this);
        for (const CalendarMeeting& meeting : meetings)
            layout->addWidget(new UpcomingMeetingRow(meeting, now, [self, meeting] {
                if (self)
                    self->recordUpcoming(meeting);
            }));
        break;
    }
    }
}

void LibraryController::emptyDetail(bool keepEditor) {
    QWidget* held = nullptr;
    if (keepEditor)
        held = pane_.holdEditor();
    else
        pane_.detach();
    removeAll(detail_, cloudDetail_.isViewLoaded() ? cloudDetail_.view() : nullptr, held);
    pane_.setRenderedID(model_.selectedID());
}

void LibraryController::announceDeletions() {
    const CloudMeetingState& cloud = model_.cloud().state();
    if (std::exchange(deletedMeetingsTold_, cloud.deletedMeetings) != cloud.deletedMeetings)
        announce(detailHost_, QString::fromStdString(localize(cloud_sentences::meetingDeleted)));
    if (std::exchange(quietChangesTold_, cloud.quietChanges) != cloud.quietChanges && cloud.lastQuietChange) {
        using Kind = CloudMeetingState::QuietChange::Kind;
        const CloudMeetingState::QuietChange& change = *cloud.lastQuietChange;
        QString sentence;
        switch (change.kind) {
        case Kind::guestRevoked:
            sentence = change.guest.empty()
                           ? QString::fromStdString(localize(cloud_sentences::memberAccessRevoked))
                           : QString::fromStdString(localize(cloud_sentences::guestAccessRevoked))
                                 .replace(QStringLiteral("%@"), QString::fromStdString(change.guest));
            break;
        case Kind::linkRevoked:
            sentence = QString::fromStdString(localize(cloud_sentences::linkRevoked));
            break;
        case Kind::meetingExported:
            sentence = QString::fromStdString(localize(cloud_sentences::meetingExported));
            break;
        }
        announce(detailHost_, sentence, QStringLiteral("cloud change"));
    }
    pane_.tellRemoval(detailHost_);
}

void LibraryController::announceStatusLines() {
    const QString status = QString::fromStdString(model_.message());
    if (std::exchange(statusShown_, status) != status ||
        std::exchange(attemptSentencesShown_, model_.attemptSentences()) != model_.attemptSentences())
        announce(detailHost_, status, QStringLiteral("status"));
    // The Nuvel library's own line shows on its side only.
    const QString cloudStatus =
        cloudVisible_ ? QString::fromStdString(model_.cloud().state().message) : QString();
    if (std::exchange(cloudStatusShown_, cloudStatus) != cloudStatus)
        announce(detailHost_, cloudStatus, QStringLiteral("cloud status"));
}

void LibraryController::renderCloud() {
    const CloudMeetingState& cloud = model_.cloud().state();
    if (!cloud.message.empty()) {
        QLabel* status = makeWrappingLabel(QString::fromStdString(cloud.message), 12, QFont::Normal);
        status->setObjectName(QStringLiteral("library-cloud-status"));
        status->setForegroundRole(QPalette::PlaceholderText);
        detail_->addWidget(status);
    }
    if (!cloud.document) {
        cloudDetail_.clear();
        lastDocumentID_.reset();
        // A session the service no longer knows reads nothing until the user signs in again.
        if (!model_.session() || cloud.signInNeeded) {
            showMessage("person.crop.circle", localized("Sign in to read your Nuvel meetings."), {},
                        signInButton(), true);
        } else if (cloud.loading) {
            showMessage(nullptr, localized("Loading your meetings…"), {}, nullptr, false);
        } else {
            showMessage("text.bubble",
                        localized("Choose a meeting to review its notes, transcript and evidence."), {},
                        makeActionButton(QStringLiteral("Refresh library"), "arrow.clockwise",
                                         [this] { refreshCloud(); }),
                        false);
        }
        return;
    }
    const NativeMeetingDocument& document = *cloud.document;
    QWidget* screen = detailScreen();
    cloudDetail_.render(document, cloud.sharing ? &*cloud.sharing : nullptr,
                        cloud.originalTranscript ? &*cloud.originalTranscript : nullptr,
                        cloud.pendingLinkURL);
    lastDocumentID_ = document.summary.id;
    cloudDetail_.updatePlayback(cloud.isPlaying, cloud.playbackMilliseconds, cloud.durationMilliseconds,
                                cloud.audioAvailable && !model_.isRecording());
    detail_->addWidget(screen, 1);
    screen->show();
    // A new view-only link, whose address is shown only once: the keyboard that waits on the
    // meeting's screen (back from the sharing sheet on "Share…") goes to the control that copies
    // it, which says the address.
    if (QWidget* copy = cloudDetail_.takeNewLinkControl()) {
        QWidget* now = splitter_->window()->focusWidget();
        if (now == nullptr || now == detailScroll_ || detailHost_->isAncestorOf(now)) {
            lostFocus_ = {};
            copy->setFocus(Qt::OtherFocusReason);
        }
    }
    cloudDetail_.setCanDelete(document.summary.access.canDelete());
    if (cloud.pendingCorrection) {
        QLabel* draft = makeWrappingLabel(
            localized(
                "A correction draft is saved on this Mac. Review the current revision before retrying."),
            12, QFont::Normal);
        draft->setObjectName(QStringLiteral("library-correction-draft"));
        detail_->addWidget(draft);
        QPushButton* retry = makeActionButton(QStringLiteral("Retry saved correction"), "arrow.clockwise",
                                              [this] { retryCorrection(); });
        retry->setObjectName(QStringLiteral("library-retry-correction"));
        detail_->addWidget(retry, 0, Qt::AlignLeading);
    }
}

void LibraryController::renderLocal(const LocalRecording& recording) {
    pane_.render(detail_, recording);
}

void LibraryController::renderEmpty() {
    const bool signedIn = model_.session().has_value();
    QPushButton* button = signedIn ? makeActionButton(QStringLiteral("New recording"), std::nullopt,
                                                      [this] { newRecordingAction(); })
                                   : signInButton();
    if (signedIn)
        button->setEnabled(mayBeginRecording());
    showMessage(
        "waveform", localized("No recordings"),
        {localized("Start a recording or import an audio file."),
         localized("For an online meeting, select the meeting app and your microphone. For a room recording, "
                   "use your microphone."),
         localized(
             "Audio is saved on this Mac. Send a recording to Nuvel to create a transcript and optional "
             "AI notes.")},
        button, true);
}

QPushButton* LibraryController::signInButton() {
    QPushButton* button =
        makeActionButton(QStringLiteral("Sign in to Nuvel"), std::nullopt, [this] { signIn(); });
    button->setEnabled(!model_.busy() && !model_.isRecording() && !model_.uploading());
    return button;
}

void LibraryController::showMessage(const char* symbol, const QString& title, const QStringList& lines,
                                    QPushButton* button, bool isDefault) {
    // A centred column at most 400 wide; what is left of the width goes to both sides equally.
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("library-message"));
    auto* row = new QHBoxLayout(pane);
    row->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget;
    column->setMaximumWidth(400);
    row->addStretch(1);
    row->addWidget(column, 100);
    row->addStretch(1);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    const auto centred = [](QLabel* label) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        return label;
    };
    bool leadingImage = false;
    if (button == nullptr && symbol == nullptr && model_.cloud().state().loading)
        stack->addWidget(spinner(), 0, Qt::AlignHCenter);
    if (symbol != nullptr) {
        const QIcon icon = symbolNamed(symbol);
        if (!icon.isNull()) {
            auto* image = new QLabel;
            image->setObjectName(QStringLiteral("library-message-symbol"));
            image->setPixmap(icon.pixmap(40, 40, QIcon::Disabled));
            stack->addWidget(image, 0, Qt::AlignHCenter);
            leadingImage = true;
        }
    }
    if (leadingImage)
        stack->addSpacing(4);
    QLabel* heading = centred(makeWrappingLabel(title, 17, QFont::DemiBold));
    heading->setObjectName(QStringLiteral("library-message-title"));
    stack->addWidget(heading);
    for (int i = 0; i < lines.size(); ++i) {
        QLabel* line = centred(makeWrappingLabel(lines[i], i == 0 ? 13 : 12, QFont::Normal));
        line->setObjectName(QStringLiteral("library-message-line"));
        if (i > 0)
            line->setForegroundRole(QPalette::PlaceholderText);
        stack->addWidget(line);
    }
    if (button != nullptr) {
        if (stack->count() >= 1)
            stack->addSpacing(8);
        button->setObjectName(QStringLiteral("library-message-button"));
        // Default, but not made so by taking the focus: outside a dialog, such a button stops being
        // the default as the keyboard passes on from it.
        button->setDefault(isDefault);
        button->setAutoDefault(false);
        // Return from a control that does not take it presses a default one (useReturnAsSpace).
        stack->addWidget(button, 0, Qt::AlignHCenter);
    }
    detail_->addStretch(1);
    detail_->addWidget(pane);
}

} // namespace nuvel
