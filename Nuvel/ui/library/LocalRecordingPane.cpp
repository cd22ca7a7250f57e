/*
 * Builds and updates the detail pane for a recording kept on this computer. LocalRecordingPane is
 * a QObject, not a widget. render builds a pane widget into a given vertical layout, and can reuse
 * a pane that holdEditor emptied around its notes editor; detach lets go of the current pane. The
 * timer label and the two level meters live across rebuilds: each pane takes them in, detach and
 * holdEditor take them back out, and the destructor deletes the ones left without a parent. tick
 * refreshes them. The notes editor writes every change to the model, and each action commits the
 * notes before calling the model. Remembered (id, text) pairs make a screen reader hear only what
 * changed.
 */
#include "Nuvel/ui/library/LocalRecordingPane.hpp"

#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/model/annotations/AnnotationSync.hpp"
#include "Nuvel/ui/accessibility/AccessibleRedraw.hpp"
#include "Nuvel/ui/accessibility/Announcement.hpp"
#include "Nuvel/ui/common/Dialogs.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/common/MainActorEntry.hpp"
#include "Nuvel/ui/common/PreferredLanguages.hpp"
#include "Nuvel/ui/library/NotesEditor.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"
#include "Nuvel/ui/widgets/LevelIndicator.hpp"
#include "Nuvel/ui/widgets/SegmentedControl.hpp"
#include "Nuvel/ui/widgets/TextWrapping.hpp"
#include "Nuvel/ui/widgets/ViewFactories.hpp"
#include "NuvelKit/support/DateFormat.hpp"

#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace nuvel {

namespace {

// Meters and their captions share this width; a longer caption is cut in the middle to fit.
constexpr int meterWidth = 320;

void showSecondary(QWidget* view) {
    view->setForegroundRole(QPalette::PlaceholderText);
}

void showRed(QWidget* view) {
    QPalette palette = view->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 59, 48));
    view->setPalette(palette);
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// The creation time as the details line shows it: the locale's long date and short time, in the
// user's time zone, as the cloud side writes its meetings' times.
QString createdText(Date createdAt) {
    return QString::fromStdString(
        formatDateTime(createdAt.unixSeconds(), DateStyle::long_, DateStyle::short_));
}

const QString separator = QStringLiteral(" \u00B7 ");

// The notes of a recording an editor shows: the private notes, or the meeting notes' lines.
QString notesOf(const LocalRecording& recording, bool privateNotes) {
    // A recording without meeting notes shows an empty text.
    return privateNotes ? fromStd(recording.scratchpad)
                        : fromStd(Notepad::text(recording.notepad.value_or(std::vector<NotepadLine>{})));
}

// The controls Tab reaches in `layout`, in the order they stand in it, nested layouts included.
void collectTabStops(QLayout* layout, QList<QWidget*>& stops) {
    // A widget with its own layout is not a stop itself: its children in that layout are searched
    // instead. A widget counts when its focus policy includes TabFocus, which StrongFocus does.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QLayout* inner = item->layout()) {
            collectTabStops(inner, stops);
        } else if (QWidget* widget = item->widget()) {
            if (QLayout* own = widget->layout())
                collectTabStops(own, stops);
            else if (widget->focusPolicy() & Qt::TabFocus)
                stops.append(widget);
        }
    }
}

// Tab goes through the pane top to bottom. The window's order is the order the controls were
// made in, and a pane built again around the kept notes editor makes its buttons after it.
void orderTabStops(QLayout* column) {
    QList<QWidget*> stops;
    collectTabStops(column, stops);
    // Chains each pair of neighbours. With fewer than two stops, nothing changes.
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

} // namespace

LocalRecordingPane::LocalRecordingPane(AppModel& model, Dependencies dependencies, QObject* parent)
    : QObject(parent), model_(model), dependencies_(dependencies) {}

