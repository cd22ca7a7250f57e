/*
 * Wraps an accessibility interface that it holds only by its registered id. Each request looks the
 * interface up again, and the answer is empty, zero or -1 once that interface is deleted or no
 * longer valid. The text, editable-text and table interfaces are answered by this wrapper itself,
 * so every offset, index, row and column is checked against the current counts before it is passed
 * on. Word, sentence and character parts, and the lines of any text but a text view's, are worked
 * out here from the whole text. A cell that is not there comes back as one shared placeholder,
 * made on first need and deleted with the wrapper.
 */
#include "Nuvel/ui/accessibility/GuardedAccessible.hpp"

#include "Nuvel/ui/accessibility/AccessibleRequests.hpp"
#include "Nuvel/ui/accessibility/AccessibleText.hpp"

#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>

namespace nuvel {

namespace {

// What the bus adaptor is handed for a cell that is not there: it reads the cell's row, column,
// extents and selection without asking whether there is one. It is no child of anything and
// is never valid.
class AbsentCell final : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // Every answer describes a cell that is not there: no object, parent or children, index -1 and
    // extents 0. A reader that uses these values without checking gets nothing that points into a
    // table.
    bool isValid() const override { return false; }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    // Invisible, so nothing is shown for the placeholder; its other states stay at their zeroed
    // defaults.
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = true;
        return state;
    }
    // Only the table-cell interface is offered, which is the one the adaptor reads from a cell;
    // asking for any other interface gives null.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this)
                                                       : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return -1; }
    int rowIndex() const override { return -1; }
    int columnExtent() const override { return 0; }
    int rowExtent() const override { return 0; }
    QAccessibleInterface* table() const override { return nullptr; }
};

// A half-open range: within(3, 3) is false, and any index is refused against a count of 0.
bool within(int index, int count) {
    return index >= 0 && index < count;
}

// The places where `text` is cut into the parts `type` names, 0 and its end included, in
// increasing order.
QList<int> cuts(const QString& text, QAccessible::TextBoundaryType type) {
    // The text's length as an int, which is the type of the places returned and of the toolkit's
    // offsets.
    const int length = int(text.size());
    QList<int> places{0};
    // A line starts after each newline. The last character is not tested, so a trailing newline
    // stays in the line it ends: "ab\ncd" gives {0, 3, 5}, and "ab\n" gives {0, 3}.
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
        for (int i = 0; i + 1 < length; ++i)
            if (text[i] == QLatin1Char('\n'))
                places << i + 1;
    } else if (type != QAccessible::NoBoundary) {
        // Character parts and any other kind are taken as grapheme clusters, so a letter and the
        // marks joined to it form one part.
        const QTextBoundaryFinder::BoundaryType finderType =
            type == QAccessible::WordBoundary       ? QTextBoundaryFinder::Word
            : type == QAccessible::SentenceBoundary ? QTextBoundaryFinder::Sentence
                                                    : QTextBoundaryFinder::Grapheme;
        QTextBoundaryFinder finder(finderType, text);
        // Each step moves on or stops, and there are no more places than characters.
        for (int steps = 0; steps <= length; ++steps) {
            const qsizetype at = finder.toNextBoundary();
            // The finder gives -1 once it has no boundary left, and that value is below every kept
            // place; a place that does not move forward also ends the loop.
            if (at <= places.back() || at > length)
                break;
            // Between words: where one begins or ends, not at every mark between them.
            if (type == QAccessible::WordBoundary &&
                !(finder.boundaryReasons() &
                  (QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem)))
                continue;
            places << int(at);
        }
    }
    // Closes the last part at the end of the text. An empty text keeps the single place 0 and so
    // has no part at all.
    if (places.back() != length)
        places << length;
    return places;
}

// The text views, whose lines come from their layout rather than from the newlines in their text.
bool showsLines(const QObject* object) {
    return qobject_cast<const QTextEdit*>(object) != nullptr ||
           qobject_cast<const QPlainTextEdit*>(object) != nullptr;
}

} // namespace

