/*
 * Keeps every window record in a handle table and mirrors the hierarchy in two handle lists, one
 * for each parent's children and one for the top-level windows; add and remove keep both lists in
 * step with the table.
 */
#include "win/window_tree.h"

#include <algorithm>

namespace tavrel::win {

HWND WindowTree::add(std::unique_ptr<Window> window) {
    // The reference is taken before the move, because the pointer is empty once the table owns the
    // record.
    Window& added = *window;
    const HWND hwnd = windows_.add(std::move(window));
    added.handle = hwnd;
    if (added.parent) {
        if (Window* parent = find(added.parent)) parent->children.push_back(hwnd);
    } else {
        topLevels_.push_back(hwnd);
    }
    return hwnd;
}

void WindowTree::remove(HWND hwnd) {
    Window* window = find(hwnd);
    if (!window) return;
    if (Window* parent = find(window->parent)) std::erase(parent->children, hwnd);
    std::erase(topLevels_, hwnd);
    windows_.erase(hwnd);
}

HWND WindowTree::mainWindow() const {
    return topLevels_.empty() ? nullptr : topLevels_.front();
}

}  // namespace tavrel::win
