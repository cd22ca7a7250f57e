/*
 * Runs the sheet that corrects a meeting's transcript. `open` builds a CorrectionDraft from the
 * shown snapshot and words, fills three long-lived controls from it, and places them with new
 * buttons in a fresh sheet dialog. The buttons call the owning controller, which calls back into
 * apply, changeMode, save, finish, reload, useCurrentRevision and undo. Most of these do nothing
 * unless both a draft and a sheet exist. After each change, showDraft copies the draft's status
 * and button states onto the controls. The field, status label and speaker picker outlive any one
 * sheet: they are taken out before a sheet goes, and made again if lost.
 */
#include "Nuvel/ui/detail/DetailCorrectionSheet.hpp"

#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"
#include "Nuvel/ui/accessibility/Announcement.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/detail/DetailSheetViews.hpp"
#include "Nuvel/ui/detail/MeetingDetailController.hpp"
#include "Nuvel/ui/widgets/SegmentedControl.hpp"
#include "Nuvel/ui/widgets/TextWrapping.hpp"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace nuvel {

using namespace meetingdetail;

DetailCorrectionSheet::DetailCorrectionSheet(MeetingDetailController& owner, const DetailLocale& locale,
                                             std::function<void()> close)
    : owner_(owner), locale_(locale), close_(std::move(close)) {
    ensureControls();
}

// The sheet's three controls live with the controller; should a window take an open sheet down
// with it, they are made again.
void DetailCorrectionSheet::ensureControls() {
    if (field_ == nullptr)
        field_ = new QLineEdit;
    if (status_ == nullptr) {
        status_ = new QLabel;
        status_->setTextFormat(Qt::PlainText); // it quotes another editor's words
        status_->setWordWrap(true);
    }
    if (speakerPicker_ == nullptr) {
        speakerPicker_ = new QComboBox;
        giveWay(speakerPicker_); // the service's names
        nameChoice(speakerPicker_, localized("Speaker"));
    }
}

void DetailCorrectionSheet::putBackControls() {
    // Hidden and unparented rather than deleted, so closing or deleting the sheet does not destroy
    // them; the next open puts them into its new stack.
    for (QWidget* control : std::initializer_list<QWidget*>{field_, status_, speakerPicker_})
        if (control != nullptr) {
            control->hide();
            control->setParent(nullptr);
        }
}

void DetailCorrectionSheet::deleteViews() {
    // The controls are taken off the sheet first, so deleting the sheet leaves them to the three
    // deletes below.
    putBackControls();
    if (sheet_ != nullptr)
        delete sheet_.data();
    delete field_.data();
    delete status_.data();
    delete speakerPicker_.data();
}

void DetailCorrectionSheet::close() {
    // Before closeSheet, so the shared controls are not taken down with the sheet; the buttons are
    // only forgotten, since they belong to the sheet.
    putBackControls();
    closeSheet(sheet_);
    draft_.reset();
    saveButton_ = nullptr;
    reloadButton_ = nullptr;
    rebaseButton_ = nullptr;
    modes_ = nullptr;
}

void DetailCorrectionSheet::clear() {
    // Drops the draft and empties the controls, remaking any that were lost, without touching an
    // open sheet.
    draft_.reset();
    ensureControls();
    field_->clear();
    status_->clear();
    speakerPicker_->clear();
}

