// The library window's structure: the sidebar, the detail side, the toolbar, the list's
// selection and the actions of the window's controls.
#include "Nuvel/ui/library/LibraryController.hpp"

#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/model/cloud/MeetingDetailRequests.hpp"
#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"
#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/common/MainActorEntry.hpp"
#include "Nuvel/ui/common/PreferredLanguages.hpp"
#include "Nuvel/ui/library/AudioDropSplitter.hpp"
#include "Nuvel/ui/library/LibrarySidebar.hpp"
#include "Nuvel/ui/widgets/ElidingLabel.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"
#include "Nuvel/ui/widgets/PickedChoice.hpp"
#include "Nuvel/ui/widgets/SegmentedControl.hpp"
#include "Nuvel/ui/widgets/TextWrapping.hpp"
#include "Nuvel/ui/widgets/ViewFactories.hpp"
#include "NuvelKit/support/Defaults.hpp"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace nuvel {

namespace {

// Builds the new-recording sheet's environment. It runs in the constructor's initializer list,
// before the body sets `splitter_`. The two lambdas therefore reach the controller only when
// called: a `window` call made before the body ran would get a null view. The other fields come
// from `d`, which must already hold the moved dependencies.
NewRecordingSheet::Environment sheetEnvironment(AppModel& model, const LibraryController::Dependencies& d,
                                                LibraryController* library) {
    NewRecordingSheet::Environment e;
    e.commitScratchpad = [library] { library->commitScratchpad(); };
    e.window = [library]() -> QWidget* { return library->view(); };
    e.model = &model;
    e.queue = d.queue;
    e.executor = d.executor;
    e.dialogs = d.dialogs;
    e.defaults = d.defaults;
    e.sources = d.sources;
    e.permission = d.permission;
    return e;
}

// The account row: the symbol, the account's address and its button on one line while the
// address fits there whole; otherwise the button goes under the address, which keeps the line's
// width to itself. Only a sidebar too narrow for the address alone cuts it, in the middle.
class AccountRowArranger final : public QObject {
public:
    // Parented to the row, so the arranger is deleted with it. It arranges once at once so the row
    // has a layout before its first resize or layout request arrives.
    AccountRowArranger(QWidget* row, QGridLayout* grid, QLabel* symbol, ElidingLabel* address,
                       QPushButton* button)
        : QObject(row), row_(row), grid_(grid), symbol_(symbol), address_(address), button_(button) {
        row->installEventFilter(this);
        arrange();
    }

    // Returns false in every case, so the row still handles its own resize and layout events after
    // the arranger has looked at them.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A new address asks the row for a new layout; so does a new width.
        if (watched == row_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
            arrange();
        return false;
    }

private:
    // `room` is the width the address may take beside the button. For example, with a width of
    // 300, margins of 14 and 10, the gap of 4, a button hint of 80 and spacing of 6, room is
    // 300-24-4-80-6 = 186. A shown 15-wide symbol takes 15+6 more, leaving 165. An address 160
    // wide then stays beside the button.
    void arrange() {
        const QMargins margins = grid_->contentsMargins();
        int room = row_->width() - margins.left() - margins.right() - buttonGap -
                   button_->sizeHint().width() - grid_->horizontalSpacing();
        if (!symbol_->isHidden())
            room -= symbol_->sizeHint().width() + grid_->horizontalSpacing();
        const bool beside = address_->textWidth() <= room;
        const int buttonColumn = button_->sizeHint().width() + buttonGap;
        // Nothing changes when the placement is the same and, beside, the button's column still
        // fits its hint. Re-adding widgets raises a new LayoutRequest, which would call `arrange`
        // again without end.
        if (placed_ && beside == beside_ && (!beside || buttonColumn == grid_->columnMinimumWidth(2)))
            return;
        placed_ = true;
        beside_ = beside;
        // Both widgets are taken out before re-adding, so neither ends up in two cells of the
        // grid.
        grid_->removeWidget(button_);
        grid_->removeWidget(address_);
        if (beside) {
            // The button at the end of its column, a little apart from the address.
            grid_->setColumnMinimumWidth(2, buttonColumn);
            grid_->addWidget(address_, 0, 1);
            grid_->addWidget(button_, 0, 2, Qt::AlignTrailing | Qt::AlignVCenter);
        } else {
            // Below the address, column 2 needs no minimum: the address spans columns 1 and 2 and
            // so gets the whole line, and the button sits on row 1 under it.
            grid_->setColumnMinimumWidth(2, 0);
            grid_->addWidget(address_, 0, 1, 1, 2);
            grid_->addWidget(button_, 1, 1, 1, 2, Qt::AlignLeading);
        }
    }

