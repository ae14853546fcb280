#include "win/menu_table.h"

namespace tavrel::win {

HMENU MenuTable::create() {
    HMENU menu = reinterpret_cast<HMENU>(nextMenu_++);
    menus_.emplace(menu, std::make_unique<Menu>());
    return menu;
}

Menu* MenuTable::find(HMENU menu) {
    auto it = menus_.find(menu);
    return it == menus_.end() ? nullptr : it->second.get();
}

const Menu* MenuTable::find(HMENU menu) const {
    auto it = menus_.find(menu);
    return it == menus_.end() ? nullptr : it->second.get();
}

void MenuTable::destroy(HMENU menu) {
    Menu* m = find(menu);
    if (!m) return;
    for (const MenuItem& item : m->items)
        if (item.popup) destroy(item.popup);
    menus_.erase(menu);
}

}  // namespace tavrel::win
