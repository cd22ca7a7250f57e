/*
 * Small widget factories shared by the detail views: icons from the desktop theme with a style
 * fallback, labels that never read rich text, and small wrapping labels.
 */
#include "Nuvel/ui/detail/DetailViewMakers.hpp"

#include "Nuvel/ui/widgets/TextWrapping.hpp"

#include <QApplication>
#include <QLabel>

namespace nuvel {

QIcon themedIcon(const char* name, QStyle::StandardPixmap fallback) {
    // When the theme has no icon with this name, the current style's standard pixmap is used
    // instead.
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* smallLabel(bool secondary) {
    auto* label = plainLabel();
    QFont font = label->font();
    font.setPointSizeF(12);
    label->setFont(font);
    label->setWordWrap(true);
    giveWay(label);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace nuvel
