#pragma once

#include "Nuvel/model/detail/DetailText.hpp"

#include <QTextBrowser>

namespace nuvel {

// A read-only, selectable rich-text view for the detail screen's notes and transcript. Its text
// column is at most `maximumLineWidth` wide (at least 80) and sits at the left, or at the right
// when `alignsTrailing` (a right-to-left meeting). Links are reported through anchorClicked and
// never opened; a character's tooltip is shown under the pointer. Tab and Shift+Tab select the
// next or previous link, and assistive tools hear of the new selection. Shift+F10 and the Menu
// key ask for the view's context menu at the caret, as a right click does under the pointer. Its
// lines break at word boundaries, in time linear in the text however long a word in it.
class ReadableTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit ReadableTextView(QWidget* parent = nullptr);

    static constexpr int verticalInset = 8;

    static constexpr int maximumLineWidth = 720;
    bool alignsTrailing() const { return alignsTrailing_; }
    void setAlignsTrailing(bool trailing);

    // The column for the present width, and where it starts.
    int columnWidth() const;
    int columnOrigin() const;
    // Shows `text` (DetailTextDocument) in place of what it showed, in its document, which stays:
    // written in one edit and laid out once, in the wrap mode the text needs from the start. A
    // document given to the view anew would be laid out again for each setting the view gives
    // it, and a long text takes a while to lay out.
    void showText(const meetingdetail::DetailText& text);
    // Shows nothing.
    void clearText();
    // Selects a range of characters and scrolls it into view; with `caretAtStart`, the caret stands
    // at its start, where a screen reader reads from as the view takes the keyboard.
    void selectRange(int location, int length, bool caretAtStart = false);

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyColumn();

    bool alignsTrailing_ = false;
};

// The setup the notes and transcript views share, with their accessible name. A view without
// links (`links` false) leaves Tab to move the focus on: the text control's link walk would
// otherwise replace the selection with the caret on its way out.
void configureReadingView(ReadableTextView* view, const QString& accessibleName, bool links = true);

} // namespace nuvel
