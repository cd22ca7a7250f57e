#include "Nuvel/ui/widgets/ElidingLabel.hpp"

#include "Nuvel/ui/common/PreferredLanguages.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"

#include <QPainter>
#include <QStyle>

namespace nuvel {

ElidingLabel::ElidingLabel(const QString& text, double pointSize, QFont::Weight weight, QWidget* parent)
    : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setWordWrap(false);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setFont(systemFont(pointSize, weight));
    setAlignment(preferredTextAlignment());
}

namespace {

// Of a longer text, the characters measured at each end it can be cut from: a thousand characters
// are wider than any screen, and laying out a million (an address or a title from outside) took
// seconds at each measure.
constexpr qsizetype measuredEnd = 1000;

} // namespace

QString ElidingLabel::measuredText() const {
    QString whole = text();
    if (whole.size() <= 2 * measuredEnd)
        return whole;
    switch (mode_) {
    case Qt::ElideLeft:
        return whole.right(2 * measuredEnd);
    case Qt::ElideMiddle:
        return whole.left(measuredEnd) + whole.right(measuredEnd);
    default:
        return whole.left(2 * measuredEnd);
    }
}

QString ElidingLabel::displayedText() const {
    return fontMetrics().elidedText(measuredText(), mode_, contentsRect().width());
}

int ElidingLabel::textWidth() const {
    return fontMetrics().horizontalAdvance(measuredText());
}

QSize ElidingLabel::sizeHint() const {
    // One line of the text, as the toolkit's label would size it, without laying the whole of a
    // long text out.
    const QMargins frame = contentsMargins();
    return QSize(textWidth() + frame.left() + frame.right() + 2 * margin(),
                 fontMetrics().height() + frame.top() + frame.bottom() + 2 * margin());
}

QSize ElidingLabel::minimumSizeHint() const {
    return QSize(0, sizeHint().height());
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Qt::Alignment aligned = QStyle::visualAlignment(layoutDirection(), alignment());
    style()->drawItemText(&painter, contentsRect(), int(aligned), palette(), isEnabled(), displayedText(),
                          foregroundRole());
}

} // namespace nuvel
