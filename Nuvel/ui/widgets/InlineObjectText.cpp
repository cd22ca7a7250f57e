/*
 * Flattens a text document into one string in which each inline image that has alt text reads as
 * that text, and maps positions between the document and that string. The InlineObjectText
 * constructor builds the string and a list of objects sorted by both position and offset;
 * offsetOf, positionOf and objectAt binary-search that list. inlineObjectBox finds where an object
 * is drawn in a view. InlineLinkAccessible exposes one linked object to assistive tools and
 * re-reads the document on each query, so it turns invalid once the view's document or the
 * object's text or link changes.
 */
#include "Nuvel/ui/widgets/InlineObjectText.hpp"

#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"

#include <QAbstractScrollArea>
#include <QMetaObject>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

namespace nuvel {

namespace {

// The document's characters from one position to another, with its paragraph and line
// separators as line feeds.
QString plainSpan(const QTextDocument& document, int from, int to) {
    // The cursor only selects and never edits, so casting away const leaves the document as it
    // was.
    QTextCursor cursor(const_cast<QTextDocument*>(&document));
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    // selectedText gives paragraph breaks and soft line breaks as Unicode separators rather than
    // line feeds.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

// The inline object at the document's position, as the document holds it now; empty text where
// there is none that reads as words.
InlineObject objectIn(const QTextDocument& document, int position) {
    InlineObject object;
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid())
        return object;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // Only the fragment that covers the position matters; a block's fragments follow each
        // other in order.
        if (position < fragment.position() || position >= fragment.position() + fragment.length())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        // A position inside plain text yields an empty object, and its empty text tells the caller
        // to skip it.
        if (!format.isImageFormat())
            break;
        object.position = position;
        object.text = withoutDirectionMarks(format.stringProperty(QTextFormat::ImageAltText));
        object.link = format.isAnchor() ? format.anchorHref() : QString();
        object.description = withoutDirectionMarks(format.stringProperty(QTextFormat::ImageTitle));
        break;
    }
    return object;
}

} // namespace

InlineObjectText::InlineObjectText(const QTextDocument& document) {
    // characterCount counts the separator that closes the last block, which is left out; an empty
    // document gives 0.
    const int end = std::max(0, document.characterCount() - 1);
    int from = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            // Adjacent images with the same format can share one fragment, so each of its
            // characters is taken as its own object.
            for (int position = fragment.position();
                 position < fragment.position() + fragment.length() && position < end; ++position) {
                InlineObject object = objectIn(document, position);
                // An image without alt text is not recorded, and its character is kept in the span
                // copied later.
                if (object.text.isEmpty())
                    continue;
                text_ += plainSpan(document, from, position);
                // For "ab", an image with alt text "cat" at position 2, then "d", the text is
                // "ab", the offset is 2, text_ becomes "abcat", and from becomes 3. The final span
                // then gives "abcatd".
                object.offset = int(text_.size());
                text_ += object.text;
                objects_.push_back(std::move(object));
                from = position + 1;
            }
        }
    // min keeps from at or before end when the last object sits just before the closing separator.
    text_ += plainSpan(document, std::min(from, end), end);
}

int InlineObjectText::offsetOf(int position) const {
    // The last object before the position moves it on by what its text adds.
    const auto after = std::partition_point(objects_.begin(), objects_.end(),
                                            [&](const InlineObject& o) { return o.position < position; });
    if (after == objects_.begin())
        return position;
    const InlineObject& last = *(after - 1);
    // In the example, position 3 ('d') gives 3 + (2 + 3) - (2 + 1) = 5, the 'd' of "abcatd".
    return position + (last.offset + int(last.text.size())) - (last.position + 1);
}

int InlineObjectText::positionOf(int offset, bool end) const {
    const auto after = std::partition_point(objects_.begin(), objects_.end(),
                                            [&](const InlineObject& o) { return o.offset < offset; });
    // Before the first object, offsets and positions are the same.
    if (after == objects_.begin())
        return offset;
    const InlineObject& last = *(after - 1);
    const int lastEnd = last.offset + int(last.text.size());
    // An offset inside the alt text maps to the object's character, or to just after it when it
    // ends a range. In the example, offset 3 gives 2, or 3 with end set.
    if (offset < lastEnd)
        return end ? last.position + 1 : last.position;
    // In the example, offset 5 gives 5 - 5 + 3 = 3.
    return offset - lastEnd + last.position + 1;
}

const InlineObject* InlineObjectText::objectAt(int offset) const {
    const auto after = std::partition_point(objects_.begin(), objects_.end(),
                                            [&](const InlineObject& o) { return o.offset <= offset; });
    if (after == objects_.begin())
        return nullptr;
    const InlineObject& last = *(after - 1);
    // An offset that lies past the last object's text is in plain text, and no object is returned.
    return offset < last.offset + int(last.text.size()) ? &last : nullptr;
}

