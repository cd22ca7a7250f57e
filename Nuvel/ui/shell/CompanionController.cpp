/*
 * Builds the status popover's content and keeps it in step with the recording model. The
 * constructor creates every control under one root widget, and the first call to view() lays them
 * out; render and tick do nothing before that. render reads the model, sets texts, colours,
 * enabling and visibility, hides the gap after each hidden view and fixes the root to the
 * content's height at the set width. tick refreshes only the timer and meters while the popover is
 * visible. The microphone name is looked up once per active recording: a blocking lookup runs on
 * the executor inside a task on the main queue, and the task writes its result back only if the
 * controller still exists and the recording is unchanged.
 */
#include "Nuvel/ui/shell/CompanionController.hpp"

#include "Nuvel/model/AppModel.hpp"
#include "Nuvel/model/Outcome.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/common/MainActorEntry.hpp"
#include "Nuvel/ui/common/PreferredLanguages.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"
#include "Nuvel/ui/widgets/LevelIndicator.hpp"
#include "Nuvel/ui/widgets/ViewFactories.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <utility>

namespace nuvel {

namespace {

// Margin around the content on each side: the inner width is 360 - 2 × 16 = 328, used both for
// eliding and for the height-for-width measure in render.
constexpr int inset = 16;
// State text colour used only while recording and not paused.
const QColor systemRed(0xFF, 0x3B, 0x30);

QColor secondaryLabelColor() {
    // Read from the application palette at each call, so labels take the palette current when they
    // are styled.
    return QApplication::palette().color(QPalette::PlaceholderText);
}

// Changes only the WindowText role of a copy of the widget's palette, so the widget's other roles
// stay as they were.
void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Shows `text` cut in the middle when it is wider than the popover's content.
void setMiddleTruncated(QLabel* label, const QString& text) {
    // 360 - 32 = 328 pixels of room; the tooltip always carries the full text.
    const int room = CompanionController::width - 2 * inset;
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, room));
    setPlainToolTip(label, text);
}

// The trailing stretch packs the views at the leading edge for the preferred layout direction
// instead of spreading them over the row.
QWidget* makeRow(const QList<QWidget*>& views, int spacing) {
    auto* row = new QWidget;
    row->setLayoutDirection(preferredLayoutDirection());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* view : views)
        layout->addWidget(view);
    layout->addStretch(1);
    return row;
}

// A gap of fixed height that follows a view: hidden with it, so a hidden view takes no room.
QWidget* makeGap(int height) {
    auto* gap = new QWidget;
    gap->setFixedHeight(height);
    // This mark lets render's gap loop tell gaps apart from content views that share the same
    // layout.
    gap->setProperty("nuvelGap", true);
    return gap;
}

} // namespace

// The controls are created here, not in buildView, so the member pointers are never null once the
// object exists.
CompanionController::CompanionController(AppModel& model, std::function<void()> openLibrary, MainQueue& queue,
                                         Executor& executor, MicrophoneNameLookup microphoneName)
    : model_(model), openLibrary_(std::move(openLibrary)), queue_(queue), executor_(executor),
      microphoneLookup_(std::move(microphoneName)) {
    root_ = new QWidget;
    root_->setObjectName(QStringLiteral("companion"));
    timerLabel_ = makeLabel(QStringLiteral("00:00"), 32, QFont::Normal);
    state_ = makeLabel(QString(), 13, QFont::Normal);
    microphoneName_ = makeLabel(QString(), 12, QFont::Normal);
    applicationName_ = makeLabel(QString(), 12, QFont::Normal);
    microphoneMeter_ = new LevelIndicator;
    systemMeter_ = new LevelIndicator;
    queueStatus_ = makeWrappingLabel(QString(), 12, QFont::Normal);
    recentTitle_ = makeLabel(QString(), 12, QFont::Normal);
    pause_ = new QPushButton;
    stop_ = new QPushButton;
    mark_ = new QPushButton;
    // Until the view is built they belong to its root.
    for (QWidget* control : std::initializer_list<QWidget*>{timerLabel_, state_, microphoneName_,
                                                            applicationName_, microphoneMeter_, systemMeter_,
                                                            queueStatus_, recentTitle_, pause_, stop_, mark_})
        control->setParent(root_);
}

CompanionController::~CompanionController() {
    // The pending lookup is cancelled before the widgets it would render into are deleted.
    lookup_.cancel();
    // Deleting the root deletes every control parented to it. If something else already deleted
    // the root, the QPointer is null and this delete does nothing.
    delete root_.data();
}

