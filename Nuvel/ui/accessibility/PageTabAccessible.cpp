/*
 * Gives page tabs and the row that holds them interfaces of their own, each factory making a new
 * one per call. A tab is a button whose name falls back to its text without shortcut markers,
 * whose selected state follows its checked state, and whose press action clicks it. The row lists
 * as children only its direct child buttons marked as page tabs, found afresh on each call, so
 * counts and indexes follow buttons added, removed or marked later.
 */
#include "Nuvel/ui/accessibility/PageTabAccessible.hpp"

#include "Nuvel/ui/accessibility/MarkedAccessible.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace nuvel {

namespace {

class PageTabAccessible final : public MarkedAccessible {
public:
    explicit PageTabAccessible(QAbstractButton* button) : MarkedAccessible(button, QAccessible::PageTab) {}

    QString text(QAccessible::Text kind) const override {
        QString text = MarkedAccessible::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            text = withoutMnemonic(button()->text());
        return text;
    }
    QAccessible::State state() const override {
        QAccessible::State state = MarkedAccessible::state();
        state.selectable = true;
        // Selected while checked, so the reader reports which tab's page is shown.
        state.selected = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled())
            names << pressAction();
        return names + MarkedAccessible::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != pressAction()) {
            // Any other action goes to the base interface unchanged.
            MarkedAccessible::doAction(action);
            return;
        }
        // Chosen at once, as a click chooses it: what the tool asks next finds the page shown.
        if (button()->isEnabled())
            button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A row of page tabs whose children are its tabs alone, in order: a screen reader counts a tab's
// place among them ("1 of 6"), not among the row's other widgets (a toolbar's hidden button).
class PageTabListAccessible final : public MarkedAccessible {
public:
    explicit PageTabListAccessible(QWidget* row) : MarkedAccessible(row, QAccessible::PageTabList) {}

    int childCount() const override { return int(tabs().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QAbstractButton*> all = tabs();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // A child that is not a button casts to null, which the list never holds, so it gets -1
        // just as a null child does.
        return child != nullptr ? int(tabs().indexOf(qobject_cast<QAbstractButton*>(child->object()))) : -1;
    }

private:
    QList<QAbstractButton*> tabs() const {
        QList<QAbstractButton*> found;
        for (QAbstractButton* button :
             widget()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
            if (markOf(button) == Mark::pageTab)
                found.push_back(button);
        return found;
    }
};

} // namespace

QAccessibleInterface* newPageTabAccessible(QAbstractButton* button) {
    return new PageTabAccessible(button);
}

QAccessibleInterface* newPageTabListAccessible(QWidget* row) {
    return new PageTabListAccessible(row);
}

} // namespace nuvel
