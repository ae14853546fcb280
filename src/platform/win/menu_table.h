#pragma once
// The menus of the desktop, by handle. A popup belongs to the menu it is an item of and goes
// with it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    Menu* find(HMENU menu);
    const Menu* find(HMENU menu) const;
    // The menu and its popups, however deep.
    void destroy(HMENU menu);

  private:
    std::map<HMENU, std::unique_ptr<Menu>> menus_;
    std::uintptr_t nextMenu_ = 0x10;
};

}  // namespace tavrel::win