// A view inside a pane is deleted with that pane. Only views left unparented, after a detach or
// holdEditor and before the next build, are deleted here.
LocalRecordingPane::~LocalRecordingPane() {
    // The long-lived views are ours while no pane holds them.
    for (QWidget* view : {static_cast<QWidget*>(timerLabel_), static_cast<QWidget*>(meter_),
                          static_cast<QWidget*>(systemMeter_)})
        if (view != nullptr && view->parentWidget() == nullptr)
            delete view;
}

bool LocalRecordingPane::isActive(const LocalRecording& recording) const {
    // A paused recording still counts as active.
    return model_.isRecording() && model_.activeID() == recording.id;
}

void LocalRecordingPane::ensureLongLivedViews() {
    // Created once, on first need. shownSecond_ becomes NaN, which compares unequal to any value,
    // so the next tick always writes the timer's text.
    if (timerLabel_ == nullptr) {
        timerLabel_ = new QLabel(QStringLiteral("00:00"));
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(40);
        font.setWeight(QFont::Light);
        timerLabel_->setFont(font);
        timerLabel_->setAlignment(preferredTextAlignment());
        timerLabel_->setObjectName(QStringLiteral("local-timer"));
        // Like the meters, it paints its own background: its repaint each second draws it alone.
        timerLabel_->setAutoFillBackground(true);
        shownSecond_ = std::numeric_limits<double>::quiet_NaN();
    }
    // Takes the member pointer by reference so it fills it; a meter that already exists is left as
    // it is.
    const auto makeMeter = [](QPointer<LevelIndicator>& meter, const char* name) {
        if (meter != nullptr)
            return;
        meter = new LevelIndicator;
        meter->setWarningValue(0.8);
        meter->setCriticalValue(0.95);
        meter->setFixedHeight(LevelIndicator::barHeight);
        meter->setObjectName(QString::fromLatin1(name));
    };
    makeMeter(meter_, "local-meter");
    makeMeter(systemMeter_, "local-system-meter");
}

void LocalRecordingPane::render(QVBoxLayout* detail, const LocalRecording& recording) {
    QWidget* held = nullptr;
    // The held pane is reused only when holdEditor left one, its editor still exists, the same
    // recording is shown again, and there is a layout to put it in. The flag is cleared so a held
    // pane is reused once. Otherwise the old pane is let go.
    if (holdsEditor_ && pane_ != nullptr && scratchpad_ != nullptr && renderedID_ == recording.id &&
        detail != nullptr) {
        held = pane_;
        holdsEditor_ = false;
    } else {
        detach();
    }
    renderedID_ = recording.id;
    detail_ = detail;
    // With no layout, nothing is built, but the rendered id is still updated.
    if (detail == nullptr)
        return;
    pane_ = build(recording, held);
    detail->addWidget(pane_);
}

void LocalRecordingPane::detach() {
    // The editor's signals are cut from this object, so a later change can no longer write into a
    // recording.
    if (scratchpad_ != nullptr)
        scratchpad_->disconnect(this);
    scratchpad_ = nullptr;
    for (QWidget* view : {static_cast<QWidget*>(timerLabel_), static_cast<QWidget*>(meter_),
                          static_cast<QWidget*>(systemMeter_)})
        if (view != nullptr && view->parentWidget() != nullptr)
            view->setParent(nullptr);
    // A held view that no render took back goes as the owner's views do.
    if (holdsEditor_ && pane_ != nullptr) {
        // A pane that is not held is only forgotten here; pane_ and column_ are cleared below.
        AccessibleRedraw::retire(pane_);
    }
    holdsEditor_ = false;
    pane_ = nullptr;
    column_ = nullptr;
}