// Holding an id instead of a pointer means that an interface deleted elsewhere looks up to null
// here, not to freed memory.
GuardedAccessible::GuardedAccessible(QAccessibleInterface* inner) : innerId_(QAccessible::uniqueId(inner)) {
    // What the bus adaptor would ask of it unsafely, or answer unsafely itself, stays before it.
    guardAccessibleRequests();
}

// The wrapper owns the inner interface and, once it has been made, the placeholder cell; both are
// deleted through the registry.
GuardedAccessible::~GuardedAccessible() {
    if (absentCellId_ != 0)
        QAccessible::deleteAccessibleInterface(absentCellId_);
    QAccessible::deleteAccessibleInterface(innerId_);
}

// Null once the id no longer names a registered interface; every method below checks for this.
QAccessibleInterface* GuardedAccessible::inner() const {
    return QAccessible::accessibleInterface(innerId_);
}

bool GuardedAccessible::isValid() const {
    const QAccessibleInterface* in = inner();
    return in != nullptr && in->isValid();
}

// Answers even while the inner interface is invalid, as long as it is still registered; the same
// holds for window and role.
QObject* GuardedAccessible::object() const {
    const QAccessibleInterface* in = inner();
    return in != nullptr ? in->object() : nullptr;
}

QWindow* GuardedAccessible::window() const {
    const QAccessibleInterface* in = inner();
    return in != nullptr ? in->window() : nullptr;
}

// Drops the relations whose target is null, so each pair returned names an interface.
QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
GuardedAccessible::relations(QAccessible::Relation match) const {
    if (!isValid())
        return {};
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> found = inner()->relations(match);
    found.removeIf([](const auto& relation) { return relation.first == nullptr; });
    return found;
}

QAccessibleInterface* GuardedAccessible::focusChild() const {
    return isValid() ? inner()->focusChild() : nullptr;
}

QAccessibleInterface* GuardedAccessible::childAt(int x, int y) const {
    return isValid() ? inner()->childAt(x, y) : nullptr;
}

QAccessibleInterface* GuardedAccessible::parent() const {
    return isValid() ? inner()->parent() : nullptr;
}

// The index is checked against the live child count: child(-1) and child(count) both give null
// without asking the inner interface.
QAccessibleInterface* GuardedAccessible::child(int index) const {
    if (!isValid() || !within(index, inner()->childCount()))
        return nullptr;
    return inner()->child(index);
}

int GuardedAccessible::childCount() const {
    return isValid() ? inner()->childCount() : 0;
}

// The placeholder cell has no parent, so it always gets -1. The index the inner interface answers
// is also checked against its count.
int GuardedAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // A child that is gone, or a cell that is not there, has no place.
    if (child == nullptr || !isValid() || !child->isValid() || child->parent() == nullptr)
        return -1;
    const int index = inner()->indexOfChild(child);
    return within(index, inner()->childCount()) ? index : -1;
}

QString GuardedAccessible::text(QAccessible::Text kind) const {
    return isValid() ? inner()->text(kind) : QString();
}

void GuardedAccessible::setText(QAccessible::Text kind, const QString& text) {
    if (isValid())
        inner()->setText(kind, text);
}

QRect GuardedAccessible::rect() const {
    return isValid() ? inner()->rect() : QRect();
}

QAccessible::Role GuardedAccessible::role() const {
    const QAccessibleInterface* in = inner();
    return in != nullptr ? in->role() : QAccessible::NoRole;
}

// Once gone, the interface reports itself invisible and disabled, and never focusable or active.
QAccessible::State GuardedAccessible::state() const {
    if (isValid())
        return inner()->state();
    QAccessible::State gone;
    gone.invisible = true;
    gone.disabled = true;
    return gone;
}

QColor GuardedAccessible::foregroundColor() const {
    return isValid() ? inner()->foregroundColor() : QColor();
}

QColor GuardedAccessible::backgroundColor() const {
    return isValid() ? inner()->backgroundColor() : QColor();
}

