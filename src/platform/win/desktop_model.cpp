/*
 * Answers the front end's questions about the desktop by reading the window tree, menu table and
 * modal stack it was given and turning each record into a ui view. Every query looks a window up
 * by its id and gives an empty result or nullopt when the handle is unknown, so a front end may
 * ask about a window destroyed since it last looked. Text goes out converted from ANSI to UTF-8,
 * and style bits are folded into view kinds, flags and alignments; nothing is written back.
 */
#include "win/desktop_model.h"

#include <algorithm>

#include "commctrl.h"
#include "resources.h"
#include "win/ansi_text.h"
#include "win/window_geometry.h"
#include "win/window_id.h"

namespace tavrel::win {
namespace {

// The colour of a class's brush; the light grey of the dialog face for any brush but white.
std::uint32_t brushColour(HBRUSH brush) {
    return reinterpret_cast<HGDIOBJ>(brush) == GetStockObject(WHITE_BRUSH) ? 0xFFFFFF : 0xC0C0C0;
}

// Button kinds come from the BS_ type bits: a default push button maps to PushButton like a plain
// one, and window() reports its default state separately.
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
                    return ui::WindowKind::PushButton;
            }
        case Kind::Generic:
            // A Generic window without WS_CHILD counts as a top-level window; with it, as Other.
            return w.style & WS_CHILD ? ui::WindowKind::Other : ui::WindowKind::TopLevel;
    }
    // Reached only for a kind the switch does not list.
    return ui::WindowKind::Other;
}

// Builds the list recursively: an item with a popup carries its submenu's items, and a handle the
// table doesn't know yields an empty list.
std::vector<ui::MenuItemView> menuView(const MenuTable& menus, HMENU handle) {
    std::vector<ui::MenuItemView> items;
    const Menu* menu = menus.find(handle);
    if (!menu) return items;
    for (const MenuItem& item : menu->items) {
        ui::MenuItemView view;
        view.text = ansiToUtf8(item.text);
        view.command = static_cast<int>(item.id);
        view.separator = (item.flags & MF_SEPARATOR) != 0;
        // Either flag alone marks the item grayed.
        view.grayed = (item.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        if (item.popup) view.items = menuView(menus, item.popup);
        items.push_back(std::move(view));
    }
    return items;
}

}  // namespace

std::vector<ui::WindowId> DesktopModel::topLevelWindows() const {
    std::vector<ui::WindowId> ids;
    for (HWND hwnd : windows_.topLevels()) ids.push_back(toWindowId(hwnd));
    return ids;
}

