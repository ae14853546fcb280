// Window classes and windows.

#include <cstring>

#include "win/builtin_classes.h"
#include "win/desktop.h"

using tavrel::win::ClassInfo;
using tavrel::win::Desktop;
using tavrel::win::Kind;
using tavrel::win::Window;

namespace {

// Null when no desktop is installed or the handle is unknown, so the functions below that use it
// need test only one pointer.
Window* findWindow(HWND hwnd) {
    Desktop* desktop = Desktop::installed();
    return desktop ? desktop->find(hwnd) : nullptr;
}

}  // namespace

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    Desktop* desktop = Desktop::installed();
    // Only a structure whose cbSize matches and that has a class name is accepted; anything else
    // returns 0 and leaves the last error as it was.
    if (!desktop || !windowClass || windowClass->cbSize != sizeof(WNDCLASSEXA) ||
        !windowClass->lpszClassName)
        return 0;
    // Classes registered here are Kind::Generic; the other kinds come only from the built-in
    // classes. The class name is copied into a std::string, so the caller's buffer need not
    // outlive the call.
    const ATOM atom = desktop->classes().add(
        ClassInfo{windowClass->lpszClassName, windowClass->style, windowClass->lpfnWndProc,
                  windowClass->hInstance, Kind::Generic, windowClass->hbrBackground});
    if (!atom) SetLastError(1410);  // the class already exists
    return atom;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
    Desktop* desktop = Desktop::installed();
    // Returns null, setting no last error, when there is no desktop, no class name, an unknown
    // class, or a child whose parent handle is not a window.
    if (!desktop || !className) return nullptr;
    const ClassInfo* info = desktop->classes().find(className);
    if (!info) return nullptr;
    if ((style & WS_CHILD) && !desktop->find(parent)) return nullptr;

    auto window = std::make_unique<Window>();
    window->kind = info->kind;
    window->className = info->name;
    window->text = windowName ? windowName : "";
    window->style = style;
    window->exStyle = exStyle;
    // WS_CHILD decides what parent and menu mean: a child takes parent as its parent and menu as
    // its control id, while a top-level window takes parent as its owner and menu as a real menu.
    window->parent = (style & WS_CHILD) ? parent : nullptr;
    window->owner = (style & WS_CHILD) ? nullptr : parent;
    window->instance = instance;
    window->proc = info->proc;
    window->background = info->background;
    window->enabled = !(style & WS_DISABLED);
    if (style & WS_CHILD)
        window->id = static_cast<int>(reinterpret_cast<std::uintptr_t>(menu));
    else
        window->menu = menu;
    // CW_USEDEFAULT in x puts the window at the origin and overrides whatever y was; width and
    // height are used as given.
    if (x == CW_USEDEFAULT) x = y = 0;
    window->rect = tavrel::win::rectAt(x, y, width, height);
    // Only top-level windows are pulled onto a monitor; children stay relative to their parent.
    if (!(style & WS_CHILD))
        window->rect = tavrel::win::onAMonitor(desktop->frontEnd(), window->rect);

    // The raw pointer is taken before the unique_ptr is moved into create, which gives the handle.
    Window* raw = window.get();
    HWND hwnd = desktop->create(std::move(window));
    // Status bars and toolbars are placed by the desktop at once, before the Created notice and
    // WM_CREATE.
    if (raw->kind == Kind::StatusBar || raw->kind == Kind::Toolbar) desktop->placeControl(*raw);
    desktop->notify(hwnd, tavrel::ui::Change::Created);

    // The braces fill CREATESTRUCTA in field order, which is the reverse of this function's
    // parameters: lpCreateParams first, height before width, y before x.
    CREATESTRUCTA create{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    // A procedure that returns -1 from WM_CREATE has the window destroyed, and the call returns
    // null; any other result keeps the window.
    if (desktop->send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        desktop->destroy(hwnd);
        return nullptr;
    }
    // The window is looked up again because WM_CREATE may have destroyed it. visible is set false
    // so that showing it goes through showWindow from a hidden state.
    if (Window* created = desktop->find(hwnd); created && (style & WS_VISIBLE)) {
        created->visible = false;
        desktop->showWindow(*created, true);
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    Desktop* desktop = Desktop::installed();
    // An unknown handle gives FALSE; destroy runs only for a window the desktop holds.
    if (!desktop || !desktop->find(hwnd)) return FALSE;
    desktop->destroy(hwnd);
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    return findWindow(hwnd) ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command) {
    Window* window = findWindow(hwnd);
    if (!window) return FALSE;
    // The result is whether the window was visible before the call, not whether the call
    // succeeded, as with Win32 ShowWindow.
    const BOOL wasVisible = window->visible ? TRUE : FALSE;
    // Reached only after findWindow found the window, so a desktop is installed here.
    Desktop& desktop = Desktop::current();
    switch (command) {
        case SW_HIDE:
            desktop.showWindow(*window, false);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            // Minimizing keeps the window shown, marks it minimized, and sends WM_SIZE with
            // SIZE_MINIMIZED and a zero size, which matches clientRect's empty area for a
            // minimized window.
            window->minimized = true;
            desktop.showWindow(*window, true);
            desktop.notify(hwnd, tavrel::ui::Change::Geometry);
            desktop.send(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        case SW_RESTORE:
            // WM_SIZE is sent only when leaving the minimized state, with the client width and
            // height packed into 16-bit halves. Example: a 400 by 300 captioned window without a
            // menu sends 396 by 278. A window that was not minimized is just shown.
            if (window->minimized) {
                window->minimized = false;
                desktop.notify(hwnd, tavrel::ui::Change::Geometry);
                const RECT client = tavrel::win::clientRect(*window);
                desktop.send(
                    hwnd, WM_SIZE, SIZE_RESTORED,
                    MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
            }
            desktop.showWindow(*window, true);
            break;
        // Any other command only calls showWindow with true; nothing here maximizes or resizes.
        default:
            desktop.showWindow(*window, true);
            break;
    }
    return wasVisible;
}

// Nothing is painted here. This and InvalidateRect only report whether the handle is a window; the
// rectangle and erase flag are ignored.
BOOL UpdateWindow(HWND hwnd) {
    return findWindow(hwnd) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    return findWindow(hwnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    Window* window = findWindow(hwnd);
    return window && window->visible ? TRUE : FALSE;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    Window* window = findWindow(hwnd);
    if (!window) return FALSE;
    // Sent as WM_SETTEXT instead of stored directly; DefWindowProcA below is what stores the text
    // and tells the front end.
    return Desktop::current().send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE
                                                                                        : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR text, int maxCount) {
    Window* window = findWindow(hwnd);
    // A null buffer or a count of zero or less returns 0 without sending anything.
    if (!window || !text || maxCount <= 0) return 0;
    // maxCount is the buffer size including the terminator; under DefWindowProcA the result is the
    // number of characters copied, at most maxCount - 1.
    return static_cast<int>(Desktop::current().send(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount),
                                                    reinterpret_cast<LPARAM>(text)));
}

BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    Window* window = findWindow(hwnd);
    if (!window || !rect) return FALSE;
    RECT r = window->rect;
    // Children are kept relative to their parent's client area; the caller wants the screen.
    for (Window* parent = findWindow(window->parent); parent; parent = findWindow(parent->parent)) {
        const POINT origin = tavrel::win::clientOrigin(Desktop::current().windows(), *parent);
        r.left += origin.x;
        r.right += origin.x;
        r.top += origin.y;
        r.bottom += origin.y;
    }
    *rect = r;
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    Window* window = findWindow(hwnd);
    if (!window || !rect) return FALSE;
    *rect = tavrel::win::clientRect(*window);
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    Window* window = findWindow(hwnd);
    if (!window) return FALSE;
    // The repaint flag is ignored; rectAt stores a negative width or height as 0.
    Desktop::current().moveWindow(*window, tavrel::win::rectAt(x, y, width, height));
    return TRUE;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    Window* window = findWindow(hwnd);
    if (!window) return 0;
    // Only the five listed indices are known; any other index, like an unknown window, reads as 0.
    switch (index) {
        case GWL_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(window->instance);
        case GWL_ID:
            return window->id;
        case GWL_STYLE:
            return static_cast<LONG_PTR>(window->style);
        case GWL_USERDATA:
            return window->userData;
        case GWL_WNDPROC:
            return reinterpret_cast<LONG_PTR>(window->proc);
        default:
            return 0;
    }
}

// Handles of this platform are small numbers, so a 32-bit read of an instance loses nothing.
LONG GetWindowLongA(HWND hwnd, int index) {
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    Window* window = findWindow(hwnd);
    if (!window) return 0;
    // The old value is read through GetWindowLongPtrA before anything changes, so a stored index
    // returns what it held. GWL_HINSTANCE can be read but not set: it falls to the default and
    // returns 0.
    const LONG_PTR previous = GetWindowLongPtrA(hwnd, index);
    switch (index) {
        case GWL_USERDATA:
            window->userData = value;
            break;
        case GWL_ID:
            window->id = static_cast<int>(value);
            break;
        case GWL_STYLE:
            // Only the bits are stored: the visible and enabled fields are separate and do not
            // follow a new style, and no one is notified.
            window->style = static_cast<DWORD>(value);
            break;
        case GWL_WNDPROC:
            window->proc = reinterpret_cast<WNDPROC>(value);
            break;
        default:
            return 0;
    }
    return previous;
}

HWND GetParent(HWND hwnd) {
    Window* window = findWindow(hwnd);
    if (!window) return nullptr;
    // A top-level window reports its owner here, so callers cannot tell a parent from an owner.
    return window->parent ? window->parent : window->owner;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* window = findWindow(hwnd);
    if (!window) return FALSE;
    // Returns whether the window was disabled before the call; the front end is notified only when
    // the state actually changes.
    const BOOL wasDisabled = window->enabled ? FALSE : TRUE;
    // enable counts as a boolean, so any nonzero value enables.
    if (window->enabled != (enable != FALSE)) {
        window->enabled = enable != FALSE;
        Desktop::current().notify(hwnd, tavrel::ui::Change::Enabled);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
    Window* window = findWindow(hwnd);
    return window && window->enabled ? TRUE : FALSE;
}

// Values come from the fixed Metrics, not from the front end's screen; unknown indices read as 0.
int GetSystemMetrics(int index) {
    using tavrel::win::Metrics;
    switch (index) {
        case SM_CXSCREEN:
            return Metrics::screenWidth;
        case SM_CYSCREEN:
            return Metrics::screenHeight;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return Metrics::border;
        case SM_CXFIXEDFRAME:
        case SM_CYFIXEDFRAME:
            return Metrics::frame;
        case SM_CYCAPTION:
            return Metrics::caption;
        case SM_CYMENU:
            return Metrics::menuBar;
        // Reads 1 once the queue reports the session ended, and 0 when no desktop is installed.
        case SM_SHUTTINGDOWN: {
            auto* desktop = tavrel::win::Desktop::installed();
            return desktop && desktop->queue().sessionEnded() ? 1 : 0;
        }
        default:
            return 0;
    }
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    if (!name) return nullptr;
    // An integer resource id becomes the handle itself. A named icon gets 0x20000 plus its index
    // in the module's icon list, so the third icon is 0x20002.
    if (IS_INTRESOURCE(name))
        return reinterpret_cast<HICON>(reinterpret_cast<std::uintptr_t>(name));
    const ModuleResources* resources = GetModuleResources(instance);
    if (!resources) return nullptr;
    for (std::size_t i = 0; i < resources->icons.size(); ++i)
        if (resources->icons[i].name == name)
            return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x20000 + i));
    // An unknown name, or a module without resources, gives null.
    return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
    // Cursors share the icon lookup, so a cursor handle can equal an icon handle.
    return LoadIconA(instance, name);
}

HGDIOBJ GetStockObject(int object) {
    // No object is created; the handle is 0x30000 plus the index, the same on every call.
    return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(0x30000 + object));
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = findWindow(hwnd);
    // Messages for an unknown handle, and any message not handled below, return 0.
    if (!window) return 0;
    switch (message) {
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lParam);
            std::string value = text ? text : "";
            // A null text is stored as empty; the front end hears of it only when the text differs
            // from what was there.
            if (window->text != value) {
                window->text = std::move(value);
                Desktop::current().notify(hwnd, tavrel::ui::Change::Text);
            }
            return TRUE;
        }
        case WM_GETTEXT: {
            char* buffer = reinterpret_cast<char*>(lParam);
            const std::size_t capacity = static_cast<std::size_t>(wParam);
            if (!buffer || capacity == 0) return 0;
            // Copies at most capacity - 1 bytes and always terminates. Example: a 6-character text
            // into a 4-byte buffer copies 3 characters and returns 3.
            const std::size_t n = std::min(window->text.size(), capacity - 1);
            std::memcpy(buffer, window->text.data(), n);
            buffer[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(window->text.size());
        case WM_SYSCOMMAND:
            // The low four bits of the command are masked off before matching.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    // SC_CLOSE goes through WM_CLOSE to the window's own procedure, which may
                    // refuse; only the default WM_CLOSE below destroys the window.
                    Desktop::current().send(hwnd, WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    break;
                case SC_RESTORE:
                    ShowWindow(hwnd, SW_RESTORE);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        default:
            return 0;
    }
}