bool DetailCorrectionSheet::open(const MeetingDetailSnapshot& shown,
                                 const std::vector<MeetingDetailSnapshot::Word>& words, QWidget* root) {
    auto draft = CorrectionDraft::open(shown, words, locale_);
    // No draft could be made from this snapshot and these words: nothing is shown and the caller
    // gets false.
    if (!draft)
        return false;
    draft_ = std::move(draft);
    ensureControls();

    field_->setText(QString::fromStdString(draft_->fieldText()));
    field_->setReadOnly(false);
    field_->setObjectName(QStringLiteral("meeting-correction-draft"));
    field_->setAccessibleName(localized("Correction draft"));
    field_->setFixedWidth(440);
    status_->setObjectName(QStringLiteral("meeting-correction-status"));
    status_->setFixedWidth(440);
    speakerPicker_->clear();
    for (const auto& title : draft_->speakerTitles())
        speakerPicker_->addItem(QString::fromStdString(title));
    speakerPicker_->setCurrentIndex(draft_->speakerIndex());
    speakerPicker_->setObjectName(QStringLiteral("meeting-correction-speaker"));

    MeetingDetailController* owner = &owner_;
    QDialog* sheet =
        makeSheet(root, localized("Correct transcript"), 500, 350, owner, [this](QDialog* closing) {
            // A sheet that has since been replaced closes without affecting the current one or
            // calling close_.
            if (closing != sheet_)
                return;
            if (draft_ && draft_->saving()) {
                closing->open(); // a save in flight keeps the sheet
                return;
            }
            close_();
        });
    sheet->setObjectName(QStringLiteral("meeting-correction-sheet"));
    auto* stack = new SheetStackView(12);
    modes_ = new SegmentedControl(
        {localized("Word text"), localized("Speaker name"), localized("Assign speaker")});
    modes_->setObjectName(QStringLiteral("meeting-correction-mode"));
    modes_->setAccessibleName(localized("Correction type"));
    // Opens on the word text mode, which is why the field is shown and the picker hidden further
    // down.
    modes_->setSelectedSegment(0);
    QObject::connect(modes_, &SegmentedControl::segmentChosen, owner,
                     &MeetingDetailController::changeCorrectionMode);
    auto* cancel = new QPushButton(localized("Cancel"));
    cancel->setObjectName(QStringLiteral("meeting-correction-cancel"));
    QObject::connect(cancel, &QPushButton::clicked, owner, &MeetingDetailController::cancelCorrection);
    saveButton_ = new QPushButton(localized("Save correction"));
    saveButton_->setObjectName(QStringLiteral("meeting-correction-save"));
    saveButton_->setDefault(true);
    QObject::connect(saveButton_, &QPushButton::clicked, owner, &MeetingDetailController::saveCorrection);
    auto* undo = new QPushButton(localized("Undo draft"));
    undo->setObjectName(QStringLiteral("meeting-correction-undo"));
    QObject::connect(undo, &QPushButton::clicked, owner, &MeetingDetailController::undoDraft);
    reloadButton_ = new QPushButton(localized("Reload transcript"));
    reloadButton_->setObjectName(QStringLiteral("meeting-correction-reload"));
    QObject::connect(reloadButton_, &QPushButton::clicked, owner, &MeetingDetailController::reloadCorrection);
    rebaseButton_ = new QPushButton(localized("Use current revision"));
    rebaseButton_->setObjectName(QStringLiteral("meeting-correction-rebase"));
    QObject::connect(rebaseButton_, &QPushButton::clicked, owner,
                     &MeetingDetailController::useCurrentRevision);
    // Only Save keeps auto-default, so Return in the draft field presses Save even after another
    // button has had the focus.
    for (QPushButton* button : {cancel, saveButton_.data(), undo, reloadButton_.data(), rebaseButton_.data()})
        if (button != saveButton_)
            button->setAutoDefault(false);
    auto* reloadRow = makeButtonRow({}, {reloadButton_, rebaseButton_});

    stack->add(makeSheetHeading(localized("Correct transcript")));
    stack->add(modes_);
    stack->add(field_);
    stack->add(speakerPicker_);
    stack->add(status_);
    stack->add(reloadRow, 20);
    stack->add(makeButtonRow({cancel, saveButton_}, {undo}));
    field_->show();
    status_->show();
    speakerPicker_->hide();
    applySheetDirection(stack);
    installSheetContent(sheet, stack, 480);
    // Set before showDraft, which returns early while sheet_ is null; the sheet is not visible
    // yet, so its opening status is not announced.
    sheet_ = sheet;
    showDraft();
    // Without a root the sheet is built and filled but not opened.
    if (root != nullptr)
        sheet->open();
    field_->setFocus(Qt::OtherFocusReason);
    return true;
}

