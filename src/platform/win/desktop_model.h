/*
 * A read-only adapter that holds references to the window tree, menu table and modal loops and
 * answers each ui::Model query from their state at call time, so no view is cached and all three
 * must outlive it.
 */
#pragma once
// The desktop as the front end sees it: its windows, menus, toolbars and status bars as views.
// Main thread.

#include "frontends/frontend.h"
#include "win/menu_table.h"
#include "win/modal_loops.h"
#include "win/window_tree.h"

namespace tavrel::win {

class DesktopModel final : public ui::Model {
  public:
    DesktopModel(const WindowTree& windows, const MenuTable& menus, const ModalLoops& modals)
        : windows_(windows), menus_(menus), modals_(modals) {}

    std::vector<ui::WindowId> topLevelWindows() const override;
    std::optional<ui::WindowView> window(ui::WindowId id) const override;
    std::vector<ui::WindowId> children(ui::WindowId id) const override;
    std::vector<ui::MenuItemView> menu(ui::WindowId id) const override;
    std::vector<ui::ToolbarButtonView> toolbarButtons(ui::WindowId id) const override;
    std::optional<ui::Image> toolbarImage(ui::WindowId id, int image) const override;
    ui::StatusBarView statusBar(ui::WindowId id) const override;
    std::optional<ui::Image> icon(const std::string& name) const override;
    ui::WindowId topmostModal() const override;

  private:
    // Only read here; changes made on the main thread show in the next query.
    const WindowTree& windows_;
    const MenuTable& menus_;
    const ModalLoops& modals_;
};

}  // namespace tavrel::win
