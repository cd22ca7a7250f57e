#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"

#include "Nuvel/ui/accessibility/AccessibleUpdates.hpp"
#include "Nuvel/ui/accessibility/GuardedAccessible.hpp"
#include "Nuvel/ui/accessibility/ItemViewAccessible.hpp"
#include "Nuvel/ui/accessibility/LabelAccessible.hpp"
#include "Nuvel/ui/accessibility/MarkedAccessible.hpp"
#include "Nuvel/ui/accessibility/PageTabAccessible.hpp"
#include "Nuvel/ui/accessibility/PieceTextAccessible.hpp"
#include "Nuvel/ui/accessibility/ReadingTextAccessible.hpp"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QObject>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QString>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace nuvel {

namespace {

QAccessibleInterface* markedAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return nullptr;
    if (isScrollAreaPart(widget))
        return newScrollAreaPartAccessible(widget);
    if (QListView* list = folderList(widget))
        return newFolderListAccessible(list);
    switch (markOf(widget)) {
    case Mark::pageTab:
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return newPageTabAccessible(button);
        break;
    case Mark::pageTabList:
        return newPageTabListAccessible(widget);
    case Mark::readout:
        if (auto* label = qobject_cast<QLabel*>(widget))
            return newReadoutAccessible(label);
        break;
    case Mark::readingText:
        if (auto* view = qobject_cast<QTextEdit*>(widget))
            return newReadingTextAccessible(view);
        break;
    case Mark::choice:
        if (auto* box = qobject_cast<QComboBox*>(widget))
            return newChoiceAccessible(box);
        break;
    case Mark::notification:
        return new MarkedAccessible(widget, QAccessible::Notification);
    case Mark::panel:
        return new MarkedAccessible(widget, QAccessible::Dialog);
    case Mark::tippedLabel:
        if (auto* label = qobject_cast<QLabel*>(widget))
            return newTippedLabelAccessible(label);
        break;
    case Mark::timeSlider:
        if (auto* slider = qobject_cast<QAbstractSlider*>(widget))
            return newTimeSliderAccessible(slider);
        break;
    }
    // A plain frame inside a window is a line between groups, or a box that groups: a separator,
    // or a pane a screen reader passes through in silence; the toolkit has it a frame, which a
    // reader announces as a window. A stack of pages is such a pane too: the page shown is what
    // it is there for.
    if (auto* frame = qobject_cast<QFrame*>(widget);
        frame != nullptr && frame->metaObject() == &QFrame::staticMetaObject && !frame->isWindow()) {
        const bool line = frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine;
        return new MarkedAccessible(widget, line ? QAccessible::Separator : QAccessible::Pane);
    }
    if (qobject_cast<QStackedWidget*>(widget) != nullptr)
        return new MarkedAccessible(widget, QAccessible::Pane);
    return nullptr;
}

// Every widget's interface, ours or the toolkit's, behind a guard. The interface behind it is
// made first, by asking for the widget's interface again: this factory then offers one of ours,
// and the others (the toolkit's own) the rest.
QAccessibleInterface* guardedAccessible(const QString& className, QObject* object) {
    static QObject* making = nullptr;
    if (object == making)
        return markedAccessible(className, object);
    if (qobject_cast<QWidget*>(object) == nullptr)
        return nullptr;
    QObject* const outer = std::exchange(making, object);
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
    making = outer;
    return inner != nullptr ? new GuardedAccessible(inner) : nullptr;
}

// Marks the widget, and drops an interface made for it before the mark.
void mark(QWidget* widget, Mark kind) {
    installAccessibleRoles();
    widget->setProperty(accessibleRoleProperty, int(kind));
    QAccessibleInterface* now = QAccessible::queryAccessibleInterface(widget);
    const auto* guard = dynamic_cast<GuardedAccessible*>(now);
    if (now != nullptr && dynamic_cast<MarkedAccessible*>(guard != nullptr ? guard->inner() : now) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(now));
}

} // namespace

