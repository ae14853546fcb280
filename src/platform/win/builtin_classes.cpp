// The built-in controls. Each keeps its state in the Window record and tells the front end
// what a person would see change.

#include <algorithm>
#include <cstring>

#include "win/builtin_classes.h"

namespace tavrel::win {
namespace {

// The window record on the installed desktop, or null when the handle has gone; each procedure
// below then answers 0.
Window* self(HWND hwnd) {
    return Desktop::current().find(hwnd);
}

bool isButtonType(const Window& w, DWORD type) {
    return (w.style & BS_TYPEMASK) == type;
}

// Both the automatic and the plain radio types count, so setting the check moves the tab stop
// either way.
bool isRadio(const Window& w) {
    return w.kind == Kind::Button &&
           (isButtonType(w, BS_AUTORADIOBUTTON) || isButtonType(w, BS_RADIOBUTTON));
}

// The toolbar's button for `command`; separators have none.
ToolButton* buttonOf(Window& toolbar, int command) {
    // The first match wins, so a command that appears twice only ever reaches its first button.
    for (ToolButton& button : toolbar.buttons)
        if (button.command == command && !(button.style & TBSTYLE_SEP)) return &button;
    return nullptr;
}

}  // namespace

// X units are a quarter of the base width and Y units an eighth of the base height; the multiply
// comes first, so truncation happens once per value. Width and height are scaled on their own, so
// a control at x 4 and cx 4 spans from one base width to two.
RECT dialogUnitsToPixels(short x, short y, short cx, short cy) {
    const int left = x * Metrics::dialogBaseX / 4;
    const int top = y * Metrics::dialogBaseY / 8;
    return RECT{left, top, left + cx * Metrics::dialogBaseX / 4,
                top + cy * Metrics::dialogBaseY / 8};
}

LRESULT StatusBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = self(hwnd);
    if (!w) return 0;
    switch (message) {
        // wParam counts the parts and lParam points to their right edges. Resizing the text list
        // keeps the texts of parts that remain and drops the rest.
        case SB_SETPARTS: {
            const int count = static_cast<int>(wParam);
            const int* edges = reinterpret_cast<const int*>(lParam);
            if (count < 1 || count > 256 || !edges) return FALSE;
            w->statusEdges.assign(edges, edges + count);
            w->statusTexts.resize(static_cast<std::size_t>(count));
            Desktop::current().notify(hwnd, ui::Change::StatusParts);
            return TRUE;
        }
        case SB_SETTEXTA: {
            // Only the low byte of the low word names the part; higher bits are ignored.
            const int part = static_cast<int>(LOWORD(wParam) & 0xFF);
            if (part < 0) return FALSE;
            // A bar whose parts were never set still takes text for part 0.
            if (w->statusTexts.empty()) w->statusTexts.resize(1);
            // Part 255 is the simple mode's single part; we keep parts only.
            if (static_cast<std::size_t>(part) >= w->statusTexts.size()) return FALSE;
            const char* text = reinterpret_cast<const char*>(lParam);
            std::string value = text ? text : "";
            // The front end hears only of a real change, so setting the same text again repaints
            // nothing.
            if (w->statusTexts[static_cast<std::size_t>(part)] != value) {
                w->statusTexts[static_cast<std::size_t>(part)] = std::move(value);
                Desktop::current().notify(hwnd, ui::Change::StatusText, part);
            }
            return TRUE;
        }
        case SB_GETTEXTA: {
            const std::size_t part = wParam;
            char* buffer = reinterpret_cast<char*>(lParam);
            if (part >= w->statusTexts.size()) return 0;
            const std::string& text = w->statusTexts[part];
            // The terminator is copied too, so the buffer must hold the length plus one; the
            // length is returned either way.
            if (buffer) std::memcpy(buffer, text.c_str(), text.size() + 1);
            return static_cast<LRESULT>(text.size());
        }
        case SB_GETTEXTLENGTHA: {
            const std::size_t part = wParam;
            return part < w->statusTexts.size() ? static_cast<LRESULT>(w->statusTexts[part].size())
                                                : 0;
        }
        case SB_GETPARTS: {
            int* edges = reinterpret_cast<int*>(lParam);
            // At most wParam edges are copied, but the full count is returned, so a null lParam
            // just asks for the count.
            const std::size_t count = std::min<std::size_t>(wParam, w->statusEdges.size());
            for (std::size_t i = 0; edges && i < count; ++i) edges[i] = w->statusEdges[i];
            return static_cast<LRESULT>(w->statusEdges.size());
        }
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = self(hwnd);
    if (!w) return 0;
    switch (message) {
        case TB_AUTOSIZE: {
            const RECT before = w->rect;
            // The bar takes its parent's client width again; the front end hears only if the
            // rectangle moved.
            Desktop::current().placeControl(*w);
            if (std::memcmp(&before, &w->rect, sizeof before) != 0)
                Desktop::current().notify(hwnd, ui::Change::Geometry);
            return 0;
        }
        case TB_SETSTATE: {
            ToolButton* button = buttonOf(*w, static_cast<int>(wParam));
            if (!button) return FALSE;
            // The new state is the low word of lParam cut down to a byte.
            const BYTE state = static_cast<BYTE>(LOWORD(static_cast<DWORD_PTR>(lParam)));
            if (button->state != state) {
                button->state = state;
                Desktop::current().notify(hwnd, ui::Change::Toolbar, button->command);
            }
            return TRUE;
        }
        case TB_GETSTATE: {
            const ToolButton* button = buttonOf(*w, static_cast<int>(wParam));
            // -1 answers a command with no button, including one held only by a separator.
            return button ? button->state : -1;
        }
        case TB_BUTTONCOUNT:
            return static_cast<LRESULT>(w->buttons.size());
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = self(hwnd);
    if (!w) return 0;
    switch (message) {
        case BM_GETCHECK:
            return w->check;
        case BM_SETCHECK: {
            const int check = static_cast<int>(wParam);
            // Tab reaches a group of radio buttons at the one that is checked.
            if (isRadio(*w))
                w->style = check == BST_CHECKED ? w->style | WS_TABSTOP : w->style & ~WS_TABSTOP;
            if (w->check != check) {
                w->check = check;
                Desktop::current().notify(hwnd, ui::Change::Check);
            }
            return 0;
        }
        case BM_CLICK:
            clickButton(Desktop::current(), *w);
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

// A static has no messages of its own; all of them get the default handling.
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = self(hwnd);
    if (!w) return 0;
    // Text messages skip the dialog's procedure, so it cannot override the window text.
    if (w->dialogProc && message != WM_SETTEXT && message != WM_GETTEXT &&
        message != WM_GETTEXTLENGTH) {
        const INT_PTR handled = w->dialogProc(hwnd, message, wParam, lParam);
        // The procedure's answer to WM_INITDIALOG is returned as is, even zero, and the default
        // handling is skipped.
        if (message == WM_INITDIALOG) return handled;
        if (handled) return handled;
    }
    switch (message) {
        case WM_CLOSE:
            // The close box of a dialog cancels it.
            Desktop::current().send(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                    reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
            return 0;
        case WM_COMMAND:
            // A message box ends on any command with its control ID as the result, so OK ends it
            // with IDOK.
            if (w->kind == Kind::MessageBox) EndDialog(hwnd, LOWORD(wParam));
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

void clickButton(Desktop& desktop, Window& button) {
    // A disabled or hidden button ignores the click, and its parent hears nothing.
    if (!button.enabled || !button.visible) return;
    // The handle, parent and ID are copied first, because the procedures run by the messages below
    // can change the record.
    const HWND hwnd = button.handle;
    const HWND parent = button.parent;
    const int id = button.id;
    if (isButtonType(button, BS_AUTOCHECKBOX)) {
        desktop.send(hwnd, BM_SETCHECK, button.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED,
                     0);
    } else if (isButtonType(button, BS_AUTORADIOBUTTON)) {
        // Uncheck the other radio buttons of the group: from the control that starts the group
        // up to the next control that starts one.
        if (Window* owner = desktop.find(parent)) {
            const auto& siblings = owner->children;
            auto at = std::find(siblings.begin(), siblings.end(), hwnd);
            auto first = at;
            // Walks back to the nearest control with WS_GROUP, or to the first child.
            while (first != siblings.begin()) {
                Window* w = desktop.find(*first);
                if (w && (w->style & WS_GROUP)) break;
                --first;
            }
            // With children A (WS_GROUP), B, C and D (WS_GROUP), clicking C starts at A, unchecks
            // A and B, stops at D and then checks C.
            for (auto it = first; it != siblings.end(); ++it) {
                Window* w = desktop.find(*it);
                if (!w) continue;
                if (it != first && (w->style & WS_GROUP)) break;
                if (isRadio(*w) && *it != hwnd) desktop.send(*it, BM_SETCHECK, BST_UNCHECKED, 0);
            }
        }
        desktop.send(hwnd, BM_SETCHECK, BST_CHECKED, 0);
    }
    // Every click, on a push button as well as a check box or radio button, reaches the parent as
    // WM_COMMAND with BN_CLICKED and the button's handle.
    desktop.send(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(hwnd));
}

}  // namespace tavrel::win
