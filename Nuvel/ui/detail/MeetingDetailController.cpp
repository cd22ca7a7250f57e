/*
 * Drives the meeting detail screen. render turns the owner's document into a MeetingDetailSnapshot
 * through the model layer, and redraw paints the header, panes, toolbar state and correction sheet
 * from a display copy of it. The slots wired to the toolbar, tabs, find bar and sheets either run
 * model helpers or hand the request to the owner's callbacks (onPlay, onExport, onCorrection and
 * others), each called only if set. The state kept across calls is snapshot_, the transcript layer
 * (originalTranscript_, showingOriginal_), the pending share link and its new flag, and the words
 * of the last saved correction. Most view work is skipped while isViewLoaded() is false, so render
 * and clear can run before the view exists.
 */
#include "Nuvel/ui/detail/MeetingDetailController.hpp"

#include "Nuvel/model/detail/DetailStamps.hpp"
#include "Nuvel/model/detail/MeetingDetailHeader.hpp"
#include "Nuvel/model/detail/MeetingDetailTables.hpp"
#include "Nuvel/ui/accessibility/AccessibleUpdates.hpp"
#include "Nuvel/ui/accessibility/Announcement.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/common/MainActorEntry.hpp"
#include "Nuvel/ui/common/PreferredLanguages.hpp"
#include "Nuvel/ui/detail/ReadableTextView.hpp"
#include "Nuvel/ui/widgets/MenuButton.hpp"
#include "Nuvel/ui/widgets/SegmentedControl.hpp"
#include "Nuvel/ui/widgets/TextWrapping.hpp"
#include "NuvelKit/store/NuvelLink.hpp"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <variant>

