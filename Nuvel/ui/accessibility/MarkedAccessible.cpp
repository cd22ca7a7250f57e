/*
 * Reads the mark a widget carries as a property, where an unset property reads as 0, which no Mark
 * names, and strips shortcut markers from button text.
 */
#include "Nuvel/ui/accessibility/MarkedAccessible.hpp"

#include <QVariant>
#include <QWidget>

namespace nuvel {

Mark markOf(const QWidget* widget) {
    return Mark(widget->property(accessibleRoleProperty).toInt());
}

QString withoutMnemonic(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A "&" is skipped and the next character kept: "&Open" gives "Open", "A && B" gives "A &
        // B"; a final lone "&" stays.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

} // namespace nuvel
