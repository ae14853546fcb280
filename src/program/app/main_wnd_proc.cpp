// The window procedure of the main window: every message and command starts here.

#include "app/app.h"
#include "capture/capture_graph.h"
#include "control/control.h"
#include "control/countdown.h"
#include "control/sync_rec.h"
#include "res/resource.h"
#include "settings/output_naming.h"
#include "state/app_state.h"
#include "window/controls.h"

LRESULT OnCreate(HWND hwnd);
LRESULT OnClose(HWND hwnd);
LRESULT OnDestroy();
LRESULT OnExit(HWND hwnd);

namespace {

// The decoder's own page chooses the picture size; the window follows it.
LRESULT OnDecodeSize(HWND hwnd) {
    // The stop command is sent, not posted, so it runs to its end before the decoder's page opens.
    SendMessageA(hwnd, WM_COMMAND, IDM_STOP, 0);
    if (g_pGraph) {
        // The page's modal loop may see the device go; the object outlives the call.
        CCaptureGraph* pGraph = g_pGraph;
        CCaptureGraphHold hold(pGraph);
        // The call goes through the local pGraph, not g_pGraph. The sizes land straight in the
        // globals, and a failure leaves them as they were.
        pGraph->GetDecodeSize(&g_nVideoWidth, &g_nVideoHeight, 1, g_hwndMain);
    }
    // The window is 5 pixels wider and 95 taller than the picture. For example, half resolution on
    // NTSC gives 360×240 and a window of 365×335.
    g_nWindowWidth = g_nVideoWidth + 5;
    g_nWindowHeight = g_nVideoHeight + 95;
    // Posted rather than sent, so OnSize runs later from the queue, after this command has
    // returned.
    PostMessageA(hwnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(g_nWindowWidth), static_cast<WORD>(g_nWindowHeight)));
    return 0;
}

LRESULT OnCommand(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    switch (LOWORD(wParam)) {
        case IDM_PREVIEW:
        case IDM_RECORD:
            // Preview and record first build their graph and then run it. Stop skips the build and
            // goes only through the run step.
            DV_BuildGraphForCommand(hwnd, WM_COMMAND, wParam, lParam);
            DV_RunGraphForCommand(hwnd, WM_COMMAND, wParam, lParam);
            return 0;
        case IDM_STOP:
            DV_RunGraphForCommand(hwnd, WM_COMMAND, wParam, lParam);
            return 0;
        case IDM_SET_OUTPUT_HEADER:
            ChooseOutputHeader();
            return 0;
        case IDM_EXIT:
            return OnExit(hwnd);
        case IDM_ABOUT:
            ShowAboutBox(hwnd);
            return 0;
        case IDM_DECODE_SIZE:
            return OnDecodeSize(hwnd);
        case IDM_SYNC_REC:
            ShowSyncRecDialog(hwnd);
            return 0;
        case IDM_DEVICE_READY:
            return OnDeviceReady();
        case IDM_DEVICE_GONE:
            return OnDeviceGone();
        default:
            // Unknown commands return 0 here and never reach DefWindowProcA.
            return 0;
    }
}

}  // namespace

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            return OnCreate(hwnd);
        case WM_DESTROY:
            return OnDestroy();
        case WM_SIZE:
            return OnSize(hwnd);
        case WM_CLOSE:
            return OnClose(hwnd);
        case WM_COMMAND:
            return OnCommand(hwnd, wParam, lParam);
        case WM_DEVICECHANGE:
            return OnDeviceChange(wParam, lParam);
        case WM_GRAPHNOTIFY:
            return OnGraphNotify();
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}
