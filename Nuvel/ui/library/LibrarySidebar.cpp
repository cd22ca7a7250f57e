/*
 * Turns local recordings, cloud meetings and search hits into two-line sidebar rows, and serves,
 * navigates and paints them. The three row functions fill a SidebarRow. SidebarListModel hands
 * those rows to a list view by calling its count and row callbacks each time a role is asked, and
 * remembers only the count it last reported. SidebarList keeps the keyboard's place across focus
 * changes and reports Space as `chosen`. SidebarRowDelegate paints the title and subtitle roles.
 * It keeps `keptEnd` whole, and localRow builds that end so the subtitle also ends with it.
 */
#include "Nuvel/ui/library/LibrarySidebar.hpp"

#include "Nuvel/ui/accessibility/FocusPlace.hpp"
#include "Nuvel/ui/common/Localization.hpp"
#include "Nuvel/ui/widgets/InterfaceHelpers.hpp"
#include "NuvelKit/support/DateFormat.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <cmath>

namespace nuvel {

namespace {

// shownSubtitle removes exactly this many characters from the front of a kept end, so a kept end
// must begin with this separator.
const QString separator = QStringLiteral(" · ");

// The creation time in the locale's abbreviated date and short time, in local time: written by
// the same formatter as the cloud side's dates, so both read alike in one window.
QString dateText(Date date) {
    return QString::fromStdString(formatDateTime(date.unixSeconds(), DateStyle::medium, DateStyle::short_));
}

} // namespace

SidebarRow localRow(const LocalRecording& recording, const std::optional<Uuid>& activeID, bool paused) {
    SidebarRow row;
    row.title =
        recording.title.empty() ? localized("Untitled recording") : QString::fromStdString(recording.title);
    const QString date = dateText(recording.createdAt);
    // Only the active recording shows its state. It gets no kept end, so its subtitle is cut at
    // its end like any other.
    if (activeID && *activeID == recording.id)
        row.subtitle = localized(paused ? "Paused" : "Recording") + separator + date;
    else {
        // The kept end is the separator plus the length, and the subtitle ends with that same
        // string: shownSubtitle checks this with endsWith before keeping it.
        row.keptEnd = separator + formatDuration(recording.totalDuration());
        row.subtitle = date + row.keptEnd;
    }
    return row;
}

SidebarRow cloudRow(const MeetingSummary& meeting) {
    // The kept end stays empty, so the subtitle is cut at its end. Milliseconds become seconds for
    // formatDuration, and the state string is used as a localization key.
    return {QString::fromStdString(meeting.title),
            formatDuration(double(meeting.durationMilliseconds()) / 1000.0) + separator +
                localized(QString::fromStdString(meeting.state))};
}

SidebarRow searchRow(const MeetingSearchPage::Hit& hit) {
    // No kept end: a long passage is simply cut at its end.
    return {QString::fromStdString(hit.title), QString::fromStdString(hit.snippetText())};
}

SidebarListModel::SidebarListModel(std::function<int()> count, std::function<SidebarRow(int)> row,
                                   QObject* parent)
    : QAbstractListModel(parent), count_(std::move(count)), row_(std::move(row)) {}

bool SidebarListModel::reload() {
    // The count is read once. With an unchanged count, every row is marked changed so the view
    // fetches fresh rows but keeps its selection and current row. With zero rows before and after,
    // nothing is emitted and false is returned. Going from 5 rows to 6 resets the model.
    const int count = count_();
    if (count == shown_) {
        if (count > 0)
            Q_EMIT dataChanged(index(0), index(count - 1));
        return false;
    }
    beginResetModel();
    // shown_ changes between begin and end, so the view reads the new row count after the reset.
    shown_ = count;
    endResetModel();
    return true;
}

int SidebarListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const {
    // Rows are checked against the live count, not shown_: between a change in the source and the
    // next reload, an index past the new end returns an empty value instead of asking row_ out of
    // range.
    if (!index.isValid() || index.row() < 0 || index.row() >= count_())
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row_(index.row()).title;
    case Qt::ToolTipRole:
        return plainToolTip(row_(index.row()).title);
    // A screen reader tells the second line too: two meetings of one day read apart. A second
    // line that only says the title again (a search hit in the title) it does not tell twice.
    case Qt::AccessibleDescriptionRole: {
        // Each role calls row_ again; nothing is cached between calls.
        const SidebarRow row = row_(index.row());
        return row.subtitle != row.title ? row.subtitle : QString();
    }
    case subtitleRole:
        return row_(index.row()).subtitle;
    case keptEndRole:
        return row_(index.row()).keptEnd;
    default:
        return {};
    }
}

SidebarList::SidebarList(QWidget* parent) : QListView(parent) {
    reportCurrentRowAsFocus(this);
}

