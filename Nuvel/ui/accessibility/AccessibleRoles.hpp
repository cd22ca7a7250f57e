#pragma once

#include <QString>
#include <functional>

class QAbstractButton;
class QAbstractSlider;
class QComboBox;
class QLabel;
class QLineEdit;
class QTextEdit;
class QWidget;

namespace nuvel {

// What an assistive tool is told a control is, where the toolkit's own answer misleads a
// screen reader. Each call marks the widget; the accessible interfaces that read the marks are
// installed on the first call, so a widget is marked before it is shown.

// A button that chooses one page of several: role "page tab", selected while checked; its
// press action chooses it.
void markAsPageTab(QAbstractButton* button);
// The row that holds page tabs: role "page tab list".
void markAsPageTabList(QWidget* row);
// A line of text that shows something the user reads under a standing purpose (a meeting's
// title, its status line): role read-only "text", named for its purpose, whose text is what the
// label shows.
void markAsReadout(QLabel* label, const QString& purpose);
// A label whose tooltip gives its text in full: a screen reader hears the tooltip as its
// description only while the label shows less. A label marked otherwise keeps that mark.
void markAsTippedLabel(QLabel* label);
// A read-only document view (notes, transcript): role read-only "text", named by its accessible
// name, with the document as its text and the view's selection and caret as its own.
void markAsReadingText(QTextEdit* view);
// A choice among values, named for its purpose: a combo box otherwise gives its current value
// as its name on this desktop. The value stays its value.
void nameChoice(QComboBox* box, const QString& purpose);
// A slider over a stretch of time in milliseconds (the audio position): a screen reader reads it
// as the time it stands at and the whole length, in the words `reads` makes of them ("0:12 of
// 0:45"), where it read a bare count of milliseconds. It is told to be a spin button, which a
// screen reader reads by its text (a slider's value it reads only as a number); its value is
// still the milliseconds, and setting it moves the slider as the user does.
void markAsTimeSlider(QAbstractSlider* slider, std::function<QString(int position, int length)> reads);
// Moves a time slider to `position` of `length` as the program's own progress (the playback
// playing): a screen reader is not told of each new value, which it reads when it asks. While
// the slider has the keyboard, the reader is told of its time as the words change, once a second,
// as a change of text it does not speak: what it read before is not what it reads again.
void showTimeProgress(QAbstractSlider* slider, int position, int length);
// A window that appears by itself and never takes the keyboard: role "notification", which a
// screen reader announces as it shows.
void markAsNotification(QWidget* window);

// A panel of controls that opens by itself over the other windows (the status item's panel):
// role "dialog", named `name`, so that a screen reader says what it is and reads its controls.
void markAsPanel(QWidget* window, const QString& name);

// Names the clear button of a field that has one ("Clear search"), which the toolkit leaves
// unnamed.
void nameClearButton(QLineEdit* field, const QString& name);

// Installs the interfaces above, each behind the guard every widget's interface stands behind
// (GuardedAccessible), which answers what a widget does not hold with nothing, and the one
// handler of what assistive tools are told of the controls' events (AccessibleUpdates). The
// program calls it before it makes a window; the marking functions and the widgets with a
// factory of their own call it again, which keeps the guard in front of every factory. From
// then on a scroll area's viewport no longer says it has the keyboard focus: it passes the focus
// to its area, and the toolkit reported both, the viewport as an unnamed second control. An item
// view's own widgets (viewport, scroll bar holders, headers), which are not among its accessible
// children, no longer name it as their parent. And the list of the toolkit's file panel holds
// the files and folders of the folder it shows, one item each.
void installAccessibleRoles();

} // namespace nuvel