QWidget* LocalRecordingPane::holdEditor() {
    // With nothing to hold, it does the same as detach and returns null.
    if (pane_ == nullptr || scratchpad_ == nullptr || column_ == nullptr) {
        detach();
        return nullptr;
    }
    for (QWidget* view : {static_cast<QWidget*>(timerLabel_), static_cast<QWidget*>(meter_),
                          static_cast<QWidget*>(systemMeter_)})
        if (view != nullptr && view->parentWidget() != nullptr)
            view->setParent(nullptr);
    // None of these has the keyboard, so taking them away moves it nowhere.
    while (QLayoutItem* item = column_->takeAt(0)) {
        // takeAt hands each item over, so the item is deleted here. Every widget except the editor
        // is retired. The editor stays a child of the pane, and build places it again into the
        // same column.
        if (QWidget* view = item->widget(); view != nullptr && view != scratchpad_) {
            AccessibleRedraw::retire(view);
        }
        delete item;
    }
    holdsEditor_ = true;
    return pane_;
}

void LocalRecordingPane::tick() {
    ensureLongLivedViews();
    // The timer shows whole seconds: of ten ticks a second, one has a new text to make.
    const double elapsed = model_.elapsed();
    // For example, elapsed times of 61.7, 61.8 and 61.9 all give 61, so only the first of them
    // formats text. Zero or negative elapsed gives 0. The meters below take new values on every
    // tick.
    const double second = elapsed > 0 ? std::floor(elapsed) : 0;
    if (second != shownSecond_) {
        showElapsed(formatDuration(elapsed));
        shownSecond_ = second;
    }
    meter_->setValue(model_.microphoneLevel());
    systemMeter_->setValue(model_.systemLevel());
}

void LocalRecordingPane::showElapsed(const QString& text) {
    if (timerLabel_->text() == text)
        return;
    // A label of fixed size takes its new text each second without laying out the pane again
    // (the wrapping texts around it are costly to measure); the size follows the text only when
    // its length changes, past an hour. The timer's font is fixed-pitch.
    const bool resize =
        text.size() != timerLabel_->text().size() || timerLabel_->minimumSize() != timerLabel_->maximumSize();
    timerLabel_->setText(text);
    if (resize)
        timerLabel_->setFixedSize(timerLabel_->sizeHint());
}

void LocalRecordingPane::commitScratchpad() {
    // Writes to the recording the pane was rendered for, not to the selected one. The editor's
    // mode picks the store: private notes or meeting notes.
    if (!renderedID_ || scratchpad_ == nullptr)
        return;
    const Uuid id = *renderedID_;
    std::string text = scratchpad_->toPlainText().toStdString();
    if (editorIsPrivate_)
        model_.setScratchpad(std::move(text), id);
    else
        model_.setNotepad(text, id);
}

bool LocalRecordingPane::showsNotesOf(const LocalRecording& recording) const {
    // False whenever the switch has moved since the editor was built, or the stored notes differ
    // from the editor's text.
    return pane_ != nullptr && scratchpad_ != nullptr && renderedID_ == recording.id &&
           editorIsPrivate_ == showsPrivateNotes_ &&
           scratchpad_->toPlainText() == notesOf(recording, editorIsPrivate_);
}

QPlainTextEdit* LocalRecordingPane::scratchpad() const {
    return scratchpad_;
}
QLabel* LocalRecordingPane::timerLabel() const {
    return timerLabel_;
}
LevelIndicator* LocalRecordingPane::meter() const {
    return meter_;
}

QString LocalRecordingPane::notesCaption(const LocalRecording& recording) const {
    NotesCaptionContext context;
    context.editorIsPrivate = editorIsPrivate_;
    context.active = isActive(recording);
    // Sync counts as off when there is no bootstrap or the capability is absent.
    context.notepadSync = model_.bootstrap() && model_.bootstrap()->capabilities.notepadSync.value_or(false);
    context.notepadNeedsSync = notepadNeedsSync(recording);
    return nuvel::notesCaption(recording, context);
}

// ---- Layout ----

