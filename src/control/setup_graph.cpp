// Device presence: setting up the capture graph and showing whether the camera is there.

#include <commctrl.h>

#include "app/app.h"
#include "app/app_state.h"
#include "capture/capture_graph.h"
#include "control/control.h"
#include "res/resource.h"
#include "settings/settings.h"

HRESULT DV_SetupGraph() {
    if (g_pGraph) {
        g_pGraph->DestroyGraph();
        delete g_pGraph;
        g_pGraph = NULL;
    }
    g_pGraph = new CCaptureGraph();

    ShowSyncRecState(g_hwndMain);

    // No device can be bound until the capture graph can enumerate cameras.
    const HRESULT hr = S_FALSE;
    g_bDevicePresent = 0;
    ShowWindow(g_hwndToolbar, SW_HIDE);
    EnableMenuItem(g_hMenu, IDM_DECODE_SIZE, MF_GRAYED);
    EnableMenuItem(g_hMenu, IDM_SET_OUTPUT_HEADER, MF_ENABLED);
    SetWindowTextA(g_hwndMain, g_bSyncRec == 1 ? "SyncRec Waiting..." : "Waiting...");
    return hr;
}

void ShowDeviceMode() {}
