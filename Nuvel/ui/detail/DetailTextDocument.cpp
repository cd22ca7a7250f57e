/*
 * Writes a DetailText into a QTextDocument, replacing what it held, inside one edit block with
 * undo off. Each run is either text, split into blocks at line feeds, or a chip drawn as a rounded
 * image and stored as a document resource. A second pass gives every block its direction,
 * alignment and spacing from the text's paragraph styles. Colours come from the palette passed in,
 * so the caller must write again when the palette changes.
 */
#include "Nuvel/ui/detail/DetailTextDocument.hpp"

#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <cmath>

namespace nuvel {

using namespace meetingdetail;

namespace {

// Fixed 11 point medium weight with a monospace hint, independent of the run's size.
QFont chipFont() {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    return font;
}

QImage chipImage(const QString& label, const QColor& accent) {
    const QFont font = chipFont();
    const QFontMetrics metrics(font);
    // The label's advance plus 7 pixels each side: a 40-pixel label gives a 54 by 18 chip.
    const int width = int(std::ceil(metrics.horizontalAdvance(label))) + 14;
    constexpr int height = 18;
    // Drawn at twice the size with a pixel ratio of 2, so the chip keeps its logical size and
    // stays sharp on dense screens.
    QImage image(width * 2, height * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = accent;
    fill.setAlphaF(0.14f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // A corner radius of half the height gives round ends.
    p.drawRoundedRect(QRectF(0, 0, width, height), height / 2.0, height / 2.0);
    p.setPen(accent);
    p.setFont(font);
    p.drawText(QRectF(7, 0, width - 7, height), Qt::AlignLeft | Qt::AlignVCenter, label);
    return image;
}

// Label and none both fall to the palette's text colour.
QColor colorOf(DetailColor color, const QPalette& palette) {
    switch (color) {
    case DetailColor::link:
        return palette.color(QPalette::Link);
    case DetailColor::secondaryLabel:
        return palette.color(QPalette::PlaceholderText);
    case DetailColor::label:
    case DetailColor::none:
        break;
    }
    return palette.color(QPalette::Text);
}

QTextCharFormat charFormat(const DetailStyle& style, const QPalette& palette) {
    QTextCharFormat format;
    QFont font = QGuiApplication::font();
    font.setPointSizeF(style.font.pointSize);
    font.setWeight(style.font.semibold ? QFont::DemiBold : QFont::Normal);
    format.setFont(font);
    format.setForeground(colorOf(style.color, palette));
    if (style.underline)
        format.setFontUnderline(true);
    // An anchor makes the run a clickable link carrying its address.
    if (!style.link.empty()) {
        format.setAnchor(true);
        format.setAnchorHref(QString::fromStdString(style.link));
    }
    if (!style.tooltip.empty())
        format.setToolTip(plainToolTip(QString::fromStdString(style.tooltip)));
    return format;
}

} // namespace

void writeDetailText(QTextDocument& written, const DetailText& text, const QPalette& palette) {
    QTextDocument* document = &written;
    document->setUndoRedoEnabled(false);
    QTextOption option = document->defaultTextOption();
    option.setTextDirection(text.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(text.rightToLeft ? Qt::AlignRight | Qt::AlignAbsolute
                                         : Qt::AlignLeft | Qt::AlignAbsolute);
    // Changed only where it differs: each change lays the document out again.
    if (option.textDirection() != document->defaultTextOption().textDirection() ||
        option.alignment() != document->defaultTextOption().alignment())
        document->setDefaultTextOption(option);

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // What the document held goes in the same edit.
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    const QColor accent = palette.color(QPalette::Highlight);
    int chipNumber = 0;
    for (const DetailTextRun& run : text.runs) {
        const QTextCharFormat format = charFormat(run.style, palette);
        if (run.chip) {
            const QString label = QString::fromStdString(run.chip->label);
            // Names restart at zero on each write, and adding a resource under an existing name
            // replaces its image.
            const QUrl name(QStringLiteral("nuvel-chip:%1").arg(chipNumber++));
            document->addResource(QTextDocument::ImageResource, name, chipImage(label, accent));
            QTextImageFormat image;
            image.merge(format);
            image.setName(name.toString());
            image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            image.setProperty(evidenceStampProperty, QString::fromStdString(run.chip->copyText));
            // What a screen reader reads of the chip: the time it shows, and what it cites.
            image.setProperty(QTextFormat::ImageAltText, label);
            image.setProperty(QTextFormat::ImageTitle, QString::fromStdString(run.style.tooltip));
            cursor.insertImage(image);
            continue;
        }
        // The run's range is taken as lying within text.string.
        const std::u16string_view piece(text.string.data() + run.range.location, run.range.length);
        // A line feed starts a new block; Qt counts the block separator as one position too.
        std::size_t start = 0;
        // The loop covers a final line feed as well: "ab\n" inserts "ab", adds a block, then finds
        // nothing left and stops. Two line feeds in a row add a block with no text.
        while (start <= piece.size()) {
            const std::size_t newline = piece.find(u'\n', start);
            const std::size_t end = newline == std::u16string_view::npos ? piece.size() : newline;
            if (end > start)
                cursor.insertText(QString::fromUtf16(piece.data() + start, qsizetype(end - start)), format);
            if (newline == std::u16string_view::npos)
                break;
            // The new block carries the run's format, so an empty line takes its font height.
            cursor.insertBlock(QTextBlockFormat(), format);
            start = newline + 1;
        }
    }
    // Paragraph styles, a later run winning where they meet; each block takes the style of its
    // first character.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format;
        // Looked up by the block's first position.
        const auto style = text.paragraphStyleAt(std::size_t(block.position()));
        const bool rightToLeft =
            style && style->ownDirection ? block.text().isRightToLeft() : text.rightToLeft;
        format.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        // Alignment always follows the whole text's direction, even where the block's direction
        // differs.
        format.setAlignment(text.rightToLeft ? Qt::AlignRight | Qt::AlignAbsolute
                                             : Qt::AlignLeft | Qt::AlignAbsolute);
        if (style) {
            format.setTopMargin(style->spacingBefore);
            format.setBottomMargin(style->spacing);
            // LineDistanceHeight adds the spacing between lines on top of their height.
            format.setLineHeight(style->lineSpacing, QTextBlockFormat::LineDistanceHeight);
        }
        QTextCursor(block).setBlockFormat(format);
    }
    cursor.endEditBlock();
}

} // namespace nuvel