    static constexpr int buttonGap = 4; // after the address, beside the spacing
    QWidget* row_;
    QGridLayout* grid_;
    QLabel* symbol_;
    ElidingLabel* address_;
    QPushButton* button_;
    // False until the first `arrange`, so that first call always lays the row out, whatever
    // `beside_` holds.
    bool placed_ = false;
    bool beside_ = false;
};

// A sunken horizontal rule that separates the list area from the account row.
QFrame* separatorLine() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// Members are built in declaration order: `deps_` is moved in before `sheet_`, `import_` and
// `pane_` read it. Their initializers must therefore use `deps_`, never the moved-from
// `dependencies`.
LibraryController::LibraryController(AppModel& model, Dependencies dependencies)
    : model_(model), deps_(std::move(dependencies)), sheet_(sheetEnvironment(model, deps_, this)),
      import_(model, *deps_.dialogs, *deps_.defaults), cloudDetail_(deps_.webHost),
      pane_(model, LocalRecordingPane::Dependencies{deps_.dialogs}) {
    splitter_ = new AudioDropSplitter;
    splitter_->setObjectName(QStringLiteral("library"));
    splitter_->setLayoutDirection(preferredLayoutDirection());
    // Callbacks stored in the splitter, the import and the pane hold this guard, and each one
    // checks it before touching the controller.
    QPointer<LibraryController> self(this);
    splitter_->onFile = [self](const std::filesystem::path& path) {
        if (self)
            self->dropFile(path);
    };
    // Files dropped on the local pane take the same path as files dropped on the splitter.
    pane_.onFile = splitter_->onFile;
    // The divider is restored at the first show, once the splitter has a real width for
    // `restoreDivider` to share out.
    splitter_->onFirstShow = [self] {
        if (!self)
            return;
        self->restoreDivider();
        // Told when the window is shown, minimised and restored: it ticks only while it can be
        // seen.
        if (QWidget* window = self->splitter_->window(); window != self->splitter_.data())
            window->installEventFilter(self);
    };
    // A single-shot timer that `splitterMoved` restarts, so a drag is saved 500 ms after its last
    // move.
    dividerSave_.setSingleShot(true);
    dividerSave_.setInterval(500);
    connect(&dividerSave_, &QTimer::timeout, this, [this] { saveDivider(); });
    // Moves made before `restoreDivider` has placed the divider are not saved, so the launch's own
    // sizing cannot overwrite the stored place.
    connect(splitter_.data(), &QSplitter::splitterMoved, this, [this] {
        if (dividerPlaced_)
            dividerSave_.start();
    });
    // The new recording is this computer's: the window turns to it, wherever the import began.
    import_.onImported = [self] {
        if (!self)
            return;
        // The window switches to the local list, where the imported recording is.
        self->cloudVisible_ = false;
        self->focusOnImported_ = true;
        // The keyboard's row in the list is the new recording's, which shows: not the one the
        // list held as the import began, which now sits a row further down.
        if (const std::optional<Uuid>& imported = self->model_.selectedID())
            self->keyboardRow_ = imported->lowercase();
    };
    // The list gains the new recording's row as the import ends: the keyboard waits meanwhile.
    import_.onStarted = [self] {
        // The keyboard stays parked until the model is no longer busy. The condition also ends the
        // wait if the controller is gone.
        if (self)
            self->parkKeyboard([self] { return !self || !self->model_.busy(); });
    };
    // Switches to the cloud list and clears the local selection. With an id, it asks the cloud
    // model to open that meeting and marks the list to be read again and its row to take the
    // keyboard. Without one, it only shows the cloud list.
    pane_.onOpenResult = [self](const std::optional<std::string>& remoteID) {
        if (!self)
            return;
        self->cloudVisible_ = true;
        self->location_->setSelectedSegment(1);
        self->model_.showingNoRecording();
        self->focusAwaited_ = remoteID;
        if (remoteID) {
            self->listingAwaited_ = remoteID;
            self->model_.cloud().openMeeting(*remoteID, false);
        }
        self->render();
    };
    // The sidebar is added first and the detail second. The splitter's indices 0 and 1, the
    // stretch factors in `buildDetail` and the order of `setSizes` in `restoreDivider` all rely on
    // that.
    buildSidebar();
    buildDetail();
    splitter_->setMinimumSize(820, 540);
    // A first render draws both sides from the models before the window is shown.
    render();
}

LibraryController::~LibraryController() {
    // A typed search still waiting for its pause is cancelled, so the queue never fires into a
    // destroyed controller.
    if (searchPause_ != 0)
        deps_.queue->cancelTimer(searchPause_);
    // A drag that has not settled yet is saved now rather than lost.
    if (dividerSave_.isActive())
        saveDivider();
    requests_.reset();
    // The detail screen's view lives in the detail side; it goes with the screen.
    if (cloudDetail_.isViewLoaded())
        cloudDetail_.view()->setParent(nullptr);
    // `splitter_` is a QPointer, so it reads null if the widget was deleted elsewhere, and
    // deleting null does nothing.
    delete splitter_.data();
}

AudioDropSplitter* LibraryController::splitter() const {
    return splitter_;
}

QWidget* LibraryController::view() {
    return splitter_;
}

QWidget* LibraryController::initialFocus() {
    return table_;
}

QWidget* LibraryController::searchField() {
    return librarySearch_;
}

bool LibraryController::findInOpenMeeting() {
    // False whenever the local list shows, without asking the detail screen.
    return cloudVisible_ && cloudDetail_.findFromFocus();
}

bool LibraryController::findInScratchpad() {
    // With no notes editor in the local pane there is nothing to search, and the caller hears
    // false.
    QPlainTextEdit* editor = pane_.scratchpad();
    if (editor == nullptr)
        return false;
    editor->setFocus(Qt::ShortcutFocusReason);
    return true;
}

void LibraryController::buildSidebar() {
    sidebar_ = new QWidget;
    sidebar_->setObjectName(QStringLiteral("library-sidebar"));
    sidebar_->setMinimumWidth(210);
    sidebar_->setMaximumWidth(340);

    // Segment 0 is the local list and segment 1 the cloud list, matching `cloudVisible_` and the
    // `setSelectedSegment(1)` in `onOpenResult`.
    location_ = new SegmentedControl({localized("On this Mac"), localized("Nuvel library")});
    location_->setObjectName(QStringLiteral("library-location"));
    location_->setAccessibleName(localized("Library"));
    location_->setSelectedSegment(cloudVisible_ ? 1 : 0);
    connect(location_, &SegmentedControl::segmentChosen, this, &LibraryController::locationChanged);
    // The two segments share the sidebar's width equally.
    for (QToolButton* segment : location_->findChildren<QToolButton*>())
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // A workspace opens once it is picked, not at each arrow or wheel step that goes through them.
    workspacePicker_ = new PickedChoice;
    workspacePicker_->setObjectName(QStringLiteral("library-workspace"));
    giveWay(workspacePicker_); // the service's names
    nameChoice(workspacePicker_, localized("Workspace"));
    connect(workspacePicker_, &PickedChoice::picked, this, &LibraryController::workspaceChanged);
    // A picker closed without a choice is redrawn, so it shows the workspace in force again rather
    // than the one it was left on.
    connect(workspacePicker_, &PickedChoice::leftUntaken, this, [this] {
        NUVEL_MAIN_ACTOR_ENTRY();
        renderWorkspaces();
    });
    workspacePicker_->installEventFilter(this);

    librarySearch_ = new QLineEdit;
    librarySearch_->setObjectName(QStringLiteral("library-search"));
    librarySearch_->setPlaceholderText(localized("Search Nuvel library"));
    // A screen reader does not read the placeholder as the field's name.
    librarySearch_->setAccessibleName(librarySearch_->placeholderText());
    librarySearch_->setClearButtonEnabled(true);
    nameClearButton(librarySearch_, localized("Clear search"));
    // Each edit goes through the paused search, while Return sends the current text at once.
    connect(librarySearch_, &QLineEdit::textChanged, this, &LibraryController::searchTyped);
    connect(librarySearch_, &QLineEdit::returnPressed, this,
            [this] { searchLibrary(librarySearch_->text()); });

    upcoming_ = new QWidget;
    upcoming_->setObjectName(QStringLiteral("library-upcoming"));
    auto* upcomingLayout = new QVBoxLayout(upcoming_);
    upcomingLayout->setContentsMargins(0, 8, 0, 0);
    upcomingLayout->setSpacing(2);
    upcoming_->setLayoutDirection(preferredLayoutDirection());
    upcoming_->setVisible(false);

    QWidget* top = makeStack({location_, workspacePicker_, librarySearch_, upcoming_}, 8);

    // The model asks back for the count and for each row. A row's source is chosen by
    // `cloudVisible_`, then `searchMode_`: local recordings, search hits or cloud meetings. A row
    // past the end of its source gives an empty row: with a count of 5 read before a recording
    // went, row 4 of 4 recordings draws empty instead of reading past the vector.
    listModel_ = new SidebarListModel([this] { return rowCount(); },
                                      [this](int row) -> SidebarRow {
                                          if (!cloudVisible_) {
                                              const auto& recordings = model_.recordings();
                                              if (std::size_t(row) >= recordings.size())
                                                  return {};
                                              return localRow(recordings[std::size_t(row)], model_.activeID(),
                                                              model_.isPaused());
                                          }
                                          const CloudMeetingState& cloud = model_.cloud().state();
                                          if (searchMode_) {
                                              if (std::size_t(row) >= cloud.searchResults.size())
                                                  return {};
                                              return searchRow(cloud.searchResults[std::size_t(row)]);
                                          }
                                          if (std::size_t(row) >= cloud.meetings.size())
                                              return {};
                                          return cloudRow(cloud.meetings[std::size_t(row)]);
                                      },
                                      this);
    // Read once here so the list holds the first rows before any render.
    listModel_->reload();
    // `table_` keeps the list as a plain QListView. `chosen` is connected here, where its
    // SidebarList type is still known.
    auto* list = new SidebarList;
    connect(list, &SidebarList::chosen, this, &LibraryController::rowChosen);
    table_ = list;
    table_->setObjectName(QStringLiteral("library-list"));
    table_->setAccessibleName(localized("Recordings"));
    table_->setModel(listModel_);
    table_->setItemDelegate(new SidebarRowDelegate(table_));
    table_->setUniformItemSizes(true);
    // Only one row can be selected, which `rowID` and `openRow` take as the selection.
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LibraryController::selectionChanged);
    // The current row is followed only while the list has the keyboard. Programmatic moves, such
    // as a restored selection, leave `keyboardRow_` alone.
    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && table_->hasFocus())
                    keyboardRow_ = rowID(current.row());
            });

    emptyList_ = makeLabel(QString(), 12, QFont::Normal);
    emptyList_->setObjectName(QStringLiteral("library-empty-list"));
    emptyList_->setAlignment(Qt::AlignCenter);
    emptyList_->setWordWrap(true);
    emptyList_->setForegroundRole(QPalette::PlaceholderText);
    // Over the list, centred on it.
    auto* listArea = new QWidget;
    auto* listGrid = new QGridLayout(listArea);
    listGrid->setContentsMargins(0, 0, 0, 0);
    listGrid->addWidget(table_, 0, 0);
    // The empty-list message shares the list's grid cell, so it sits centred over the list.
    listGrid->addWidget(emptyList_, 0, 0, Qt::AlignCenter);
    emptyList_->setContentsMargins(20, 0, 20, 0);

    more_ = new QPushButton(localized("Load more"));
    more_->setObjectName(QStringLiteral("library-more"));
    connect(more_, &QPushButton::clicked, this, &LibraryController::loadMore);

    auto* person = new QLabel;
    const QIcon personIcon = symbolNamed("person.crop.circle");
    if (!personIcon.isNull())
        person->setPixmap(personIcon.pixmap(15, 15));
    else
        person->hide(); // no room is kept for a symbol the desktop does not have
    auto* account = new ElidingLabel(QString(), 12, QFont::Normal);
    account->setElideMode(Qt::ElideMiddle);
    account_ = account;
    account_->setObjectName(QStringLiteral("library-account"));
    account_->setForegroundRole(QPalette::PlaceholderText);
    // An Ignored horizontal policy keeps a long address from widening the sidebar.
    // AccountRowArranger alone decides whether it fits.
    account_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    accountButton_ = new QPushButton;
    accountButton_->setObjectName(QStringLiteral("library-account-button"));
    accountButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(accountButton_, &QPushButton::clicked, this, &LibraryController::accountAction);
    auto* accountRow = new QWidget;
    accountRow->setObjectName(QStringLiteral("library-account-row"));
    auto* accountLayout = new QGridLayout(accountRow);
    accountLayout->setContentsMargins(14, 0, 10, 0);
    accountLayout->setHorizontalSpacing(6);
    accountLayout->setVerticalSpacing(6);
    // Column 1, the address, takes all spare width, which pushes the button to the end of the row.
    accountLayout->setColumnStretch(1, 1);
    accountLayout->addWidget(person, 0, 0);
    accountRow->setLayoutDirection(preferredLayoutDirection());
    // Owned by the row through its QObject parent, so it needs no other owner.
    new AccountRowArranger(accountRow, accountLayout, person, account, accountButton_);

    auto* layout = new QVBoxLayout(sidebar_);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(0);
    auto* topMargin = new QVBoxLayout;
    topMargin->setContentsMargins(10, 0, 10, 0);
    topMargin->addWidget(top);
    layout->addLayout(topMargin);
    layout->addSpacing(10);
    layout->addWidget(listArea, 1);
    layout->addSpacing(6);
    layout->addWidget(more_, 0, Qt::AlignHCenter);
    layout->addSpacing(6);
    layout->addWidget(separatorLine());
    layout->addSpacing(8);
    layout->addWidget(accountRow);
    // At its narrowest the sidebar still shows the whole of both labels of the switch above it,
    // in whatever language they are.
    location_->ensurePolished();
    // For example, a switch hint of 232 plus the 10 and 10 margins gives 252, which replaces 210.
    // A hint under 190 leaves the minimum at 210.
    sidebar_->setMinimumWidth(std::max(210, location_->minimumSizeHint().width() +
                                                topMargin->contentsMargins().left() +
                                                topMargin->contentsMargins().right()));
    splitter_->addWidget(sidebar_);
}