void installAccessibleRoles() {
    installAccessibleUpdates();
    // Asked first, before the factories installed after it too: each of them calls this again.
    QAccessible::removeFactory(guardedAccessible);
    QAccessible::installFactory(guardedAccessible);
}

void markAsPageTab(QAbstractButton* button) {
    mark(button, Mark::pageTab);
    // A screen reader hears of the tab that is now selected; and, pressed again (Space on the tab
    // the arrows have chosen already), that it is, rather than nothing.
    const auto tell = [button] {
        QAccessibleEvent selected(button, QAccessible::Selection);
        QAccessible::updateAccessibility(&selected);
    };
    static const char* const toldProperty = "nuvelPageTabTold";
    QObject::connect(button, &QAbstractButton::toggled, button, [button, tell] {
        // The click that turned the tab on, which follows at once, tells nothing more.
        button->setProperty(toldProperty, true);
        QTimer::singleShot(0, button, [button] { button->setProperty(toldProperty, false); });
        tell();
    });
    QObject::connect(button, &QAbstractButton::clicked, button, [button, tell] {
        if (button->isChecked() && !button->property(toldProperty).toBool())
            tell();
    });
}

void markAsPageTabList(QWidget* row) {
    mark(row, Mark::pageTabList);
}

void markAsReadout(QLabel* label, const QString& purpose) {
    label->setAccessibleName(purpose);
    mark(label, Mark::readout);
}

void markAsTippedLabel(QLabel* label) {
    if (markOf(label) == Mark())
        mark(label, Mark::tippedLabel);
}

void markAsReadingText(QTextEdit* view) {
    mark(view, Mark::readingText);
}

void nameChoice(QComboBox* box, const QString& purpose) {
    box->setAccessibleName(purpose);
    mark(box, Mark::choice);
    // A screen reader hears the new choice as the text of the box, on every change.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box] {
        if (!QAccessible::isActive() || !box->hasFocus() || box->view() == nullptr ||
            box->view()->isVisible())
            return;
        QAccessibleTextInsertEvent inserted(box, 0, box->currentText());
        QAccessible::updateAccessibility(&inserted);
    });
}

void markAsTimeSlider(QAbstractSlider* slider, std::function<QString(int position, int length)> reads) {
    delete slider->findChild<TimeWords*>(QString(), Qt::FindDirectChildrenOnly);
    auto* words = new TimeWords(slider, std::move(reads));
    // The playback's own moves come with the slider's signals blocked: this is the user's.
    QObject::connect(slider, &QAbstractSlider::valueChanged, words,
                     [words, slider](int position) { words->hold(position, slider->maximum()); });
    mark(slider, Mark::timeSlider);
}

void showTimeProgress(QAbstractSlider* slider, int position, int length) {
    auto* words = slider->findChild<TimeWords*>(QString(), Qt::FindDirectChildrenOnly);
    // A seek lands a moment after the key: until it has, the playback reports the place it left,
    // which would take the slider back there while a screen reader reads the time the key told.
    if (words != nullptr && words->keeps(position, length))
        position = slider->value();
    else if (words != nullptr)
        words->show(position);
    const auto read = [&] {
        return words != nullptr ? words->read(slider->value(), slider->maximum()) : QString();
    };
    const QString before = read();
    changeValueUntold(slider, [&] {
        const QSignalBlocker quiet(slider);
        slider->setMaximum(length);
        slider->setValue(position);
    });
    if (const QString now = read(); now != before && slider->hasFocus() && QAccessible::isActive()) {
        QAccessibleTextUpdateEvent changed(slider, 0, before, now);
        QAccessible::updateAccessibility(&changed);
    }
}

void nameClearButton(QLineEdit* field, const QString& name) {
    // The toolkit's own action behind the button; its button reads the action's text.
    if (auto* clear = field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(name);
}

void markAsNotification(QWidget* window) {
    mark(window, Mark::notification);
}

void markAsPanel(QWidget* window, const QString& name) {
    window->setAccessibleName(name);
    mark(window, Mark::panel);
}

} // namespace nuvel
