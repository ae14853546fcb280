/*
 * Menus are created empty in a handle table, and destroying one first destroys, recursively, each
 * popup its items hold.
 */
#include "win/menu_table.h"

namespace tavrel::win {

HMENU MenuTable::create() {
    return menus_.add(std::make_unique<Menu>());
}

void MenuTable::destroy(HMENU menu) {
    Menu* m = find(menu);
    if (!m) return;
    for (const MenuItem& item : m->items)
        if (item.popup) destroy(item.popup);
    menus_.erase(menu);
}

}  // namespace tavrel::win
