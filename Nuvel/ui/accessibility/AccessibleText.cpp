#include "Nuvel/ui/accessibility/AccessibleText.hpp"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace nuvel {

namespace {

// The label's text laid out as the label draws it; `origin` is where the layout's top left
// corner sits in the label.
std::unique_ptr<QTextLayout> layOut(const QLabel& label, QPointF& origin) {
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

// The label laid out, kept for the next question about the same label as it is: a reader asks
// about one character after another, and a long text takes a while to lay out.
const QTextLayout& layoutOf(const QLabel& label, QPointF& origin) {
    struct Kept {
        QPointer<const QLabel> label;
        QString text;
        QFont font;
        QRect box;
        int alignment = 0;
        bool wrapped = false;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QPointF origin;
        std::unique_ptr<QTextLayout> layout;
    };
    static Kept kept;
    if (kept.layout == nullptr || kept.label != &label || kept.text != label.text() ||
        kept.font != label.font() || kept.box != label.contentsRect() ||
        kept.alignment != int(label.alignment()) || kept.wrapped != label.wordWrap() ||
        kept.direction != label.layoutDirection()) {
        kept.layout = layOut(label, kept.origin);
        kept.label = &label;
        kept.text = label.text();
        kept.font = label.font();
        kept.box = label.contentsRect();
        kept.alignment = int(label.alignment());
        kept.wrapped = label.wordWrap();
        kept.direction = label.layoutDirection();
    }
    origin = kept.origin;
    return *kept.layout;
}

// Whether the characters of `text` run left to right alone, in a text that does: the box of a
// range of them in a line is then between the places of its ends.
bool leftToRightAlone(QStringView text, Qt::LayoutDirection direction) {
    if (direction == Qt::RightToLeft)
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirAN:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirFSI:
            return true;
        default:
            return false;
        }
    });
}

// The box, in the layout's own terms, of the characters from `start` up to `end` (places in the
// layout's text) in the lines they are on. Within one line, a range that runs one way alone
// reaches from one end's place to the other's; any other is measured character by character, or
// when it is long taken as far as the line reaches.
QRectF layoutRangeBox(const QTextLayout& layout, int start, int end, bool leftToRight) {
    constexpr int mostMeasured = 512;
    QRectF box;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        if (lineEnd <= start)
            continue;
        if (lineStart >= end)
            break;
        const int from = std::max(start, lineStart);
        const int to = std::min(end, lineEnd);
        QRectF reach = line.naturalTextRect();
        if ((from > lineStart || to < lineEnd) && (leftToRight || to - from <= mostMeasured)) {
            qreal left = std::numeric_limits<qreal>::max();
            qreal right = std::numeric_limits<qreal>::lowest();
            const auto take = [&](qreal x) {
                left = std::min(left, x);
                right = std::max(right, x);
            };
            if (leftToRight) {
                take(line.cursorToX(from));
                take(line.cursorToX(to));
            } else {
                for (int at = from; at < to; ++at) {
                    take(line.cursorToX(at, QTextLine::Leading));
                    take(line.cursorToX(at, QTextLine::Trailing));
                }
            }
            reach = QRectF(left, line.y(), std::max<qreal>(1, right - left), line.height());
        }
        box |= reach;
    }
    return box;
}

} // namespace

QRect labelCharacterBox(const QLabel& label, int offset) {
    const int count = int(label.text().size());
    if (offset < 0 || offset >= count)
        return {};
    QPointF origin;
    const QTextLayout& layout = layoutOf(label, origin);
    const QTextLine line = layout.lineForTextPosition(offset);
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
    const QTextLayout& layout = layoutOf(label, origin);
    const QPointF at = QPointF(local) - origin;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (at.y() < line.y() || at.y() >= line.y() + line.height())
            continue;
        const int offset = line.xToCursor(at.x(), QTextLine::CursorOnCharacter);
        return std::clamp(offset, line.textStart(), line.textStart() + std::max(0, line.textLength() - 1));
    }
    return -1;
}

QRect labelRangeBox(const QLabel& label, int start, int end) {
    const int count = int(label.text().size());
    start = std::clamp(start, 0, count);
    end = std::clamp(end, start, count);
    if (end == start)
        return {};
    QPointF origin;
    const QTextLayout& layout = layoutOf(label, origin);
    const bool leftToRight =
        leftToRightAlone(QStringView(label.text()).mid(start, end - start), label.layoutDirection());
    const QRect box = layoutRangeBox(layout, start, end, leftToRight).translated(origin).toAlignedRect();
    return box.isEmpty() ? QRect() : QRect(label.mapToGlobal(box.topLeft()), box.size());
}

QRect documentRangeBox(QTextDocument& document, int start, int end,
                       const std::function<QRect(int)>& characterBox) {
    QRect box;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        // Laid out by now: the view lays out a block it does not show only when asked about it.
        document.documentLayout()->blockBoundingRect(block);
        const QTextLayout* layout = block.layout();
        const int first = std::max(start, block.position()) - block.position();
        const int last = std::min(end, block.position() + block.length() - 1) - block.position();
        if (layout == nullptr || layout->lineCount() == 0 || last <= first)
            continue;
        // Where the block's lines sit on the screen, from where its first character there does.
        const QTextLine firstLine = layout->lineForTextPosition(first);
        if (!firstLine.isValid())
            continue;
        const QRect placed = characterBox(block.position() + first);
        if (placed.isNull())
            continue;
        const QPointF shift = QPointF(placed.topLeft()) -
                              (layout->position() + QPointF(firstLine.cursorToX(first), firstLine.y()));
        const bool leftToRight =
            leftToRightAlone(QStringView(block.text()).mid(first, last - first), block.textDirection());
        box |= layoutRangeBox(*layout, first, last, leftToRight)
                   .translated(layout->position() + shift)
                   .toAlignedRect();
    }
    return box;
}

} // namespace nuvel
