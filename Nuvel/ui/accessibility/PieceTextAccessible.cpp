#include "Nuvel/ui/accessibility/PieceTextAccessible.hpp"

#include "Nuvel/ui/accessibility/MarkedAccessible.hpp"

#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAccessible>
#include <QComboBox>
#include <QMetaObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

namespace nuvel {

namespace {

// A control whose text is one piece (a choice, a time): read whole, whatever part of it is asked
// for, with no caret and nothing on screen of its own.
class PieceTextAccessible : public MarkedAccessible, public QAccessibleTextInterface {
public:
    PieceTextAccessible(QWidget* widget, QAccessible::Role role) : MarkedAccessible(widget, role) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return MarkedAccessible::interface_cast(type);
    }
    // Nothing of it is selected, unless a control says otherwise.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString value = piece();
        const auto count = int(value.size());
        const int from = std::clamp(start, 0, count);
        return value.mid(from, std::clamp(end, from, count) - from);
    }
    int characterCount() const override { return int(piece().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType, int* start, int* end) const override {
        *start = *end = 0;
        if (offset < 0 || offset > characterCount())
            return {};
        *end = characterCount();
        return piece();
    }
    QString textBeforeOffset(int, QAccessible::TextBoundaryType, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }
    QString textAfterOffset(int, QAccessible::TextBoundaryType, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }
    using MarkedAccessible::text;

protected:
    virtual QString piece() const = 0;
};

// A non-editable combo box: named for its purpose, its current choice as its value and as its
// text, which is where a screen reader reads a combo box's value, and the list of choices as its
// one child, as the toolkit's own combo box has it.
class ChoiceAccessible final : public PieceTextAccessible {
public:
    explicit ChoiceAccessible(QComboBox* box) : PieceTextAccessible(box, QAccessible::ComboBox) {}

    // While the box has the keyboard its choice reads as selected, as a field's chosen value does,
    // so that a screen reader speaks a new value the keys bring in. A box without the keyboard has
    // no selected text: a reader asked what is selected beside a field would read its choice too.
    void selection(int index, int* start, int* end) const override {
        *start = 0;
        *end = index == 0 && selectionCount() > 0 ? characterCount() : 0;
    }
    int selectionCount() const override { return box()->hasFocus() && characterCount() > 0 ? 1 : 0; }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return box()->currentText();
        QString text = MarkedAccessible::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            text = box()->currentText();
        return text;
    }
    using PieceTextAccessible::text;
    QAccessible::State state() const override {
        QAccessible::State state = MarkedAccessible::state();
        state.expandable = true;
        state.expanded = box()->view() != nullptr && box()->view()->isVisible();
        return state;
    }
    int childCount() const override { return box()->view() != nullptr ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && box()->view() != nullptr ? QAccessible::queryAccessibleInterface(box()->view())
                                                      : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() != nullptr && child->object() == box()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QStringList actionNames() const override {
        QStringList names;
        if (box()->isEnabled())
            names << showMenuAction() << pressAction();
        return names + MarkedAccessible::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            MarkedAccessible::doAction(action);
            return;
        }
        if (box()->isEnabled())
            // The pop-up opens after the bus has its answer.
            QMetaObject::invokeMethod(box(), &QComboBox::showPopup, Qt::QueuedConnection);
    }

protected:
    QString piece() const override { return box()->currentText(); }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// A slider over a stretch of time in milliseconds (the audio position), read as the time it
// stands at and the whole length in the words its owner gives ("0:12 of 0:45"). A screen reader
// reads a slider's value only as a number, and a spin button's as its text: it is told it is one,
// whose text is that time and whose value is still the milliseconds, stepped as the slider steps.
class TimeSliderAccessible final : public PieceTextAccessible, public QAccessibleValueInterface {
public:
    explicit TimeSliderAccessible(QAbstractSlider* slider)
        : PieceTextAccessible(slider, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return PieceTextAccessible::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return piece();
        return MarkedAccessible::text(kind);
    }
    using PieceTextAccessible::text;

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

protected:
    QString piece() const override {
        const auto* words = slider()->findChild<TimeWords*>(QString(), Qt::FindDirectChildrenOnly);
        return words != nullptr ? words->read(slider()->value(), slider()->maximum()) : QString();
    }

private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
};

} // namespace

QAccessibleInterface* newChoiceAccessible(QComboBox* box) {
    return new ChoiceAccessible(box);
}

QAccessibleInterface* newTimeSliderAccessible(QAbstractSlider* slider) {
    return new TimeSliderAccessible(slider);
}

} // namespace nuvel
