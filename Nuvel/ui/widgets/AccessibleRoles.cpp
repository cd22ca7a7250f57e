#include "Nuvel/ui/widgets/AccessibleRoles.hpp"

#include "Nuvel/ui/widgets/AccessibleText.hpp"
#include "Nuvel/ui/widgets/GuardedAccessible.hpp"
#include "Nuvel/ui/widgets/InlineObjectText.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMetaObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVariant>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace nuvel {

namespace {

constexpr const char* roleProperty = "nuvelAccessibleRole";

enum class Mark {
    pageTab = 1,
    pageTabList,
    readout,
    readingText,
    choice,
    notification,
    panel,
    tippedLabel,
    timeSlider
};

Mark markOf(const QWidget* widget) {
    return Mark(widget->property(roleProperty).toInt());
}

// The words a time slider is read in, kept on the slider.
class TimeWords final : public QObject {
public:
    TimeWords(QObject* slider, std::function<QString(int, int)> read)
        : QObject(slider), read_(std::move(read)) {}
    QString read(int position, int length) const { return read_(position, length); }

private:
    std::function<QString(int, int)> read_;
};

// The interfaces made here, told apart from the toolkit's own.
class MarkedAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
};

// A button's text as it reads: a lone "&" marks a shortcut letter, "&&" is an ampersand.
QString withoutMnemonic(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

class PageTabAccessible final : public MarkedAccessible {
public:
    explicit PageTabAccessible(QAbstractButton* button) : MarkedAccessible(button, QAccessible::PageTab) {}

    QString text(QAccessible::Text kind) const override {
        QString text = MarkedAccessible::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            text = withoutMnemonic(button()->text());
        return text;
    }
    QAccessible::State state() const override {
        QAccessible::State state = MarkedAccessible::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled())
            names << pressAction();
        return names + MarkedAccessible::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != pressAction()) {
            MarkedAccessible::doAction(action);
            return;
        }
        // Chosen at once, as a click chooses it: what the tool asks next finds the page shown.
        if (button()->isEnabled())
            button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A row of page tabs whose children are its tabs alone, in order: a screen reader counts a tab's
// place among them ("1 of 6"), not among the row's other widgets (a toolbar's hidden button).
class PageTabListAccessible final : public MarkedAccessible {
public:
    explicit PageTabListAccessible(QWidget* row) : MarkedAccessible(row, QAccessible::PageTabList) {}

    int childCount() const override { return int(tabs().size()); }
    QAccessibleInterface* child(int index) const override {
        const QList<QAbstractButton*> all = tabs();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr ? int(tabs().indexOf(qobject_cast<QAbstractButton*>(child->object()))) : -1;
    }

private:
    QList<QAbstractButton*> tabs() const {
        QList<QAbstractButton*> found;
        for (QAbstractButton* button :
             widget()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
            if (markOf(button) == Mark::pageTab)
                found.push_back(button);
        return found;
    }
};

// A label whose tooltip is its text in full: named by what it holds, and described by the
// tooltip only where it shows less (cut to fit); where it shows it all, the description would be
// its name said again.
class TippedLabelAccessible final : public MarkedAccessible {
public:
    explicit TippedLabelAccessible(QLabel* label) : MarkedAccessible(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override {
        QString name = widget()->accessibleName().isEmpty() ? label()->text() : widget()->accessibleName();
        if (kind == QAccessible::Name)
            return name;
        if (kind == QAccessible::Description) {
            const QString description = widget()->accessibleDescription();
            return description == name ? QString() : description;
        }
        return MarkedAccessible::text(kind);
    }

private:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
};

// A widget whose text is read through the accessible text interface, with one selection and
// no text attributes.
class TextAccessible : public MarkedAccessible, public QAccessibleTextInterface {
public:
    explicit TextAccessible(QWidget* widget) : MarkedAccessible(widget, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return MarkedAccessible::interface_cast(type);
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
};

// Plain text read through the accessible text interface; positions are characters of `text()`.
class ReadoutAccessible final : public TextAccessible {
public:
    explicit ReadoutAccessible(QLabel* label) : TextAccessible(label) {}

    QAccessible::State state() const override {
        QAccessible::State state = MarkedAccessible::state();
        state.readOnly = true;
        state.editable = false;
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
    void scrollToSubstring(int, int) override {}

private:
    QLabel* label() const { return static_cast<QLabel*>(widget()); }
    int clamped(int position) const { return std::clamp(position, 0, characterCount()); }
};

// A document view read through the accessible text interface. Its text is the document's,
// with each inline object that carries words (a stamp chip) read as those words; offsets map to
// the document's positions both ways. Each such object that leads somewhere is a link among the
// view's children, after its own widgets.
class ReadingTextAccessible final : public TextAccessible, public ReadsOwnText {
public:
    explicit ReadingTextAccessible(QTextEdit* view) : TextAccessible(view) {}
    ~ReadingTextAccessible() override {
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

    int childCount() const override { return MarkedAccessible::childCount() + int(links().size()); }
    QAccessibleInterface* child(int index) const override {
        const int own = MarkedAccessible::childCount();
        if (index < own)
            return MarkedAccessible::child(index);
        const auto& made = links();
        return index - own < int(made.size()) ? QAccessible::accessibleInterface(made[index - own]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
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
            const int left = whole.left() + whole.width() * index / count;
            box =
                QRect(left, whole.top(),
                      std::max(1, whole.left() + whole.width() * (index + 1) / count - left), whole.height());
        } else {
            const int at = reading().positionOf(offset);
            box = view()->cursorRect(span(at, at));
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
            if (object == nullptr || object->position != at)
                continue;
            const QRect box = inlineObjectBox(*view(), at);
            if (!box.contains(local))
                continue;
            const auto count = int(object->text.size());
            return object->offset +
                   std::clamp((local.x() - box.left()) * count / std::max(1, box.width()), 0, count - 1);
        }
        return reading().offsetOf(position);
    }
    void scrollToSubstring(int start, int) override {
        const QRect box = view()->cursorRect(span(reading().positionOf(start), reading().positionOf(start)));
        QScrollBar* bar = view()->verticalScrollBar();
        if (box.top() < 0 || box.bottom() > view()->viewport()->height())
            bar->setValue(bar->value() + box.top());
    }

private:
    QTextEdit* view() const { return static_cast<QTextEdit*>(widget()); }
    QTextCursor span(int start, int end) const {
        const int last = std::max(0, view()->document()->characterCount() - 1);
        QTextCursor cursor(view()->document());
        cursor.setPosition(std::clamp(start, 0, last));
        cursor.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
        return cursor;
    }

    // The text as read, made again once the view shows another document or its document changes.
    const InlineObjectText& reading() const {
        QTextDocument* now = view()->document();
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
        reading();
        return links_;
    }
    // A link for each object that leads somewhere. One that is still where it was keeps its
    // interface, which a reader may hold; the others, no longer valid, go.
    void relink() const {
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

// A control whose text is one piece (a choice, a time): read whole, whatever part of it is asked
// for, with no caret and nothing on screen of its own.
class PieceTextAccessible : public MarkedAccessible, public QAccessibleTextInterface {
public:
    PieceTextAccessible(QWidget* widget, QAccessible::Role role) : MarkedAccessible(widget, role) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return MarkedAccessible::interface_cast(type);
    }
    // Nothing of it is selected, unless a control says otherwise.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        const QString value = piece();
        const auto count = int(value.size());
        const int from = std::clamp(start, 0, count);
        return value.mid(from, std::clamp(end, from, count) - from);
    }
    int characterCount() const override { return int(piece().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType, int* start, int* end) const override {
        *start = *end = 0;
        if (offset < 0 || offset > characterCount())
            return {};
        *end = characterCount();
        return piece();
    }
    QString textBeforeOffset(int, QAccessible::TextBoundaryType, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }
    QString textAfterOffset(int, QAccessible::TextBoundaryType, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }
    using MarkedAccessible::text;

protected:
    virtual QString piece() const = 0;
};

// A non-editable combo box: named for its purpose, its current choice as its value and as its
// text, which is where a screen reader reads a combo box's value, and the list of choices as its
// one child, as the toolkit's own combo box has it.
class ChoiceAccessible final : public PieceTextAccessible {
public:
    explicit ChoiceAccessible(QComboBox* box) : PieceTextAccessible(box, QAccessible::ComboBox) {}

    // While the box has the keyboard its choice reads as selected, as a field's chosen value does,
    // so that a screen reader speaks a new value the keys bring in. A box without the keyboard has
    // no selected text: a reader asked what is selected beside a field would read its choice too.
    void selection(int index, int* start, int* end) const override {
        *start = 0;
        *end = index == 0 && selectionCount() > 0 ? characterCount() : 0;
    }
    int selectionCount() const override { return box()->hasFocus() && characterCount() > 0 ? 1 : 0; }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return box()->currentText();
        QString text = MarkedAccessible::text(kind);
        if (kind == QAccessible::Name && text.isEmpty())
            text = box()->currentText();
        return text;
    }
    using PieceTextAccessible::text;
    QAccessible::State state() const override {
        QAccessible::State state = MarkedAccessible::state();
        state.expandable = true;
        state.expanded = box()->view() != nullptr && box()->view()->isVisible();
        return state;
    }
    int childCount() const override { return box()->view() != nullptr ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && box()->view() != nullptr ? QAccessible::queryAccessibleInterface(box()->view())
                                                      : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child != nullptr && child->object() != nullptr && child->object() == box()->view() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QStringList actionNames() const override {
        QStringList names;
        if (box()->isEnabled())
            names << showMenuAction() << pressAction();
        return names + MarkedAccessible::actionNames();
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            MarkedAccessible::doAction(action);
            return;
        }
        if (box()->isEnabled())
            // The pop-up opens after the bus has its answer.
            QMetaObject::invokeMethod(box(), &QComboBox::showPopup, Qt::QueuedConnection);
    }

protected:
    QString piece() const override { return box()->currentText(); }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
};

// A slider over a stretch of time in milliseconds (the audio position), read as the time it
// stands at and the whole length in the words its owner gives ("0:12 of 0:45"). A screen reader
// reads a slider's value only as a number, and a spin button's as its text: it is told it is one,
// whose text is that time and whose value is still the milliseconds, stepped as the slider steps.
class TimeSliderAccessible final : public PieceTextAccessible, public QAccessibleValueInterface {
public:
    explicit TimeSliderAccessible(QAbstractSlider* slider)
        : PieceTextAccessible(slider, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return PieceTextAccessible::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value)
            return piece();
        return MarkedAccessible::text(kind);
    }
    using PieceTextAccessible::text;

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override { slider()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

protected:
    QString piece() const override {
        const auto* words = slider()->findChild<TimeWords*>(QString(), Qt::FindDirectChildrenOnly);
        return words != nullptr ? words->read(slider()->value(), slider()->maximum()) : QString();
    }

private:
    QAbstractSlider* slider() const { return static_cast<QAbstractSlider*>(widget()); }
};

// A widget a scroll area keeps for itself: the viewport it draws its content in, and on an item
// view every widget of its own (the scroll bars' holders, the headers). The viewport hands the
// keyboard focus to its area, which has the focus alone: the toolkit says the viewport has it
// too. An item view's accessible children are its items (and header cells) only, so its own
// widgets are no child of it and have no parent: the toolkit still tells of their state changes
// (shown, enabled with the view), and a screen reader that asked where one sits was answered
// from a list that does not hold it, with a warning.
class ScrollAreaPartAccessible final : public MarkedAccessible {
public:
    explicit ScrollAreaPartAccessible(QWidget* part) : MarkedAccessible(part, QAccessible::Client) {}

    QAccessible::State state() const override {
        QAccessible::State state = MarkedAccessible::state();
        state.focused = false;
        return state;
    }
    QAccessibleInterface* parent() const override {
        if (qobject_cast<const QAbstractItemView*>(widget()->parentWidget()) != nullptr)
            return nullptr;
        return MarkedAccessible::parent();
    }
};

bool isScrollAreaPart(const QWidget* widget) {
    const QWidget* holder = widget->parentWidget();
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(holder);
        area != nullptr && area->viewport() == widget)
        return true;
    return qobject_cast<const QAbstractItemView*>(holder) != nullptr;
}

// One file or folder of a file panel's list.
class FolderItemAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    FolderItemAccessible(QListView* view, const QModelIndex& index) : view_(view), index_(index) {}

    const QPersistentModelIndex& index() const { return index_; }

    bool isValid() const override {
        return view_ != nullptr && view_->model() != nullptr && index_.isValid();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ != nullptr ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text kind) const override {
        if (!isValid())
            return {};
        if (kind == QAccessible::Description)
            return index_.data(Qt::AccessibleDescriptionRole).toString();
        if (kind != QAccessible::Name)
            return {};
        const QString told = index_.data(Qt::AccessibleTextRole).toString();
        return told.isEmpty() ? index_.data(Qt::DisplayRole).toString() : told;
    }
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect box = view_->visualRect(index_);
        if (box.isNull())
            return {};
        return {view_->viewport()->mapToGlobal(box.topLeft()), box.size()};
    }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid())
            return state;
        if (!QRect(view_->mapToGlobal(QPoint(0, 0)), view_->size()).intersects(rect()))
            state.invisible = true;
        const QItemSelectionModel* selection = view_->selectionModel();
        state.selected = selection != nullptr && selection->isSelected(index_);
        state.focused = selection != nullptr && selection->currentIndex() == index_;
        if (index_.flags() & Qt::ItemIsSelectable) {
            state.selectable = true;
            state.focusable = true;
            state.multiSelectable = view_->selectionMode() == QAbstractItemView::MultiSelection;
            state.extSelectable = view_->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    QStringList actionNames() const override { return {toggleAction()}; }
    // Chooses the item as a click does (the panel then takes its name), or lets it go.
    void doAction(const QString& action) override {
        if (action != toggleAction() || !isValid() || view_->selectionModel() == nullptr ||
            view_->selectionMode() == QAbstractItemView::NoSelection)
            return;
        QItemSelectionModel* selection = view_->selectionModel();
        const bool several = view_->selectionMode() == QAbstractItemView::MultiSelection ||
                             view_->selectionMode() == QAbstractItemView::ExtendedSelection;
        if (!selection->isSelected(index_))
            selection->select(index_,
                              several ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
        else if (several)
            selection->select(index_, QItemSelectionModel::Deselect);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QListView> view_;
    QPersistentModelIndex index_;
};

// The toolkit's file panel shows one folder as a list: the rows under the list's root, the
// folder, of the file system's model. The toolkit's own interface for a list counts the rows and
// columns at the top of the model instead, so the list read as the first file's name, size, type
// and date, or in an empty folder as four items that are not there (each one a warning). This
// one holds an item for each row of the folder.
class FolderListAccessible final : public MarkedAccessible {
public:
    explicit FolderListAccessible(QListView* view) : MarkedAccessible(view, QAccessible::List) {}
    ~FolderListAccessible() override {
        unwatch();
        forget();
    }

    int childCount() const override {
        const QAbstractItemModel* model = follow();
        return model != nullptr ? model->rowCount(view()->rootIndex()) : 0;
    }
    QAccessibleInterface* child(int row) const override {
        const QAbstractItemModel* model = follow();
        if (model == nullptr || row < 0)
            return nullptr;
        const QModelIndex index = model->index(row, view()->modelColumn(), view()->rootIndex());
        if (!index.isValid())
            return nullptr;
        if (const auto known = items_.constFind(row); known != items_.constEnd()) {
            auto* item = static_cast<FolderItemAccessible*>(QAccessible::accessibleInterface(*known));
            if (item != nullptr && item->index() == index)
                return item;
            QAccessible::deleteAccessibleInterface(*known);
            items_.erase(known);
        }
        auto* item = new FolderItemAccessible(view(), index);
        items_.insert(row, QAccessible::registerAccessibleInterface(item));
        return item;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr || child->role() != QAccessible::ListItem || child->object() != nullptr ||
            child->parent() == nullptr || child->parent()->object() != view())
            return -1;
        const QPersistentModelIndex& index = static_cast<const FolderItemAccessible*>(child)->index();
        return index.isValid() && index.parent() == view()->rootIndex() ? index.row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() && index.parent() == view()->rootIndex() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        if (!current.isValid() || current.parent() != view()->rootIndex())
            return nullptr;
        return child(current.row());
    }

private:
    QListView* view() const { return static_cast<QListView*>(widget()); }

    // The view's model, whose changes drop the items made so far; after another folder is
    // shown they are dropped too.
    const QAbstractItemModel* follow() const {
        QAbstractItemModel* model = view()->model();
        if (model != model_) {
            unwatch();
            forget();
            model_ = model;
            if (model != nullptr) {
                const auto drop = [this] { forget(); };
                watched_ = {
                    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeInserted, view(), drop),
                    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, view(), drop),
                    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeMoved, view(), drop),
                    QObject::connect(model, &QAbstractItemModel::layoutAboutToBeChanged, view(), drop),
                    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, view(), drop)};
            }
        }
        if (root_ != view()->rootIndex()) {
            forget();
            root_ = view()->rootIndex();
        }
        return model;
    }
    void unwatch() const {
        for (const QMetaObject::Connection& connection : watched_)
            QObject::disconnect(connection);
        watched_.clear();
    }
    void forget() const {
        for (const QAccessible::Id id : std::as_const(items_))
            QAccessible::deleteAccessibleInterface(id);
        items_.clear();
    }

    mutable QPointer<QAbstractItemModel> model_;
    mutable QPersistentModelIndex root_;
    mutable QHash<int, QAccessible::Id> items_;
    mutable std::vector<QMetaObject::Connection> watched_;
};

