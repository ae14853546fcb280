// The keyboard in a dialog, as the classic dialog manager has it: Tab and Shift+Tab go from tab
// stop to tab stop, the arrows move within a group (from a control with WS_GROUP up to the next
// one), Space presses the control with the focus, and Enter presses the default button. A push
// button with the focus is the default while it has it, so that Enter presses what the focus
// shows; off push buttons the template's default is the default again.

#include <algorithm>

#include "win/dialog_keyboard.h"

#include "win/builtin_classes.h"

namespace tavrel::win {
namespace {

DWORD buttonType(const Window& w) {
    return w.style & BS_TYPEMASK;
}

bool isPushButton(const Window& w) {
    return w.kind == Kind::Button &&
           (buttonType(w) == BS_PUSHBUTTON || buttonType(w) == BS_DEFPUSHBUTTON);
}

bool takesFocus(const Window& w) {
    return w.visible && w.enabled && w.kind == Kind::Button && buttonType(w) != BS_GROUPBOX;
}

}  // namespace

void startDialogFocus(Desktop& desktop, Window& dialog, bool focusFirst) {
    for (HWND child : dialog.children)
        if (Window* c = desktop.find(child);
            c && isPushButton(*c) && buttonType(*c) == BS_DEFPUSHBUTTON) {
            dialog.defaultId = c->id;
            break;
        }
    if (!focusFirst) return;
    for (HWND child : dialog.children)
        if (Window* c = desktop.find(child); c && (c->style & WS_TABSTOP) && takesFocus(*c)) {
            setDialogFocus(desktop, dialog, child);
            return;
        }
    setDialogFocus(desktop, dialog, nullptr);
}

void setDialogFocus(Desktop& desktop, Window& dialog, HWND control) {
    const HWND before = dialog.focus;
    dialog.focus = control;
    const Window* focused = desktop.find(control);
    const bool onPushButton = focused && isPushButton(*focused);
    for (HWND child : dialog.children) {
        Window* c = desktop.find(child);
        if (!c || !isPushButton(*c)) continue;
        const bool isDefault = onPushButton ? child == control : c->id == dialog.defaultId;
        const DWORD type = isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if (buttonType(*c) == type) continue;
        c->style = (c->style & ~BS_TYPEMASK) | type;
        desktop.notify(child, ui::Change::Focus);
    }
    if (before != control) {
        if (desktop.find(before)) desktop.notify(before, ui::Change::Focus);
        if (focused) desktop.notify(control, ui::Change::Focus);
    }
}

void dialogKey(Desktop& desktop, Window& dialog, ui::Key key) {
    const auto& children = dialog.children;
    const auto at = std::find(children.begin(), children.end(), dialog.focus);
    const std::size_t count = children.size();
    const std::size_t from =
        at == children.end() ? count : static_cast<std::size_t>(at - children.begin());
    switch (key) {
        case ui::Key::Tab:
        case ui::Key::BackTab: {
            if (count == 0) return;
            const bool back = key == ui::Key::BackTab;
            for (std::size_t step = 1; step <= count; ++step) {
                const std::size_t start = from == count ? (back ? 0 : count - 1) : from;
                const std::size_t i =
                    back ? (start + count - step % count) % count : (start + step) % count;
                Window* c = desktop.find(children[i]);
                if (c && (c->style & WS_TABSTOP) && takesFocus(*c)) {
                    setDialogFocus(desktop, dialog, children[i]);
                    return;
                }
            }
            return;
        }
        case ui::Key::Up:
        case ui::Key::Down:
        case ui::Key::Left:
        case ui::Key::Right: {
            if (from == count) return;
            // The group: back to the control that starts it, on to the next that starts one.
            std::size_t first = from;
            while (first > 0) {
                const Window* c = desktop.find(children[first]);
                if (c && (c->style & WS_GROUP)) break;
                --first;
            }
            std::size_t end = first + 1;
            while (end < count) {
                const Window* c = desktop.find(children[end]);
                if (c && (c->style & WS_GROUP)) break;
                ++end;
            }
            const std::size_t size = end - first;
            const bool back = key == ui::Key::Up || key == ui::Key::Left;
            for (std::size_t step = 1; step < size; ++step) {
                const std::size_t offset = from - first;
                const std::size_t i =
                    first + (back ? (offset + size - step) % size : (offset + step) % size);
                Window* c = desktop.find(children[i]);
                if (!c || !takesFocus(*c)) continue;
                setDialogFocus(desktop, dialog, children[i]);
                // An automatic radio button that the keyboard reaches is chosen, as if clicked.
                if (buttonType(*c) == BS_AUTORADIOBUTTON) clickButton(desktop, *c);
                return;
            }
            return;
        }
        case ui::Key::Space:
            if (Window* c = desktop.find(dialog.focus); c && takesFocus(*c))
                clickButton(desktop, *c);
            return;
        default:
            return;
    }
}

}  // namespace tavrel::win
