// The main window: its class, its creation, and its close and destroy handling.

#include <commctrl.h>

#include "app/app.h"
#include "capture/capture_graph.h"
#include "state/app_state.h"
#include "window/controls.h"
#include <objbase.h>
#include "res/resource.h"
#include "settings/settings.h"

int CreateMainWindow(int nCmdShow) {
    // The bar classes of the common controls are registered before the window exists, so they are
    // ready when its WM_CREATE runs.
    INITCOMMONCONTROLSEX icc = {sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(WNDCLASSEXA);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = g_hInstance;
    wc.hIcon = LoadIconA(g_hInstance, DVICON);
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = NULL;
    wc.lpszClassName = "TAVREL";
    wc.hIconSm = LoadIconA(g_hInstance, DVICON);
    if (!RegisterClassExA(&wc)) {
        MessageBoxA(NULL, "cannot register the window class", "Error", MB_OK);
        return 0;
    }

    // Both start at 0 and are handed by address to ReadWindowPos.
    int top = 0;
    int left = 0;
    ReadWindowPos(&top, &left);

    g_hMenu = LoadMenuA(g_hInstance, MAKEINTRESOURCEA(IDR_MAINMENU));
    // Without WS_THICKFRAME or WS_MAXIMIZEBOX the user cannot resize the window, so its size comes
    // only from g_nWindowWidth and g_nWindowHeight.
    g_hwndMain = CreateWindowExA(WS_EX_LEFT, "TAVREL", "Tavrel",
                                 WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, left, top,
                                 g_nWindowWidth, g_nWindowHeight, NULL, g_hMenu, g_hInstance, NULL);
    if (!g_hwndMain) {
        MessageBoxA(NULL, "Create main window failed", "TAVREL", MB_OK);
        return 0;
    }

    ShowWindow(g_hwndMain, nCmdShow);
    UpdateWindow(g_hwndMain);
    // The title is changed only after the window is shown, and it marks start-up as still under
    // way.
    SetWindowTextA(g_hwndMain, "Initializing...");
    return 1;
}

LRESULT OnCreate(HWND hwnd) {
    HINSTANCE instance =
        reinterpret_cast<HINSTANCE>(static_cast<LONG_PTR>(GetWindowLongA(hwnd, GWL_HINSTANCE)));
    // A control that fails to appear is only reported: returning 0 lets CreateWindowExA go on and
    // succeed.
    if (!DV_InitControls(hwnd, instance)) {
        MessageBoxA(g_hwndMain, "DV_InitControls failed to create one of the control windows",
                    "TAVREL", MB_OK);
    }
    // The display and the system stay awake until OnClose resets the state to ES_CONTINUOUS alone.
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    return 0;
}

LRESULT OnClose(HWND hwnd) {
    // The keep-awake request is dropped and the settings are saved before WM_DESTROY is sent
    // straight to the window procedure, which runs OnDestroy.
    SetThreadExecutionState(ES_CONTINUOUS);
    SaveSettings();
    return SendMessageA(hwnd, WM_DESTROY, 0, 0);
}

LRESULT OnDestroy() {
    // The graph is destroyed before it is deleted, because deleting releases nothing. The global
    // is cleared even when DeleteCaptureGraph puts the delete off for a hold, so nothing reaches
    // the object through it afterwards.
    if (g_pGraph) {
        g_pGraph->DestroyGraph();
        DeleteCaptureGraph(g_pGraph);
        g_pGraph = NULL;
    }
    // This pairs with the CoInitialize in WinMain, and it comes after the graph's interfaces are
    // released.
    CoUninitialize();
    PostQuitMessage(0);
    return 0;
}

LRESULT OnExit(HWND hwnd) {
    // A running graph is stopped before the close sequence saves settings and tears the graph
    // down.
    if (g_pGraph) g_pGraph->StopGraph();
    return SendMessageA(hwnd, WM_CLOSE, 0, 0);
}
