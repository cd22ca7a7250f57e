/*
 * Builds the interface's basic views: action buttons with an optional themed icon, horizontal rows
 * and vertical stacks with no margins, and wrapping plain-text labels. Each view takes the
 * preferred layout direction, spacings given as doubles become whole pixels, and labels pass
 * through the wrapping helpers so that a long run with no place to break is shortened and the
 * label may narrow below its longest word.
 */
#include "Nuvel/ui/widgets/ViewFactories.hpp"

#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/common/PreferredLanguages.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"
#include "Nuvel/ui/widgets/TextWrapping.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <utility>

namespace nuvel {

namespace {

// Rounds to the nearest pixel; NaN, infinities, zero and negatives give 0: 5.5 gives 6, -3 gives
// 0.
int whole(double spacing) {
    return std::isfinite(spacing) && spacing > 0 ? static_cast<int>(std::lround(spacing)) : 0;
}

// The interface's symbol names and the freedesktop icon-theme names that stand for them.
struct SymbolName {
    std::string_view symbol;
    const char* themeName;
};
// Searched in order and the first match wins; two symbols share one theme name.
constexpr SymbolName symbolNames[] = {
    {"play.fill", "media-playback-start"},
    {"pause.fill", "media-playback-pause"},
    {"stop.fill", "media-playback-stop"},
    {"bookmark", "bookmark-new"},
    {"arrow.up.circle", "go-up"},
    {"arrow.clockwise", "view-refresh"},
    {"arrow.up.right.square", "document-open"},
    {"square.and.arrow.up", "document-save-as"},
    {"square.and.arrow.down", "document-open"},
    {"trash", "user-trash"},
    {"record.circle", "media-record"},
    {"waveform", "audio-x-generic"},
    {"person.crop.circle", "avatar-default"},
    {"calendar", "x-office-calendar"},
    {"exclamationmark.triangle", "dialog-warning"},
    {"icloud.slash", "network-offline"},
    {"doc.text.magnifyingglass", "edit-find"},
    {"text.bubble", "dialog-information"},
};

} // namespace

// A symbol not in the table gives a null icon.
QIcon symbolNamed(std::string_view symbol) {
    for (const SymbolName& name : symbolNames)
        if (name.symbol == symbol)
            return QIcon::fromTheme(QString::fromLatin1(name.themeName));
    return {};
}

QPushButton* makeActionButton(const QString& title, std::optional<std::string_view> symbol,
                              std::function<void()> action) {
    auto* button = new QPushButton(localized(title));
    button->setLayoutDirection(preferredLayoutDirection());
    if (symbol) {
        const QIcon icon = symbolNamed(*symbol);
        // A null icon, from an unknown symbol or one the theme lacks, leaves the button showing
        // its title alone.
        if (!icon.isNull())
            button->setIcon(icon);
    }
    // An empty function connects nothing; the action moves into the slot, which the button, as its
    // context, ends along with itself.
    if (action)
        QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

// Null views are skipped; the fixed vertical policy keeps the row at its own height when a stack
// is taller.
QWidget* makeRow(const QList<QWidget*>& views, double spacing) {
    auto* row = new QWidget;
    row->setLayoutDirection(preferredLayoutDirection());
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(whole(spacing));
    for (QWidget* view : views)
        if (view != nullptr)
            layout->addWidget(view);
    // The trailing stretch gathers the views at the leading edge, so they keep their preferred
    // widths.
    layout->addStretch(1);
    return row;
}

QWidget* makeStack(const QList<QWidget*>& views, double spacing) {
    auto* stack = new QWidget;
    stack->setLayoutDirection(preferredLayoutDirection());
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(whole(spacing));
    for (QWidget* view : views) {
        if (view == nullptr)
            continue;
        // As wide as the stack: the layout stretches the view across, so it must be able to
        // grow and shrink horizontally.
        QSizePolicy policy = view->sizePolicy();
        // Only these two policies cannot grow past the size hint; the others already can.
        if (policy.horizontalPolicy() == QSizePolicy::Fixed ||
            policy.horizontalPolicy() == QSizePolicy::Maximum)
            policy.setHorizontalPolicy(QSizePolicy::Preferred);
        view->setSizePolicy(policy);
        // Lifts any maximum the view set, which would otherwise keep it narrower than the stack.
        view->setMaximumWidth(QWIDGETSIZE_MAX);
        layout->addWidget(view);
    }
    return stack;
}

QLabel* makeWrappingLabel(const QString& text, double pointSize, QFont::Weight weight) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    // The text is shortened before the label first lays it out, so a huge run is never measured.
    label->setText(labelText(text));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(systemFont(pointSize, weight));
    label->setAlignment(preferredTextAlignment());
    // Low resistance to compression: a minimum width of its own below the longest word.
    giveWay(label);
    return label;
}

} // namespace nuvel
