#pragma once
// Capture control: device presence, graph events, preview, record and stop, sync recording.

#include <windows.h>

HRESULT DV_SetupGraph();
void ShowDeviceMode();
void ShowSyncRecState(HWND hwnd);
LRESULT OnDeviceChange(WPARAM event, LPARAM data);
LRESULT OnGraphNotify();

void DV_BuildGraphForCommand(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void DV_RunGraphForCommand(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void CALLBACK RecordTimerProc(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

// The main window's once-a-second timer while it records (RecordTimerProc).
constexpr UINT_PTR kRecordTimer = 1;
