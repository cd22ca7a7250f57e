#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QRect>
#include <optional>

namespace nuvel {

// Marks a text interface of ours that reads a document view's text in its own words (an image set
// in the text reads as its alternative text) and keeps every offset it is given within its
// document itself: the guard holds a reader's offsets to the text as it is read, not to the
// document's places.
class ReadsOwnText {
public:
    virtual ~ReadsOwnText() = default;
};

// Marks a text interface of ours that tells the box of a range of its text at once, from its
// lines (AccessibleText's range boxes), where the toolkit's bus adaptor asks for the box of each
// character of it in turn.
class BoxesRanges {
public:
    virtual ~BoxesRanges() = default;
    // The box on the screen of the characters from `start` up to `end`, which lie in the text.
    virtual QRect rangeBox(int start, int end) const = 0;
};

// The accessible interface a widget hands out: it stands in front of the one made for the widget
// (the toolkit's own, or one of ours) and passes on only what the widget can answer. An assistive
// tool asks with numbers it learnt a moment before, or with none it learnt at all: a child, a
// cell, a row or a column, a text offset or range, a selection. One that is not there, or no
// longer there, is answered with nothing (no child, an empty text, false), and text is split into
// characters, words, sentences and lines here, in steps that always end. The toolkit's own
// interfaces trust what they are asked: a child past the end of a scroll area read past its list,
// a cell that is not there was a null the bus adaptor called into, and a word at the end of a
// text was looked for forever.
//
// `inner` is registered with the accessibility cache under the same widget; this one deletes it
// when it goes itself.
class GuardedAccessible final : public QAccessibleInterface,
                                public QAccessibleTextInterface,
                                public QAccessibleEditableTextInterface,
                                public QAccessibleTableInterface {
public:
    explicit GuardedAccessible(QAccessibleInterface* inner);
    ~GuardedAccessible() override;
    GuardedAccessible(const GuardedAccessible&) = delete;
    GuardedAccessible& operator=(const GuardedAccessible&) = delete;

    // The interface it stands in front of; null once that one is gone.
    QAccessibleInterface* inner() const;

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override;
    QAccessibleInterface* focusChild() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text kind, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QColor foregroundColor() const override;
    QColor backgroundColor() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    void virtual_hook(int id, void* data) override;

    // Text.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;
    // The box on the screen of the characters from `startOffset` up to `endOffset` (-1: the end of
    // the text), found from the lines they are on where the interface behind tells it or the widget
    // is a document view; none otherwise, where the box is the union of each character's.
    std::optional<QRect> rangeBox(int startOffset, int endOffset) const;

    // Editable text.
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // Table.
    QAccessibleInterface* caption() const override;
    QAccessibleInterface* summary() const override;
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override;
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    QAccessibleTextInterface* innerText() const;
    QAccessibleTableInterface* innerTable() const;
    // Whether [start, end] lies within the text.
    bool spans(int start, int end) const;
    // Text around `offset`: -1 before it, 0 at it, 1 after it.
    QString textAround(int where, int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                       int* endOffset) const;

    QAccessible::Id innerId_;
    // The answer to a cell that is not there, which the bus adaptor reads as a cell.
    QAccessible::Id absentCellId_ = 0;
};

} // namespace nuvel
