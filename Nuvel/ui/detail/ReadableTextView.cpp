#include "Nuvel/ui/detail/ReadableTextView.hpp"

#include "Nuvel/ui/accessibility/AccessibleRoles.hpp"
#include "Nuvel/ui/accessibility/InlineObjectText.hpp"
#include "Nuvel/ui/common/MainActorEntry.hpp"
#include "Nuvel/ui/detail/DetailTextDocument.hpp"
#include "Nuvel/ui/widgets/TextWrapping.hpp"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QToolTip>
#include <algorithm>

namespace nuvel {

ReadableTextView::ReadableTextView(QWidget* parent) : QTextBrowser(parent) {
    NUVEL_MAIN_ACTOR_ENTRY();
    setOpenLinks(false);
    setOpenExternalLinks(false);
    keepLinearWrapping(this);
    applyColumn();
}

void ReadableTextView::setAlignsTrailing(bool trailing) {
    if (trailing == alignsTrailing_)
        return;
    alignsTrailing_ = trailing;
    applyColumn();
    viewport()->update();
}

int ReadableTextView::columnWidth() const {
    const int width = viewport()->width();
    return std::max(80, std::min(maximumLineWidth, width));
}

int ReadableTextView::columnOrigin() const {
    return alignsTrailing_ ? viewport()->width() - columnWidth() : 0;
}

void ReadableTextView::showText(const meetingdetail::DetailText& text) {
    prepareWrapping(this, QStringView(text.string.data(), qsizetype(text.string.size())));
    writeDetailText(*document(), text, palette());
}

void ReadableTextView::clearText() {
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
}

void ReadableTextView::selectRange(int location, int length, bool caretAtStart) {
    QTextCursor cursor(document());
    const int end = document()->characterCount() - 1;
    const int from = std::clamp(location, 0, end), to = std::clamp(location + length, 0, end);
    cursor.setPosition(caretAtStart ? to : from);
    cursor.setPosition(caretAtStart ? from : to, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    ensureCursorVisible();
}

void ReadableTextView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    applyColumn();
}

// The column is laid with the root frame's side margins, so the view keeps its own width and
// the scroll bar stays at the edge.
void ReadableTextView::applyColumn() {
    QTextDocument* doc = document();
    if (doc == nullptr)
        return;
    doc->setDocumentMargin(0);
    QTextFrameFormat format = doc->rootFrame()->frameFormat();
    const int column = columnWidth();
    const int rest = std::max(0, viewport()->width() - column);
    format.setLeftMargin(alignsTrailing_ ? rest : 0);
    format.setRightMargin(alignsTrailing_ ? 0 : rest);
    format.setTopMargin(verticalInset);
    format.setBottomMargin(verticalInset);
    if (format != doc->rootFrame()->frameFormat())
        doc->rootFrame()->setFrameFormat(format);
}

bool ReadableTextView::event(QEvent* event) {
    // Some window systems make a menu request of the Menu key besides passing the key on, at the
    // pointer; the key's own handling below opens the menu once, at the caret.
    if (event->type() == QEvent::ContextMenu && event->spontaneous() &&
        static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        event->accept();
        return true;
    }
    return QTextBrowser::event(event);
}

bool ReadableTextView::focusNextPrevChild(bool next) {
    const QTextCursor before = textCursor();
    const bool stays = QTextBrowser::focusNextPrevChild(next);
    const QTextCursor after = textCursor();
    // The toolkit selects the next link in silence. On a chip, a screen reader hears the focus go
    // to its link, named by its time: told as a selection of the text instead, the chip before it
    // was first said to be unselected. Another link is told as a selection and the caret.
    if (stays && hasFocus() && (after.anchor() != before.anchor() || after.position() != before.position())) {
        if (QAccessibleInterface* link = after.selectionEnd() - after.selectionStart() == 1
                                             ? inlineLinkAt(this, after.selectionStart())
                                             : nullptr) {
            QAccessibleEvent focused(link, QAccessible::Focus);
            QAccessible::updateAccessibility(&focused);
            return stays;
        }
        QAccessibleTextSelectionEvent selected(this, after.selectionStart(), after.selectionEnd());
        selected.setCursorPosition(after.position());
        QAccessible::updateAccessibility(&selected);
        QAccessibleTextCursorEvent moved(this, after.position());
        QAccessible::updateAccessibility(&moved);
    }
    return stays;
}

bool ReadableTextView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = cursorForPosition(help->pos()).charFormat().toolTip();
        // The character under the pointer: the cursor stands before it, so look one further too.
        QTextCursor after = cursorForPosition(help->pos());
        after.movePosition(QTextCursor::NextCharacter);
        const QString tipAfter = after.charFormat().toolTip();
        const QString shown = !tipAfter.isEmpty() ? tipAfter : tip;
        if (shown.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), shown, this);
        return true;
    }
    return QTextBrowser::viewportEvent(event);
}

void ReadableTextView::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    const bool shiftF10 = event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
    if (menuKey || shiftF10) {
        // At the caret in the viewport's coordinates, as a click's request is; mid-view when the
        // caret is scrolled away.
        QPoint at = cursorRect().center();
        if (!viewport()->rect().contains(at))
            at = viewport()->rect().center();
        QContextMenuEvent request(QContextMenuEvent::Keyboard, at, viewport()->mapToGlobal(at),
                                  event->modifiers());
        QCoreApplication::sendEvent(this, &request);
        event->accept();
        return;
    }
    QTextBrowser::keyPressEvent(event);
}

void configureReadingView(ReadableTextView* view, const QString& accessibleName, bool links) {
    view->setReadOnly(true);
    view->setTextInteractionFlags(links ? Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard
                                        : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont font = view->font();
    font.setPointSizeF(14);
    view->setFont(font);
    view->setFrameShape(QFrame::NoFrame);
    view->viewport()->setAutoFillBackground(false);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view->setAccessibleName(accessibleName);
    markAsReadingText(view);
}

} // namespace nuvel