void LocalRecordingPane::place(QWidget* view, int spacingAfter) {
    // The spacing requested by the previous view goes above this one, so the last view's spacing
    // is never added; −1 means none. A view with its own layout gets a fixed height so it does not
    // stretch.
    if (pendingSpacing_ >= 0)
        column_->addSpacing(pendingSpacing_);
    if (view->layout() != nullptr)
        view->setSizePolicy(view->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    column_->addWidget(view);
    pendingSpacing_ = spacingAfter;
}

void LocalRecordingPane::addMeter(LevelIndicator* indicator, const QString& caption,
                                  const QString& accessibleName) {
    QLabel* label = makeLabel(caption, 11, QFont::Normal);
    showSecondary(label);
    // The label shows the cut text, and its tooltip shows the whole caption.
    label->setText(label->fontMetrics().elidedText(caption, Qt::ElideMiddle, meterWidth));
    setPlainToolTip(label, caption);
    indicator->setAccessibleName(accessibleName);
    QWidget* stack = makeStack({label, indicator}, 4);
    indicator->setVisible(true);
    stack->setFixedWidth(meterWidth);
    place(stack, 12);
    column_->setAlignment(stack, Qt::AlignLeading);
}

QWidget* LocalRecordingPane::build(const LocalRecording& recording, QWidget* held) {
    // A held pane brings its emptied column_ and the current editor. A new pane gets a new column
    // without margins or spacing, so all gaps come from place.
    QPlainTextEdit* kept = held != nullptr ? scratchpad_.data() : nullptr;
    QWidget* pane = held;
    if (pane == nullptr) {
        pane = new QWidget;
        pane->setObjectName(QStringLiteral("local-pane"));
        pane->setLayoutDirection(preferredLayoutDirection());
        column_ = new QVBoxLayout(pane);
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(0);
    }
    // No spacing above the first view.
    pendingSpacing_ = -1;

    const bool active = isActive(recording);
    const bool paused = active && model_.isPaused();

    QLabel* heading =
        makeLabel(active ? localized(paused ? "Paused" : "Recording") : localized("Saved on this Mac"), 11,
                  QFont::DemiBold);
    heading->setObjectName(QStringLiteral("local-heading"));
    if (active && !paused)
        showRed(heading);
    else
        showSecondary(heading);
    place(heading, 4);

    QLabel* title = makeWrappingLabel(recording.title.empty() ? localized("Untitled recording")
                                                              : fromStd(recording.title),
                                      24, QFont::DemiBold);
    title->setObjectName(QStringLiteral("local-title"));
    place(title, 4);

    QString when = createdText(recording.createdAt);
    // A running recording shows no length here; the timer shows it.
    if (!active)
        when += separator + formatDuration(recording.totalDuration());
    const QString where = fromStd(model_.workspaceTitle()) + separator +
                          localized(recording.aiNotes ? "AI notes on" : "AI notes off");
    QLabel* details = makeWrappingLabel(when + QStringLiteral("\n") + where, 12, QFont::Normal);
    details->setObjectName(QStringLiteral("local-details"));
    showSecondary(details);
    place(details, 20);

    if (active)
        buildActive(recording);
    else
        buildSaved(recording);

    // The recovery note shows only when the list of recovery assets is present and not empty.
    if (recording.recoveryAssetIDs && !recording.recoveryAssetIDs->empty()) {
        QLabel* tail = makeWrappingLabel(localized("An unfinished audio tail is preserved for recovery. It "
                                                   "is not included in playback or export."),
                                         12, QFont::Normal);
        tail->setObjectName(QStringLiteral("local-recovery"));
        showSecondary(tail);
        place(tail);
    }

    // Overrides what the previous view asked for: the rule always has 20 above and 20 below.
    pendingSpacing_ = 20;
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    place(line, 20);

    buildNotes(recording, kept);
    buildBookmarks(recording);
    // Done after everything is placed, so a kept editor made before these buttons still comes
    // after them in Tab order.
    orderTabStops(column_);
    return pane;
}

void LocalRecordingPane::buildActive(const LocalRecording& recording) {
    ensureLongLivedViews();
    const bool paused = model_.isPaused();
    place(timerLabel_, 12);
    column_->setAlignment(timerLabel_, Qt::AlignLeading);
    timerLabel_->setVisible(true);
    addMeter(meter_, localized("Microphone"), localized("Microphone level"));
    // Without a capture mode, or with the mode "room", only the microphone meter and sentence are
    // shown.
    const bool withSource = recording.captureMode && *recording.captureMode != "room";
    const bool named = recording.captureSourceName && !recording.captureSourceName->empty();
    const QString sourceName = named ? fromStd(*recording.captureSourceName) : localized("Application audio");
    if (withSource)
        addMeter(systemMeter_, sourceName, localized("Application audio level"));

    // The running sentence names what is recorded: the microphone alone, or the source with it.
    QString running = localized("Microphone is recording. Keep Nuvel open; you can close this window.");
    if (withSource)
        running =
            localized("%@ and the microphone are recording. Keep Nuvel open; you can close this window.")
                .replace(QStringLiteral("%@"), QChar(0x2068) + sourceName + QChar(0x2069));
    QLabel* status = makeWrappingLabel(paused ? localized("Paused. No audio is being retained.") : running,
                                       13, QFont::Normal);
    status->setObjectName(QStringLiteral("local-status"));
    status->setAccessibleName(withoutDirectionMarks(status->text()));
    place(status, 12);
    // A recording that starts, pauses or resumes is heard as the line says it; coming back to the
    // same recording from another row says nothing new.
    if ((!activeStatus_ || activeStatus_->first != recording.id || activeStatus_->second != status->text()) &&
        detail_ != nullptr)
        announce(detail_->parentWidget(), status->accessibleName(), QStringLiteral("recording"));
    activeStatus_ = {recording.id, status->text()};

    QPushButton* pauseButton = makeActionButton(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"),
                                                paused ? "play.fill" : "pause.fill", [this] { pause(); });
    pauseButton->setObjectName(QStringLiteral("local-pause"));
    QPushButton* mark = makeActionButton(QStringLiteral("Mark moment"), "bookmark", [this] { bookmark(); });
    mark->setObjectName(QStringLiteral("local-bookmark"));
    QPushButton* stopButton =
        makeActionButton(QStringLiteral("Stop and save"), "stop.fill", [this] { stop(); });
    stopButton->setObjectName(QStringLiteral("local-stop"));
    place(makeRow({pauseButton, mark, stopButton}));

    // Fills the timer and meters right away instead of waiting for the next tick.
    tick();
}

void LocalRecordingPane::buildSaved(const LocalRecording& recording) {
    const QString statusText = transferStatusText(recording);
    QLabel* status = makeWrappingLabel(statusText, 13, QFont::Normal);
    status->setObjectName(QStringLiteral("local-status"));
    place(status, 12);
    // The line changes under the user's eyes as the recording is sent and processed: a screen
    // reader hears each new sentence of the recording it showed before.
    // The pane being built is not in the window yet: the window's detail side announces it.
    // A new sentence of the window's status line told with it says the outcome of the user's step.
    if (shownStatus_ && shownStatus_->first == recording.id && shownStatus_->second != statusText &&
        detail_ != nullptr)
        announce(detail_->parentWidget(), statusText, QStringLiteral("recording"), QStringLiteral("status"));
    shownStatus_ = {recording.id, statusText};

    // While the model is busy or uploading, all of these buttons are disabled.
    const bool idle = !model_.busy() && !model_.uploading();
    const bool hasAudio = !recording.segments.empty();
    const auto button = [idle](const char* title, const char* symbol, const char* name,
                               std::function<void()> action) {
        QPushButton* made = makeActionButton(QString::fromUtf8(title), symbol, std::move(action));
        made->setObjectName(QString::fromLatin1(name));
        made->setEnabled(idle);
        return made;
    };

    QList<QWidget*> first;
    // Send appears only for a recording not yet accepted, that the model allows sending, and that
    // has audio.
    if (recording.transfer != TransferState::accepted && model_.canSend(recording) && hasAudio)
        first.append(button("Send to Nuvel", "arrow.up.circle", "local-send", [this] { upload(); }));
    if (recording.remoteID)
        first.append(button("Refresh status", "arrow.clockwise", "local-refresh", [this] { refresh(); }));
    if (recording.resultURL)
        first.append(button("Open in Nuvel library", "arrow.up.right.square", "local-open-result",
                            [this] { openResult(); }));
    if (!first.isEmpty())
        place(makeRow(first));

    QList<QWidget*> second;
    if (hasAudio) {
        // The model tells which recording its player holds; that one is the one playing.
        const bool playing = model_.playbackID() == recording.id && model_.playbackPlaying();
        second.append(button(playing ? "Pause playback" : "Play", playing ? "pause.fill" : "play.fill",
                             "local-play", [this] { playAudio(); }));
        second.append(
            button("Export audio…", "square.and.arrow.up", "local-export", [this] { exportAudio(); }));
    }
    // The remove button is left out entirely, not just disabled, while the model is not idle.
    if (idle)
        second.append(button("Remove local copy…", "trash", "local-remove", [this] { discard(); }));
    if (!second.isEmpty())
        place(makeRow(second));
}

void LocalRecordingPane::buildNotes(const LocalRecording& recording, QPlainTextEdit* kept) {
    auto* mode = new SegmentedControl({localized("Meeting notes"), localized("Private notes")});
    mode->setObjectName(QStringLiteral("local-notes-mode"));
    mode->setAccessibleName(localized("Notes"));
    mode->setLayoutDirection(preferredLayoutDirection());
    // Segment 1 is the private notes.
    mode->setSelectedSegment(showsPrivateNotes_ ? 1 : 0);
    mode->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(mode, &SegmentedControl::segmentChosen, this, &LocalRecordingPane::notesModeChanged);
    place(mode, 8);
    column_->setAlignment(mode, Qt::AlignLeading);

    // A kept editor shows the mode it was built in: the mode changes only through the switch,
    // whose own redraw builds a new editor.
    if (kept == nullptr)
        editorIsPrivate_ = showsPrivateNotes_;

    QLabel* caption = makeWrappingLabel(notesCaption(recording), 11, QFont::Normal);
    caption->setObjectName(QStringLiteral("local-notes-caption"));
    showSecondary(caption);
    place(caption);

    if (kept != nullptr) {
        // What the user typed is the recording's already: each change was written through.
        kept->setReadOnly(model_.uploading());
        // 220 high for meeting notes while recording, 160 otherwise.
        kept->setFixedHeight(isActive(recording) && !editorIsPrivate_ ? 220 : 160);
        place(kept);
        return;
    }
    auto* editor = new NotesEditor;
    editor->setObjectName(QStringLiteral("local-notes-editor"));
    // onFile is checked on each call, so a handler set after the build still receives files.
    editor->onFile = [this](const std::filesystem::path& file) {
        if (onFile)
            onFile(file);
    };
    editor->setFont(systemFont(13, QFont::Normal));
    editor->document()->setDocumentMargin(8);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab leaves the notes as it leaves every other control: kept there, it would hold the
    // keyboard in the editor for good.
    editor->setTabChangesFocus(true);
    const QString notes = notesOf(recording, editorIsPrivate_);
    prepareWrapping(editor, notes);
    editor->setPlainText(notes);
    editor->setReadOnly(model_.uploading());
    editor->setAccessibleName(localized(editorIsPrivate_ ? "Private notes" : "Meeting notes"));
    editor->setFixedHeight(isActive(recording) && !editorIsPrivate_ ? 220 : 160);
    // Every change commits the editor's whole text.
    connect(editor, &QPlainTextEdit::textChanged, this, [this] {
        NUVEL_MAIN_ACTOR_ENTRY();
        commitScratchpad();
    });
    place(editor);
    scratchpad_ = editor;
}

void LocalRecordingPane::buildBookmarks(const LocalRecording& recording) {
    // A moment marked since the pane last showed this recording shows only as a new time among
    // the marked moments: a screen reader hears the list's heading and that time.
    if (shownMarks_ && shownMarks_->first == recording.id &&
        recording.bookmarks.size() > shownMarks_->second && detail_ != nullptr)
        announce(detail_->parentWidget(),
                 localized("Marked moments") + QStringLiteral(": ") +
                     formatDuration(double(recording.bookmarks.back().mediaMilliseconds) / 1000.0),
                 QStringLiteral("marks"));
    shownMarks_ = {recording.id, recording.bookmarks.size()};
    if (recording.bookmarks.empty())
        return;
    pendingSpacing_ = 20;
    QLabel* heading = makeLabel(localized("Marked moments"), 13, QFont::DemiBold);
    heading->setObjectName(QStringLiteral("local-bookmarks-heading"));
    place(heading);

    // Moments cannot be played while recording or while the model is busy.
    const bool enabled = !model_.isRecording() && !model_.busy();
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Two points below the point size systemFont(0, Normal) gives, and never below 1.
    digits.setPointSizeF(std::max(1.0, systemFont(0, QFont::Normal).pointSizeF() - 2));
    digits.setWeight(QFont::Normal);
    QList<QWidget*> buttons;
    for (const Bookmark& mark : recording.bookmarks) {
        const std::int64_t at = mark.mediaMilliseconds;
        QPushButton* button = makeActionButton(formatDuration(double(at) / 1000.0), "bookmark",
                                               [this, at] { playBookmark(at); });
        // The object name and the "tag" property both carry the moment's milliseconds.
        button->setObjectName(QStringLiteral("local-bookmark-%1").arg(at));
        button->setProperty("tag", qint64(at));
        button->setFont(digits);
        button->setEnabled(enabled);
        buttons.append(button);
    }
    place(makeRow(buttons, 6));
}

// ---- Actions ----

void LocalRecordingPane::upload() {
    NUVEL_MAIN_ACTOR_ENTRY();
    commitScratchpad();
    // Sends the selected recording, which may differ from the rendered one whose notes were just
    // committed.
    if (const std::optional<Uuid> id = model_.selectedID())
        model_.startUploadIfAllowed(*id, false);
}

void LocalRecordingPane::refresh() {
    NUVEL_MAIN_ACTOR_ENTRY();
    model_.refreshSelectedStatus();
}

void LocalRecordingPane::openResult() {
    NUVEL_MAIN_ACTOR_ENTRY();
    const LocalRecording* selected = model_.selectedRecording();
    // With nothing selected, the callback gets no id.
    const std::optional<std::string> remoteID = selected ? selected->remoteID : std::nullopt;
    if (onOpenResult)
        onOpenResult(remoteID);
}

void LocalRecordingPane::playAudio() {
    NUVEL_MAIN_ACTOR_ENTRY();
    commitScratchpad();
    model_.togglePlayback();
}

void LocalRecordingPane::playBookmark(std::int64_t mediaMilliseconds) {
    NUVEL_MAIN_ACTOR_ENTRY();
    commitScratchpad();
    model_.togglePlayback(double(mediaMilliseconds) / 1000.0);
}

void LocalRecordingPane::exportAudio() {
    NUVEL_MAIN_ACTOR_ENTRY();
    const LocalRecording* selected = model_.selectedRecording();
    // Nothing happens without a selection or a dialog service. A cancelled panel or an empty path
    // exports nothing.
    if (selected == nullptr || dependencies_.dialogs == nullptr)
        return;
    SavePanel panel;
    panel.proposedName = exportFileName(selected->createdAt);
    panel.nameFilters = {localized("MPEG-4 audio") + QStringLiteral(" (*.m4a)")};
    const std::optional<std::filesystem::path> file = dependencies_.dialogs->runSavePanel(panel);
    if (file && !file->empty())
        model_.exportAudio(*file);
}

void LocalRecordingPane::discard() {
    NUVEL_MAIN_ACTOR_ENTRY();
    if (dependencies_.dialogs == nullptr)
        return;
    if (!confirmed(*dependencies_.dialogs, "Remove this local recording?",
                   "This deletes the audio and private notes saved on this Mac. Export any unsent recording "
                   "first. It "
                   "does not delete a meeting on Nuvel.",
                   "Remove local copy"))
        return;
    // Remembered so tellRemoval can speak the outcome once the model finishes.
    removing_ = model_.selectedID();
    model_.discardRecording();
    // Refused (another task runs): nothing is on its way.
    if (!model_.busy() && model_.selectedRecording() != nullptr && model_.selectedID() == removing_)
        removing_.reset();
}

void LocalRecordingPane::tellRemoval(QWidget* near) {
    // Waits while the model is busy; the exchange clears the pending id so the outcome is spoken
    // at most once.
    if (!removing_ || model_.busy())
        return;
    const Uuid removed = *std::exchange(removing_, std::nullopt);
    const std::vector<LocalRecording>& recordings = model_.recordings();
    // A removal that failed leaves the recording, and its own sentence on the status line.
    if (std::any_of(recordings.begin(), recordings.end(),
                    [&](const LocalRecording& recording) { return recording.id == removed; }))
        return;
    // The model's message is spoken near the given widget.
    announce(near, QString::fromStdString(model_.message()), QStringLiteral("status"));
}

void LocalRecordingPane::pause() {
    NUVEL_MAIN_ACTOR_ENTRY();
    // Each action commits the notes first, so the typed text is stored before the model changes
    // state and the pane is rebuilt.
    commitScratchpad();
    model_.togglePause();
}

void LocalRecordingPane::bookmark() {
    NUVEL_MAIN_ACTOR_ENTRY();
    commitScratchpad();
    model_.addBookmark();
}

void LocalRecordingPane::stop() {
    NUVEL_MAIN_ACTOR_ENTRY();
    commitScratchpad();
    model_.stopRecording();
}

void LocalRecordingPane::notesModeChanged(int segment) {
    NUVEL_MAIN_ACTOR_ENTRY();
    // Committed before the mode flips, so the text goes to the store of the editor's own mode.
    commitScratchpad();
    showsPrivateNotes_ = segment == 1;
    if (onRenderNeeded) {
        onRenderNeeded();
    } else if (detail_ != nullptr && pane_ != nullptr && renderedID_) {
        // Our own rebuild, in the old pane's place; the old one goes once the switch's click
        // has returned.
        const LocalRecording* shown = nullptr;
        for (const LocalRecording& recording : model_.recordings())
            if (recording.id == *renderedID_) {
                shown = &recording;
                break;
            }
        if (shown != nullptr) {
            QVBoxLayout* detail = detail_;
            QWidget* old = pane_;
            // The new pane goes in at the old one's index, and the old one is removed and retired
            // only afterwards. detach clears scratchpad_, so build makes a new editor in the mode
            // just chosen.
            const int index = detail->indexOf(old);
            detach();
            detail_ = detail;
            pane_ = build(*shown);
            detail->insertWidget(index, pane_);
            detail->removeWidget(old);
            AccessibleRedraw::retire(old);
        }
    }
    // The keyboard moves into the new editor, so it stays in the notes after switching.
    if (scratchpad_ != nullptr)
        scratchpad_->setFocus(Qt::OtherFocusReason);
}

} // namespace nuvel