std::optional<ui::WindowView> DesktopModel::window(ui::WindowId id) const {
    const Window* found = windows_.find(toHwnd(id));
    if (!found) return std::nullopt;
    const Window& w = *found;
    ui::WindowView view;
    view.id = id;
    // A child reports its parent, an owned popup its owner.
    view.parent = toWindowId(w.parent ? w.parent : w.owner);
    view.kind = viewKind(w);
    view.controlId = w.id;
    view.text = ansiToUtf8(w.text);
    view.rect =
        ui::Rect{w.rect.left, w.rect.top, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    const RECT client = clientRect(w);
    const POINT origin = clientOrigin(windows_, w);
    // The client rect is reported relative to the window's own top-left corner; a child's rect
    // counts from its parent's client area, so the parent's client origin is added to put base in
    // the same frame as origin. A window at 100, 50 whose client origin is 104, 72 gets a client
    // at 4, 22.
    POINT base{w.rect.left, w.rect.top};
    if (const Window* parent = windows_.find(w.parent)) {
        const POINT parentOrigin = clientOrigin(windows_, *parent);
        base.x += parentOrigin.x;
        base.y += parentOrigin.y;
    }
    // clientRect's right and bottom serve as the client's width and height.
    view.client = ui::Rect{origin.x - base.x, origin.y - base.y, client.right, client.bottom};
    view.visible = w.visible;
    view.enabled = w.enabled;
    view.checked = w.check == BST_CHECKED;
    view.isDefault = w.kind == Kind::Button && (w.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    // The focus is recorded on the parent, so only a child can be focused; a top-level window
    // keeps the view's default.
    if (w.parent) {
        const Window* parent = windows_.find(w.parent);
        view.focused = parent && parent->focus == w.handle;
    }
    view.minimized = w.minimized;
    view.background = brushColour(w.background);
    view.hasCaption = (w.style & WS_CAPTION) == WS_CAPTION;
    view.hasCloseBox = (w.style & WS_SYSMENU) != 0;
    // A minimize box needs a full caption and the minimize style, and is never reported on a
    // child.
    view.hasMinimizeBox = view.hasCaption && (w.style & WS_MINIMIZEBOX) && !(w.style & WS_CHILD);
    // Any static type but centre or right, SS_ICON included, reads as left-aligned.
    if (w.kind == Kind::Static) {
        const DWORD type = w.style & SS_TYPEMASK;
        view.align = type == SS_CENTER  ? ui::TextAlign::Centre
                     : type == SS_RIGHT ? ui::TextAlign::Right
                                        : ui::TextAlign::Left;
    }
    return view;
}

std::vector<ui::WindowId> DesktopModel::children(ui::WindowId id) const {
    std::vector<ui::WindowId> ids;
    const Window* w = windows_.find(toHwnd(id));
    if (!w) return ids;
    for (HWND child : w->children) ids.push_back(toWindowId(child));
    return ids;
}

std::vector<ui::MenuItemView> DesktopModel::menu(ui::WindowId id) const {
    const Window* w = windows_.find(toHwnd(id));
    if (!w || !w->menu) return {};
    return menuView(menus_, w->menu);
}

std::vector<ui::ToolbarButtonView> DesktopModel::toolbarButtons(ui::WindowId id) const {
    std::vector<ui::ToolbarButtonView> views;
    const Window* w = windows_.find(toHwnd(id));
    if (!w) return views;
    for (const ToolButton& b : w->buttons) {
        ui::ToolbarButtonView view;
        view.command = b.command;
        // A separator has no image and reports -1 whatever its image field holds.
        view.image = (b.style & TBSTYLE_SEP) ? -1 : b.image;
        view.separator = (b.style & TBSTYLE_SEP) != 0;
        view.indeterminate = (b.state & TBSTATE_INDETERMINATE) != 0;
        // An indeterminate button is reported disabled even with TBSTATE_ENABLED set.
        view.enabled = (b.state & TBSTATE_ENABLED) != 0 && !view.indeterminate;
        view.hidden = (b.state & TBSTATE_HIDDEN) != 0;
        views.push_back(view);
    }
    return views;
}

// Cuts 16-pixel-wide image number `image` out of the toolbar's strip, so image 2 takes source
// columns 32 to 47. Pixels past the strip's width or height, or with an out-of-range palette
// index, keep the grey fill.
std::optional<ui::Image> DesktopModel::toolbarImage(ui::WindowId id, int image) const {
    const Window* w = windows_.find(toHwnd(id));
    // A negative index, one at or past bitmapCount, or a toolbar without a bitmap gives no image.
    if (!w || !w->bitmap || image < 0 || image >= w->bitmapCount) return std::nullopt;
    const BitmapResource& bitmap = *w->bitmap;
    ui::Image result{16, 16, std::vector<std::uint32_t>(16 * 16, 0xC0C0C0)};
    for (int y = 0; y < std::min(16, bitmap.height); ++y) {
        for (int x = 0; x < 16; ++x) {
            const int sx = image * 16 + x;
            if (sx >= bitmap.width) continue;
            const BYTE index = bitmap.pixels[static_cast<std::size_t>(y * bitmap.width + sx)];
            if (index < bitmap.palette.size())
                result.pixels[static_cast<std::size_t>(y * 16 + x)] = bitmap.palette[index];
        }
    }
    return result;
}

ui::StatusBarView DesktopModel::statusBar(ui::WindowId id) const {
    ui::StatusBarView view;
    const Window* w = windows_.find(toHwnd(id));
    // An unknown window gives an empty view rather than nothing.
    if (!w) return view;
    view.rightEdges = w->statusEdges;
    for (const std::string& text : w->statusTexts) view.texts.push_back(ansiToUtf8(text));
    return view;
}

// Walks module handles upward from a fixed base one at a time and stops at the first handle with
// no resources, so only modules on an unbroken run of handles are searched. Palette indices out of
// range become 0.
std::optional<ui::Image> DesktopModel::icon(const std::string& name) const {
    // Icons belong to modules; the first module that has one of this name answers.
    for (std::uintptr_t i = 0;; ++i) {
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

// The handle on top of the modal stack, converted to an id.
ui::WindowId DesktopModel::topmostModal() const {
    return toWindowId(modals_.topmost());
}

}  // namespace tavrel::win