namespace nuvel {

using namespace meetingdetail;

#define ENTRY NUVEL_MAIN_ACTOR_ENTRY()

namespace {
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// An empty text hides the label, so an empty subtitle or status takes no space.
void setShownText(QLabel* label, const std::string& text) {
    label->setText(labelText(qs(text)));
    label->setVisible(!text.empty());
}

// The words a correction changed: the word retyped, the words given to a speaker, or the words
// selected when a speaker was renamed.
std::vector<std::string> correctedWordIDs(const CorrectionDraft& draft) {
    // A pending correction takes precedence: a retyped word gives its one id, and a speaker
    // assignment gives its word list. Any other pending kind, or none, falls back to the draft's
    // selected words.
    if (const auto& pending = draft.pending()) {
        if (const auto* word = std::get_if<MeetingCorrection::Word>(&pending->value))
            return {word->id};
        if (const auto* assigned = std::get_if<MeetingCorrection::AssignSpeaker>(&pending->value))
            return assigned->wordIDs;
    }
    return draft.wordIDs();
}
} // namespace

// An empty webHost falls back to NuvelLink::webHost. The correction controller is handed a
// callback that closes the sheet through this class, so updateEditEnabled also runs.
MeetingDetailController::MeetingDetailController(std::string webHost, QObject* parent)
    : QObject(parent), webHost_(webHost.empty() ? std::string(NuvelLink::webHost) : std::move(webHost)),
      correction_(*this, locale_, [this] { closeCorrectionSheet(); }), sheets_(*this, locale_) {
    // Model code receives its localized strings through this hook.
    locale_.localize = [](std::string_view key) { return localize(key); };
}

// The sheets' views are deleted before the root. The root itself is deleted only while it has no
// parent; a parent deletes it otherwise.
MeetingDetailController::~MeetingDetailController() {
    correction_.deleteViews();
    sheets_.deleteViews();
    if (root_ != nullptr && root_->parent() == nullptr)
        delete root_.data();
}

void MeetingDetailController::render(const NativeMeetingDocument& document,
                                     const MeetingSharingDocument* sharing,
                                     const MeetingTranscriptDocument* originalTranscript,
                                     const std::optional<std::string>& pendingLinkURL) {
    ENTRY;
    // Languages are read again on every render, so the snapshot follows a change in the user's
    // preferred languages.
    locale_.preferredLanguages.clear();
    for (const QString& language : preferredLanguages())
        locale_.preferredLanguages.push_back(language.toStdString());
    // Accepted against webHost_ now, but kept only if the new snapshot allows sharing (see below).
    const auto accepted = acceptedPendingLink(pendingLinkURL, webHost_);
    originalTranscript_ = originalTranscript != nullptr
                              ? std::optional<MeetingTranscriptDocument>(*originalTranscript)
                              : std::nullopt;
    // With no original transcript there is no original layer left to show.
    if (!originalTranscript_) {
        showingOriginal_ = false;
    }
    MeetingDetailSnapshot next = MeetingDetailSnapshot::make(document, sharing, locale_);
    // On the first render snapshot_ is empty, so this counts as a different meeting. retitled can
    // be true only for the same meeting.
    const bool sameMeeting = snapshot_ && snapshot_->id == next.id;
    const bool sameRevision = sameMeeting && snapshot_->revision == next.revision;
    const bool retitled = sameMeeting && snapshot_->title != next.title;
    snapshot_ = std::move(next);
    // Switching meetings drops everything tied to the old one: the link, any open sheet, the
    // transcript layer and the find query.
    if (!sameMeeting) {
        pendingLinkURL_.reset();
        toolbar_.showCopyLink(std::nullopt);
        closeCorrectionSheet();
        sheets_.closeSharing();
        sheets_.closeRename();
        showingOriginal_ = false;
        find_.clear();
    }
    if (isViewLoaded()) {
        redraw();
        // A rename has reached the service and the meeting came back under its new title: the
        // header changes where the user is not looking, and tells it.
        if (retitled)
            announce(titleLabel_, titleLabel_->text(), QStringLiteral("meeting title"));
    }
    const std::optional<std::string> link = snapshot_->canShare ? accepted : std::nullopt;
    // The link counts as new when it is present and was already new or differs from the last one.
    // For example, a link "a" after none makes it true; "a" again keeps the old value, which stays
    // false once takeNewLinkControl has taken it; no link makes it false.
    newLink_ = (newLink_ || link != pendingLinkURL_) && link.has_value();
    pendingLinkURL_ = link;
    toolbar_.showCopyLink(pendingLinkURL_);
    // The meeting drawn anew after a saved correction, until it shows the corrected revision (a
    // redraw of the text on screen keeps the selection as it is).
    if (corrected_ && corrected_->meetingID != snapshot_->id) {
        corrected_.reset();
    } else if (corrected_ && !sameRevision) {
        if (isViewLoaded())
            showCorrectedWords(corrected_->wordIDs);
        if (snapshot_->revision != corrected_->revision)
            corrected_.reset();
    }
}

// Joins the ranges of the known words into one span; ids without a range are skipped. For example,
// {location 10, length 4} and {location 30, length 5} give {10, 25}. If no id is found, nothing
// changes.
void MeetingDetailController::showCorrectedWords(const std::vector<std::string>& wordIDs) {
    std::optional<TextRange> words;
    for (const std::string& id : wordIDs) {
        const auto range = panes_.wordRanges().find(id);
        if (range == panes_.wordRanges().end())
            continue;
        const std::size_t start =
            words ? std::min(words->location, range->second.location) : range->second.location;
        const std::size_t end = words ? std::max(words->end(), range->second.end()) : range->second.end();
        words = TextRange{start, end - start};
    }
    if (!words)
        return;
    // Segment 1 is the transcript tab.
    selectTab(1);
    panes_.transcript()->selectRange(int(words->location), int(words->length));
}

// Model state is dropped even without a view; the widgets are reset only once they exist.
void MeetingDetailController::clear() {
    ENTRY;
    snapshot_.reset();
    pendingLinkURL_.reset();
    newLink_ = false;
    originalTranscript_.reset();
    showingOriginal_ = false;
    panes_.setDisplayedWords({});
    closeCorrectionSheet();
    sheets_.closeSharing();
    sheets_.closeRename();
    panes_.forgetContent();
    correction_.clear();
    if (!isViewLoaded())
        return;
    toolbar_.showCopyLink(std::nullopt);
    layerPopup_->hide();
    titleLabel_->setText(localized("Select a meeting"));
    subtitleLabel_->clear();
    subtitleLabel_->hide();
    provenance_.clear();
    staleBanner_->hide();
    statusSaysNoMatches_ = false;
    setShownText(statusLabel_, {});
    panes_.clearDocuments();
    find_.clear();
    tabs_->setSelectedSegment(0);
    updateTabContent();
    toolbar_.correctItem()->setEnabled(false);
    toolbar_.exportButton()->setEnabled(false);
    toolbar_.shareButton()->setEnabled(false);
    toolbar_.renameItem()->setEnabled(false);
    // Also stores audioAvailable_ as false and resets the playback bar.
    updatePlayback(false, 0, 0, false);
}

// Needs snapshot_ and a loaded view; every caller checks both first.
void MeetingDetailController::redraw() {
    const MeetingDetailSnapshot display =
        snapshot_->displayCopy(originalTranscript_ ? &*originalTranscript_ : nullptr, showingOriginal_);
    panes_.setDisplayedWords(display.words);
    const auto header = MeetingDetailHeader::make(display, dismissedStaleID_, locale_);
    titleLabel_->setText(labelText(qs(header.title)));
    provenance_ = qs(header.provenance);
    setShownText(subtitleLabel_, header.subtitle);
    staleBanner_->setVisible(header.staleBanner);
    statusSaysNoMatches_ = false;
    setShownText(statusLabel_, header.status);
    updateLayerControls();

    toolbar_.correctItem()->setEnabled(display.canEdit && !correction_.saving());
    toolbar_.exportButton()->setEnabled(display.canExport);
    // Rename follows the meeting's own canEdit, while correcting follows the displayed copy, which
    // depends on the layer shown.
    toolbar_.renameItem()->setEnabled(snapshot_->canEdit);
    if (!snapshot_->canEdit)
        sheets_.closeRename();
    toolbar_.shareButton()->setEnabled(display.canShare);
    if (!display.canShare) {
        pendingLinkURL_.reset();
        toolbar_.showCopyLink(std::nullopt);
        sheets_.closeSharing();
    }
    panes_.drawTranscript(display, locale_);
    if (panes_.drawNotes(display, locale_))
        selectTab(1);
    updateAudioStatus();
    correction_.apply(display);
    // Runs after correction_.apply and replaces the earlier setting of the correct command with
    // correctionAllowed, which also counts the selected words.
    updateEditEnabled();
}

void MeetingDetailController::updatePlayback(bool playing, std::int64_t positionMS, std::int64_t durationMS,
                                             bool audioAvailable) {
    ENTRY;
    // Stored even without a view, so updateAudioStatus can use it later.
    audioAvailable_ = audioAvailable;
    if (!isViewLoaded())
        return;
    playback_.show(PlaybackBar::make(playing, positionMS, durationMS, audioAvailable, snapshot(), locale_),
                   playing);
    updateAudioStatus();
}

void MeetingDetailController::updateAudioStatus() {
    if (!isViewLoaded())
        return;
    playback_.showAudioStatus(audioStatusText(snapshot(), audioAvailable_, locale_));
}

void MeetingDetailController::finishCorrection(bool saved, bool conflict,
                                               const std::optional<std::string>& message) {
    ENTRY;
    if (!snapshot_ || correction_.sheet() == nullptr || !correction_.draft())
        return;
    // The word ids are read from the draft before finish runs and the sheet closes.
    std::vector<std::string> wordIDs = correctedWordIDs(*correction_.draft());
    if (correction_.finish(saved, conflict, message, snapshot_->canEdit)) {
        // Records the revision the correction was made against. The next render with another
        // revision then selects these words in render.
        corrected_ = CorrectedWords{snapshot_->id, std::move(wordIDs), snapshot_->revision};
        closeCorrectionSheet();
        // On the correction's own line: a sentence about its saving not yet told gives way to it.
        showStatus(locale_.text("Correction saved. Notes retain their stated source revision."),
                   QStringLiteral("correction"));
        // The keyboard goes back to the words just corrected, not to wherever the window's
        // activation would put it.
        if (isViewLoaded() && panes_.transcript()->isVisibleTo(root_))
            panes_.transcript()->setFocus(Qt::OtherFocusReason);
    }
    updateEditEnabled();
}

void MeetingDetailController::finishInvitation(bool invited, const std::string& message) {
    ENTRY;
    sheets_.finishInvitation(invited, qs(message));
}

void MeetingDetailController::setCanDelete(bool canDelete) {
    canDelete_ = canDelete;
    toolbar_.showDelete(canDelete);
}

QWidget* MeetingDetailController::takeNewLinkControl() {
    QWidget* copy = toolbar_.copyLinkButton();
    // Works once per new link: the flag is cleared on every call, and nothing is returned while
    // the button is hidden or not made.
    if (!std::exchange(newLink_, false) || copy == nullptr || !copy->isVisibleTo(root_))
        return nullptr;
    return copy;
}

void MeetingDetailController::showStatus(const std::string& sentence, const QString& line) {
    // Any new status replaces a no-match sentence, so findChanged must not clear the new status.
    statusSaysNoMatches_ = false;
    if (statusLabel_ == nullptr)
        return;
    setShownText(statusLabel_, sentence);
    // What the user's step did, told where the user is not looking.
    announce(statusLabel_, QString::fromStdString(sentence), line);
}

void MeetingDetailController::selectTab(int segment) {
    if (!isViewLoaded())
        return;
    tabs_->setSelectedSegment(segment);
    updateTabContent();
}

void MeetingDetailController::changeTab() {
    ENTRY;
    if (!isViewLoaded())
        return;
    updateTabContent();
}

void MeetingDetailController::updateTabContent() {
    // Only the transcript tab, segment 1, shows the layer chooser.
    panes_.showTab(tabs_->selectedSegment() == 1);
    updateLayerControls();
}

void MeetingDetailController::updateLayerControls() {
    if (!isViewLoaded())
        return;
    // Index 1 of the chooser is the original transcript and index 0 the corrected one.
    layerPopup_->setVisible(originalTranscript_.has_value() && tabs_->selectedSegment() == 1);
    layerPopup_->setCurrentIndex(showingOriginal_ ? 1 : 0);
}

void MeetingDetailController::dismissStale() {
    ENTRY;
    // Stores the meeting id; MeetingDetailHeader receives it on each redraw and decides whether
    // the banner shows for that meeting.
    dismissedStaleID_ = snapshot_ ? std::optional<std::string>(snapshot_->id) : std::nullopt;
    if (staleBanner_ != nullptr)
        staleBanner_->hide();
}

void MeetingDetailController::togglePlayback() {
    ENTRY;
    if (onTogglePlayback)
        onTogglePlayback();
}

void MeetingDetailController::seekAudio() {
    ENTRY;
    if (isViewLoaded() && onSeek)
        onSeek(playback_.position());
}

void MeetingDetailController::changeSpeed() {
    ENTRY;
    if (!isViewLoaded())
        return;
    // Nothing is sent when playbackSpeed has no rate for the chosen index.
    if (const auto rate = playbackSpeed(playback_.speedIndex()); rate && onSpeed)
        onSpeed(*rate);
}

void MeetingDetailController::exportSelected(int itemIndex) {
    ENTRY;
    // itemIndex is the index into exportItems that the toolbar passes. The shown layer is passed
    // too, so the export follows what is on screen.
    if (const auto request = exportRequest(itemIndex, snapshot(), showingOriginal_); request && onExport)
        onExport(request->first, request->second);
}

void MeetingDetailController::copyDocument() {
    ENTRY;
    // Before the view loads tabs_ is null, and the copy counts as one from the notes tab.
    const bool transcriptTab = tabs_ != nullptr && tabs_->selectedSegment() == 1;
    const auto outcome = meetingdetail::copyDocument(snapshot(), transcriptTab, panes_.transcriptText(),
                                                     panes_.notesText(), locale_);
    if (const auto* refused = std::get_if<CopyRefused>(&outcome)) {
        showStatus(refused->sentence);
        return;
    }
    const auto& copied = std::get<CopyDocument>(outcome);
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    // The copied text arrives as UTF-16 and is put on the clipboard unchanged.
    clipboard->setText(QString::fromStdU16String(copied.text));
    showStatus(copied.sentence);
}

void MeetingDetailController::showInfo() {
    ENTRY;
    if (!snapshot_ || !isViewLoaded())
        return;
    toolbar_.showInfo(root_, provenance_);
}

void MeetingDetailController::refreshDocument() {
    ENTRY;
    if (onRefresh)
        onRefresh();
}

void MeetingDetailController::deleteMeeting() {
    ENTRY;
    if (onDelete)
        onDelete();
}

void MeetingDetailController::openLink(const QString& link) {
    ENTRY;
    // A time link jumps to that time. An evidence link selects its passage only when the panes
    // know its key. Any other link is ignored.
    const DetailLink parsed = parseDetailLink(link.toStdString());
    if (const auto* time = std::get_if<TimeLink>(&parsed)) {
        jumpToTime(time->milliseconds);
    } else if (const auto* evidence = std::get_if<EvidenceLink>(&parsed)) {
        if (const auto found = panes_.evidence(evidence->key))
            selectEvidence(*found);
    }
}

void MeetingDetailController::jumpToTime(std::int64_t ms) {
    const TimeJump jump = meetingdetail::jumpToTime(panes_.displayedWords(), panes_.wordRanges(), ms);
    // Playback is still requested below when no words were found or the view is not loaded, as
    // long as onPlay is set.
    if (jump.selection && isViewLoaded()) {
        // The tab change and the selection are made without being reported step by step, and
        // tellCitedPassage then speaks the result once.
        changeTextUntold(panes_.transcript(), [&] {
            selectTab(1);
            panes_.transcript()->selectRange(int(jump.selection->location), int(jump.selection->length),
                                             true);
        });
        tellCitedPassage(jump.playFrom, !panes_.transcript()->hasFocus());
    }
    if (onPlay)
        onPlay(jump.playFrom);
}

void MeetingDetailController::selectEvidence(const MeetingDetailSnapshot::Evidence& evidence) {
    if (!isViewLoaded())
        return;
    const auto layer =
        evidenceLayer(evidence, snapshot_.has_value(), originalTranscript_.has_value(), locale_);
    // Refused before any change is made, for example when no snapshot is loaded.
    if (const auto* refused = std::get_if<EvidenceRefused>(&layer)) {
        showStatus(refused->sentence);
        return;
    }
    const auto choice = std::get<EvidenceLayer>(layer);
    ReadableTextView* transcript = panes_.transcript();
    std::optional<EvidenceSelection> chosen;
    // The refusal is only recorded inside the block. Its status is shown after the quiet change,
    // so that announcement is not lost among those held back.
    std::optional<std::string> refusal;
    // The transcript shown again and its passage selected are told as one sentence once done: step
    // by step, a screen reader read fragments of the selection it knew and of the new one.
    changeTextUntold(transcript, [&] {
        // The layer is switched before the selection is computed, because the word ranges belong
        // to the layer that is drawn.
        if (choice == EvidenceLayer::original)
            switchLayer(true);
        if (choice == EvidenceLayer::corrected)
            switchLayer(false);
        const auto selection =
            evidenceSelection(evidence, panes_.displayedWords(), panes_.wordRanges(), locale_);
        if (const auto* refused = std::get_if<EvidenceRefused>(&selection)) {
            refusal = refused->sentence;
            return;
        }
        chosen = std::get<EvidenceSelection>(selection);
        selectTab(1);
        transcript->selectRange(int(chosen->selection.location), int(chosen->selection.length), true);
    });
    if (refusal) {
        showStatus(*refusal);
        return;
    }
    // chosen is always set here, since the block returns early only after setting refusal.
    tellCitedPassage(chosen->playFrom, !transcript->hasFocus());
    transcript->setFocus(Qt::OtherFocusReason);
    if (chosen->playFrom && onPlay)
        onPlay(*chosen->playFrom);
}

void MeetingDetailController::tellCitedPassage(const std::optional<std::int64_t>& at, bool focusComes) {
    // Its first line: where the caret stands, and what a reader reads as the transcript takes the
    // keyboard, which then leaves only the time to tell.
    QString line = panes_.transcript()->textCursor().selectedText();
    // Only the first paragraph of the selection is kept. For "Budget is fine" followed by a
    // paragraph break and "Next item", the line is "Budget is fine". Without a break, indexOf
    // gives -1 and left(-1) keeps the whole text.
    line = line.left(line.indexOf(QChar::ParagraphSeparator)).simplified();
    const QString time = at ? QString::fromStdString(minuteClock(*at)) : QString();
    // With no time, trimming removes the leading space. When focus is coming, only the time is
    // spoken.
    const QString sentence = focusComes ? time : (time + QLatin1Char(' ') + line).trimmed();
    announce(panes_.transcript(), sentence, QStringLiteral("citation"));
}

void MeetingDetailController::switchLayer(bool original) {
    showingOriginal_ = original;
    updateLayerControls();
    if (isViewLoaded())
        redraw();
}

void MeetingDetailController::chooseTranscriptLayer() {
    ENTRY;
    if (!snapshot_ || !isViewLoaded())
        return;
    // Index 1 is honoured only when an original transcript exists; otherwise the corrected layer
    // stays.
    switchLayer(layerPopup_->currentIndex() == 1 && originalTranscript_.has_value());
}

void MeetingDetailController::updateEditEnabled() {
    if (!isViewLoaded())
        return;
    toolbar_.correctItem()->setEnabled(
        correctionAllowed(snapshot(), showingOriginal_, panes_.selectedWords().size(), correction_.saving()));
}

void MeetingDetailController::playSelection() {
    ENTRY;
    const auto words = panes_.selectedWords();
    std::vector<std::size_t> indexes;
    // Indexes 0 to n-1 pass every selected word to selectionPlayPosition.
    for (std::size_t i = 0; i < words.size(); ++i)
        indexes.push_back(i);
    if (const auto from = selectionPlayPosition(words, indexes); from && onPlay)
        onPlay(*from);
}

bool MeetingDetailController::findFromFocus() {
    ENTRY;
    return find_.takeFocusWithin(root_);
}

void MeetingDetailController::findNext() {
    ENTRY;
    if (!isViewLoaded())
        return;
    // findNext returns a sentence only when nothing matched. The flag lets findChanged clear that
    // sentence once the query is edited.
    if (const auto none = panes_.findNext(find_.query(), tabs_->selectedSegment() == 1, locale_)) {
        showStatus(*none);
        statusSaysNoMatches_ = true;
    }
}

void MeetingDetailController::findChanged() {
    ENTRY;
    // Clears only the no-match sentence; any other status stays as it is.
    if (statusSaysNoMatches_)
        showStatus({});
}

// The correction sheet's flow: the sheet keeps the draft, the screen its edit command and status.
void MeetingDetailController::closeCorrectionSheet() {
    correction_.close();
    updateEditEnabled();
}

void MeetingDetailController::correctSelection() {
    ENTRY;
    // Correcting needs a loaded meeting that can be edited, the corrected layer on screen, no save
    // running and no sheet already open.
    if (!snapshot_ || !snapshot_->canEdit || showingOriginal_ || correction_.saving() ||
        correction_.sheet() != nullptr)
        return;
    // A false result means nothing correctable was selected, so the user is told how to start.
    if (!correction_.open(*snapshot_, panes_.selectedWords(), root_)) {
        showStatus(locale_.text("Select transcript words to correct them."));
        return;
    }
    updateEditEnabled();
}

void MeetingDetailController::changeCorrectionMode(int mode) {
    ENTRY;
    correction_.changeMode(mode, snapshot());
}

void MeetingDetailController::undoDraft() {
    ENTRY;
    correction_.undo();
}

void MeetingDetailController::reloadCorrection() {
    ENTRY;
    if (correction_.reload(snapshot()) && onReloadCorrection)
        onReloadCorrection();
}

void MeetingDetailController::useCurrentRevision() {
    ENTRY;
    correction_.useCurrentRevision(snapshot());
}

void MeetingDetailController::saveCorrection() {
    ENTRY;
    // save returns a payload only when a save may start; it is told whether onCorrection is set,
    // so onCorrection is called only when it exists.
    const auto saving = correction_.save(snapshot(), bool(onCorrection));
    if (!saving)
        return;
    updateEditEnabled();
    // The owner may report the outcome before this call returns; the draft is saving already.
    onCorrection(saving->first, saving->second);
}

void MeetingDetailController::cancelCorrection() {
    ENTRY;
    // While saving, the sheet stays open until finishCorrection reports the outcome.
    if (correction_.saving())
        return;
    closeCorrectionSheet();
}

void MeetingDetailController::showRename() {
    ENTRY;
    sheets_.showRename(root_);
}

void MeetingDetailController::showSharing() {
    ENTRY;
    sheets_.showSharing(root_, pendingLinkURL_);
}

void MeetingDetailController::copyCreatedLink() {
    ENTRY;
    // Copies only while the meeting can be shared and a created link is waiting.
    if (!snapshot_ || !snapshot_->canShare || !pendingLinkURL_)
        return;
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(*pendingLinkURL_));
    showStatus(locale_.text("Share link copied. Anyone with this link has the access you chose."));
}

} // namespace nuvel
