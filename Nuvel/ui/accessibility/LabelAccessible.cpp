/*
 * Builds accessible interfaces for two kinds of labels, each factory making a new interface on
 * every call. The tipped label keeps the base widget interface but takes its name from its
 * accessible name or else its text, and drops a description that equals that name. The readout
 * serves the label's text through the text interface: value, characters and one selection map
 * straight onto the QLabel's text and selection, clamped to its length. Character and range boxes
 * come from labelCharacterBox, labelOffsetAt and labelRangeBox.
 */
#include "Nuvel/ui/accessibility/LabelAccessible.hpp"

#include "Nuvel/ui/accessibility/AccessibleText.hpp"
#include "Nuvel/ui/accessibility/GuardedAccessible.hpp"
#include "Nuvel/ui/accessibility/MarkedAccessible.hpp"

#include <QAccessible>
#include <QLabel>
#include <QPoint>
#include <QRect>
#include <QString>
#include <algorithm>

namespace nuvel {

namespace {

// A label whose tooltip is its text in full: named by what it holds, and described by the
// tooltip only where it shows less (cut to fit); where it shows it all, the description would be
// its name said again.
class TippedLabelAccessible final : public MarkedAccessible {
public:
    explicit TippedLabelAccessible(QLabel* label) : MarkedAccessible(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        // Falls back to the shown text when no accessible name is set; Description below is
        // compared against this same name.
        QString name = widget()->accessibleName().isEmpty() ? label()->text() : widget()->accessibleName();
        if (kind == QAccessible::Name)
            return name;
        if (kind == QAccessible::Description) {
            const QString description = widget()->accessibleDescription();
            // A description equal to the name comes back empty, so a reader does not say the same
            // words twice.
            return description == name ? QString() : description;
        }
        return MarkedAccessible::text(kind);
    }

private:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
};

// Plain text read through the accessible text interface; positions are characters of `text()`.
class ReadoutAccessible final : public TextAccessible, public BoxesRanges {
public:
    explicit ReadoutAccessible(QLabel* label) : TextAccessible(label) {}

    QAccessible::State state() const override {
        QAccessible::State state = MarkedAccessible::state();
        state.readOnly = true;
        state.editable = false;
        // Selectable only when the mouse may select the text; the label stays read-only either
        // way.
        state.selectableText = (label()->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return label()->text();
        return MarkedAccessible::text(kind);
    }

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index == 0 && label()->hasSelectedText()) {
            *start = label()->selectionStart();
            *end = *start + int(label()->selectedText().size());
        }
    }
    int selectionCount() const override { return label()->hasSelectedText() ? 1 : 0; }
    void removeSelection(int index) override {
        if (index == 0)
            label()->setSelection(0, 0);
    }
    void setSelection(int index, int start, int end) override {
        if (index != 0)
            return;
        // Bounds may come in either order and out of range: start 8, end 3 on a 5-character text
        // gives from 3 and length 5 − 3 = 2.
        const int from = clamped(std::min(start, end));
        label()->setSelection(from, clamped(std::max(start, end)) - from);
    }
    int cursorPosition() const override { return label()->hasSelectedText() ? label()->selectionStart() : 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const int from = clamped(start);
        return label()->text().mid(from, clamped(end) - from);
    }
    int characterCount() const override { return int(label()->text().size()); }
    QRect characterRect(int offset) const override { return labelCharacterBox(*label(), offset); }
    int offsetAtPoint(const QPoint& point) const override { return labelOffsetAt(*label(), point); }
    QRect rangeBox(int start, int end) const override { return labelRangeBox(*label(), start, end); }
    void scrollToSubstring(int, int) override {}

private:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
    // The end itself, characterCount(), is allowed, as a range's end lies past its last character.
    int clamped(int position) const { return std::clamp(position, 0, characterCount()); }
};

} // namespace

QAccessibleInterface* newTippedLabelAccessible(QLabel* label) {
    return new TippedLabelAccessible(label);
}

QAccessibleInterface* newReadoutAccessible(QLabel* label) {
    return new ReadoutAccessible(label);
}

} // namespace nuvel
