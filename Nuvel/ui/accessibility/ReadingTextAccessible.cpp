/*
 * Exposes a text edit's document as text in which each inline object with words reads as those
 * words, and adds a link child for each object with a link. Every offset goes through reading(), a
 * cached InlineObjectText rebuilt when the view's document is replaced or reports a change; each
 * rebuild runs relink, which keeps link interfaces still at the same document position and deletes
 * the rest. Text calls convert between reader offsets and document positions with offsetOf and
 * positionOf, and move the view's cursor through span.
 */
#include "Nuvel/ui/accessibility/ReadingTextAccessible.hpp"

#include "Nuvel/ui/accessibility/AccessibleText.hpp"
#include "Nuvel/ui/accessibility/GuardedAccessible.hpp"
#include "Nuvel/ui/accessibility/InlineObjectText.hpp"
#include "Nuvel/ui/accessibility/MarkedAccessible.hpp"

#include <QAccessible>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScrollBar>
#include <QString>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <utility>
#include <vector>

namespace nuvel {

namespace {

// A document view read through the accessible text interface. Its text is the document's,
// with each inline object that carries words (a stamp chip) read as those words; offsets map to
// the document's positions both ways. Each such object that leads somewhere is a link among the
// view's children, after its own widgets.
class ReadingTextAccessible final : public TextAccessible, public ReadsOwnText, public BoxesRanges {
public:
    explicit ReadingTextAccessible(QTextEdit* view) : TextAccessible(view) {}
    ~ReadingTextAccessible() override {
        // Each id was registered by relink and is owned here, so it is deleted with this
        // interface; an id of 0 is skipped.
        for (const QAccessible::Id id : std::as_const(links_))
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
    }
    ReadingTextAccessible(const ReadingTextAccessible&) = delete;
    ReadingTextAccessible& operator=(const ReadingTextAccessible&) = delete;

    QAccessible::State state() const override {
        QAccessible::State state = MarkedAccessible::state();
        state.readOnly = view()->isReadOnly();
        state.editable = !view()->isReadOnly();
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return reading().objects().empty() ? view()->toPlainText() : reading().text();
        return MarkedAccessible::text(kind);
    }

