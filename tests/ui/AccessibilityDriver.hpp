#pragma once

// Drives a running program through the desktop's accessibility bus (AT-SPI), as a screen reader
// or a switch device would: it finds the program's windows and controls by role and name, reads
// their names, texts and states, presses them and types into them.
//
// This header includes neither GLib nor Qt: GLib's `signals` clashes with Qt's keyword, and the
// tests that use the driver are Qt programs.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nuvel::test {

// Which element to find: an AT-SPI role name ("push button", "check box", "text", "list item",
// "dialog"; empty for any) and a name that is equal to, or with `prefix` starts with, `name`
// (empty for any). Only elements on screen count unless `hiddenToo`.
struct AccessibleQuery {
    std::string role;
    std::string name;
    bool prefix = false;
    bool hiddenToo = false;
};

// One element of a program's accessible tree. Every call asks the program afresh.
class AccessibleElement {
public:
    explicit AccessibleElement(std::shared_ptr<void> object) : object_(std::move(object)) {}

    std::string name() const;
    // What a screen reader says after the name ("" when none).
    std::string description() const;
    std::string role() const;
    // The text of a text field or label; the name when the element has no text.
    std::string text() const;
    // How many characters its text holds, as a screen reader counts them; -1 without text.
    int characterCount() const;
    // The part of its text that is selected; empty when none is.
    std::string selectedText() const;
    bool showing() const;
    bool enabled() const;
    bool checked() const;
    // Chosen among its siblings, as the page tab whose page shows.
    bool selected() const;
    bool readOnly() const;
    // Offers the text interface, through which a screen reader reads what it shows.
    bool hasText() const;
    // Has the keyboard focus.
    bool focused() const;
    // Can take the keyboard focus.
    bool focusable() const;
    // Held down, as a menu button is while its menu is open.
    bool pressed() const;
    int processID() const;
    // Its box on the screen: x, y, width, height.
    std::optional<std::array<int, 4>> box() const;
    // The middle of its box on the screen.
    std::optional<std::pair<int, int>> centre() const;
    // The box on the screen of the character at `offset` of its text, which a screen reader's
    // review of the screen asks for; and the offset of the character at a point (-1: none).
    std::optional<std::array<int, 4>> characterBox(int offset) const;
    int offsetAt(int x, int y) const;
    // The box on the screen of the characters from `start` up to `end` of its text, which a screen
    // reader asks for to show a word or a line it reads; none when the program did not answer.
    std::optional<std::array<int, 4>> rangeBox(int start, int end) const;

    std::vector<AccessibleElement> children() const;
    std::optional<AccessibleElement> parent() const;
    // The first element below this one (itself included) that matches, depth first.
    std::optional<AccessibleElement> find(const AccessibleQuery& query) const;
    std::vector<AccessibleElement> findAll(const AccessibleQuery& query) const;

    // The names of the actions it offers, in order.
    std::vector<std::string> actions() const;
    // Performs the named action ("Press", "Toggle", "ShowMenu", "SetFocus") without waiting
    // for the program's answer: an action that opens a modal window answers only once that
    // window closes. False when the element has no such action.
    bool perform(const std::string& action) const;
    // Performs the named action and waits at most `milliseconds` for the program's answer, as a
    // tool's request does: true when the answer came within that time.
    bool performAnswered(const std::string& action, int milliseconds) const;
    // Replaces the text of an editable field.
    bool setText(const std::string& text) const;
    // Inserts `text` at `position` of an editable field, as a tool's request does, which tells
    // the text's length beside it: `length` may say more than the text holds.
    bool insertText(int position, const std::string& text, int length) const;

    // The tree below this element, one element a line, for failure messages.
    std::string describe() const;

private:
    friend class AccessibleHunt;
    friend class AnswerWatch;
    std::shared_ptr<void> object_; // an AtspiAccessible
};

// Asks a program a question over the accessibility bus again and again, from a thread and a bus
// connection of its own, and keeps the longest wait for an answer: how long the program's main
// thread, which answers every question, went without answering while this watched. It asks for the
// role of the program's application object, which it answers at once whenever it gets to it. It
// keeps as well the processor time the program's main thread took during the longest wait, which
// is what held the answer, where the wait on a loaded machine also counts other programs' time.
class AnswerWatch {
public:
    explicit AnswerWatch(const AccessibleElement& application);
    ~AnswerWatch();
    AnswerWatch(const AnswerWatch&) = delete;
    AnswerWatch& operator=(const AnswerWatch&) = delete;

