/*
 * Drives an X11 display for tests through Xlib and the XTest extension. The constructor keeps the
 * display only if XTest is present; without one, every method returns false, 0 or an empty list.
 * windows() finds viewable top-level windows by title, and focus, minimise and close act on them
 * directly, doing the window manager's part since none runs. type() presses key chords. An error
 * handler that ignores X errors is installed first, so a vanished window makes a call fail instead
 * of ending the program.
 */
#include "tests/ui/DisplayKeyboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sstream>

namespace nuvel::test {

namespace {

Display* raw(void* display) {
    return static_cast<Display*>(display);
}

// The window's title: its UTF-8 name, else its plain one.
std::string title(Display* display, Window window) {
    // Reads _NET_WM_NAME as UTF8_STRING, up to 1024 longs, and accepts only 8-bit data. If that
    // yields nothing, it falls back to WM_NAME through XFetchName, and returns empty if both are
    // missing.
    std::string result;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &left,
                           &data) == Success &&
        data != nullptr && format == 8)
        result.assign(reinterpret_cast<const char*>(data), count);
    // The property data is freed even when its format was rejected.
    if (data != nullptr)
        XFree(data);
    if (!result.empty())
        return result;
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        result = name;
        XFree(name);
    }
    return result;
}

// A window may go between listing it and asking about it: the question then fails, where Xlib's
// own handler would end the test program.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

} // namespace

DisplayKeyboard::DisplayKeyboard(const std::string& display) {
    int event = 0, error = 0, major = 0, minor = 0;
    // Installed before opening, so it is in place even when the open or the XTest check fails.
    XSetErrorHandler(ignoreErrors);
    Display* opened = XOpenDisplay(display.c_str());
    if (opened == nullptr)
        return;
    if (!XTestQueryExtension(opened, &event, &error, &major, &minor)) {
        XCloseDisplay(opened);
        return;
    }
    // display_ is set only on full success; on either failure it stays null.
    display_ = opened;
}

DisplayKeyboard::~DisplayKeyboard() {
    if (display_ != nullptr)
        XCloseDisplay(raw(display_));
}

std::vector<unsigned long> DisplayKeyboard::windows(const std::string& wanted) const {
    std::vector<unsigned long> found;
    if (display_ == nullptr)
        return found;
    Display* display = raw(display_);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Lists the default root's direct children; the list is freed after the scan.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return found;
    // Without a window manager the program's windows are the root's own children.
    for (unsigned int i = 0; i < count; ++i)
        if (viewable(display, children[i])) {
            // Qt adds " — <program>" to a title that does not already hold the program's name.
            const std::string shown = title(display, children[i]);
            // The rfind at position 0 is a prefix test: wanted "Settings" matches "Settings" and
            // "Settings — tests", but not "Old Settings".
            if (shown == wanted || shown.rfind(wanted + " \u2014 ", 0) == 0)
                found.push_back(children[i]);
        }
    if (children != nullptr)
        XFree(children);
    return found;
}

bool DisplayKeyboard::focus(unsigned long window) const {
    if (display_ == nullptr || !viewable(raw(display_), window))
        return false;
    // XSync makes the server apply the focus change before focused() asks for it.
    XSetInputFocus(raw(display_), window, RevertToPointerRoot, CurrentTime);
    XSync(raw(display_), False);
    // Succeeds only if the server now reports this window as focused.
    return focused() == window;
}

bool DisplayKeyboard::minimise(unsigned long window) const {
    if (display_ == nullptr || !viewable(raw(display_), window))
        return false;
    Display* display = raw(display_);
    // No window manager runs here to answer XIconifyWindow: the state it would set comes first,
    // then the unmap it would make.
    const Atom state = XInternAtom(display, "WM_STATE", False);
    // WM_STATE holds two 32-bit items, the state and an icon window of 0; Xlib passes format-32
    // data as longs.
    const long iconic[2] = {IconicState, 0};
    XChangeProperty(display, window, state, state, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(iconic), 2);
    XUnmapWindow(display, window);
    XSync(display, False);
    // Success means the window is no longer viewable.
    return !viewable(display, window);
}

bool DisplayKeyboard::close(unsigned long window) const {
    if (display_ == nullptr || !viewable(raw(display_), window))
        return false;
    Display* display = raw(display_);
    XEvent event{};
    // Builds the WM_DELETE_WINDOW message a window manager sends on close; the program decides
    // whether to close, so true only means the message was sent.
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XSync(display, False);
    return sent;
}

// Returns 0 without a display; Xlib may also report None or PointerRoot.
unsigned long DisplayKeyboard::focused() const {
    if (display_ == nullptr)
        return 0;
    Window window = 0;
    int revert = 0;
    XGetInputFocus(raw(display_), &window, &revert);
    return window;
}

// A chord like "ctrl+shift+s" is split on '+'. ctrl, shift and alt map to the left keys, and any
// other part is taken as a keysym name such as "Return". Any part with no keycode stops with
// false, after earlier chords have already been typed.
bool DisplayKeyboard::type(const std::vector<std::string>& chords) const {
    if (display_ == nullptr)
        return false;
    Display* display = raw(display_);
    for (const std::string& chord : chords) {
        std::vector<KeyCode> keys;
        std::stringstream parts(chord);
        std::string part;
        while (std::getline(parts, part, '+')) {
            const char* name = part == "ctrl"    ? "Control_L"
                               : part == "shift" ? "Shift_L"
                               : part == "alt"   ? "Alt_L"
                                                 : part.c_str();
            const KeySym symbol = XStringToKeysym(name);
            // A keysym with no key in the current keyboard map gives keycode 0 and fails the
            // chord.
            const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
            if (code == 0)
                return false;
            keys.push_back(code);
        }
        // The modifiers down first and up last, as fingers do.
        for (const KeyCode key : keys)
            XTestFakeKeyEvent(display, key, True, CurrentTime);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key)
            XTestFakeKeyEvent(display, *key, False, CurrentTime);
        // Each chord is flushed before the next, so chords reach the server in order.
        XSync(display, False);
    }
    return true;
}

} // namespace nuvel::test
