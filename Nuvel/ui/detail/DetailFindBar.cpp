/*
 * Builds the meeting detail's search field and hands its edits to the controller: Return asks for
 * the next match, and each change of text goes to findChanged.
 */
#include "Nuvel/ui/detail/DetailFindBar.hpp"

#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/detail/MeetingDetailController.hpp"

#include <QLineEdit>

namespace nuvel {

QLineEdit* DetailFindBar::build(MeetingDetailController& owner) {
    field_ = new QLineEdit;
    field_->setPlaceholderText(localized("Find in this meeting"));
    field_->setAccessibleName(localized("Find in this meeting"));
    field_->setObjectName(QStringLiteral("meeting-detail-search"));
    field_->setClearButtonEnabled(true);
    nameClearButton(field_, localized("Clear search"));
    field_->setMinimumWidth(120);
    field_->setMaximumWidth(220);
    QObject::connect(field_, &QLineEdit::returnPressed, &owner, &MeetingDetailController::findNext);
    QObject::connect(field_, &QLineEdit::textChanged, &owner, &MeetingDetailController::findChanged);
    return field_;
}

std::u16string DetailFindBar::query() const {
    // Call only after build, since field_ is read here without a check.
    return field_->text().toStdU16String();
}

void DetailFindBar::clear() {
    if (field_ != nullptr)
        field_->clear();
}

// Takes the focus only when it is already somewhere inside root, so a shortcut pressed elsewhere
// in the window leaves it alone; selecting the old query lets typing replace it.
bool DetailFindBar::takeFocusWithin(QWidget* root) {
    if (root == nullptr || field_ == nullptr || root->isHidden())
        return false;
    QWidget* focus = root->window()->focusWidget();
    if (focus == nullptr || !root->isAncestorOf(focus))
        return false;
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    return true;
}

} // namespace nuvel