// The list of files of the toolkit's own file panel (it names it so).
QListView* folderList(QWidget* widget) {
    auto* view = qobject_cast<QListView*>(widget);
    if (view == nullptr || view->objectName() != QLatin1String("listView"))
        return nullptr;
    for (QWidget* up = view->parentWidget(); up != nullptr; up = up->parentWidget())
        if (qobject_cast<QFileDialog*>(up) != nullptr)
            return view;
    return nullptr;
}

QAccessibleInterface* markedAccessible(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr)
        return nullptr;
    if (isScrollAreaPart(widget))
        return new ScrollAreaPartAccessible(widget);
    if (QListView* list = folderList(widget))
        return new FolderListAccessible(list);
    switch (markOf(widget)) {
    case Mark::pageTab:
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return new PageTabAccessible(button);
        break;
    case Mark::pageTabList:
        return new PageTabListAccessible(widget);
    case Mark::readout:
        if (auto* label = qobject_cast<QLabel*>(widget))
            return new ReadoutAccessible(label);
        break;
    case Mark::readingText:
        if (auto* view = qobject_cast<QTextEdit*>(widget))
            return new ReadingTextAccessible(view);
        break;
    case Mark::choice:
        if (auto* box = qobject_cast<QComboBox*>(widget))
            return new ChoiceAccessible(box);
        break;
    case Mark::notification:
        return new MarkedAccessible(widget, QAccessible::Notification);
    case Mark::panel:
        return new MarkedAccessible(widget, QAccessible::Dialog);
    case Mark::tippedLabel:
        if (auto* label = qobject_cast<QLabel*>(widget))
            return new TippedLabelAccessible(label);
        break;
    case Mark::timeSlider:
        if (auto* slider = qobject_cast<QAbstractSlider*>(widget))
            return new TimeSliderAccessible(slider);
        break;
    }
    // A plain frame inside a window is a line between groups, or a box that groups: a separator,
    // or a pane a screen reader passes through in silence; the toolkit has it a frame, which a
    // reader announces as a window. A stack of pages is such a pane too: the page shown is what
    // it is there for.
    if (auto* frame = qobject_cast<QFrame*>(widget);
        frame != nullptr && frame->metaObject() == &QFrame::staticMetaObject && !frame->isWindow()) {
        const bool line = frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine;
        return new MarkedAccessible(widget, line ? QAccessible::Separator : QAccessible::Pane);
    }
    if (qobject_cast<QStackedWidget*>(widget) != nullptr)
        return new MarkedAccessible(widget, QAccessible::Pane);
    return nullptr;
}

