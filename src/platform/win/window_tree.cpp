#include "win/window_tree.h"

#include <algorithm>

namespace tavrel::win {

Window* WindowTree::find(HWND hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

const Window* WindowTree::find(HWND hwnd) const {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

HWND WindowTree::add(std::unique_ptr<Window> window) {
    HWND hwnd = reinterpret_cast<HWND>(nextHandle_++);
    window->handle = hwnd;
    if (window->parent) {
        if (Window* parent = find(window->parent)) parent->children.push_back(hwnd);
    } else {
        topLevels_.push_back(hwnd);
    }
    windows_.emplace(hwnd, std::move(window));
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