    // Whether it reached the bus and heard a first answer.
    bool watching() const;
    // The longest wait for an answer so far, in milliseconds, a question still unanswered included.
    long long longestWait() const;
    // The most processor time, in milliseconds, the program's main thread took while a question
    // waited for its answer, a question still unanswered included.
    long long longestBusy() const;
    // How many questions were answered so far.
    long long answered() const;

private:
    struct State;
    static void askAgainAndAgain(const std::shared_ptr<State>& state);
    std::shared_ptr<State> state_;
    std::thread asker_;
};

// The connection to the accessibility bus of the session on DBUS_SESSION_BUS_ADDRESS (or
// AT_SPI_BUS_ADDRESS). Constructing it asks the session bus for the accessibility bus, which
// starts it when it is not running yet. One per test program.
class AccessibilityBus {
public:
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool connected() const { return connected_; }
    // The accessible application of the process `pid`, if it has registered.
    std::optional<AccessibleElement> application(int pid) const;

private:
    bool connected_ = false;
};

// What the program tells a listening screen reader: the "showing" changes it reports, each as
// the role and name of the element that came to show, from the moment this listens on. Of every
// element it hears of, it asks where the element sits in its parent and its states, as a screen
// reader does, which tells one that is gone (no answer, or defunct). The events arrive while this
// program runs its events.
class ShowingEvents {
public:
    ShowingEvents();
    ~ShowingEvents();
    ShowingEvents(const ShowingEvents&) = delete;
    ShowingEvents& operator=(const ShowingEvents&) = delete;

    bool listening() const { return listener_ != nullptr; }
    // "[role] name" of each element that came to show, oldest first.
    const std::vector<std::string>& shown() const { return shown_; }
    // What a screen reader follows the keyboard by, oldest first: "focus [role] name" as an
    // element takes the focus, "selected [role] name" as one is selected among its siblings (a
    // page tab), "caret [role] name" and "selection [role] name" as its caret or text selection
    // moves, "inserted [role] name: text" as text comes into it, "value [role] name: text" as its
    // value changes, with the text it reads the moment the change is heard, and "named [role]
    // name" as it takes a new name (or the same again).
    const std::vector<std::string>& heard() const { return heard_; }

    // Every event heard (changes of state, property, children, selection, value, caret and
    // text), as a reader takes them in: its type, when it came (milliseconds of a steady clock),
    // and whether the element it is about was already gone when asked.
    struct Event {
        std::string type;
        long long at = 0;
        bool gone = false;
        // Its first detail: 1 for a state gained, 0 for one lost.
        int detail = 0;
        // "[role] name" of an element that came to show.
        std::string shown;
    };
    const std::vector<Event>& events() const { return events_; }
    // The clock the events are timed by.
    static long long now();

private:
    void* listener_ = nullptr; // an AtspiEventListener
    std::vector<std::string> shown_;
    std::vector<std::string> heard_;
    std::vector<Event> events_;
};

// A screen reader's hold on the keyboard: each key the program hands to the accessibility bus
// before it acts on the key, as the toolkit does with every key press, comes here; the keys in
// `kept` (X keysyms) are kept, as a screen reader keeps its own commands (keypad Enter is
// Orca's "where am I"), and the program never acts on them. A key the window takes before the
// bus has it (a shortcut) never comes. The keys arrive while this program runs its events.
class ScreenReaderKeys {
public:
    explicit ScreenReaderKeys(std::vector<unsigned> kept);
    ~ScreenReaderKeys();
    ScreenReaderKeys(const ScreenReaderKeys&) = delete;
    ScreenReaderKeys& operator=(const ScreenReaderKeys&) = delete;

    bool listening() const { return listener_ != nullptr; }
    // The keysym of each key pressed, oldest first.
    const std::vector<unsigned>& pressed() const { return pressed_; }

private:
    void* listener_ = nullptr; // an AtspiDeviceListener
    std::vector<unsigned> kept_;
    std::vector<unsigned> pressed_;
};

} // namespace nuvel::test
