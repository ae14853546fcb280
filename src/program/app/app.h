#pragma once
// The application shell: start-up and shutdown, the main window, the window procedure and the
// About box. The window's controls are in window/controls.h, the shared state in
// state/app_state.h.

#include <windows.h>

int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
int CreateMainWindow(int nCmdShow);
int RunMessageLoop();

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void ShowAboutBox(HWND hwnd);
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