void LibraryController::buildDetail() {
    detailScroll_ = new QScrollArea;
    detailScroll_->setObjectName(QStringLiteral("library-detail"));
    // The host follows the scroll area's width, so only vertical scrolling is ever needed.
    detailScroll_->setWidgetResizable(true);
    detailScroll_->setFrameShape(QFrame::NoFrame);
    // The controls inside take the keyboard; the scrolling frame around them is no Tab stop. It
    // holds the keyboard, without a word to a screen reader, while a redraw rebuilds them.
    detailScroll_->setFocusPolicy(Qt::NoFocus);
    markAsQuietFocusPlace(detailScroll_);
    detailScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailScroll_->setMinimumWidth(480);
    detailScroll_->setLayoutDirection(preferredLayoutDirection());
    detailHost_ = new QWidget;
    detailHost_->setObjectName(QStringLiteral("library-detail-stack"));
    detail_ = new QVBoxLayout(detailHost_);
    detail_->setContentsMargins(20, 20, 20, 20);
    detail_->setSpacing(8);
    detailScroll_->setWidget(detailHost_);
    splitter_->addWidget(detailScroll_);
    // Only the detail side grows as the window widens, while the sidebar keeps its width.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // Wired last, once the detail host and layout exist.
    wireDetailRequests();
}

