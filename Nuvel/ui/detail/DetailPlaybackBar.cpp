#include "Nuvel/ui/detail/DetailPlaybackBar.hpp"

#include "Nuvel/model/detail/MeetingDetailTables.hpp"
#include "Nuvel/model/detail/MeetingDetailTranscript.hpp"
#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/detail/DetailViewMakers.hpp"
#include "Nuvel/ui/detail/MeetingDetailController.hpp"

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

namespace nuvel {

namespace {
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The position moves with the keyboard, a drag or a click, never with the wheel, which goes on to
// what the bar sits in as if the slider were not there: a notch is three of the keyboard's
// 5-second steps, and a pointer passing over the bar while the meeting scrolls would seek and
// start the audio.
class PositionSlider final : public QSlider {
public:
    PositionSlider() : QSlider(Qt::Horizontal) {}

protected:
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }
};
} // namespace

void DetailPlaybackBar::build(MeetingDetailController& owner) {
    MeetingDetailController* self = &owner;
    play_ = new QToolButton;
    play_->setAutoRaise(true);
    play_->setIconSize(QSize(18, 18));
    play_->setObjectName(QStringLiteral("meeting-detail-playback"));
    QObject::connect(play_, &QToolButton::clicked, self, &MeetingDetailController::togglePlayback);
    seek_ = new PositionSlider;
    seek_->setRange(0, 1);
    // An arrow goes 5 seconds, Page Up and Page Down half a minute: steps a listener hears.
    seek_->setSingleStep(5000);
    seek_->setPageStep(30000);
    seek_->setAccessibleName(localized("Audio position"));
    markAsTimeSlider(seek_, [](int position, int length) {
        return localized("%1 of %2")
            .arg(qs(meetingdetail::minuteClock(position)), qs(meetingdetail::minuteClock(length)));
    });
    seek_->setObjectName(QStringLiteral("meeting-detail-seek"));
    seek_->setLayoutDirection(Qt::LeftToRight);
    // Every move the user makes (a key, a drag, a click on the groove, a screen reader's value);
    // the playback's own moves come with the slider's signals blocked.
    QObject::connect(seek_, &QSlider::valueChanged, self, &MeetingDetailController::seekAudio);
    speed_ = new QComboBox;
    for (auto title : meetingdetail::speedTitles)
        speed_->addItem(QString::fromUtf8(title.data(), qsizetype(title.size())));
    speed_->setCurrentIndex(meetingdetail::defaultSpeedIndex);
    speed_->setFrame(false);
    nameChoice(speed_, localized("Playback speed"));
    speed_->setObjectName(QStringLiteral("meeting-detail-speed"));
    speed_->setLayoutDirection(Qt::LeftToRight);
    QObject::connect(speed_, &QComboBox::activated, self, &MeetingDetailController::changeSpeed);
    clock_ = plainLabel();
    QFont clockFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    clockFont.setPointSizeF(11);
    clock_->setFont(clockFont);
    clock_->setForegroundRole(QPalette::PlaceholderText);
    clock_->setObjectName(QStringLiteral("meeting-detail-playback-time"));
    bar_ = new QWidget;
    bar_->setLayoutDirection(Qt::LeftToRight);
    auto* barRow = new QHBoxLayout(bar_);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->setSpacing(10);
    barRow->addWidget(play_);
    barRow->addWidget(seek_, 1);
    barRow->addWidget(clock_);
    barRow->addWidget(speed_);
    separator_ = new QFrame;
    separator_->setFrameShape(QFrame::HLine);
    separator_->setFrameShadow(QFrame::Sunken);
    audioStatus_ = smallLabel(true);
    markAsReadout(audioStatus_, localized("Audio availability"));
    audioStatus_->setObjectName(QStringLiteral("meeting-detail-audio-status"));
}

void DetailPlaybackBar::forget() {
    play_ = nullptr;
    seek_ = nullptr;
    clock_ = nullptr;
    speed_ = nullptr;
    bar_ = nullptr;
    separator_ = nullptr;
    audioStatus_ = nullptr;
}

void DetailPlaybackBar::show(const meetingdetail::PlaybackBar& state, bool playing) {
    // Ten times a second while the meeting is open: what has not changed is not set again, which
    // a screen reader would hear as a new name.
    if (const QString title = qs(state.playTitle); play_->accessibleName() != title) {
        play_->setIcon(
            QApplication::style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
        play_->setAccessibleName(title);
        play_->setToolTip(title);
    }
    play_->setEnabled(state.controlsEnabled);
    seek_->setEnabled(state.controlsEnabled);
    speed_->setEnabled(state.controlsEnabled);
    bar_->setVisible(!state.barHidden);
    separator_->setVisible(!state.separatorHidden);
    constexpr std::int64_t top = std::numeric_limits<int>::max();
    // The playback's progress, which a screen reader reads when asked rather than hears.
    showTimeProgress(seek_, int(std::clamp<std::int64_t>(state.sliderValue, 0, top)),
                     int(std::min(state.sliderMaximum, top)));
    clock_->setText(qs(state.label));
    if (const QString tip = qs(state.tooltip); clock_->toolTip() != tip)
        clock_->setToolTip(tip);
}

void DetailPlaybackBar::showAudioStatus(const std::optional<std::string>& status) {
    const std::string text = status.value_or("");
    audioStatus_->setText(qs(text));
    audioStatus_->setVisible(!text.empty());
}

int DetailPlaybackBar::position() const {
    return seek_->value();
}

int DetailPlaybackBar::speedIndex() const {
    return speed_->currentIndex();
}

} // namespace nuvel
