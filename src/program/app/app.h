#pragma once
// The application shell: start-up and shutdown, the main window and its controls, and the
// window procedure.

#include <windows.h>

int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow);
int CreateMainWindow(int nCmdShow);
int RunMessageLoop();

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

BOOL DV_InitControls(HWND parent, HINSTANCE instance);
void SetButtonStates(int recordEnabled, int previewEnabled);
void AttachVideoWindow();
LRESULT OnSize(HWND hwnd);

void ShowAboutBox(HWND hwnd);
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
