#include "Nuvel/ui/widgets/SegmentedControl.hpp"

#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTimer>
#include <QToolButton>
#include <utility>

namespace nuvel {

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    group_->setExclusive(true);
    // Each segment shows its own page: a screen reader hears a list of page tabs.
    markAsPageTabList(this);
    for (int i = 0; i < labels.size(); ++i) {
        auto* segment = new QToolButton(this);
        segment->setText(labels[i]);
        segment->setAccessibleName(labels[i]);
        segment->setCheckable(true);
        markAsPageTab(segment);
        segment->setAutoRaise(false);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        group_->addButton(segment, i);
        row->addWidget(segment);
        segment->installEventFilter(this);
    }
    keepTabOnSelected();
    // A segment reports itself as it turns on, however that came about (a click, a key, an
    // assistive tool's toggle); a click on the segment already selected reports it too. The
    // click that turned a segment on follows at once and is not reported twice.
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            keepTabOnSelected();
        if (!checked || selecting_)
            return;
        justChecked_ = id;
        QTimer::singleShot(0, this, [this] { justChecked_ = -1; });
        Q_EMIT segmentChosen(id);
    });
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        if (std::exchange(justChecked_, -1) != id)
            Q_EMIT segmentChosen(id);
    });
}

void SegmentedControl::keepTabOnSelected() {
    QAbstractButton* selected = group_->checkedButton();
    for (QAbstractButton* segment : group_->buttons()) {
        const Qt::FocusPolicy policy = segment->focusPolicy();
        segment->setFocusPolicy(selected == nullptr || segment == selected
                                    ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                    : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

bool SegmentedControl::eventFilter(QObject* watched, QEvent* event) {
    // The toolkit makes the segment the keyboard came to, shown or not, the row's one stop of Tab;
    // once the keyboard has left it, Tab comes back to the segment shown.
    if (event->type() == QEvent::FocusOut)
        keepTabOnSelected();
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool leftToRight = layoutDirection() == Qt::LeftToRight;
    int step = 0;
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
        if (key->key() == Qt::Key_Right || key->key() == Qt::Key_Down)
            step = key->key() == Qt::Key_Down || leftToRight ? 1 : -1;
        else if (key->key() == Qt::Key_Left || key->key() == Qt::Key_Up)
            step = key->key() == Qt::Key_Up || leftToRight ? -1 : 1;
    }
    if (step == 0)
        return QWidget::eventFilter(watched, event);
    // The keyboard moves, and the segment it comes to is chosen with Space, which a screen reader
    // then hears: the toolkit chose each segment the arrows came to, before the reader had heard
    // where the keyboard was.
    const QList<QAbstractButton*> segments = group_->buttons();
    const qsizetype at = segments.indexOf(qobject_cast<QAbstractButton*>(watched));
    if (at >= 0 && at + step >= 0 && at + step < segments.size())
        segments[at + step]->setFocus(Qt::OtherFocusReason);
    return true;
}

int SegmentedControl::count() const {
    return int(group_->buttons().size());
}

QString SegmentedControl::label(int segment) const {
    QAbstractButton* button = group_->button(segment);
    return button != nullptr ? button->text() : QString();
}

int SegmentedControl::selectedSegment() const {
    return group_->checkedId();
}

void SegmentedControl::setSelectedSegment(int segment) {
    selecting_ = true;
    if (QAbstractButton* button = group_->button(segment))
        button->setChecked(true);
    selecting_ = false;
}

} // namespace nuvel
