#include "Nuvel/ui/widgets/PickedChoice.hpp"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QWheelEvent>

namespace nuvel {

PickedChoice::PickedChoice(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::activated, this, [this](int index) {
        untaken_ = stepping_;
        if (!stepping_)
            Q_EMIT picked(index);
    });
    // A choice the program shows is the one in force.
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!stepping_)
            untaken_ = false;
    });
}

void PickedChoice::keyPressEvent(QKeyEvent* event) {
    const bool takes = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                       (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (takes && untaken_) {
        untaken_ = false;
        event->accept();
        Q_EMIT picked(currentIndex());
        return;
    }
    // Escape leaves the choice gone to untaken, as leaving the box does: its owner shows the value
    // in force again, which a screen reader hears as the box's new value.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && untaken_) {
        untaken_ = false;
        event->accept();
        Q_EMIT leftUntaken();
        return;
    }
    stepping_ = true;
    QComboBox::keyPressEvent(event);
    stepping_ = false;
}

void PickedChoice::wheelEvent(QWheelEvent* event) {
    // The wheel scrolls what the box sits in: a choice gone through under the pointer, never
    // taken, would stay on show.
    event->ignore();
}

void PickedChoice::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // Its own list, opened, has the keyboard for it.
    if (untaken_ && event->reason() != Qt::PopupFocusReason) {
        untaken_ = false;
        Q_EMIT leftUntaken();
    }
}

} // namespace nuvel