QRect inlineObjectBox(const QTextEdit& view, int position) {
    QTextDocument* document = view.document();
    // Only real characters qualify; the closing separator at characterCount() - 1 has no box.
    if (document == nullptr || position < 0 || position >= document->characterCount() - 1)
        return {};
    QTextCursor at(document);
    at.setPosition(position);
    const QRect caret = view.cursorRect(at);
    const QTextBlock block = document->findBlock(position);
    const QTextLayout* layout = block.layout();
    if (layout == nullptr)
        return {};
    const int inBlock = position - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return {};
    // From the place before the object to the one after it, whichever way the line runs.
    const qreal across = line.cursorToX(inBlock + 1) - line.cursorToX(inBlock);
    const int width = std::max(1, int(std::lround(std::abs(across))));
    // The caret's x is the place before the object, so for a negative across the box starts that
    // far to its left.
    const int left = caret.x() + int(std::lround(std::min<qreal>(0, across)));
    return {left, caret.y(), width, caret.height()};
}

QAccessibleInterface* inlineLinkAt(QTextEdit* view, int position) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(view);
    // A linear search over the view's accessible children. A stale link with the same position is
    // skipped by the isValid check.
    for (int i = 0; face != nullptr && i < face->childCount(); ++i)
        if (const auto* link = dynamic_cast<const InlineLinkAccessible*>(face->child(i));
            link != nullptr && link->isValid() && link->position() == position)
            return face->child(i);
    return nullptr;
}

InlineLinkAccessible::InlineLinkAccessible(QTextEdit* view, const InlineObject& object)
    : view_(view), document_(view->document()), object_(object) {}

bool InlineLinkAccessible::isValid() const {
    if (view_ == nullptr || document_ == nullptr || view_->document() != document_)
        return false;
    const InlineObject now = objectIn(*document_, object_.position);
    // Only the text and link are compared, so a changed title alone leaves the interface valid
    // with its old description.
    return now.text == object_.text && now.link == object_.link;
}

QWindow* InlineLinkAccessible::window() const {
    return view_ != nullptr ? view_->window()->windowHandle() : nullptr;
}

QAccessibleInterface* InlineLinkAccessible::parent() const {
    return view_ != nullptr ? QAccessible::queryAccessibleInterface(view_) : nullptr;
}

QString InlineLinkAccessible::text(QAccessible::Text kind) const {
    if (!isValid())
        return {};
    if (kind == QAccessible::Name)
        return object_.text;
    if (kind == QAccessible::Description)
        return object_.description;
    return {};
}

QRect InlineLinkAccessible::rect() const {
    if (!isValid())
        return {};
    const QRect box = inlineObjectBox(*view_, object_.position);
    if (box.isNull())
        return {};
    // The box is in viewport coordinates, and it is mapped to the screen as accessibility expects.
    return {view_->viewport()->mapToGlobal(box.topLeft()), box.size()};
}

QAccessible::State InlineLinkAccessible::state() const {
    QAccessible::State state;
    if (!isValid()) {
        state.invisible = true;
        state.disabled = true;
        return state;
    }
    state.linked = true;
    // The keyboard is on it where Tab left it in the view: selected, as the view's only selection.
    state.focusable = true;
    const QTextCursor cursor = view_->textCursor();
    // The link counts as focused only when the selection is exactly its one character.
    state.focused = view_->hasFocus() && cursor.selectionStart() == object_.position &&
                    cursor.selectionEnd() == object_.position + 1;
    // Out of the view's sight, scrolled away or with the view hidden.
    const QRect sight(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
    // Both the sight and rect() are in screen coordinates.
    if (!view_->isVisible() || !sight.intersects(rect())) {
        state.invisible = true;
        state.offscreen = true;
    }
    return state;
}

void* InlineLinkAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::ActionInterface)
        return static_cast<QAccessibleActionInterface*>(this);
    return nullptr;
}

QStringList InlineLinkAccessible::actionNames() const {
    // Only a QTextBrowser emits anchorClicked, so links in other text views offer no action.
    if (!isValid() || object_.link.isEmpty() || qobject_cast<QTextBrowser*>(view_) == nullptr)
        return {};
    return {pressAction()};
}

void InlineLinkAccessible::doAction(const QString& action) {
    if (action != pressAction() || !actionNames().contains(action))
        return;
    // Followed once the bus has its answer: following it may take the view away.
    QMetaObject::invokeMethod(
        view_,
        [browser = QPointer<QTextBrowser>(qobject_cast<QTextBrowser*>(view_)), document = document_,
         link = QUrl(object_.link)] {
            // The queued call is dropped if view_ is destroyed first. The document check skips the
            // emit when the browser has moved to another document in the meantime.
            if (browser != nullptr && document != nullptr && browser->document() == document)
                Q_EMIT browser->anchorClicked(link);
        },
        Qt::QueuedConnection);
}

} // namespace nuvel
