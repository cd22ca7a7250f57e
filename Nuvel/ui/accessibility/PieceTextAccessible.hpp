#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

class QAbstractSlider;
class QAccessibleInterface;
class QComboBox;

namespace nuvel {

// Controls whose text is one piece, read whole: a choice and a time.

// The words a time slider is read in, kept on the slider as its child, and the place the user
// last moved it to, which it keeps while the playback still reports the place it is leaving.
class TimeWords final : public QObject {
public:
    TimeWords(QObject* slider, std::function<QString(int, int)> read)
        : QObject(slider), read_(std::move(read)) {}
    QString read(int position, int length) const { return read_(position, length); }

    // The user moved the slider, of `length`, to `position`.
    void hold(int position, int length) {
        if (!held_)
            left_ = shown_;
        held_ = position;
        length_ = length;
        heldFor_.start();
    }
    // Whether the slider stays where the user moved it rather than show the playback's
    // `reported` place of `length`: until the playback reports arriving, it reports the place
    // it left (played on, at up to twice the speed), for no longer than a first play's download.
    bool keeps(int reported, int length) {
        if (!held_)
            return false;
        constexpr qint64 near = 1000, patience = 5000;
        const qint64 waited = heldFor_.elapsed();
        const bool arrived = std::abs(qint64(reported) - *held_) <= near;
        const bool left = reported >= left_ - near && reported <= left_ + near + 2 * waited;
        if (arrived || !left || length != length_ || waited > patience)
            held_.reset();
        return held_.has_value();
    }
    // The playback's place the slider shows.
    void show(int position) { shown_ = position; }

private:
    std::function<QString(int, int)> read_;
    std::optional<int> held_;
    int length_ = 0;
    int left_ = 0;
    int shown_ = 0;
    QElapsedTimer heldFor_;
};

// A non-editable combo box named for its purpose, its current choice as its value and its text.
QAccessibleInterface* newChoiceAccessible(QComboBox* box);
// A slider over a stretch of time in milliseconds, told to be a spin button whose text is the
// time in the words of its TimeWords.
QAccessibleInterface* newTimeSliderAccessible(QAbstractSlider* slider);

} // namespace nuvel
