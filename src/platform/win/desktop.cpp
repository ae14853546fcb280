/*
 * The desktop ties its parts together: it is installed once per process through an atomic pointer,
 * and every Win32 wrapper reaches it through current(). Messages go straight to a window's
 * procedure. Destruction runs children first and ends with the record's removal. Moves and shows
 * report changes to the front end and send WM_SIZE when the size is new. Modal loops and Ctrl+C
 * run through the same message queue.
 */
#include "win/desktop.h"

#include <cassert>

#include "win/process.h"
#include "win/window_id.h"

namespace tavrel::win {

// model_ and input_ keep references to members declared before them, so the order of the members
// matters. The queue calls the front end's idle hook when it has nothing to do.
Desktop::Desktop(Clock& clock, ui::FrontEnd& frontEnd)
    : clock_(clock),
      frontEnd_(frontEnd),
      queue_(clock, [&frontEnd] { frontEnd.idle(); }),
      saveDialog_(frontEnd),
      executionState_(frontEnd),
      model_(windows_, menus_, modals_),
      input_(*this) {}

// The installed pointer is cleared only if it is still this desktop, so destroying some other
// desktop leaves the installed one in place.
Desktop::~Desktop() {
    Desktop* self = this;
    process().desktop.compare_exchange_strong(self, nullptr);
}

Desktop& Desktop::current() {
    Desktop* desktop = process().desktop.load();
    assert(desktop && "no desktop installed");
    return *desktop;
}

Desktop* Desktop::installed() {
    return process().desktop.load();
}

void Desktop::install(Desktop* desktop) {
    process().desktop.store(desktop);
}

HWND Desktop::create(std::unique_ptr<Window> window) {
    return windows_.add(std::move(window));
}

void Desktop::destroy(HWND hwnd) {
    Window* window = find(hwnd);
    if (!window) return;
    // Works on a copy, since destroying a child can change the parent's list of children.
    for (HWND child : std::vector<HWND>(window->children)) destroy(child);
    queue_.killTimersOf(hwnd);
    // WM_DESTROY comes while the record can still be found, before the front end is told and the
    // record goes.
    if (window->proc) window->proc(hwnd, WM_DESTROY, 0, 0);
    notify(hwnd, ui::Change::Destroyed);
    modals_.pop(hwnd);
    // On a child window the menu field holds the control ID, as CreateToolbarEx passes it, so only
    // a top-level window's menu is destroyed.
    if (window->menu && !window->parent) menus_.destroy(window->menu);
    windows_.remove(hwnd);
}

void Desktop::notify(HWND hwnd, ui::Change what, int detail) {
    frontEnd_.changed(toWindowId(hwnd), what, detail);
}

LRESULT Desktop::send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = find(hwnd);
    // An unknown window, or one with no procedure, answers 0.
    if (!window || !window->proc) return 0;
    return window->proc(hwnd, message, wParam, lParam);
}

LRESULT Desktop::dispatch(const MSG& msg) {
    // A timer message that carries a callback calls it directly, and drops it when its window has
    // gone.
    if (msg.message == WM_TIMER && msg.lParam) {
        auto callback = reinterpret_cast<TIMERPROC>(msg.lParam);
        if (msg.hwnd && !find(msg.hwnd)) return 0;
        callback(msg.hwnd, WM_TIMER, msg.wParam, msg.time);
        return 0;
    }
    return send(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

void Desktop::moveWindow(Window& window, RECT rect) {
    const RECT old = window.rect;
    const bool resized = (old.right - old.left) != (rect.right - rect.left) ||
                         (old.bottom - old.top) != (rect.bottom - rect.top);
    window.rect = rect;
    // A status bar is placed again at once, so it keeps its own height along the bottom whatever
    // rectangle it was given.
    if (window.kind == Kind::StatusBar) placeControl(window);
    const RECT now = window.rect;
    if (now.left == old.left && now.top == old.top && now.right == old.right &&
        now.bottom == old.bottom)
        return;
    notify(window.handle, ui::Change::Geometry);
    // Moving a 100 by 50 window 10 pixels tells the front end of the new geometry but sends no
    // WM_SIZE, because only the position changed.
    if (resized && window.proc) {
        const RECT client = clientRect(window);
        send(window.handle, WM_SIZE, SIZE_RESTORED,
             MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    }
}

void Desktop::placeControl(Window& control) {
    Window* parent = find(control.parent);
    if (!parent) return;
    const RECT client = clientRect(*parent);
    if (control.kind == Kind::Toolbar) {
        control.rect = RECT{0, 0, client.right, Metrics::toolbarHeight};
    } else if (control.kind == Kind::StatusBar) {
        // Keeps its own height along the bottom; a border lies just outside the client area.
        const int border = (control.style & WS_BORDER) ? Metrics::border : 0;
        // With WS_BORDER, the bar's bottom edge lies one border width below the client bottom.
        const int bottom = client.bottom + border;
        control.rect.top = bottom - Metrics::statusBarHeight;
        control.rect.bottom = bottom;
    }
}

void Desktop::showWindow(Window& window, bool visible) {
    if (window.visible == visible) return;
    window.visible = visible;
    notify(window.handle, ui::Change::Visible);
    // The first showing of a top-level window sends WM_SIZE; controls get none.
    if (visible && !window.everShown) {
        window.everShown = true;
        // A window shown for the first time learns its size, as it would on Windows.
        if (!(window.style & WS_CHILD) && window.proc) {
            const RECT client = clientRect(window);
            send(window.handle, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
        }
    }
}

bool Desktop::runModalLoop(const std::function<bool()>& done) {
    return modals_.run(
        queue_, [this](const MSG& msg) { dispatch(msg); }, done);
}

void Desktop::interrupt() {
    // Ending every loop and waking the queue lets a loop blocked on it return before the close box
    // runs.
    if (modals_.abandonAll()) queue_.wake();
    // The close box comes once the loops have returned and their owners are enabled again.
    queue_.run([this] {
        if (HWND main = windows_.mainWindow()) send(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
}

}  // namespace tavrel::win
