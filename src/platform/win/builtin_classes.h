#pragma once
// Window procedures of the classes the platform provides: status bar, toolbar, button, static,
// dialog and message box.

#include "win/desktop.h"

namespace tavrel::win {

// The class registered under `name` (case-insensitive), built-in classes included.
const ClassInfo* findClass(const std::string& name);
bool registerClass(ClassInfo info);
void registerBuiltInClasses(Desktop& desktop);

LRESULT StatusBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The text of a window in dialog units converted to pixels.
RECT dialogUnitsToPixels(short x, short y, short cx, short cy);

}  // namespace tavrel::win
