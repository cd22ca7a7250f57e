#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

class QAbstractSlider;
class QAccessibleInterface;
class QComboBox;

namespace nuvel {

// Controls whose text is one piece, read whole: a choice and a time.

// The words a time slider is read in, kept on the slider as its child, and the place the user
// last moved it to, which it keeps until the playback reports being there.
class TimeWords final : public QObject {
public:
    TimeWords(QObject* slider, std::function<QString(int, int)> read)
        : QObject(slider), read_(std::move(read)) {}
    QString read(int position, int length) const { return read_(position, length); }

    // The user moved the slider to `position`.
    void hold(int position) {
        held_ = position;
        heldFor_.start();
    }
    // Whether the slider stays where the user moved it rather than show `reported`: the playback
    // has not reported arriving there yet, nor failed to for a while.
    bool keeps(int reported) {
        // Reported within a second of the place; or not there after long enough for a first
        // play's download.
        constexpr int near = 1000, patience = 5000;
        if (held_ && reported >= *held_ - near && reported <= *held_ + near)
            held_.reset();
        if (held_ && heldFor_.elapsed() > patience)
            held_.reset();
        return held_.has_value();
    }

private:
    std::function<QString(int, int)> read_;
    std::optional<int> held_;
    QElapsedTimer heldFor_;
};

// A non-editable combo box named for its purpose, its current choice as its value and its text.
QAccessibleInterface* newChoiceAccessible(QComboBox* box);
// A slider over a stretch of time in milliseconds, told to be a spin button whose text is the
// time in the words of its TimeWords.
QAccessibleInterface* newTimeSliderAccessible(QAbstractSlider* slider);

} // namespace nuvel