// The first call builds the view, parents it to the detail host at a 440 minimum height and hides
// it until a render places it. Every later call returns that same view.
QWidget* LibraryController::detailScreen() {
    if (cloudDetail_.isViewLoaded())
        return cloudDetail_.view();
    QWidget* screen = cloudDetail_.view();
    screen->setParent(detailHost_);
    screen->setMinimumHeight(440);
    screen->hide();
    return screen;
}

void LibraryController::restoreDivider() {
    const std::optional<json::Value> saved = deps_.defaults->value(splitDefaultsKey);
    if (saved) {
        // A stored value that is not a string restores nothing, yet still counts as placed below.
        if (const std::optional<std::string> text = deps_.defaults->string(splitDefaultsKey))
            splitter_->restoreState(QByteArray::fromBase64(QByteArray::fromStdString(*text)));
    } else {
        // Sizes follow the layout direction: the sidebar is 250 wide on its own side.
        const int rest = std::max(0, splitter_->width() - firstSidebarWidth - splitter_->handleWidth());
        splitter_->setSizes({firstSidebarWidth, rest});
    }
    // From here on, divider drags start the save timer.
    dividerPlaced_ = true;
}

void LibraryController::saveDivider() {
    // Stopped first, so a save called directly does not run a second time when the timer fires.
    dividerSave_.stop();
    if (splitter_)
        deps_.defaults->set(splitDefaultsKey, json::Value(splitter_->saveState().toBase64().toStdString()));
}