// Puts the draft's state on the sheet's controls.
void DetailCorrectionSheet::showDraft() {
    if (!draft_ || sheet_ == nullptr)
        return;
    const QString status = QString::fromStdString(draft_->status());
    // A new sentence about the draft (saving, not saved, changed elsewhere) is heard as it shows;
    // the one the sheet opens with is read with the sheet.
    if (status != status_->text() && sheet_->isVisible())
        announce(status_, status, QStringLiteral("correction"));
    status_->setText(labelText(status));
    // The buttons may already have been forgotten by close, so each is checked.
    if (saveButton_ != nullptr)
        saveButton_->setEnabled(draft_->saveEnabled());
    if (reloadButton_ != nullptr)
        reloadButton_->setVisible(draft_->reloadVisible());
    if (rebaseButton_ != nullptr)
        rebaseButton_->setVisible(draft_->rebaseVisible());
    sheet_->adjustSize(); // the status may have grown a line
}

void DetailCorrectionSheet::apply(const MeetingDetailSnapshot& display) {
    if (sheet_ == nullptr || !draft_)
        return;
    // Folds a newer snapshot into the draft, then refreshes the sheet; ignored while no sheet or
    // draft is open.
    draft_->apply(display, locale_);
    showDraft();
}

bool DetailCorrectionSheet::finish(bool saved, bool conflict, const std::optional<std::string>& message,
                                   bool canEdit) {
    // Expects an open draft. True from the draft leaves the sheet as it is for the caller; false
    // means the draft stays open and its new status is shown.
    if (draft_->finish(saved, conflict, message, canEdit, locale_))
        return true;
    showDraft();
    return false;
}

void DetailCorrectionSheet::changeMode(int mode, const MeetingDetailSnapshot* shown) {
    if (!draft_ || sheet_ == nullptr)
        return;
    // The draft returns the text the new mode edits; the assign-speaker mode swaps the field for
    // the speaker picker, and every other mode shows the field.
    const std::string text = draft_->changeMode(mode, shown);
    field_->setVisible(mode != CorrectionDraft::assignSpeaker);
    speakerPicker_->setVisible(mode == CorrectionDraft::assignSpeaker);
    field_->setText(QString::fromStdString(text));
}

void DetailCorrectionSheet::undo() {
    // Undoes the field's own edits only; the draft itself is not changed here.
    if (sheet_ != nullptr && field_->isUndoAvailable())
        field_->undo();
}

bool DetailCorrectionSheet::reload(const MeetingDetailSnapshot* shown) {
    // The draft reloads only while a sheet is open; false when it declines, leaving the controls
    // as they were.
    if (!draft_ || sheet_ == nullptr || !draft_->reload(shown, locale_))
        return false;
    showDraft();
    return true;
}

void DetailCorrectionSheet::useCurrentRevision(const MeetingDetailSnapshot* shown) {
    // Refreshes only when the draft accepts the current revision.
    if (draft_ && sheet_ != nullptr && draft_->useCurrentRevision(shown, locale_))
        showDraft();
}

std::optional<std::pair<MeetingCorrection, std::string>>
DetailCorrectionSheet::save(const MeetingDetailSnapshot* shown, bool canReport) {
    if (!draft_ || sheet_ == nullptr)
        return std::nullopt;
    // Both the field text and the picker index are passed, whichever mode is showing.
    auto correction =
        draft_->save(shown, field_->text().toStdString(), speakerPicker_->currentIndex(), canReport, locale_);
    if (!correction)
        return std::nullopt;
    showDraft();
    // The revision is read after the save, from the draft as it now stands.
    return std::pair(std::move(*correction), draft_->revision());
}

} // namespace nuvel
