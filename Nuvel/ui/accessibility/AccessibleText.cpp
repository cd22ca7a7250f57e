#include "Nuvel/ui/accessibility/AccessibleText.hpp"

#include <QLabel>
#include <QStyle>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <memory>

namespace nuvel {

namespace {

// The label's text laid out as the label draws it; `origin` is where the layout's top left
// corner sits in the label.
std::unique_ptr<QTextLayout> layoutOf(const QLabel& label, QPointF& origin) {
    auto layout = std::make_unique<QTextLayout>(label.text(), label.font());
    QTextOption option(QStyle::visualAlignment(label.layoutDirection(), label.alignment()) &
                       Qt::AlignHorizontal_Mask);
    option.setTextDirection(label.layoutDirection());
    option.setWrapMode(label.wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
    layout->setTextOption(option);
    QRect box = label.contentsRect();
    box.adjust(label.margin(), label.margin(), -label.margin(), -label.margin());
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout->endLayout();
    const Qt::Alignment vertical = label.alignment() & Qt::AlignVertical_Mask;
    qreal top = box.top();
    if ((vertical & Qt::AlignBottom) != 0)
        top += box.height() - height;
    else if ((vertical & Qt::AlignTop) == 0)
        top += (box.height() - height) / 2;
    origin = QPointF(box.left(), top);
    return layout;
}

} // namespace

QRect labelCharacterBox(const QLabel& label, int offset) {
    const int count = int(label.text().size());
    if (offset < 0 || offset >= count)
        return {};
    QPointF origin;
    const std::unique_ptr<QTextLayout> layout = layoutOf(label, origin);
    const QTextLine line = layout->lineForTextPosition(offset);
    if (!line.isValid())
        return {};
    const qreal from = line.cursorToX(offset);
    const qreal to = offset + 1 < line.textStart() + line.textLength() ? line.cursorToX(offset + 1)
                                                                       : line.x() + line.naturalTextWidth();
    const qreal left = std::min(from, to);
    const QRect box(QPoint(int(std::floor(origin.x() + left)), int(std::floor(origin.y() + line.y()))),
                    QSize(std::max(1, int(std::ceil(std::abs(to - from)))), int(std::ceil(line.height()))));
    return {label.mapToGlobal(box.topLeft()), box.size()};
}

int labelOffsetAt(const QLabel& label, const QPoint& point) {
    const QPoint local = label.mapFromGlobal(point);
    if (!label.rect().contains(local) || label.text().isEmpty())
        return -1;
    QPointF origin;
    const std::unique_ptr<QTextLayout> layout = layoutOf(label, origin);
    const QPointF at = QPointF(local) - origin;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (at.y() < line.y() || at.y() >= line.y() + line.height())
            continue;
        const int offset = line.xToCursor(at.x(), QTextLine::CursorOnCharacter);
        return std::clamp(offset, line.textStart(), line.textStart() + std::max(0, line.textLength() - 1));
    }
    return -1;
}

} // namespace nuvel
