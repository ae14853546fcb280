// Menus loaded from the module's resources.

#include "win/desktop.h"

using tavrel::win::Desktop;
using tavrel::win::Menu;
using tavrel::win::MenuItem;

namespace {

// Each call creates a new menu in the desktop's table. Every MF_POPUP item gets its own submenu,
// built first by recursion and stored in the item, so MenuTable::destroy later removes the whole
// tree.
HMENU build(Desktop& desktop, const std::vector<MenuTemplateItem>& items) {
    HMENU handle = desktop.menus().create();
    Menu* menu = desktop.menus().find(handle);
    for (const MenuTemplateItem& item : items) {
        MenuItem built{item.text, item.id, item.flags, nullptr};
        if (item.flags & MF_POPUP) built.popup = build(desktop, item.items);
        menu->items.push_back(std::move(built));
    }
    return handle;
}

// Finds the item by command, searching popups depth first, as Windows does.
MenuItem* findByCommand(Desktop& desktop, HMENU handle, UINT command) {
    Menu* menu = desktop.menus().find(handle);
    if (!menu) return nullptr;
    for (MenuItem& item : menu->items) {
        // A popup item is only searched through, never matched by its own id, and separators never
        // match.
        if (item.popup) {
            if (MenuItem* found = findByCommand(desktop, item.popup, command)) return found;
        } else if (!(item.flags & MF_SEPARATOR) && item.id == command) {
            return &item;
        }
    }
    return nullptr;
}

// MF_BYPOSITION indexes only this menu's own items and gives null past the end; otherwise the
// command is searched for through every popup.
MenuItem* findItem(Desktop& desktop, HMENU handle, UINT item, UINT flags) {
    if (flags & MF_BYPOSITION) {
        Menu* menu = desktop.menus().find(handle);
        return menu && item < menu->items.size() ? &menu->items[item] : nullptr;
    }
    return findByCommand(desktop, handle, item);
}

// Only top-level windows are checked, by a linear scan, so a handle that no top-level window holds
// as its menu yields null.
HWND windowOfMenu(Desktop& desktop, HMENU handle) {
    for (HWND hwnd : desktop.windows().topLevels())
        if (auto* w = desktop.find(hwnd); w && w->menu == handle) return hwnd;
    return nullptr;
}

}  // namespace

HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
    Desktop* desktop = Desktop::installed();
    const ModuleResources* resources = GetModuleResources(instance);
    // Only integer resource ids are looked up; a string name returns null.
    if (!desktop || !resources || !IS_INTRESOURCE(name)) return nullptr;
    const WORD id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    for (const MenuTemplate& menu : resources->menus)
        if (menu.id == id) return build(*desktop, menu.items);
    return nullptr;
}

HMENU GetMenu(HWND hwnd) {
    Desktop* desktop = Desktop::installed();
    auto* w = desktop ? desktop->find(hwnd) : nullptr;
    return w ? w->menu : nullptr;
}

BOOL DestroyMenu(HMENU menu) {
    Desktop* desktop = Desktop::installed();
    if (!desktop || !desktop->menus().find(menu)) return FALSE;
    desktop->menus().destroy(menu);
    return TRUE;
}

int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    Desktop* desktop = Desktop::installed();
    MenuItem* found = desktop ? findItem(*desktop, menu, item, flags) : nullptr;
    if (!found) return -1;
    const UINT mask = MF_GRAYED | MF_DISABLED;
    // The old MF_GRAYED and MF_DISABLED bits are returned, and -1 if the item is missing. The
    // owner window is notified only when the bits actually change, so repeating a call sends
    // nothing.
    const int previous = static_cast<int>(found->flags & mask);
    const UINT next = (found->flags & ~mask) | (flags & mask);
    if (next != found->flags) {
        found->flags = next;
        if (HWND owner = windowOfMenu(*desktop, menu))
            desktop->notify(owner, tavrel::ui::Change::Menu, static_cast<int>(found->id));
    }
    return previous;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    Desktop* desktop = Desktop::installed();
    MenuItem* found = desktop ? findItem(*desktop, menu, item, flags) : nullptr;
    // All of the item's flags are returned, or (UINT)-1 if it cannot be found.
    return found ? found->flags : static_cast<UINT>(-1);
}