void LibraryController::populateToolbar(QToolBar* toolbar) {
    toggleSidebar_ = toolbar->addAction(localized("Toggle sidebar"));
    toggleSidebar_->setObjectName(QStringLiteral("toggle-sidebar"));
    toggleSidebar_->setIcon(QIcon(QStringLiteral(":/icons/sidebar.left.svg")));
    toggleSidebar_->setToolTip(localized("Toggle sidebar"));
    // No menu command does what it does: the keyboard reaches the button itself.
    if (QWidget* button = toolbar->widgetForAction(toggleSidebar_))
        button->setFocusPolicy(Qt::TabFocus);
    // Pressed while the sidebar shows, which a screen reader says of the button.
    toggleSidebar_->setCheckable(true);
    // Starts checked because `buildSidebar` leaves the sidebar shown. Each toggle then shows or
    // hides it to match the check.
    toggleSidebar_->setChecked(true);
    connect(toggleSidebar_.data(), &QAction::toggled, this, [this](bool shown) {
        NUVEL_MAIN_ACTOR_ENTRY();
        sidebar_->setVisible(shown);
    });
    toolbar->addSeparator();
    // An expanding spacer pushes Import audio… and New recording to the toolbar's far end.
    auto* space = new QWidget;
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(space);
    importAudio_ = toolbar->addAction(QIcon(QStringLiteral(":/icons/square.and.arrow.down.svg")),
                                      localized("Import audio…"));
    importAudio_->setObjectName(QStringLiteral("import-audio"));
    importAudio_->setToolTip(localized("Import audio…"));
    connect(importAudio_.data(), &QAction::triggered, this, &LibraryController::importAudio);
    newRecording_ =
        toolbar->addAction(QIcon(QStringLiteral(":/icons/record.circle.svg")), localized("New recording"));
    newRecording_->setObjectName(QStringLiteral("new-recording"));
    newRecording_->setToolTip(localized("New recording"));
    connect(newRecording_.data(), &QAction::triggered, this, &LibraryController::newRecordingAction);
    // The two new actions take their enabled state at once, not only at the next change.
    validateToolbar();
}

bool LibraryController::mayBeginRecording() const {
    // True only with no active recording, no busy model and no update in progress.
    return !model_.activeID() && !model_.busy() && !model_.updateInProgress();
}

void LibraryController::validateToolbar() {
    const bool enabled = mayBeginRecording();
    // The actions are QPointers that read null before the toolbar is populated or after they are
    // deleted, and such an action is skipped.
    for (QAction* item : {newRecording_.data(), importAudio_.data()})
        if (item != nullptr)
            item->setEnabled(enabled);
}

} // namespace nuvel
