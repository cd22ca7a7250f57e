/*
 * Holds the detail screen's notes and transcript views together with what was last drawn in them.
 * build makes both views, sends notes links to the controller and gives the transcript its own
 * menu. drawTranscript and drawNotes turn a snapshot into text, store the word and evidence ranges
 * from it, and rewrite a view only when its text or palette changed. selectedWords, evidence and
 * findNext map a selection or key back onto what was stored. forget drops the view pointers
 * without deleting them, and forgetContent or clearDocuments make the next draw write again.
 */
#include "Nuvel/ui/detail/DetailReadingPanes.hpp"

#include "Nuvel/model/detail/DetailFind.hpp"
#include "Nuvel/model/detail/MeetingDetailNotes.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/detail/MeetingDetailController.hpp"
#include "Nuvel/ui/detail/ReadableTextView.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QTextCursor>
#include <algorithm>

namespace nuvel {

using namespace meetingdetail;

namespace {
// Start and length in document positions; selectionStart is the lower end, so anchor 10 and
// position 4 give {4, 6}, and no selection gives length zero at the cursor.
TextRange selectionOf(const ReadableTextView* view) {
    const QTextCursor cursor = view->textCursor();
    return {std::size_t(cursor.selectionStart()),
            std::size_t(cursor.selectionEnd() - cursor.selectionStart())};
}
} // namespace

QWidget* DetailReadingPanes::build(MeetingDetailController& owner) {
    MeetingDetailController* self = &owner;
    notes_ = new ReadableTextView;
    transcript_ = new ReadableTextView;
    configureReadingView(notes_, localized("Meeting notes"));
    configureReadingView(transcript_, localized("Meeting transcript"), false);
    notes_->setObjectName(QStringLiteral("meeting-detail-notes"));
    transcript_->setObjectName(QStringLiteral("meeting-detail-transcript"));
    // Notes links go to the controller as text.
    QObject::connect(notes_, &QTextBrowser::anchorClicked, self,
                     [self](const QUrl& url) { self->openLink(url.toString()); });
    // consumed: nothing to open there
    QObject::connect(transcript_, &QTextBrowser::anchorClicked, self, [] {});
    // With a custom policy the transcript gets no built-in menu; showTranscriptMenu builds one at
    // the requested point.
    transcript_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(transcript_, &QWidget::customContextMenuRequested, self,
                     [this, self](const QPoint& at) { showTranscriptMenu(*self, at); });
    auto* content = new QWidget;
    auto* contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(0, 0, 0, 0);
    contentRow->addWidget(notes_);
    contentRow->addWidget(transcript_);
    // The notes pane shows first; showTab keeps exactly one of the two visible.
    transcript_->hide();
    content->setMinimumHeight(180);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return content;
}

// Only the pointers are dropped, since the widget tree returned by build owned the views.
// selectedWords checks for null, but the drawing, clearing, tab and find methods need build called
// again first.
void DetailReadingPanes::forget() {
    notes_ = nullptr;
    transcript_ = nullptr;
}

// Looked up in the ranges stored by the last drawNotes; an unknown key gives nullopt.
std::optional<MeetingDetailSnapshot::Evidence> DetailReadingPanes::evidence(const std::string& key) const {
    if (const auto found = evidenceRanges_.find(key); found != evidenceRanges_.end())
        return found->second;
    return std::nullopt;
}

bool DetailReadingPanes::shows(const ReadableTextView* view, const DetailText& text, const DetailText& drawn,
                               const std::optional<qint64>& palette) const {
    // An empty optional never equals a cache key, so after forgetContent or clearDocuments this is
    // false. A palette change also makes it false, redrawing even equal text in the new colours.
    return palette == view->palette().cacheKey() && text == drawn;
}

void DetailReadingPanes::drawTranscript(const MeetingDetailSnapshot& display, const DetailLocale& locale) {
    // Both ends are read before showText replaces the document.
    const int keptAnchor = transcript_->textCursor().anchor();
    const int keptPosition = transcript_->textCursor().position();
    TranscriptContent content = transcriptContent(display, locale);
    // Stored even when the redraw is skipped, so the ranges always belong to this draw's words.
    wordRanges_ = std::move(content.wordRanges);
    // The text shown already: the view keeps its document, laid out, and its selection. The screen
    // is drawn again at each change of the meeting's state, and a long text takes a while to lay out.
    if (shows(transcript_, content.text, transcriptText_, transcriptPalette_))
        return;
    transcriptText_ = std::move(content.text);
    transcriptPalette_ = transcript_->palette().cacheKey();
    transcript_->setAlignsTrailing(transcriptText_.rightToLeft);
    transcript_->showText(transcriptText_);
    // characterCount includes the final paragraph separator: "abc" counts 4, so the last cursor
    // position is 3.
    const int end = transcript_->document()->characterCount() - 1;
    // The selection comes back only when both of its ends still fit the new text.
    if (std::max(keptAnchor, keptPosition) <= end) {
        QTextCursor cursor(transcript_->document());
        // The anchor is set first and the position then moved with KeepAnchor, so a selection made
        // backwards keeps its direction.
        cursor.setPosition(keptAnchor);
        cursor.setPosition(keptPosition, QTextCursor::KeepAnchor);
        transcript_->setTextCursor(cursor);
    }
}

bool DetailReadingPanes::drawNotes(const MeetingDetailSnapshot& display, const DetailLocale& locale) {
    NotesContent content = notesContent(display, locale);
    // Replaced on each call, even when the notes view is not rewritten.
    evidenceRanges_ = std::move(content.evidenceRanges);
    if (shows(notes_, content.text, notesText_, notesPalette_))
        return content.showTranscript;
    notesText_ = std::move(content.text);
    notesPalette_ = notes_->palette().cacheKey();
    notes_->setAlignsTrailing(notesText_.rightToLeft);
    notes_->showText(notesText_);
    return content.showTranscript;
}

void DetailReadingPanes::forgetContent() {
    wordRanges_.clear();
    evidenceRanges_.clear();
    transcriptText_ = {};
    notesText_ = {};
    transcriptPalette_.reset();
    notesPalette_.reset();
}

// Texts and ranges stay; with the palette keys reset, shows() is false and the next draw writes
// both views again.
void DetailReadingPanes::clearDocuments() {
    transcriptPalette_.reset();
    notesPalette_.reset();
    notes_->clearText();
    transcript_->clearText();
}

void DetailReadingPanes::showTab(bool transcriptTab) {
    notes_->setVisible(!transcriptTab);
    transcript_->setVisible(transcriptTab);
}

std::vector<MeetingDetailSnapshot::Word> DetailReadingPanes::selectedWords() const {
    std::vector<MeetingDetailSnapshot::Word> out;
    if (transcript_ == nullptr)
        return out;
    // Each index is taken into displayedWords_, so those words must be the ones whose ranges
    // drawTranscript stored.
    for (std::size_t index :
         meetingdetail::selectedWords(displayedWords_, wordRanges_, selectionOf(transcript_)))
        out.push_back(displayedWords_[index]);
    return out;
}

std::optional<std::string> DetailReadingPanes::findNext(const std::u16string& query, bool transcriptTab,
                                                        const DetailLocale& locale) {
    ReadableTextView* target = transcriptTab ? transcript_ : notes_;
    // Searched in the stored text, from the current selection of the pane chosen.
    const DetailText& text = transcriptTab ? transcriptText_ : notesText_;
    const FindResult result = meetingdetail::findNext(query, text.string, selectionOf(target), locale);
    // No matches gives a sentence for the caller to show; a match is selected and gives nullopt;
    // otherwise the selection is left as it was.
    if (const auto* none = std::get_if<FindNoMatches>(&result))
        return none->sentence;
    if (const auto* range = std::get_if<TextRange>(&result))
        target->selectRange(int(range->location), int(range->length));
    return std::nullopt;
}

void DetailReadingPanes::showTranscriptMenu(MeetingDetailController& owner, const QPoint& at) {
    // The menu lives on the stack; exec blocks until it closes.
    QMenu menu(transcript_);
    QAction* copy = menu.addAction(localized("Copy"));
    // Copy needs a selection; play and correct stay enabled here.
    copy->setEnabled(transcript_->textCursor().hasSelection());
    QObject::connect(copy, &QAction::triggered, transcript_, &QTextEdit::copy);
    QObject::connect(menu.addAction(localized("Play selection")), &QAction::triggered, &owner,
                     &MeetingDetailController::playSelection);
    QObject::connect(menu.addAction(localized("Correct selection…")), &QAction::triggered, &owner,
                     &MeetingDetailController::correctSelection);
    // The position from customContextMenuRequested is in viewport coordinates for a scroll area,
    // so it is mapped from the viewport.
    menu.exec(transcript_->viewport()->mapToGlobal(at));
}

} // namespace nuvel
