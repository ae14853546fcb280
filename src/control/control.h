#pragma once
// Capture control: device presence, graph events, preview, record and stop, sync recording.

#include <windows.h>

HRESULT DV_SetupGraph();
void ShowDeviceMode();
void ShowSyncRecState(HWND hwnd);
