#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

class QWidget;

namespace nuvel {

// What a widget is marked as, for the interfaces of this folder to read; kept as a property of
// the widget, so that a widget is marked before it has an interface.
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

inline constexpr const char* accessibleRoleProperty = "nuvelAccessibleRole";

Mark markOf(const QWidget* widget);

// The interfaces made here, told apart from the toolkit's own.
class MarkedAccessible : public QAccessibleWidget {
public:
    using QAccessibleWidget::QAccessibleWidget;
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

// A button's text as it reads: a lone "&" marks a shortcut letter, "&&" is an ampersand.
QString withoutMnemonic(const QString& text);

} // namespace nuvel