// Every widget's interface, ours or the toolkit's, behind a guard. The interface behind it is
// made first, by asking for the widget's interface again: this factory then offers one of ours,
// and the others (the toolkit's own) the rest.
QAccessibleInterface* guardedAccessible(const QString& className, QObject* object) {
    static QObject* making = nullptr;
    if (object == making)
        return markedAccessible(className, object);
    if (qobject_cast<QWidget*>(object) == nullptr)
        return nullptr;
    QObject* const outer = std::exchange(making, object);
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
    making = outer;
    return inner != nullptr ? new GuardedAccessible(inner) : nullptr;
}

// Marks the widget, and drops an interface made for it before the mark.
void mark(QWidget* widget, Mark kind) {
    installAccessibleRoles();
    widget->setProperty(roleProperty, int(kind));
    QAccessibleInterface* now = QAccessible::queryAccessibleInterface(widget);
    const auto* guard = dynamic_cast<GuardedAccessible*>(now);
    if (now != nullptr && dynamic_cast<MarkedAccessible*>(guard != nullptr ? guard->inner() : now) == nullptr)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(now));
}

} // namespace

void installAccessibleRoles() {
    static const bool fieldsReported = [] {
        reportFieldFocusFirst();
        return true;
    }();
    (void)fieldsReported;
    // Asked first, before the factories installed after it too: each of them calls this again.
    QAccessible::removeFactory(guardedAccessible);
    QAccessible::installFactory(guardedAccessible);
}

