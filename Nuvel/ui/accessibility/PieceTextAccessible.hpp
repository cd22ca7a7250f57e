#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <utility>

class QAbstractSlider;
class QAccessibleInterface;
class QComboBox;

namespace nuvel {

// Controls whose text is one piece, read whole: a choice and a time.

// The words a time slider is read in, kept on the slider as its child.
class TimeWords final : public QObject {
public:
    TimeWords(QObject* slider, std::function<QString(int, int)> read)
        : QObject(slider), read_(std::move(read)) {}
    QString read(int position, int length) const { return read_(position, length); }

private:
    std::function<QString(int, int)> read_;
};

// A non-editable combo box named for its purpose, its current choice as its value and its text.
QAccessibleInterface* newChoiceAccessible(QComboBox* box);
// A slider over a stretch of time in milliseconds, told to be a spin button whose text is the
// time in the words of its TimeWords.
QAccessibleInterface* newTimeSliderAccessible(QAbstractSlider* slider);

} // namespace nuvel