QWidget* CompanionController::view() {
    // isViewLoaded turns true once content_ is set, so the layout is built only once.
    if (!isViewLoaded())
        buildView();
    return root_;
}

void CompanionController::buildView() {
    root_->setLayoutDirection(preferredLayoutDirection());
    root_->resize(width, 200);

    auto* openButton = new QPushButton(localized("Open library"));
    openButton->setObjectName(QStringLiteral("companion-open-library"));
    // Using this object as the connection context drops the connection when the controller is
    // destroyed.
    connect(openButton, &QPushButton::clicked, this, [this] { open(); });
    pause_->setObjectName(QStringLiteral("companion-pause"));
    connect(pause_, &QPushButton::clicked, this, [this] { togglePause(); });
    stop_->setObjectName(QStringLiteral("companion-stop"));
    stop_->setText(localized("Stop and save"));
    connect(stop_, &QPushButton::clicked, this, [this] { stopRecording(); });
    mark_->setObjectName(QStringLiteral("companion-mark"));
    mark_->setText(localized("Mark moment"));
    connect(mark_, &QPushButton::clicked, this, [this] { bookmark(); });

    // A fixed-pitch font keeps every digit the same width, so the timer does not shift as the
    // seconds change.
    QFont timerFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    timerFont.setPointSize(32);
    timerFont.setWeight(QFont::Light);
    timerLabel_->setFont(timerFont);
    timerLabel_->setObjectName(QStringLiteral("companion-timer"));

    for (LevelIndicator* meter : {microphoneMeter_, systemMeter_}) {
        meter->setWarningValue(0.8);
        meter->setCriticalValue(0.95);
    }
    microphoneMeter_->setAccessibleName(localized("Microphone level"));
    microphoneMeter_->setObjectName(QStringLiteral("companion-microphone-meter"));
    systemMeter_->setAccessibleName(localized("Application audio level"));
    systemMeter_->setObjectName(QStringLiteral("companion-system-meter"));

    for (QLabel* label : {microphoneName_, applicationName_, queueStatus_, recentTitle_})
        setTextColor(label, secondaryLabelColor());
    microphoneName_->setObjectName(QStringLiteral("companion-microphone"));
    applicationName_->setObjectName(QStringLiteral("companion-application"));
    queueStatus_->setObjectName(QStringLiteral("companion-queue"));
    recentTitle_->setObjectName(QStringLiteral("companion-recent"));
    state_->setFont(systemFont(11, QFont::DemiBold));
    state_->setObjectName(QStringLiteral("companion-state"));

    QWidget* microphoneGroup = makeStack({microphoneName_, microphoneMeter_}, 4);
    applicationGroup_ = makeStack({applicationName_, systemMeter_}, 4);
    applicationGroup_->setObjectName(QStringLiteral("companion-application-group"));
    sourceGroup_ = makeStack({microphoneGroup, applicationGroup_}, 10);
    sourceGroup_->setObjectName(QStringLiteral("companion-sources"));

    QWidget* buttonRow = makeRow({pause_, mark_, stop_}, 8);
    buttonRow->setObjectName(QStringLiteral("companion-buttons"));
    QLabel* header = makeLabel(QStringLiteral("Nuvel"), 13, QFont::DemiBold);
    header->setObjectName(QStringLiteral("companion-header"));
    QWidget* openRow = makeRow({openButton}, 8);
    separator_ = new QFrame;
    separator_->setFrameShape(QFrame::HLine);
    separator_->setFrameShadow(QFrame::Sunken);
    separator_->setObjectName(QStringLiteral("companion-separator"));

    // Each view is paired with the height of the gap that follows it; for example, the header is
    // followed by 2 px and the state by 8 px. The open row comes last, so its 0 is never used.
    const std::pair<QWidget*, int> items[] = {
        {header, 2},      {state_, 8},       {timerLabel_, 8},   {sourceGroup_, 12}, {buttonRow, 12},
        {separator_, 12}, {queueStatus_, 8}, {recentTitle_, 12}, {openRow, 0},
    };
    QList<QWidget*> stacked;
    for (const auto& [item, gap] : items) {
        stacked.push_back(item);
        // With 9 views and 8 gaps, stacked alternates view and gap across 17 entries. The gap loop
        // in render relies on this order.
        if (item != openRow)
            stacked.push_back(makeGap(gap));
    }
    content_ = makeStack(stacked, 0);
    content_->setObjectName(QStringLiteral("companion-content"));
    pinToSuperview(content_, root_, inset);
    root_->setFixedWidth(width);
    // The first render fills the texts and fixes the size before view() hands out the root.
    render();
}

