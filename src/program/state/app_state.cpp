/*
 * Defines the program-wide run-time globals with their start values, and ResetAppState puts each
 * back, tearing down any capture graph first.
 */
#include "state/app_state.h"

#include "capture/capture_graph.h"

HINSTANCE g_hInstance = nullptr;
HWND g_hwndMain = nullptr;
HMENU g_hMenu = nullptr;

HWND g_hwndToolbar = nullptr;
HWND g_hwndStatus = nullptr;
int g_nStatusHeight = 0;
int g_nVideoWidth = 360;
int g_nVideoHeight = 240;
// The window is the picture plus 5 by 95: 360 + 5 = 365 and 240 + 95 = 335.
int g_nWindowWidth = 365;
int g_nWindowHeight = 335;

CCaptureGraph* g_pGraph = nullptr;
BOOL g_bDevicePresent = 0;

int g_nGraphMode = GRAPH_PREVIEW;
DWORD g_dwRecordStartTick = 0;

int g_nCountdownKind = 0;
int g_nCountdownRemaining = 0;
BOOL g_bCountdownActive = 0;

void ResetAppState() {
    g_hInstance = nullptr;
    g_hwndMain = nullptr;
    g_hMenu = nullptr;
    g_hwndToolbar = nullptr;
    g_hwndStatus = nullptr;
    g_nStatusHeight = 0;
    g_nVideoWidth = 360;
    g_nVideoHeight = 240;
    g_nWindowWidth = 365;
    g_nWindowHeight = 335;
    // The graph is taken down before DeleteCaptureGraph frees it, and the pointer is cleared even
    // when no graph existed.
    if (g_pGraph) {
        g_pGraph->DestroyGraph();
        DeleteCaptureGraph(g_pGraph);
    }
    g_pGraph = nullptr;
    g_bDevicePresent = 0;
    g_nGraphMode = GRAPH_PREVIEW;
    g_dwRecordStartTick = 0;
    g_nCountdownKind = 0;
    g_nCountdownRemaining = 0;
    g_bCountdownActive = 0;
}
