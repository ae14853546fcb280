// Start-up and the message loop.

#include "app/app.h"
#include "control/control.h"
#include "state/app_state.h"
#include <objbase.h>
#include "res/resource.h"
#include "settings/settings.h"

int WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
    // The named mutex admits one instance: a second start finds ERROR_ALREADY_EXISTS and leaves
    // with 0. The handle stays open for the process's life.
    if (!CreateMutexA(NULL, FALSE, "TAVREL_INS")) return 0;
    if (GetLastError() == ERROR_ALREADY_EXISTS) return 0;

    LoadSettings();
    ApplyCommandLine(lpCmdLine);
    CoInitialize(NULL);
    g_hInstance = hInstance;

    if (!CreateMainWindow(nCmdShow)) return -1;

    DV_SetupGraph();
    // Posted, not handled at once, so the ready handling runs from the message loop once
    // everything above is set up.
    if (g_bDevicePresent == 1) PostMessageA(g_hwndMain, WM_COMMAND, IDM_DEVICE_READY, 0);

    return RunMessageLoop();
}

int RunMessageLoop() {
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // This is the quit message's wParam, 0 from OnDestroy's PostQuitMessage.
    return static_cast<int>(msg.wParam);
}
