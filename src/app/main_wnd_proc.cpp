// The window procedure of the main window: every message and command starts here.

#include "app/app.h"
#include "app/app_state.h"
#include "control/countdown.h"
#include "control/sync_rec.h"
#include "res/resource.h"
#include "settings/output_naming.h"

LRESULT OnCreate(HWND hwnd);
LRESULT OnClose(HWND hwnd);
LRESULT OnDestroy();
LRESULT OnExit(HWND hwnd);

namespace {

// Dispatches by the low word of wParam, the command id. Exit, device ready and device gone return
// what their handlers return; every other id, listed or not, returns 0 after its handler, if it
// has one, runs.
LRESULT OnCommand(HWND hwnd, WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
        case IDM_STOP:
        case IDM_PREVIEW:
        case IDM_RECORD:
            // Preview, record and stop come with the capture graph.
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
            return 0;
        case IDM_SYNC_REC:
            ShowSyncRecDialog(hwnd);
            return 0;
        // The countdown code posts these two ids as WM_COMMAND with the id in wParam, so camera
        // changes reach the same handlers as menu commands.
        case IDM_DEVICE_READY:
            return OnDeviceReady();
        case IDM_DEVICE_GONE:
            return OnDeviceGone();
        default:
            return 0;
    }
}

}  // namespace

// WM_DEVICECHANGE and WM_GRAPHNOTIFY are answered with 0 and skip default processing; only
// messages not listed here go to DefWindowProcA.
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
            return 0;
        case WM_GRAPHNOTIFY:
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}
