#pragma once
// The menus of the desktop, by handle. A popup belongs to the menu it is an item of and goes
// with it.

#include <string>
#include <vector>

#include "win/handle_table.h"
#include "windows.h"

namespace tavrel::win {

struct MenuItem {
    std::string text;
    UINT id = 0;
    UINT flags = 0;
    HMENU popup = nullptr;
};

struct Menu {
    std::vector<MenuItem> items;
};

class MenuTable {
  public:
    HMENU create();
    Menu* find(HMENU menu) { return menus_.find(menu); }
    const Menu* find(HMENU menu) const { return menus_.find(menu); }
    // The menu and its popups, however deep.
    void destroy(HMENU menu);

  private:
    HandleTable<HMENU, Menu> menus_;
};

}  // namespace tavrel::win