void CompanionController::render() {
    if (!isViewLoaded())
        return;
    const bool recording = model_.isRecording();
    const bool paused = model_.isPaused();
    const LocalRecording* active = model_.activeRecording();
    const std::optional<Uuid>& activeID = model_.activeID();

    state_->setText(paused ? localized("Paused — audio is not retained")
                           : (recording ? localized("Recording") : localized("Not recording")));
    setTextColor(state_, recording && !paused ? systemRed : secondaryLabelColor());

    pause_->setText(paused ? localized("Resume") : localized("Pause"));
    // While recording with no active ID, or while the model is busy, the buttons are shown but
    // disabled.
    const bool controls = activeID.has_value() && !model_.busy();
    for (QPushButton* button : {pause_, stop_, mark_}) {
        button->setEnabled(controls);
        button->setVisible(recording);
    }

    sourceGroup_->setVisible(recording);
    // A recording with no capture mode, or with "room", hides the application name and meter.
    applicationGroup_->setVisible(active != nullptr && active->captureMode && *active->captureMode != "room");

    // Resolving the name first means the label below shows the name cached for the current
    // recording, which is empty while a lookup is pending.
    resolveMicrophoneName();
    setMiddleTruncated(microphoneName_, QString::fromStdString(resolvedMicrophoneName_));
    const bool named = active != nullptr && active->captureSourceName && !active->captureSourceName->empty();
    setMiddleTruncated(applicationName_, named ? QString::fromStdString(*active->captureSourceName)
                                               : localized("Application audio"));

    // Counts the recordings queued for upload that are not in a transfer state; a missing
    // uploadQueued counts as not queued. For example, three queued with one uploading gives "2
    // uploads queued".
    int queued = 0;
    for (const LocalRecording& r : model_.recordings()) {
        const bool moving = r.transfer == TransferState::creating || r.transfer == TransferState::uploading ||
                            r.transfer == TransferState::committing || r.transfer == TransferState::accepted;
        if (r.uploadQueued.value_or(false) && !moving)
            ++queued;
    }
    const QString count =
        queued > 0 ? localized("%d uploads queued").replace(QStringLiteral("%d"), QString::number(queued))
                   : localized("No uploads queued");
    // queueStatus_ wraps, so while uploading it takes two lines. The height measure below accounts
    // for this.
    queueStatus_->setText(model_.uploading() ? localized("Uploading audio…") + QStringLiteral("\n") + count
                                             : count);

    // Takes the first recording in the model's order that is not the active one, or the first
    // recording of all when nothing is active.
    const LocalRecording* recent = nullptr;
    for (const LocalRecording& r : model_.recordings()) {
        if (!activeID || r.id != *activeID) {
            recent = &r;
            break;
        }
    }
    recentTitle_->setVisible(recent != nullptr);
    if (recent != nullptr) {
        const QString title =
            recent->title.empty() ? localized("Untitled meeting") : QString::fromStdString(recent->title);
        setMiddleTruncated(recentTitle_, localized("Recent") + QStringLiteral(": ") + title);
    }
    separator_->setVisible(recording);

    showTimeAndLevels();

    // Gaps follow the view before them.
    QLayout* layout = content_->layout();
    // Starting at 1 pairs each gap with the view before it. isHidden is used rather than isVisible
    // because it reflects only an explicit hide, and so stays correct while the popover itself is
    // closed.
    for (int i = 1; i < layout->count(); ++i) {
        QWidget* gap = layout->itemAt(i)->widget();
        QWidget* before = layout->itemAt(i - 1)->widget();
        if (gap != nullptr && before != nullptr && gap->property("nuvelGap").toBool())
            gap->setVisible(!before->isHidden());
    }
    // Lifts the previous fixed size so that the last render's height does not bound the new
    // measurement.
    root_->setMinimumHeight(0);
    root_->setMaximumHeight(QWIDGETSIZE_MAX);
    // The content's own layout answers for the wrapping line: its height at the inner width,
    // never less than what its rows need.
    QLayout* contentLayout = content_->layout();
    // Drops the cached size hints after the text and visibility changes above.
    contentLayout->invalidate();
    const int inner = width - 2 * inset;
    // For example, a size hint of 180 with a height-for-width of 196 at 328 (the queue line
    // wrapping) gives 196, so the preferred size is 360 × 228.
    int height = contentLayout->totalSizeHint().height();
    if (contentLayout->hasHeightForWidth())
        height = std::max(height, contentLayout->totalHeightForWidth(inner));
    height = std::max(height, contentLayout->totalMinimumSize().height());
    preferredSize_ = QSize(width, height + 2 * inset);
    root_->setFixedSize(preferredSize_);
    // When the root is not yet in another window, window() is the root itself and nothing is
    // adjusted; a hidden window is sized when it is next shown.
    if (QWidget* window = root_->window(); window != root_ && window->isVisible())
        window->adjustSize();
}

