#pragma once
// The main window's controls: the toolbar, the status bar, the layout around the picture, and
// the states of the buttons and menu items that a command changes.

#include <windows.h>

BOOL DV_InitControls(HWND parent, HINSTANCE instance);
void SetButtonStates(int recordEnabled, int previewEnabled);
void AttachVideoWindow();
LRESULT OnSize(HWND hwnd);
