#include "Nuvel/ui/widgets/TextWrapping.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>

namespace nuvel {

namespace {

// Whether any block of `document` from the one that holds `first` on, up to the one that holds
// `last` (to the end when `last` is negative), holds such a run.
bool blocksHoldUnbreakableRun(const QTextDocument& document, int first, int last) {
    for (QTextBlock block = document.findBlock(first); block.isValid(); block = block.next()) {
        if (last >= 0 && block.position() > last)
            return false;
        if (block.length() > longestWordWrapped && holdsUnbreakableRun(block.text()))
            return true;
    }
    return false;
}

// Follows the text of one view and sets its wrap mode ahead of each layout: a document tells of a
// change of its contents before its layout hears of it, so the change is laid out in the mode the
// text needs.
template <class View> class WrapKeeper final : public QObject {
public:
    explicit WrapKeeper(View* view) : QObject(view), view_(view), document_(view->document()) {
        connect(document_, &QTextDocument::contentsChange, this, &WrapKeeper::changed);
        setMode(blocksHoldUnbreakableRun(*document_, 0, -1) ? QTextOption::WrapAnywhere
                                                            : QTextOption::WrapAtWordBoundaryOrAnywhere);
    }

    static WrapKeeper* of(View* view) {
        for (QObject* child : view->children())
            if (auto* keeper = dynamic_cast<WrapKeeper*>(child))
                return keeper;
        return nullptr;
    }

    void setMode(QTextOption::WrapMode mode) {
        if (view_->wordWrapMode() != mode)
            view_->setWordWrapMode(mode);
    }

private:
    void changed(int from, int, int added) {
        if (document_ == nullptr || document_ != view_->document())
            return;
        if (view_->wordWrapMode() != QTextOption::WrapAnywhere) {
            // Only the changed blocks can hold a new run.
            if (blocksHoldUnbreakableRun(*document_, from, from + added))
                setMode(QTextOption::WrapAnywhere);
            return;
        }
        // A run may have gone with this change, or been cut in two: looked for in the whole text
        // once the edit is over, all the changes of one paste or keystroke.
        if (recheckPosted_)
            return;
        recheckPosted_ = true;
        QTimer::singleShot(0, this, [this] {
            recheckPosted_ = false;
            if (document_ != nullptr && document_ == view_->document() &&
                view_->wordWrapMode() == QTextOption::WrapAnywhere &&
                !blocksHoldUnbreakableRun(*document_, 0, -1))
                setMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        });
    }

    View* view_; // the parent
    QPointer<QTextDocument> document_;
    bool recheckPosted_ = false;
};

template <class View> void keep(View* view) {
    if (WrapKeeper<View>::of(view) == nullptr)
        new WrapKeeper<View>(view);
}

template <class View> void prepare(View* view, QStringView text) {
    if (WrapKeeper<View>* keeper = WrapKeeper<View>::of(view); keeper != nullptr && holdsUnbreakableRun(text))
        keeper->setMode(QTextOption::WrapAnywhere);
}

} // namespace

bool holdsUnbreakableRun(QStringView text) {
    if (text.size() <= longestWordWrapped)
        return false;
    // A quick look first: a run with no place to break in it has no white space either, but for
    // the spaces that join (a no-break space).
    qsizetype run = 0;
    bool candidate = false;
    for (const QChar c : text) {
        run = c.isSpace() && c.decompositionTag() != QChar::NoBreak ? 0 : run + 1;
        if (run > longestWordWrapped) {
            candidate = true;
            break;
        }
    }
    if (!candidate)
        return false;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text.data(), text.size());
    qsizetype previous = 0;
    for (qsizetype at = breaks.toNextBoundary(); at >= 0; at = breaks.toNextBoundary()) {
        if (at - previous > longestWordWrapped)
            return true;
        previous = at;
    }
    return text.size() - previous > longestWordWrapped;
}

QString labelText(const QString& text) {
    if (!holdsUnbreakableRun(text))
        return text;
    QString shown;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype previous = 0;
    for (qsizetype at = breaks.toNextBoundary(); at >= 0; at = breaks.toNextBoundary()) {
        const QStringView part = QStringView(text).mid(previous, at - previous);
        previous = at;
        if (part.size() <= longestWordWrapped) {
            shown += part;
            continue;
        }
        // The run's beginning, and the white space after it that separates it from the next word.
        qsizetype spaces = 0;
        while (spaces < part.size() && part[part.size() - 1 - spaces].isSpace())
            ++spaces;
        shown += part.left(longestWordWrapped);
        shown += part.right(spaces);
    }
    return shown;
}

QTextOption::WrapMode wrapModeFor(QStringView text) {
    return holdsUnbreakableRun(text) ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
}

void keepLinearWrapping(QPlainTextEdit* view) {
    keep(view);
}

void keepLinearWrapping(QTextEdit* view) {
    keep(view);
}

void prepareWrapping(QPlainTextEdit* view, QStringView text) {
    prepare(view, text);
}

void prepareWrapping(QTextEdit* view, QStringView text) {
    prepare(view, text);
}

void giveWay(QLabel* label) {
    // A minimum of its own, below the longest word or the whole line.
    label->setMinimumWidth(1);
}

void giveWay(QComboBox* choice) {
    constexpr int wordsWide = 20; // characters
    choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    choice->setMinimumContentsLength(wordsWide);
}

} // namespace nuvel
