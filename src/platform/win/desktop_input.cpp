/*
 * Turns what a person does in the front end into messages. Each action is queued on the message
 * queue as a task, so it runs on the program's thread between messages and not inside the front
 * end's call. Before it sends anything, a task checks that the person could really have done this:
 * the window exists, is enabled and has not ended, and the button or menu item is neither grayed
 * nor hidden. The messages are those Windows would send for the same click or key.
 */
#include "win/desktop_input.h"

#include "win/builtin_classes.h"
#include "win/desktop.h"
#include "win/dialog_keyboard.h"
#include "win/window_id.h"

namespace tavrel::win {
namespace {

// Searches depth first through the popups. grayed ends true if the item or any popup that holds it
// is grayed or disabled: an enabled item in a grayed popup counts as grayed.
const MenuItem* findCommand(const MenuTable& menus, HMENU handle, int command, bool& grayed) {
    const Menu* menu = menus.find(handle);
    if (!menu) return nullptr;
    for (const MenuItem& item : menu->items) {
        if (item.popup) {
            const bool popupGrayed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
            if (const MenuItem* found = findCommand(menus, item.popup, command, grayed)) {
                grayed = grayed || popupGrayed;
                return found;
            }
        } else if (!(item.flags & MF_SEPARATOR) && static_cast<int>(item.id) == command) {
            grayed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

void DesktopInput::pressToolbarButton(int command) {
    desktop_.queue().run([this, command] {
        // The first enabled top-level window with a visible toolbar holding the command decides; a
        // button that is disabled, indeterminate or hidden sends nothing.
        for (HWND top : desktop_.windows().topLevels()) {
            Window* owner = desktop_.find(top);
            if (!owner || !owner->enabled) continue;
            for (HWND child : owner->children) {
                Window* bar = desktop_.find(child);
                if (!bar || bar->kind != Kind::Toolbar || !bar->visible) continue;
                for (const ToolButton& b : bar->buttons) {
                    if (b.command != command || (b.style & TBSTYLE_SEP)) continue;
                    if (!(b.state & TBSTATE_ENABLED) ||
                        (b.state & (TBSTATE_INDETERMINATE | TBSTATE_HIDDEN)))
                        return;
                    desktop_.send(top, WM_COMMAND,
                                  MAKEWPARAM(static_cast<WORD>(command), BN_CLICKED),
                                  reinterpret_cast<LPARAM>(child));
                    return;
                }
            }
        }
    });
}

void DesktopInput::chooseMenuItem(int command) {
    desktop_.queue().run([this, command] {
        for (HWND top : desktop_.windows().topLevels()) {
            Window* owner = desktop_.find(top);
            if (!owner || !owner->menu || !owner->enabled) continue;
            bool grayed = false;
            // The first enabled top-level window whose menu holds the command decides, even when
            // the item is grayed and nothing is sent.
            if (!findCommand(desktop_.menus(), owner->menu, command, grayed)) continue;
            if (!grayed)
                desktop_.send(top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), 0), 0);
            return;
        }
    });
}

void DesktopInput::clickControl(ui::WindowId dialog, int controlId) {
    desktop_.queue().run([this, dialog, controlId] {
        Window* owner = desktop_.find(toHwnd(dialog));
        // A dialog that has already ended takes no more clicks, even before it is destroyed.
        if (!owner || !owner->enabled || owner->dialogEnded) return;
        for (HWND child : owner->children) {
            Window* control = desktop_.find(child);
            if (control && control->id == controlId && control->kind == Kind::Button) {
                // A click gives the control the focus, as the keyboard's would.
                if (control->enabled && control->visible &&
                    (control->style & BS_TYPEMASK) != BS_GROUPBOX)
                    setDialogFocus(desktop_, *owner, child);
                // Clicks whether or not the focus moved; clickButton itself ignores a disabled or
                // hidden button.
                clickButton(desktop_, *control);
                return;
            }
        }
    });
}

void DesktopInput::pressKey(ui::WindowId dialog, ui::Key key) {
    desktop_.queue().run([this, dialog, key] {
        Window* owner = desktop_.find(toHwnd(dialog));
        if (!owner || !owner->enabled || owner->dialogEnded) return;
        const HWND hwnd = owner->handle;
        if (key == ui::Key::Escape) {
            if (owner->kind == Kind::MessageBox) {
                // A box without a Cancel button closes with its OK.
                const int id = GetDlgItem(hwnd, IDCANCEL) ? IDCANCEL : IDOK;
                desktop_.send(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
            } else {
                desktop_.send(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                              reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
            }
            return;
        }
        // Keys other than Escape and Enter go to the dialog's keyboard handling.
        if (key != ui::Key::Enter) {
            dialogKey(desktop_, *owner, key);
            return;
        }
        // Enter presses the default push button, or stands for IDOK when there is none.
        for (HWND child : owner->children) {
            Window* control = desktop_.find(child);
            if (control && control->kind == Kind::Button &&
                (control->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                // A disabled default button takes the Enter and nothing is sent.
                if (control->enabled) clickButton(desktop_, *control);
                return;
            }
        }
        desktop_.send(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
}

void DesktopInput::closeWindow(ui::WindowId id) {
    desktop_.queue().run([this, id] {
        Window* w = desktop_.find(toHwnd(id));
        if (!w || (w->style & WS_CHILD) || !(w->style & WS_SYSMENU)) return;  // no close box
        // Only a dialog or message box still closes when it is disabled.
        if (!w->enabled && w->kind != Kind::Dialog && w->kind != Kind::MessageBox) return;
        desktop_.send(w->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
}

void DesktopInput::minimizeWindow(ui::WindowId id) {
    desktop_.queue().run([this, id] {
        Window* w = desktop_.find(toHwnd(id));
        // A minimized window or one with no minimize box ignores the request.
        if (!w || (w->style & WS_CHILD) || !(w->style & WS_MINIMIZEBOX) || w->minimized) return;
        desktop_.send(w->handle, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    });
}

void DesktopInput::restoreWindow(ui::WindowId id) {
    desktop_.queue().run([this, id] {
        Window* w = desktop_.find(toHwnd(id));
        if (!w || (w->style & WS_CHILD) || !w->minimized) return;
        desktop_.send(w->handle, WM_SYSCOMMAND, SC_RESTORE, 0);
    });
}

void DesktopInput::windowMoved(ui::WindowId id, int x, int y) {
    desktop_.queue().run([this, id, x, y] {
        Window* w = desktop_.find(toHwnd(id));
        if (!w || (w->style & WS_CHILD)) return;
        const RECT r = w->rect;
        // A move to the same place does nothing, so nothing is sent.
        if (r.left == x && r.top == y) return;
        // The size is kept; WM_MOVE then reports where the client area now starts, not the outer
        // corner.
        desktop_.moveWindow(*w, rectAt(x, y, r.right - r.left, r.bottom - r.top));
        const POINT origin = clientOrigin(desktop_.windows(), *w);
        desktop_.send(w->handle, WM_MOVE, 0,
                      MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
    });
}

void DesktopInput::answerSaveDialog(std::optional<std::string> path) {
    // The path is moved into the task, and the Save dialog's state is answered on the program's
    // thread.
    desktop_.queue().run([this, path = std::move(path)] { desktop_.saveDialog().answer(path); });
}

// Any other work for the program's thread goes through the queue the same way.
void DesktopInput::run(std::function<void()> task) {
    desktop_.queue().run(std::move(task));
}

}  // namespace tavrel::win