// Returns this wrapper for the three interfaces it checks, but only when the inner interface
// offers them. A control with no text therefore still reports none. Any other interface goes
// straight to the inner one, unchecked.
void* GuardedAccessible::interface_cast(QAccessible::InterfaceType type) {
    QAccessibleInterface* in = inner();
    if (in == nullptr)
        return nullptr;
    void* offered = in->interface_cast(type);
    if (offered == nullptr)
        return nullptr;
    switch (type) {
    case QAccessible::TextInterface:
        return static_cast<QAccessibleTextInterface*>(this);
    case QAccessible::EditableTextInterface:
        return static_cast<QAccessibleEditableTextInterface*>(this);
    case QAccessible::TableInterface:
        return static_cast<QAccessibleTableInterface*>(this);
    default:
        return offered;
    }
}

// Forwarded even when the inner interface is invalid, as long as it is registered.
void GuardedAccessible::virtual_hook(int id, void* data) {
    if (QAccessibleInterface* in = inner())
        in->virtual_hook(id, data);
}

// Null when the inner interface is gone or invalid. In that case the counts below are 0, so the
// checks made with `within` refuse every index before this is called.
QAccessibleTextInterface* GuardedAccessible::innerText() const {
    QAccessibleInterface* in = inner();
    return in != nullptr && in->isValid() ? in->textInterface() : nullptr;
}

QAccessibleTableInterface* GuardedAccessible::innerTable() const {
    QAccessibleInterface* in = inner();
    return in != nullptr && in->isValid() ? in->tableInterface() : nullptr;
}

// Text.

bool GuardedAccessible::spans(int start, int end) const {
    // Allows an empty span at the end: with 10 characters, spans(10, 10) is true for a caret after
    // the last one, while spans(4, 2) and spans(0, 11) are false.
    return start >= 0 && start <= end && end <= characterCount();
}

// Both outputs are zeroed first, so a refused index leaves the range 0 to 0.
void GuardedAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (within(selectionIndex, selectionCount()))
        innerText()->selection(selectionIndex, startOffset, endOffset);
}

// A negative count from the inner interface reads as 0.
int GuardedAccessible::selectionCount() const {
    const QAccessibleTextInterface* in = innerText();
    return in != nullptr ? std::max(0, in->selectionCount()) : 0;
}

void GuardedAccessible::addSelection(int startOffset, int endOffset) {
    // The range may come in either order. It is checked by its lower and upper ends and passed on
    // as given.
    if (spans(std::min(startOffset, endOffset), std::max(startOffset, endOffset)))
        innerText()->addSelection(startOffset, endOffset);
}

void GuardedAccessible::removeSelection(int selectionIndex) {
    if (within(selectionIndex, selectionCount()))
        innerText()->removeSelection(selectionIndex);
}

void GuardedAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    // The first selection may be set where there is none yet.
    if (selectionIndex >= 0 && selectionIndex <= std::max(0, selectionCount() - 1) &&
        spans(std::min(startOffset, endOffset), std::max(startOffset, endOffset)))
        innerText()->setSelection(selectionIndex, startOffset, endOffset);
}

// Clamped to the text: an inner position of 12 in a text of 10 characters reads as 10.
int GuardedAccessible::cursorPosition() const {
    const QAccessibleTextInterface* in = innerText();
    return in != nullptr ? std::clamp(in->cursorPosition(), 0, characterCount()) : 0;
}

void GuardedAccessible::setCursorPosition(int position) {
    if (spans(position, position))
        innerText()->setCursorPosition(position);
}

// Both ends are clamped: with 10 characters, text(3, -1) gives 3 to 10, text(-2, 4) gives 0 to 4,
// and text(8, 4) gives nothing.
QString GuardedAccessible::text(int startOffset, int endOffset) const {
    const int length = characterCount();
    // -1 for the end, as a tool asks for the whole text.
    const int from = std::clamp(startOffset, 0, length);
    const int to = endOffset < 0 ? length : std::min(endOffset, length);
    if (to <= from)
        return {};
    return innerText()->text(from, to);
}