void CompanionController::tick() {
    // The popover shows for moments at a time: closed, its time and meters wait for the render
    // that opens it.
    if (!isViewLoaded() || !root_->isVisible())
        return;
    showTimeAndLevels();
}

void CompanionController::showTimeAndLevels() {
    timerLabel_->setText(formatDuration(model_.elapsed()));
    // The timer is shown only while recording, even though its text is refreshed on every tick.
    timerLabel_->setVisible(model_.isRecording());
    microphoneMeter_->setValue(model_.microphoneLevel());
    systemMeter_->setValue(model_.systemLevel());
}

void CompanionController::resolveMicrophoneName() {
    const LocalRecording* active = model_.activeRecording();
    const std::optional<Uuid> activeID = active ? std::optional<Uuid>(active->id) : std::nullopt;
    // A name has already been resolved for this recording, so nothing is done.
    if (resolvedRecordingID_ == activeID && !resolvedMicrophoneName_.empty())
        return;
    const bool lookingUp = lookup_.isValid() && !lookup_.isFinished();
    // A lookup for this same recording is still running; starting another would only repeat it.
    if (resolvedRecordingID_ == activeID && lookingUp)
        return;
    resolvedRecordingID_ = activeID;
    lookup_.cancel();
    // A new recording cancels and forgets the old lookup. lookUpMicrophone also checks the ID, so
    // a late result is still dropped.
    lookup_ = {};
    if (active == nullptr || !active->microphoneUID) {
        resolvedMicrophoneName_ = localized("System default microphone").toStdString();
        return;
    }
    // Left empty while the lookup runs. The empty name keeps the check above from treating the
    // name as resolved, while the in-flight check prevents a second lookup.
    resolvedMicrophoneName_.clear();
    if (!microphoneLookup_) {
        resolvedMicrophoneName_ = localized("Selected microphone unavailable").toStdString();
        return;
    }
    // The UID and recording ID are copied into the task, and the controller is passed as a
    // QPointer, so the task never depends on the caller's frame.
    lookup_ = spawn(
        queue_, lookUpMicrophone(this, &executor_, microphoneLookup_, *active->microphoneUID, active->id));
}

Task<void> CompanionController::lookUpMicrophone(QPointer<CompanionController> controller, Executor* executor,
                                                 MicrophoneNameLookup lookup, std::string uid,
                                                 Uuid recordingID) {
    // The blocking call runs on the executor, not on the main queue.
    auto job = [lookup, uid] { return lookup(uid); };
    Outcome<std::optional<std::string>> looked = co_await attemptOn(*executor, job);
    // Rethrowing a cancellation ends the task without touching the controller.
    if (looked.cancelled())
        std::rethrow_exception(looked.error());
    // The devices could not be listed: shown as unavailable.
    looked.drop("naming the recording's microphone");
    // A failed lookup, once dropped, yields no name, so the label reads as unavailable.
    const std::optional<std::string> name = looked.ok() ? looked.value() : std::nullopt;
    // The controller may have been destroyed, or the active recording may have changed, while the
    // lookup ran; in either case the result is discarded.
    if (!controller || controller->resolvedRecordingID_ != recordingID)
        co_return;
    controller->resolvedMicrophoneName_ =
        name && !name->empty() ? *name : localized("Selected microphone unavailable").toStdString();
    controller->render();
}

void CompanionController::open() {
    NUVEL_MAIN_ACTOR_ENTRY();
    // An empty callback makes the button do nothing.
    if (openLibrary_)
        openLibrary_();
}

void CompanionController::togglePause() {
    NUVEL_MAIN_ACTOR_ENTRY();
    // Like the other button actions, this only tells the model and does not call render itself.
    model_.togglePause();
}

void CompanionController::stopRecording() {
    NUVEL_MAIN_ACTOR_ENTRY();
    model_.stopRecording();
}

void CompanionController::bookmark() {
    NUVEL_MAIN_ACTOR_ENTRY();
    model_.addBookmark();
}

} // namespace nuvel
