// The desktop as the front end sees it (ui::Model) and acts on it (ui::Input).

#include <algorithm>

#include "win/ansi_text.h"
#include "win/desktop.h"

namespace tavrel::win {
namespace {

// A WindowId is the HWND's value itself, and the two conversions are exact inverses.
HWND toHwnd(ui::WindowId id) {
    return reinterpret_cast<HWND>(id);
}
ui::WindowId toId(HWND hwnd) {
    return reinterpret_cast<ui::WindowId>(hwnd);
}

// The colour of a class's brush; the light grey of the dialog face for any brush but white.
std::uint32_t brushColour(HBRUSH brush) {
    // Only the stock white brush is recognised; a null or custom brush also reads as grey.
    return reinterpret_cast<HGDIOBJ>(brush) == GetStockObject(WHITE_BRUSH) ? 0xFFFFFF : 0xC0C0C0;
}

ui::WindowKind viewKind(const Window& w) {
    switch (w.kind) {
        case Kind::Dialog:
            return ui::WindowKind::Dialog;
        case Kind::MessageBox:
            return ui::WindowKind::MessageBox;
        case Kind::StatusBar:
            return ui::WindowKind::StatusBar;
        case Kind::Toolbar:
            return ui::WindowKind::Toolbar;
        case Kind::VideoWindow:
            return ui::WindowKind::VideoWindow;
        case Kind::Static:
            // A static control is an icon only when its type bits equal SS_ICON; every other
            // static type is plain text.
            return (w.style & SS_TYPEMASK) == SS_ICON ? ui::WindowKind::Icon
                                                      : ui::WindowKind::Static;
        case Kind::Button:
            switch (w.style & BS_TYPEMASK) {
                case BS_CHECKBOX:
                case BS_AUTOCHECKBOX:
                    return ui::WindowKind::CheckBox;
                case BS_RADIOBUTTON:
                case BS_AUTORADIOBUTTON:
                    return ui::WindowKind::RadioButton;
                case BS_GROUPBOX:
                    return ui::WindowKind::GroupBox;
                default:
                    // BS_PUSHBUTTON, BS_DEFPUSHBUTTON and any button type not listed above all
                    // show as push buttons.
                    return ui::WindowKind::PushButton;
            }
        case Kind::Generic:
            return w.style & WS_CHILD ? ui::WindowKind::Other : ui::WindowKind::TopLevel;
    }
    return ui::WindowKind::Other;
}

// Builds the front end's menu tree depth-first. An unknown handle gives an empty list, and a popup
// item keeps its own text and flags, with its submenu in items.
std::vector<ui::MenuItemView> menuView(Desktop& desktop, HMENU handle) {
    std::vector<ui::MenuItemView> items;
    Menu* menu = desktop.findMenu(handle);
    if (!menu) return items;
    for (const MenuItem& item : menu->items) {
        ui::MenuItemView view;
        view.text = ansiToUtf8(item.text);
        view.command = static_cast<int>(item.id);
        view.separator = (item.flags & MF_SEPARATOR) != 0;
        view.grayed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        if (item.popup) view.items = menuView(desktop, item.popup);
        items.push_back(std::move(view));
    }
    return items;
}

// Searches depth-first in menu order and returns the first non-separator item with this id. grayed
// ends up true if the item, or any popup above it, is grayed or disabled.
const MenuItem* findCommand(Desktop& desktop, HMENU handle, int command, bool& grayed) {
    Menu* menu = desktop.findMenu(handle);
    if (!menu) return nullptr;
    for (const MenuItem& item : menu->items) {
        if (item.popup) {
            const bool popupGrayed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
            if (const MenuItem* found = findCommand(desktop, item.popup, command, grayed)) {
                // The leaf has already assigned grayed, so each enclosing popup can only add to
                // it: a live item inside a grayed popup reports grayed = true.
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

std::vector<ui::WindowId> Desktop::topLevelWindows() const {
    std::vector<ui::WindowId> ids;
    for (HWND hwnd : topLevels_) ids.push_back(toId(hwnd));
    return ids;
}

std::optional<ui::WindowView> Desktop::window(ui::WindowId id) const {
    auto it = windows_.find(toHwnd(id));
    if (it == windows_.end()) return std::nullopt;
    const Window& w = *it->second;
    ui::WindowView view;
    view.id = id;
    // A window without a parent reports its owner as parent instead.
    view.parent = toId(w.parent ? w.parent : w.owner);
    view.kind = viewKind(w);
    view.controlId = w.id;
    view.text = ansiToUtf8(w.text);
    // RECT's right and bottom become width and height: left 10 and right 110 give width 100.
    view.rect =
        ui::Rect{w.rect.left, w.rect.top, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    const RECT client = clientRect(w);
    const POINT origin = clientOrigin(w);
    // For a child, rect is shifted by the parent's client origin so that it is measured in the
    // same frame as clientOrigin. client's x and y are then the client area's offset inside the
    // window: rect.left 10, parent origin 4 and client origin 16 give x = 2.
    POINT base{w.rect.left, w.rect.top};
    if (w.parent) {
        auto parent = windows_.find(w.parent);
        if (parent != windows_.end()) {
            const POINT parentOrigin = clientOrigin(*parent->second);
            base.x += parentOrigin.x;
            base.y += parentOrigin.y;
        }
    }
    // Width and height are taken from clientRect's right and bottom.
    view.client = ui::Rect{origin.x - base.x, origin.y - base.y, client.right, client.bottom};
    view.visible = w.visible;
    view.enabled = w.enabled;
    view.checked = w.check == BST_CHECKED;
    view.isDefault = w.kind == Kind::Button && (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    if (w.parent) {
        auto parent = windows_.find(w.parent);
        // Focus is read from the parent's focus field, so only a child window can report focused.
        view.focused = parent != windows_.end() && parent->second->focus == w.handle;
    }
    view.minimized = w.minimized;
    view.background = brushColour(w.background);
    view.hasCaption = (w.style & WS_CAPTION) == WS_CAPTION;
    view.hasCloseBox = (w.style & WS_SYSMENU) != 0;
    // A minimize box shows only on a captioned top-level window.
    view.hasMinimizeBox = view.hasCaption && (w.style & WS_MINIMIZEBOX) && !(w.style & WS_CHILD);
    // Only static controls carry an alignment: SS_CENTER and SS_RIGHT map directly, and every
    // other static type aligns left.
    if (w.kind == Kind::Static) {
        const DWORD type = w.style & SS_TYPEMASK;
        view.align = type == SS_CENTER  ? ui::TextAlign::Centre
                     : type == SS_RIGHT ? ui::TextAlign::Right
                                        : ui::TextAlign::Left;
    }
    return view;
}

std::vector<ui::WindowId> Desktop::children(ui::WindowId id) const {
    std::vector<ui::WindowId> ids;
    auto it = windows_.find(toHwnd(id));
    if (it == windows_.end()) return ids;
    for (HWND child : it->second->children) ids.push_back(toId(child));
    return ids;
}

std::vector<ui::MenuItemView> Desktop::menu(ui::WindowId id) const {
    auto it = windows_.find(toHwnd(id));
    if (it == windows_.end() || !it->second->menu) return {};
    // findMenu takes a non-const Desktop; menuView itself only reads the menus.
    return menuView(const_cast<Desktop&>(*this), it->second->menu);
}

std::vector<ui::ToolbarButtonView> Desktop::toolbarButtons(ui::WindowId id) const {
    std::vector<ui::ToolbarButtonView> views;
    auto it = windows_.find(toHwnd(id));
    if (it == windows_.end()) return views;
    for (const ToolButton& b : it->second->buttons) {
        ui::ToolbarButtonView view;
        view.command = b.command;
        // A separator carries image -1 rather than its stored index.
        view.image = (b.style & TBSTYLE_SEP) ? -1 : b.image;
        view.separator = (b.style & TBSTYLE_SEP) != 0;
        view.indeterminate = (b.state & TBSTATE_INDETERMINATE) != 0;
        // An indeterminate button shows as disabled even when TBSTATE_ENABLED is set.
        view.enabled = (b.state & TBSTATE_ENABLED) != 0 && !view.indeterminate;
        view.hidden = (b.state & TBSTATE_HIDDEN) != 0;
        views.push_back(view);
    }
    return views;
}

std::optional<ui::Image> Desktop::toolbarImage(ui::WindowId id, int image) const {
    auto it = windows_.find(toHwnd(id));
    // A window without a bitmap, or an index outside 0..bitmapCount-1, yields no image.
    if (it == windows_.end() || !it->second->bitmap || image < 0 ||
        image >= it->second->bitmapCount)
        return std::nullopt;
    const BitmapResource& bitmap = *it->second->bitmap;
    // Every pixel starts grey, so columns past the bitmap's width, rows past its height and
    // out-of-range palette indices all stay grey.
    ui::Image result{16, 16, std::vector<std::uint32_t>(16 * 16, 0xC0C0C0)};
    for (int y = 0; y < std::min(16, bitmap.height); ++y) {
        for (int x = 0; x < 16; ++x) {
            // Images sit side by side in the strip, 16 columns each: column 3 of image 2 is source
            // column 35.
            const int sx = image * 16 + x;
            if (sx >= bitmap.width) continue;
            // pixels holds one palette index byte per pixel, row by row, with bitmap.width bytes
            // to a row.
            const BYTE index = bitmap.pixels[static_cast<std::size_t>(y * bitmap.width + sx)];
            if (index < bitmap.palette.size())
                result.pixels[static_cast<std::size_t>(y * 16 + x)] = bitmap.palette[index];
        }
    }
    return result;
}

ui::StatusBarView Desktop::statusBar(ui::WindowId id) const {
    ui::StatusBarView view;
    auto it = windows_.find(toHwnd(id));
    // An unknown window gives an empty view; otherwise the edges are copied as stored and each
    // text is converted to UTF-8.
    if (it == windows_.end()) return view;
    view.rightEdges = it->second->statusEdges;
    for (const std::string& text : it->second->statusTexts) view.texts.push_back(ansiToUtf8(text));
    return view;
}

std::optional<ui::Image> Desktop::icon(const std::string& name) const {
    // Icons belong to modules; the first module that has one of this name answers.
    for (std::uintptr_t i = 0;; ++i) {
        // Instance handles are tried from 0x400000 upward, one per registered module, until
        // GetModuleResources returns null past the last one. A pixel whose palette index is out of
        // range becomes 0.
        const ModuleResources* resources =
            GetModuleResources(reinterpret_cast<HINSTANCE>(0x400000 + i));
        if (!resources) return std::nullopt;
        for (const IconResource& icon : resources->icons) {
            if (icon.name != name) continue;
            ui::Image image{icon.width, icon.height, {}};
            image.pixels.reserve(icon.pixels.size());
            for (BYTE index : icon.pixels)
                image.pixels.push_back(index < icon.palette.size() ? icon.palette[index] : 0);
            return image;
        }
    }
}

ui::WindowId Desktop::topmostModal() const {
    return modals_.empty() ? 0 : toId(modals_.back());
}

void Desktop::pressToolbarButton(int command) {
    // Every input action below is queued with run: its checks and its message are made when the
    // task runs, against the windows as they are then, not at call time.
    run([this, command] {
        for (HWND top : topLevels_) {
            Window* owner = find(top);
            // Only the direct children of enabled top-levels are searched, in topLevels_ order.
            if (!owner || !owner->enabled) continue;
            for (HWND child : owner->children) {
                Window* bar = find(child);
                if (!bar || bar->kind != Kind::Toolbar || !bar->visible) continue;
                for (const ToolButton& b : bar->buttons) {
                    if (b.command != command || (b.style & TBSTYLE_SEP)) continue;
                    // A matching button that is disabled, indeterminate or hidden ends the search,
                    // and no other bar or window is tried.
                    if (!(b.state & TBSTATE_ENABLED) ||
                        (b.state & (TBSTATE_INDETERMINATE | TBSTATE_HIDDEN)))
                        return;
                    // The top-level gets the command with BN_CLICKED in the high word and the
                    // toolbar's handle as lParam.
                    send(top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), BN_CLICKED),
                         reinterpret_cast<LPARAM>(child));
                    return;
                }
            }
        }
    });
}

void Desktop::chooseMenuItem(int command) {
    run([this, command] {
        for (HWND top : topLevels_) {
            Window* owner = find(top);
            if (!owner || !owner->menu || !owner->enabled) continue;
            bool grayed = false;
            // The first enabled top-level whose menu holds the command decides; a grayed item ends
            // the search without sending anything.
            if (!findCommand(*this, owner->menu, command, grayed)) continue;
            // Menu commands carry 0 in the high word and no control handle.
            if (!grayed) send(top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), 0), 0);
            return;
        }
    });
}

void Desktop::clickControl(ui::WindowId dialog, int controlId) {
    run([this, dialog, controlId] {
        Window* owner = find(toHwnd(dialog));
        // A dialog that is gone, disabled or already ended ignores the click.
        if (!owner || !owner->enabled || owner->dialogEnded) return;
        for (HWND child : owner->children) {
            Window* control = find(child);
            // Only the first Button child with this id is clicked; other kinds of control with the
            // same id are passed over.
            if (control && control->id == controlId && control->kind == Kind::Button) {
                // A click gives the control the focus, as the keyboard's would.
                if (control->enabled && control->visible &&
                    (control->style & BS_TYPEMASK) != BS_GROUPBOX)
                    setDialogFocus(*owner, child);
                clickButton(*control);
                return;
            }
        }
    });
}

void Desktop::pressKey(ui::WindowId dialog, ui::Key key) {
    run([this, dialog, key] {
        Window* owner = find(toHwnd(dialog));
        if (!owner || !owner->enabled || owner->dialogEnded) return;
        const HWND hwnd = owner->handle;
        if (key == ui::Key::Escape) {
            if (owner->kind == Kind::MessageBox) {
                // A box without a Cancel button closes with its OK.
                const int id = GetDlgItem(hwnd, IDCANCEL) ? IDCANCEL : IDOK;
                send(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
            } else {
                // A dialog always gets IDCANCEL; lParam is the Cancel button's handle, which is
                // null when there is no such button.
                send(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
            }
            return;
        }
        if (key != ui::Key::Enter) {
            dialogKey(*owner, key);
            return;
        }
        // Enter presses the default push button, or stands for IDOK when there is none.
        for (HWND child : owner->children) {
            Window* control = find(child);
            if (control && control->kind == Kind::Button &&
                (control->style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
                // A disabled default button swallows Enter, and nothing is sent.
                if (control->enabled) clickButton(*control);
                return;
            }
        }
        // With no default push button among the children, IDOK is sent with no control handle.
        send(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
}

void Desktop::closeWindow(ui::WindowId id) {
    run([this, id] {
        Window* w = find(toHwnd(id));
        if (!w || (w->style & WS_CHILD) || !(w->style & WS_SYSMENU)) return;  // no close box
        // A disabled dialog or message box can still be closed; other disabled windows cannot.
        if (!w->enabled && w->kind != Kind::Dialog && w->kind != Kind::MessageBox) return;
        send(w->handle, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
}

void Desktop::minimizeWindow(ui::WindowId id) {
    run([this, id] {
        Window* w = find(toHwnd(id));
        if (!w || (w->style & WS_CHILD) || !(w->style & WS_MINIMIZEBOX) || w->minimized) return;
        send(w->handle, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    });
}

void Desktop::restoreWindow(ui::WindowId id) {
    run([this, id] {
        Window* w = find(toHwnd(id));
        if (!w || (w->style & WS_CHILD) || !w->minimized) return;
        send(w->handle, WM_SYSCOMMAND, SC_RESTORE, 0);
    });
}

void Desktop::windowMoved(ui::WindowId id, int x, int y) {
    run([this, id, x, y] {
        Window* w = find(toHwnd(id));
        if (!w || (w->style & WS_CHILD)) return;
        const RECT r = w->rect;
        if (r.left == x && r.top == y) return;
        moveWindow(*w, rectAt(x, y, r.right - r.left, r.bottom - r.top));
        const POINT origin = clientOrigin(*w);
        // Coordinates are packed as 16-bit words, so a negative x such as -5 travels as 0xFFFB.
        send(w->handle, WM_MOVE, 0,
             MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
    });
}

void Desktop::answerSaveDialog(std::optional<std::string> path) {
    run([this, path = std::move(path)] {
        // Only the first answer given while a save dialog is open is kept; an answer with no
        // dialog open, or one that comes after an answer is held, is dropped.
        if (saveDialogOpen_ && !saveAnswer_) saveAnswer_ = path;
    });
}

void Desktop::run(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(task));
        idle_ = false;
    }
    wakeup_.notify_all();
}

}  // namespace tavrel::win
