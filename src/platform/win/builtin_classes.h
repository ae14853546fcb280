#pragma once
// Window procedures of the classes the platform provides: status bar, toolbar, button, static,
// dialog and message box.

#include "win/desktop.h"

namespace tavrel::win {

LRESULT StatusBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// What a click does to a button: an automatic one checks itself (and unchecks the rest of its
// radio group), and the parent hears of the click.
void clickButton(Desktop& desktop, Window& button);

// The text of a window in dialog units converted to pixels.
RECT dialogUnitsToPixels(short x, short y, short cx, short cy);

}  // namespace tavrel::win
