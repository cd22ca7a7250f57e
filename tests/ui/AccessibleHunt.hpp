#pragma once

// Asks a running program everything a screen reader or an accessibility inspector can ask over
// the accessibility bus: every method of every interface of every element, each with arguments
// inside the range the element gives, at its edges (-1, the count, the length, one past them),
// far out and at the ends of the numbers (2^31 - 1, -2^31), every place in the window's and in
// the screen's coordinates, and asks again the elements and indices it kept from before the
// program changed or closed its windows. It asks too in forms the element does not describe, as
// a client of the bus alone may: every method without its arguments, with them in one structure,
// as text or with one more; a method's name as a property's, with and without the method's
// arguments; every interface's properties at once; the methods and properties of interfaces
// other elements have; methods made up by the hundred thousand. A program must answer each
// request within a second, refuse each of another form, and outlive them all.
//
// Like the driver, no GLib and no Qt in this header.

#include "tests/ui/AccessibilityDriver.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace nuvel::test {

// What one hunt asked and what came of it.
struct HuntTally {
    std::size_t elements = 0;
    std::size_t requests = 0;
    int crashes = 0;
    int hangs = 0;
    // How long the hunt took.
    double seconds = 0;
    // The longest a request took, and which request it was.
    double slowestMs = 0;
    std::string slowest;
    // The request after which the program was gone or stopped answering.
    std::string fault;
    // Methods the program left without an answer while it went on answering others: those its
    // toolkit's bus adaptor does not offer. Each is asked once in a whole run.
    std::set<std::string> unanswered;
    // Requests of a form their element does not describe that the program answered as if it
    // did, each with the first element it answered it of.
    std::map<std::string, std::string> admitted;
    // How much the program's memory grew over the requests (flood), in KiB.
    long grownKiB = 0;
    // Elements left unasked when the hunt ran out of its time.
    std::size_t leftOut = 0;

    HuntTally& operator+=(const HuntTally& other);
    // "N requests to M elements, 0 crashes, 0 hangs, slowest X ms (request)".
    std::string summary() const;
};

class AccessibleHunt {
public:
    // Hunts through the process `pid`, each hunt within `budgetMs` of time.
    explicit AccessibleHunt(int pid, int budgetMs = 20000);
    ~AccessibleHunt();
    AccessibleHunt(const AccessibleHunt&) = delete;
    AccessibleHunt& operator=(const AccessibleHunt&) = delete;

    // Everything of every element below `root`, itself included. An element already hunted
    // with the same counts (children, rows, columns, characters) is only read as a reader going
    // through the window reads it: its name, role and states, and the child past its last. The
    // elements are kept for `reask`.
    HuntTally hunt(const AccessibleElement& root);
    // Asks again, at once, the elements kept from the last hunt at the edges they had then: the
    // last child and one past it, the last row, the end of the text; and of each that no longer
    // shows (its window closed, or it is gone), every request that takes a place, in the
    // window's and in the screen's coordinates.
    HuntTally reask();
    // The one request named `request`, as a hunt names it, of `root` and every element below:
    // "Accessible.GetChildAtIndex(count)", "Table.IsSelected(-1,-1)",
    // "Text.GetTextAtOffset(length,WORD_START)".
    HuntTally ask(const AccessibleElement& root, const std::string& request);

    // Sends `element` `names` requests of methods made up, each named anew, and asks after each
    // 250 whether the program took them all; tells how much its memory grew.
    HuntTally flood(const AccessibleElement& element, int names);

    // Whether the program still runs.
    bool alive() const;

    struct Kept;
    struct Description;

private:
    int pid_;
    int budgetMs_;
    std::set<std::string> hunted_;
    std::set<std::string> unanswered_;
    std::vector<Kept> kept_;
    // What every element met described.
    std::unique_ptr<Description> known_;
};

} // namespace nuvel::test