void SidebarList::focusInEvent(QFocusEvent* event) {
    // Back to the selected row, or to the row it left when none is selected (the one in the
    // place of a deleted meeting), rather than to the first.
    const QModelIndexList selected = selectionModel()->selectedRows();
    // setCurrentIndex with NoUpdate moves the keyboard's place without changing the selection. It
    // is done before the base handler so the focus report sees the row.
    const QModelIndex back = !selected.isEmpty() ? selected.first() : QModelIndex(left_);
    if (back.isValid() && currentIndex() != back)
        selectionModel()->setCurrentIndex(back, QItemSelectionModel::NoUpdate);
    QListView::focusInEvent(event);
}

void SidebarList::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // Decided before the base handler, which may move the current row. The signal is sent only if
    // the key left the keyboard on the same row, and after the handler, so listeners see any
    // selection the handler made.
    const bool chooses =
        event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && current.isValid();
    QListView::keyPressEvent(event);
    if (chooses && currentIndex() == current)
        Q_EMIT chosen(current.row());
}

void SidebarList::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    // A menu of the list's own keeps its place.
    if (event->reason() != Qt::PopupFocusReason) {
        // The row is remembered for focusInEvent. The current row is cleared with NoUpdate, so the
        // selection stays.
        left_ = currentIndex();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

QColor SidebarRowDelegate::subtitleColor(const QStyleOptionViewItem& option) {
    if (option.state & QStyle::State_Selected)
        return option.palette.color(QPalette::HighlightedText);
    return option.palette.color(QPalette::PlaceholderText);
}

void SidebarRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // A copy filled from the index with its text removed: the style paints only the background,
    // selection and focus, and the two lines are drawn below.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QStyle* style = background.widget ? background.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, background.widget);

    // Text is inset 6 pixels on each side.
    const QRect area = option.rect.adjusted(6, 0, -6, 0);
    const QFont titleFont = systemFont(13, QFont::Medium);
    const QFont subtitleFont = systemFont(11, QFont::Normal);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    const int spacing = 2;
    const int height = titleMetrics.height() + spacing + subtitleMetrics.height();
    const int top = area.top() + (area.height() - height) / 2;
    const Qt::Alignment alignment =
        Qt::AlignVCenter | (option.direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    const bool selected = option.state & QStyle::State_Selected;

    // The font and pen changes below are undone by restore, so they do not carry into later rows.
    painter->save();
    painter->setFont(titleFont);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    const QRect titleRect(area.left(), top, area.width(), titleMetrics.height());
    // Through the style, which draws each text in its own direction; with the pen set here.
    style->drawItemText(
        painter, titleRect, int(alignment), option.palette, true,
        titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()),
        QPalette::NoRole);
    painter->setFont(subtitleFont);
    painter->setPen(subtitleColor(option));
    // QRect::bottom() is top + height − 1, so the +1 puts the subtitle just under the title, then
    // the spacing.
    const QRect subtitleRect(area.left(), titleRect.bottom() + 1 + spacing, area.width(),
                             subtitleMetrics.height());
    style->drawItemText(painter, subtitleRect, int(alignment), option.palette, true,
                        shownSubtitle(index.data(SidebarListModel::subtitleRole).toString(),
                                      index.data(SidebarListModel::keptEndRole).toString(), subtitleMetrics,
                                      area.width()),
                        QPalette::NoRole);
    painter->restore();
}

QString SidebarRowDelegate::shownSubtitle(const QString& subtitle, const QString& keptEnd,
                                          const QFontMetrics& metrics, int width) {
    // Plain end-cutting when the whole subtitle fits, when there is no kept end, or when the
    // subtitle does not end with it.
    if (metrics.horizontalAdvance(subtitle) <= width || keptEnd.isEmpty() || !subtitle.endsWith(keptEnd))
        return metrics.elidedText(subtitle, Qt::ElideRight, width);
    // The scroll bar's coming, or a narrow sidebar, cuts the date rather than the length.
    const QString start = subtitle.left(subtitle.size() - keptEnd.size());
    // Room for the start. For example, width 100 and a kept end 30 wide leave 70.
    const int room = width - metrics.horizontalAdvance(keptEnd);
    // With no more room than one ellipsis, the start is dropped entirely. The kept end is shown
    // without its leading separator and is itself cut to the full width.
    if (room <= metrics.horizontalAdvance(QChar(0x2026)))
        return metrics.elidedText(keptEnd.mid(separator.size()), Qt::ElideRight, width);
    return metrics.elidedText(start, Qt::ElideRight, room) + keptEnd;
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // Height is fixed at 46 whatever the contents; the width comes from the base delegate.
    return {QStyledItemDelegate::sizeHint(option, index).width(), 46};
}

} // namespace nuvel