// `where` picks the part before (-1), at (0) or after (1) the one holding `offset`. Both outputs
// stay -1 whenever nothing is found.
QString GuardedAccessible::textAround(int where, int offset, QAccessible::TextBoundaryType boundaryType,
                                      int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = -1;
    const int length = characterCount();
    if (offset == -1)
        offset = length;
    // An empty text has no part, and an offset outside 0 to length is refused.
    if (length == 0 || offset < 0 || offset > length)
        return {};
    // A view's lines are as it lays them out; within the text, it knows them.
    if ((boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::ParagraphBoundary) &&
        offset < length && showsLines(object())) {
        // Not null here, since a non-zero count needs a valid text interface.
        QAccessibleTextInterface* in = innerText();
        // The line before is the one that holds the place before this line's first: the
        // toolkit's own answer steps to that place even from the first line, which has none.
        if (where < 0) {
            // Finds this line's start, then asks for the line that holds the character just before
            // it. From the first line there is no such character, so nothing is returned.
            int lineStart = -1, lineEnd = -1;
            in->textAtOffset(offset, boundaryType, &lineStart, &lineEnd);
            if (!spans(lineStart, lineEnd) || lineStart == 0)
                return {};
            return textAround(0, lineStart - 1, boundaryType, startOffset, endOffset);
        }
        QString found = where > 0 ? in->textAfterOffset(offset, boundaryType, startOffset, endOffset)
                                  : in->textAtOffset(offset, boundaryType, startOffset, endOffset);
        // The toolkit's answer is kept only if its span lies inside the text and matches the
        // length of the text returned.
        if (spans(*startOffset, *endOffset) && found.size() == *endOffset - *startOffset)
            return found;
        *startOffset = *endOffset = -1;
        return {};
    }
    // At the end of the text there is no character, but the word, sentence or line it ends.
    if (offset == length && (boundaryType == QAccessible::CharBoundary || where > 0))
        return {};
    // At the end of the text, the word, sentence or line before it is what the offset stands in.
    const int at = std::min(offset, length - 1);
    const QString whole = text(0, length);
    const QList<int> places = cuts(whole, boundaryType);
    // The part that holds `at`: places[part] <= at < places[part + 1].
    const auto after = std::upper_bound(places.begin(), places.end(), at);
    // In "ab\ncd" the line places are {0, 3, 5}. Offset 4 stands in part 1, "cd" from 3 to 5. With
    // where -1 it gives part 0, "ab\n" from 0 to 3; with where 1 it gives part 2, which has no end
    // place and so returns nothing.
    qsizetype part = (after - places.begin()) - 1 + where;
    if (part < 0 || part + 1 >= places.size())
        return {};
    *startOffset = places[part];
    *endOffset = places[part + 1];
    return whole.mid(*startOffset, *endOffset - *startOffset);
}

QString GuardedAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int* startOffset, int* endOffset) const {
    return textAround(-1, offset, boundaryType, startOffset, endOffset);
}

QString GuardedAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                           int* startOffset, int* endOffset) const {
    return textAround(1, offset, boundaryType, startOffset, endOffset);
}

QString GuardedAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                        int* startOffset, int* endOffset) const {
    return textAround(0, offset, boundaryType, startOffset, endOffset);
}

// The count is the inner count, clamped at 0 and, for text views, at the document's length.
int GuardedAccessible::characterCount() const {
    const QAccessibleTextInterface* in = innerText();
    if (in == nullptr)
        return 0;
    int count = std::max(0, in->characterCount());
    // A view's document ends where its last place is, whatever the toolkit's interface counts.
    if (dynamic_cast<const ReadsOwnText*>(inner()) != nullptr)
        return count;
    // A document's count includes its closing paragraph separator, hence the -1.
    if (const auto* edit = qobject_cast<const QTextEdit*>(object()))
        count = std::min(count, edit->document()->characterCount() - 1);
    else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(object()))
        count = std::min(count, plain->document()->characterCount() - 1);
    return std::max(0, count);
}