void markAsPageTab(QAbstractButton* button) {
    mark(button, Mark::pageTab);
    // A screen reader hears of the tab that is now selected; and, pressed again (Space on the tab
    // the arrows have chosen already), that it is, rather than nothing.
    const auto tell = [button] {
        QAccessibleEvent selected(button, QAccessible::Selection);
        QAccessible::updateAccessibility(&selected);
    };
    static const char* const toldProperty = "nuvelPageTabTold";
    QObject::connect(button, &QAbstractButton::toggled, button, [button, tell] {
        // The click that turned the tab on, which follows at once, tells nothing more.
        button->setProperty(toldProperty, true);
        QTimer::singleShot(0, button, [button] { button->setProperty(toldProperty, false); });
        tell();
    });
    QObject::connect(button, &QAbstractButton::clicked, button, [button, tell] {
        if (button->isChecked() && !button->property(toldProperty).toBool())
            tell();
    });
}

void markAsPageTabList(QWidget* row) {
    mark(row, Mark::pageTabList);
}

void markAsReadout(QLabel* label, const QString& purpose) {
    label->setAccessibleName(purpose);
    mark(label, Mark::readout);
}

void markAsTippedLabel(QLabel* label) {
    if (markOf(label) == Mark())
        mark(label, Mark::tippedLabel);
}

