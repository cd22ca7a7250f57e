#pragma once

#include <QAccessibleInterface>
#include <QPointer>
#include <QRect>
#include <QString>
#include <vector>

class QTextDocument;
class QTextEdit;

namespace nuvel {

// An object set in a document's text as one character (an image, such as a stamp chip), which
// carries an alternative text: the words it shows.
struct InlineObject {
    int position = 0;    // in the document
    int offset = 0;      // in the text as read
    QString text;        // its alternative text, as read
    QString link;        // where it leads; none when empty
    QString description; // what it stands for, as its tooltip says it
};

// A document's text as a screen reader is to read it: each inline object with an alternative
// text reads as that text, where the document holds one object replacement character (U+FFFC);
// paragraph and line separators read as line feeds. Offsets in this text and positions in the
// document map both ways.
class InlineObjectText {
public:
    InlineObjectText() = default;
    explicit InlineObjectText(const QTextDocument& document);

    const QString& text() const { return text_; }
    const std::vector<InlineObject>& objects() const { return objects_; }

    // The offset in the text where the document's position is.
    int offsetOf(int position) const;
    // The document's position at an offset of the text. An offset within an object's text is the
    // object's own place: before the object, or after it for the `end` of a range.
    int positionOf(int offset, bool end = false) const;
    // The object whose text holds the offset; null where none does.
    const InlineObject* objectAt(int offset) const;

private:
    QString text_;
    std::vector<InlineObject> objects_;
};

// The box the inline object at the document's position takes in the view's viewport.
QRect inlineObjectBox(const QTextEdit& view, int position);

// The link a text view's accessible interface offers for the inline object at the document's
// position; null where it offers none.
QAccessibleInterface* inlineLinkAt(QTextEdit* view, int position);

// An inline object that leads somewhere, as a link of the text view it is set in: named by the
// words it shows, described by what it stands for, with its box on the screen, and a press
// action that follows it as a click does (a text browser's anchorClicked); it has the keyboard
// while the view has it with the object alone selected (Tab's stop on it). It stays valid while
// the view shows the same document with the object at its place.
class InlineLinkAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    InlineLinkAccessible(QTextEdit* view, const InlineObject& object);

    int position() const { return object_.position; }

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Link; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& action) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTextEdit> view_;
    QPointer<QTextDocument> document_;
    InlineObject object_;
};

} // namespace nuvel