QRect GuardedAccessible::characterRect(int offset) const {
    // Past the last character there is none, whatever the interface behind would make of it.
    return within(offset, characterCount()) ? innerText()->characterRect(offset) : QRect();
}

// -1 for a point off the text, or for an offset beyond the count.
int GuardedAccessible::offsetAtPoint(const QPoint& point) const {
    const QAccessibleTextInterface* in = innerText();
    if (in == nullptr)
        return -1;
    const int offset = in->offsetAtPoint(point);
    return spans(offset, offset) ? offset : -1;
}

// No box (nullopt) where it cannot be worked out here, and an empty rectangle for an empty range.
// Interfaces that box ranges themselves are asked first; those that read their own text get no
// box; text views are boxed from their document.
std::optional<QRect> GuardedAccessible::rangeBox(int startOffset, int endOffset) const {
    QAccessibleTextInterface* in = innerText();
    if (in == nullptr)
        return std::nullopt;
    const int length = characterCount();
    const int from = std::clamp(startOffset, 0, length);
    // -1 means the end of the text. An end before the start clamps to the start and gives an empty
    // rectangle.
    const int to = endOffset == -1 ? length : std::clamp(endOffset, from, length);
    if (to <= from)
        return QRect();
    if (const auto* ranges = dynamic_cast<const BoxesRanges*>(inner()))
        return ranges->rangeBox(from, to);
    if (dynamic_cast<const ReadsOwnText*>(inner()) != nullptr)
        return std::nullopt;
    // The toolkit's interfaces of document views count places of the document.
    QTextDocument* document = nullptr;
    if (auto* edit = qobject_cast<QTextEdit*>(object()))
        document = edit->document();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(object()))
        document = plain->document();
    if (document == nullptr)
        return std::nullopt;
    return documentRangeBox(*document, from, to, [in](int place) { return in->characterRect(place); });
}

void GuardedAccessible::scrollToSubstring(int startIndex, int endIndex) {
    if (spans(startIndex, endIndex))
        innerText()->scrollToSubstring(startIndex, endIndex);
}

QString GuardedAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = -1;
    if (!within(offset, characterCount()))
        return {};
    QString found = innerText()->attributes(offset, startOffset, endOffset);
    // A run the inner interface places outside the text is refused, and both outputs are reset.
    if (!spans(*startOffset, *endOffset)) {
        *startOffset = *endOffset = -1;
        return {};
    }
    // A field tells an empty run at each character (the toolkit's line edit does): a screen reader
    // joins the runs it is given into the text it speaks, and so lost the last character. The run
    // holds the character asked about, at least.
    if (*startOffset == *endOffset && found.isEmpty()) {
        *startOffset = offset;
        *endOffset = offset + 1;
    }
    return found;
}

// Editable text.

void GuardedAccessible::deleteText(int startOffset, int endOffset) {
    // Unlike a selection, an edit range must come in order: deleteText(5, 2) does nothing.
    QAccessibleInterface* in = isValid() ? inner() : nullptr;
    if (in != nullptr && in->editableTextInterface() != nullptr && spans(startOffset, endOffset))
        in->editableTextInterface()->deleteText(startOffset, endOffset);
}

void GuardedAccessible::insertText(int offset, const QString& text) {
    QAccessibleInterface* in = isValid() ? inner() : nullptr;
    if (in != nullptr && in->editableTextInterface() != nullptr && spans(offset, offset))
        in->editableTextInterface()->insertText(offset, text);
}

void GuardedAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    QAccessibleInterface* in = isValid() ? inner() : nullptr;
    if (in != nullptr && in->editableTextInterface() != nullptr && spans(startOffset, endOffset))
        in->editableTextInterface()->replaceText(startOffset, endOffset, text);
}

// Table.

QAccessibleInterface* GuardedAccessible::caption() const {
    const QAccessibleTableInterface* in = innerTable();
    return in != nullptr ? in->caption() : nullptr;
}

QAccessibleInterface* GuardedAccessible::summary() const {
    const QAccessibleTableInterface* in = innerTable();
    return in != nullptr ? in->summary() : nullptr;
}

