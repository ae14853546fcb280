#pragma once
// The windows of the desktop: one record per window, found by its handle, each child listed
// under its parent in the order of creation and each top-level window in the desktop's order.

#include <memory>
#include <string>
#include <vector>

#include "win/handle_table.h"
#include "windows.h"

namespace tavrel::win {

enum class Kind {
    Generic,
    Dialog,
    MessageBox,
    StatusBar,
    Toolbar,
    Button,
    Static,
    VideoWindow,
};

struct ToolButton {
    int image;
    int command;
    BYTE state;
    BYTE style;
};

struct Window {
    HWND handle = nullptr;
    Kind kind = Kind::Generic;
    std::string className;
    std::string text;  // CP932
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};  // top-level: screen; child: the parent's client area
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::vector<HWND> children;
    HMENU menu = nullptr;
    int id = 0;
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    bool visible = false;
    bool enabled = true;
    bool minimized = false;
    bool everShown = false;
    HBRUSH background = nullptr;  // the class's: what shows where nothing else is drawn
    // Buttons
    int check = BST_UNCHECKED;
    // Status bar
    std::vector<int> statusEdges;
    std::vector<std::string> statusTexts;
    // Toolbar
    std::vector<ToolButton> buttons;
    const BitmapResource* bitmap = nullptr;
    int bitmapCount = 0;
    // Dialogs and message boxes
    DLGPROC dialogProc = nullptr;
    HWND focus = nullptr;  // the control with the keyboard's focus
    int defaultId = 0;     // the template's default push button, default again off push buttons
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
};

class WindowTree {
  public:
    Window* find(HWND hwnd) { return windows_.find(hwnd); }
    const Window* find(HWND hwnd) const { return windows_.find(hwnd); }

    // Gives the window its handle and links it under its parent, or among the top-level ones.
    HWND add(std::unique_ptr<Window> window);
    // Unlinks the window and forgets it; its children are gone before it.
    void remove(HWND hwnd);

    // In the order they were made: the first is the program's main window.
    const std::vector<HWND>& topLevels() const { return topLevels_; }
    HWND mainWindow() const;

  private:
    HandleTable<HWND, Window> windows_;
    std::vector<HWND> topLevels_;
};

}  // namespace tavrel::win