    // The view's own children come first and the links after, in the order of the objects; links()
    // rebuilds first if the document changed.
    int childCount() const override { return MarkedAccessible::childCount() + int(links().size()); }
    QAccessibleInterface* child(int index) const override {
        const int own = MarkedAccessible::childCount();
        // Indexes below the own count, negative ones included, go to the base: with 5 own children
        // and 2 links, index 6 is the second link.
        if (index < own)
            return MarkedAccessible::child(index);
        const auto& made = links();
        return index - own < int(made.size()) ? QAccessible::accessibleInterface(made[index - own]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Only link interfaces are looked up among the links; any other child is left to the base,
        // which numbers the view's own children.
        if (dynamic_cast<const InlineLinkAccessible*>(child) == nullptr)
            return MarkedAccessible::indexOfChild(child);
        const auto& made = links();
        for (std::size_t i = 0; i < made.size(); ++i)
            if (QAccessible::accessibleInterface(made[i]) == child)
                return MarkedAccessible::childCount() + int(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (const QAccessible::Id id : links()) {
            QAccessibleInterface* link = QAccessible::accessibleInterface(id);
            if (link != nullptr && !link->state().invisible && link->rect().contains(x, y))
                return link;
        }
        return MarkedAccessible::childAt(x, y);
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        const QTextCursor cursor = view()->textCursor();
        if (index == 0 && cursor.hasSelection()) {
            *start = reading().offsetOf(cursor.selectionStart());
            *end = reading().offsetOf(cursor.selectionEnd());
        }
    }
    int selectionCount() const override { return view()->textCursor().hasSelection() ? 1 : 0; }
    void removeSelection(int index) override {
        if (index != 0)
            return;
        QTextCursor cursor = view()->textCursor();
        cursor.clearSelection();
        view()->setTextCursor(cursor);
    }
    void setSelection(int index, int start, int end) override {
        if (index != 0)
            return;
        // A range that takes in part of an object's words takes in the object.
        view()->setTextCursor(
            span(reading().positionOf(start, start > end), reading().positionOf(end, end >= start)));
    }
    int cursorPosition() const override { return reading().offsetOf(view()->textCursor().position()); }
    void setCursorPosition(int position) override {
        const int at = reading().positionOf(position);
        view()->setTextCursor(span(at, at));
    }
    QString text(int start, int end) const override {
        const QString& whole = reading().text();
        // Bounds are clamped into the reading with the end not before the start: (-2, 3) on
        // "abcdef" gives "abc", and (4, 1) gives "".
        const int from = std::clamp(start, 0, int(whole.size()));
        return whole.mid(from, std::clamp(end, from, int(whole.size())) - from);
    }
    int characterCount() const override { return int(reading().text().size()); }
    QRect characterRect(int offset) const override {
        QRect box;
        if (const InlineObject* object = reading().objectAt(offset)) {
            // The object's box, shared out among its words' characters.
            const QRect whole = inlineObjectBox(*view(), object->position);
            const auto count = int(object->text.size());
            const int index = offset - object->offset;
            // Integer shares of the width: a box at x 100, 30 wide, read as 3 characters, gives
            // the second character left 110 and width 10, never under 1.
            const int left = whole.left() + whole.width() * index / count;
            box =
                QRect(left, whole.top(),
                      std::max(1, whole.left() + whole.width() * (index + 1) / count - left), whole.height());
        } else {
            const int at = reading().positionOf(offset);
            box = view()->cursorRect(span(at, at));
            // Outside objects the box is the caret box at that position, widened to the advance of
            // the one character there, at least 1.
            box.setWidth(std::max(1, view()->fontMetrics().horizontalAdvance(text(offset, offset + 1))));
        }
        return {view()->viewport()->mapToGlobal(box.topLeft()), box.size()};
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(point);
        if (!view()->viewport()->rect().contains(local))
            return -1;
        const int position = view()->cursorForPosition(local).position();
        // The place nearest the point stands before or after an object the point is on.
        for (const int at : {position - 1, position}) {
            const InlineObject* object = reading().objectAt(reading().offsetOf(at));
            // An object is tried only when it sits at exactly that document position and its box
            // holds the point.
            if (object == nullptr || object->position != at)
                continue;
            const QRect box = inlineObjectBox(*view(), at);
            if (!box.contains(local))
                continue;
            const auto count = int(object->text.size());
            // The point's share of the box picks a character: x 125 in a box at 100, 30 wide, of 3
            // characters gives 25 × 3 / 30 = 2.
            return object->offset +
                   std::clamp((local.x() - box.left()) * count / std::max(1, box.width()), 0, count - 1);
        }
        return reading().offsetOf(position);
    }
    QRect rangeBox(int start, int end) const override {
        // An object's words share its box, which lies in its line.
        return documentRangeBox(*view()->document(), reading().positionOf(start),
                                reading().positionOf(end, true), [this](int at) {
                                    const QRect box = view()->cursorRect(span(at, at));
                                    return QRect(view()->viewport()->mapToGlobal(box.topLeft()),
                                                 QSize(std::max(1, box.width()), box.height()));
                                });
    }
    void scrollToSubstring(int start, int) override {
        const QRect box = view()->cursorRect(span(reading().positionOf(start), reading().positionOf(start)));
        QScrollBar* bar = view()->verticalScrollBar();
        // Only the start is brought into view, and only when its box lies above or below the
        // viewport; a box at top -40 scrolls up by 40.
        if (box.top() < 0 || box.bottom() > view()->viewport()->height())
            bar->setValue(bar->value() + box.top());
    }

private:
    QTextEdit* view() const { return static_cast<QTextEdit*>(widget()); }
    QTextCursor span(int start, int end) const {
        // Cursor positions run from 0 to one less than the document's character count; offsets out
        // of that range are pulled in rather than refused.
        const int last = std::max(0, view()->document()->characterCount() - 1);
        QTextCursor cursor(view()->document());
        cursor.setPosition(std::clamp(start, 0, last));
        // The anchor is set first and the end kept with KeepAnchor, so a start after the end makes
        // a backward selection.
        cursor.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
        return cursor;
    }

    // The text as read, made again once the view shows another document or its document changes.
    const InlineObjectText& reading() const {
        QTextDocument* now = view()->document();
        // Returned as built while the same document is shown and unchanged; read_ is a QPointer,
        // so a deleted document reads as null and forces a rebuild.
        if (now == read_ && !stale_)
            return reading_;
        if (read_ != nullptr)
            QObject::disconnect(read_, nullptr, &watcher_, nullptr);
        read_ = now;
        stale_ = false;
        reading_ = now != nullptr ? InlineObjectText(*now) : InlineObjectText();
        if (now != nullptr)
            QObject::connect(now, &QTextDocument::contentsChange, &watcher_, [this] { stale_ = true; });
        relink();
        return reading_;
    }
    const std::vector<QAccessible::Id>& links() const {
        // Called for its side effect of rebuilding the reading and the links when they are out of
        // date.
        reading();
        return links_;
    }
    // A link for each object that leads somewhere. One that is still where it was keeps its
    // interface, which a reader may hold; the others, no longer valid, go.
    void relink() const {
        // The old ids are taken out; each object with a link claims one still valid at its
        // position or gets a newly registered interface, and unclaimed ids are deleted.
        std::vector<QAccessible::Id> kept = std::exchange(links_, {});
        for (const InlineObject& object : reading_.objects()) {
            if (object.link.isEmpty())
                continue;
            const auto same = std::find_if(kept.begin(), kept.end(), [&](QAccessible::Id id) {
                const auto* link = static_cast<InlineLinkAccessible*>(QAccessible::accessibleInterface(id));
                return link != nullptr && link->isValid() && link->position() == object.position;
            });
            if (same != kept.end()) {
                links_.push_back(*same);
                kept.erase(same);
            } else {
                links_.push_back(
                    QAccessible::registerAccessibleInterface(new InlineLinkAccessible(view(), object)));
            }
        }
        for (const QAccessible::Id id : kept)
            QAccessible::deleteAccessibleInterface(id);
    }

    mutable QPointer<QTextDocument> read_;
    mutable bool stale_ = true;
    mutable InlineObjectText reading_;
    mutable std::vector<QAccessible::Id> links_;
    // Holds the connection to the document's changes, for as long as this interface lives.
    mutable QObject watcher_;
};

} // namespace

QAccessibleInterface* newReadingTextAccessible(QTextEdit* view) {
    return new ReadingTextAccessible(view);
}

} // namespace nuvel