// Never null. Any row or column out of range, or a cell without a cell interface, gives the shared
// placeholder.
QAccessibleInterface* GuardedAccessible::cellAt(int row, int column) const {
    if (within(row, rowCount()) && within(column, columnCount()))
        if (QAccessibleInterface* cell = innerTable()->cellAt(row, column);
            cell != nullptr && cell->tableCellInterface() != nullptr)
            return cell;
    // Made once per wrapper, inside a const method, and reused on every later miss until the
    // destructor deletes it.
    if (absentCellId_ == 0)
        const_cast<GuardedAccessible*>(this)->absentCellId_ =
            QAccessible::registerAccessibleInterface(new AbsentCell);
    return QAccessible::accessibleInterface(absentCellId_);
}

int GuardedAccessible::selectedCellCount() const {
    const QAccessibleTableInterface* in = innerTable();
    return in != nullptr ? in->selectedCellCount() : 0;
}

QList<QAccessibleInterface*> GuardedAccessible::selectedCells() const {
    const QAccessibleTableInterface* in = innerTable();
    if (in == nullptr)
        return {};
    QList<QAccessibleInterface*> cells = in->selectedCells();
    // Null entries are dropped, so each cell returned can be read.
    cells.removeAll(nullptr);
    return cells;
}

QString GuardedAccessible::columnDescription(int column) const {
    return within(column, columnCount()) ? innerTable()->columnDescription(column) : QString();
}

QString GuardedAccessible::rowDescription(int row) const {
    return within(row, rowCount()) ? innerTable()->rowDescription(row) : QString();
}

int GuardedAccessible::selectedColumnCount() const {
    const QAccessibleTableInterface* in = innerTable();
    return in != nullptr ? in->selectedColumnCount() : 0;
}

int GuardedAccessible::selectedRowCount() const {
    const QAccessibleTableInterface* in = innerTable();
    return in != nullptr ? in->selectedRowCount() : 0;
}

int GuardedAccessible::columnCount() const {
    const QAccessibleTableInterface* in = innerTable();
    return in != nullptr ? std::max(0, in->columnCount()) : 0;
}

int GuardedAccessible::rowCount() const {
    const QAccessibleTableInterface* in = innerTable();
    return in != nullptr ? std::max(0, in->rowCount()) : 0;
}

QList<int> GuardedAccessible::selectedColumns() const {
    const QAccessibleTableInterface* in = innerTable();
    return in != nullptr ? in->selectedColumns() : QList<int>();
}

QList<int> GuardedAccessible::selectedRows() const {
    const QAccessibleTableInterface* in = innerTable();
    return in != nullptr ? in->selectedRows() : QList<int>();
}

bool GuardedAccessible::isColumnSelected(int column) const {
    return within(column, columnCount()) && innerTable()->isColumnSelected(column);
}

bool GuardedAccessible::isRowSelected(int row) const {
    return within(row, rowCount()) && innerTable()->isRowSelected(row);
}

// An out-of-range row or column gives false without reaching the table; the same holds for the
// selecting and unselecting methods below.
bool GuardedAccessible::selectRow(int row) {
    return within(row, rowCount()) && innerTable()->selectRow(row);
}

bool GuardedAccessible::selectColumn(int column) {
    return within(column, columnCount()) && innerTable()->selectColumn(column);
}

bool GuardedAccessible::unselectRow(int row) {
    return within(row, rowCount()) && innerTable()->unselectRow(row);
}

bool GuardedAccessible::unselectColumn(int column) {
    return within(column, columnCount()) && innerTable()->unselectColumn(column);
}

void GuardedAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
    // The interface behind keeps its cells by place: it hears of every change.
    QAccessibleInterface* in = inner();
    // Unlike the other table methods, this one skips the validity check, so an interface that has
    // turned invalid still hears of the change.
    if (in != nullptr && in->tableInterface() != nullptr)
        in->tableInterface()->modelChange(event);
}

} // namespace nuvel
