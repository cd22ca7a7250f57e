/*
 * Builds the detail screen's header commands as unparented Qt widgets and connects each one to a
 * slot on MeetingDetailController. The controller is the context of every connection, so Qt drops
 * the connections when the controller is destroyed. build must run first: it makes the buttons and
 * then calls buildMoreMenu, which fills the More menu and keeps pointers to the actions the screen
 * later enables or hides. showCopyLink and showDelete test those pointers, so they do nothing
 * before build or after forget. forget only clears the pointers, because the widgets belong to the
 * screen's view tree; the info popover is held in a QPointer, which turns null once the popover is
 * deleted.
 */
#include "Nuvel/ui/detail/DetailToolbar.hpp"

#include "Nuvel/model/detail/MeetingDetailTables.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/detail/DetailViewMakers.hpp"
#include "Nuvel/ui/detail/MeetingDetailController.hpp"
#include "Nuvel/ui/widgets/AccessibleRoles.hpp"
#include "Nuvel/ui/widgets/MenuButton.hpp"
#include "Nuvel/ui/widgets/TransientWindow.hpp"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace nuvel {

namespace {

// Auto-raise keeps the button flat until the pointer is over it. The tooltip also becomes the
// accessible name, so a screen reader speaks the same words that sighted users see.
QToolButton* toolbarButton(const QString& id, const QString& tip) {
    auto* button = new QToolButton;
    button->setObjectName(id);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

// Unlike toolbarButton this sets no auto-raise; the menu it shows comes from MenuButton itself and
// is filled by the caller.
MenuButton* toolbarMenuButton(const QString& id, const QString& tip) {
    auto* button = new MenuButton;
    button->setObjectName(id);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

void DetailToolbar::build(MeetingDetailController& owner, bool pendingLink) {
    MeetingDetailController* self = &owner;
    export_ = toolbarMenuButton(QStringLiteral("meeting-detail-export"), localized("Export…"));
    // Replaces the accessible name set from the tooltip with a fuller phrase.
    export_->setAccessibleName(localized("Export meeting"));
    export_->setIcon(themedIcon("document-save-as", QStyle::SP_DialogSaveButton));
    QMenu* exportMenu = export_->menu();
    // Starts at 1, so the first entry of exportItems gets no menu item. The index sent on is the
    // table index, not the menu row: the second table entry sits in menu row 0 and calls
    // exportSelected(1).
    for (int i = 1; i < int(meetingdetail::exportItems.size()); ++i) {
        const auto title = meetingdetail::exportItems[std::size_t(i)].title;
        // The title is converted with its explicit length, so it is never read up to a terminator.
        QAction* item =
            exportMenu->addAction(localized(QString::fromUtf8(title.data(), qsizetype(title.size()))));
        // i is captured by value, so each item keeps its own table index after the loop moves on.
        QObject::connect(item, &QAction::triggered, self, [self, i] { self->exportSelected(i); });
    }
    share_ = toolbarButton(QStringLiteral("meeting-detail-share"), localized("Share…"));
    share_->setIcon(themedIcon("contact-new", QStyle::SP_FileDialogNewFolder));
    QObject::connect(share_, &QToolButton::clicked, self, &MeetingDetailController::showSharing);
    copyLink_ = new QPushButton(localized("Copy new link"));
    copyLink_->setObjectName(QStringLiteral("meeting-sharing-copy-link"));
    // Starts visible only when a created link is waiting; after that, showCopyLink decides.
    copyLink_->setVisible(pendingLink);
    QObject::connect(copyLink_, &QPushButton::clicked, self, &MeetingDetailController::copyCreatedLink);
    more_ = toolbarMenuButton(QStringLiteral("meeting-detail-more"), localized("More"));
    more_->setIcon(themedIcon("view-more", QStyle::SP_TitleBarUnshadeButton));
    // Must come after more_ is made, since buildMoreMenu fills more_'s menu.
    buildMoreMenu(owner);
}

// Nothing is deleted here, because the widgets went with the screen's view tree. infoPopover_
// needs no reset, since its QPointer turns null when the popover is destroyed.
void DetailToolbar::forget() {
    export_ = nullptr;
    share_ = nullptr;
    copyLink_ = nullptr;
    more_ = nullptr;
    edit_ = nullptr;
    rename_ = nullptr;
    deleteItem_ = nullptr;
    deleteSeparator_ = nullptr;
}

void DetailToolbar::buildMoreMenu(MeetingDetailController& owner) {
    MeetingDetailController* self = &owner;
    QMenu* menu = more_->menu();
    edit_ = menu->addAction(themedIcon("edit-rename", QStyle::SP_FileDialogDetailedView),
                            localized("Correct selection…"));
    edit_->setObjectName(QStringLiteral("meeting-detail-correction"));
    QObject::connect(edit_, &QAction::triggered, self, &MeetingDetailController::correctSelection);
    rename_ =
        menu->addAction(themedIcon("document-edit", QStyle::SP_FileDialogContentsView), localized("Rename…"));
    rename_->setObjectName(QStringLiteral("meeting-detail-rename"));
    QObject::connect(rename_, &QAction::triggered, self, &MeetingDetailController::showRename);
    QAction* copy = menu->addAction(themedIcon("edit-copy", QStyle::SP_FileIcon), localized("Copy"));
    copy->setObjectName(QStringLiteral("meeting-detail-copy"));
    QObject::connect(copy, &QAction::triggered, self, &MeetingDetailController::copyDocument);
    menu->addSeparator();
    QAction* info =
        menu->addAction(themedIcon("help-about", QStyle::SP_MessageBoxInformation), localized("Show Info"));
    info->setObjectName(QStringLiteral("meeting-detail-info"));
    QObject::connect(info, &QAction::triggered, self, &MeetingDetailController::showInfo);
    QAction* refresh =
        menu->addAction(themedIcon("view-refresh", QStyle::SP_BrowserReload), localized("Refresh"));
    refresh->setObjectName(QStringLiteral("meeting-detail-refresh"));
    QObject::connect(refresh, &QAction::triggered, self, &MeetingDetailController::refreshDocument);
    // The separator is kept so it can be hidden together with the delete item; otherwise a lone
    // separator would end the menu.
    deleteSeparator_ = menu->addSeparator();
    deleteItem_ =
        menu->addAction(themedIcon("edit-delete", QStyle::SP_TrashIcon), localized("Delete meeting…"));
    deleteItem_->setObjectName(QStringLiteral("meeting-detail-delete"));
    QObject::connect(deleteItem_, &QAction::triggered, self, &MeetingDetailController::deleteMeeting);
    // Delete stays hidden until showDelete(true), after the owner reports the meeting can be
    // deleted.
    deleteItem_->setVisible(false);
    deleteSeparator_->setVisible(false);
}

void DetailToolbar::showCopyLink(const std::optional<std::string>& link) {
    if (copyLink_ == nullptr)
        return;
    copyLink_->setVisible(link.has_value());
    // The link's address travels as the accessible description; with no link the description is
    // emptied.
    copyLink_->setAccessibleDescription(link ? QString::fromStdString(*link) : QString());
}

void DetailToolbar::showDelete(bool shown) {
    // Only deleteItem_ is tested, because buildMoreMenu sets deleteSeparator_ in the same call, so
    // the two are null or made together.
    if (deleteItem_ != nullptr) {
        deleteItem_->setVisible(shown);
        deleteSeparator_->setVisible(shown);
    }
}

void DetailToolbar::showInfo(QWidget* root, const QString& provenance) {
    // Only one popover is open at a time. The old one is closed, and since it was marked
    // delete-on-close, it is also deleted.
    if (infoPopover_ != nullptr)
        infoPopover_->close();
    // Parented to root, so it goes away with the screen's widgets.
    auto* popover = new QFrame(root);
    makeTransientWindow(popover);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setObjectName(QStringLiteral("meeting-detail-info-popover"));
    markAsPanel(popover, localized("Notes provenance"));
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(14, 12, 14, 12);
    auto* text = new QLabel(provenance);
    // Plain text, so the provenance string is never parsed as rich text.
    text->setTextFormat(Qt::PlainText);
    QFont font = text->font();
    font.setPointSizeF(12);
    text->setFont(font);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With word wrap, the 300-pixel cap makes long provenance wrap onto more lines instead of
    // widening the popover.
    text->setMaximumWidth(300);
    layout->addWidget(text);
    // Sizes the frame to its label before it is placed and shown.
    popover->adjustSize();
    // Places the popover's top-left corner at the More button's bottom-left, in global
    // coordinates, so it opens just below the button.
    popover->move(more_->mapToGlobal(QPoint(0, more_->height())));
    popover->show();
    infoPopover_ = popover;
}

} // namespace nuvel
