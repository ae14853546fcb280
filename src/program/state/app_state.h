#pragma once
// The program-wide run-time state.

#include <windows.h>

class CCaptureGraph;

// Start-up
extern HINSTANCE g_hInstance;
extern HWND g_hwndMain;
extern HMENU g_hMenu;

// Controls and geometry; the window is always the picture plus 5 pixels in width and 95 in height
extern HWND g_hwndToolbar;
extern HWND g_hwndStatus;
extern int g_nStatusHeight;
extern int g_nVideoWidth;
extern int g_nVideoHeight;
extern int g_nWindowWidth;
extern int g_nWindowHeight;

// Device presence
extern CCaptureGraph* g_pGraph;
extern BOOL g_bDevicePresent;

// Preview, record and stop
extern int g_nGraphMode;
extern DWORD g_dwRecordStartTick;

// Countdown
extern int g_nCountdownKind;
extern int g_nCountdownRemaining;
extern BOOL g_bCountdownActive;

constexpr int STATUS_PART_SYNCREC = 0;
constexpr int STATUS_PART_RUN = 1;
constexpr int STATUS_PART_DEVICE = 2;

// Puts every field back to its value at process start, so that tests can run the program again.
void ResetAppState();
