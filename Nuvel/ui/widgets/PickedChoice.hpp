#pragma once

#include <QComboBox>

namespace nuvel {

// A pop-up choice whose value is taken only once the user has picked it: from its opened list, or
// with Return or Enter on the closed box. The arrow keys and typing on the closed box go through
// the choices, each heard as it comes, without taking one; leaving the box with such a choice
// untaken, or Escape on it, reports it, so that its owner shows the value in force again. The
// wheel changes nothing. The toolkit's combo box takes every step of the arrows and of the wheel, so that a
// choice with a question asked it at each.
class PickedChoice final : public QComboBox {
    Q_OBJECT
public:
    explicit PickedChoice(QWidget* parent = nullptr);

    // The box shows a choice the user went to but has not taken.
    bool holdsUntaken() const { return untaken_; }

Q_SIGNALS:
    // The user took the choice shown.
    void picked(int index);
    // The box lost the keyboard, or took Escape, with a choice untaken; it still shows it.
    void leftUntaken();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool stepping_ = false; // a key on the closed box is being handled
    bool untaken_ = false;
};

} // namespace nuvel