void markAsReadingText(QTextEdit* view) {
    mark(view, Mark::readingText);
}

void nameChoice(QComboBox* box, const QString& purpose) {
    box->setAccessibleName(purpose);
    mark(box, Mark::choice);
    // A screen reader hears the new choice as the text of the box, on every change.
    QObject::connect(box, &QComboBox::currentIndexChanged, box, [box] {
        if (!QAccessible::isActive() || !box->hasFocus() || box->view() == nullptr ||
            box->view()->isVisible())
            return;
        QAccessibleTextInsertEvent inserted(box, 0, box->currentText());
        QAccessible::updateAccessibility(&inserted);
    });
}

void markAsTimeSlider(QAbstractSlider* slider, std::function<QString(int position, int length)> reads) {
    delete slider->findChild<TimeWords*>(QString(), Qt::FindDirectChildrenOnly);
    new TimeWords(slider, std::move(reads));
    mark(slider, Mark::timeSlider);
}

void showTimeProgress(QAbstractSlider* slider, int position, int length) {
    const auto* words = slider->findChild<TimeWords*>(QString(), Qt::FindDirectChildrenOnly);
    const auto read = [&] {
        return words != nullptr ? words->read(slider->value(), slider->maximum()) : QString();
    };
    const QString before = read();
    changeValueUntold(slider, [&] {
        const QSignalBlocker quiet(slider);
        slider->setMaximum(length);
        slider->setValue(position);
    });
    if (const QString now = read(); now != before && slider->hasFocus() && QAccessible::isActive()) {
        QAccessibleTextUpdateEvent changed(slider, 0, before, now);
        QAccessible::updateAccessibility(&changed);
    }
}

void nameClearButton(QLineEdit* field, const QString& name) {
    // The toolkit's own action behind the button; its button reads the action's text.
    if (auto* clear = field->findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction")))
        clear->setText(name);
}

void markAsNotification(QWidget* window) {
    mark(window, Mark::notification);
}

void markAsPanel(QWidget* window, const QString& name) {
    window->setAccessibleName(name);
    mark(window, Mark::panel);
}

} // namespace nuvel
