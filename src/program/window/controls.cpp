// The toolbar, the status bar, the layout around the picture, and the button states.

#include <commctrl.h>

#include "capture/capture_graph.h"
#include "res/resource.h"
#include "state/app_state.h"
#include "window/controls.h"

namespace {

// Each entry gives an image index into the toolbar strip, then a command; separators carry command
// 0. Record starts indeterminate until SetButtonStates enables it, while preview and stop start
// enabled.
const TBBUTTON kToolbarButtons[] = {
    {0, 0, TBSTATE_ENABLED, TBSTYLE_SEP, {}, 0, 0},
    {0, IDM_PREVIEW, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
    {0, 0, TBSTATE_ENABLED, TBSTYLE_SEP, {}, 0, 0},
    {2, IDM_STOP, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
    {0, 0, TBSTATE_ENABLED, TBSTYLE_SEP, {}, 0, 0},
    {3, IDM_RECORD, TBSTATE_INDETERMINATE, TBSTYLE_BUTTON, {}, 0, 0},
};

// Sets three parts by their right edges, the last (-1) reaching the bar's end; for a width of 365,
// q is 121 and the edges are 71 and 292, so the middle part is 221 pixels wide.
void SetStatusParts(int width) {
    const int q = width / 3;
    int edges[3] = {q - 50, 2 * q + 50, -1};
    SendMessageA(g_hwndStatus, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));
}

}  // namespace

BOOL DV_InitControls(HWND parent, HINSTANCE) {
    // Created off-screen and tiny; OnSize gives it its place and width.
    g_hwndStatus = CreateWindowExA(
        0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_BORDER, -100, -100,
        10, 10, parent, reinterpret_cast<HMENU>(IDC_STATUSBAR), g_hInstance, NULL);
    // Uses the window width until OnSize recomputes the parts from the client width.
    SetStatusParts(g_nWindowWidth);
    g_nStatusHeight = 0;

    // The strip IDB_TOOLBAR holds 10 images, used as 16 by 16 bitmaps on 16 by 16 buttons. Only
    // the status bar's creation decides the return value.
    g_hwndToolbar = CreateToolbarEx(parent, WS_CHILD | WS_VISIBLE | WS_BORDER | TBSTYLE_TOOLTIPS,
                                    IDC_TOOLBAR, 10, g_hInstance, IDB_TOOLBAR, kToolbarButtons,
                                    sizeof(kToolbarButtons) / sizeof(kToolbarButtons[0]), 16, 16,
                                    16, 16, sizeof(TBBUTTON));
    return g_hwndStatus != NULL;
}

// Forces the window back to its fixed size, then lays out the toolbar at the top, the status bar
// along the bottom and the picture right under the toolbar.
LRESULT OnSize(HWND) {
    RECT rc;
    GetWindowRect(g_hwndMain, &rc);
    MoveWindow(g_hwndMain, rc.left, rc.top, g_nWindowWidth, g_nWindowHeight, TRUE);

    // Lets the toolbar fit itself to the window before its height is measured below.
    SendMessageA(g_hwndToolbar, TB_AUTOSIZE, 0, 0);

    RECT client;
    GetClientRect(g_hwndMain, &client);
    const int w = client.right;
    const int b = client.bottom;
    const int cx = GetSystemMetrics(SM_CXBORDER);
    const int cy = GetSystemMetrics(SM_CYBORDER);
    // One border wider on each side and one taller above and below, so the bar's own border falls
    // outside the client area.
    MoveWindow(g_hwndStatus, -cx, b - g_nStatusHeight - cy, w + 2 * cx, g_nStatusHeight + 2 * cy,
               TRUE);
    SetStatusParts(w);

    RECT toolbar;
    GetWindowRect(g_hwndToolbar, &toolbar);
    const int t = toolbar.bottom - toolbar.top;
    if (g_pGraph && g_pGraph->m_pVideoWindow)
        g_pGraph->m_pVideoWindow->SetWindowPosition(0, t, g_nVideoWidth, g_nVideoHeight);
    return 0;
}

// Only a value of exactly 1 enables; any other value makes the button indeterminate and, for
// record, greys the two menu items that follow it.
void SetButtonStates(int recordEnabled, int previewEnabled) {
    SendMessageA(g_hwndToolbar, TB_SETSTATE, IDM_RECORD,
                 MAKELPARAM(recordEnabled == 1 ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE, 0));
    const UINT menuState = recordEnabled == 1 ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(g_hMenu, IDM_SET_OUTPUT_HEADER, menuState);
    EnableMenuItem(g_hMenu, IDM_DECODE_SIZE, menuState);
    SendMessageA(g_hwndToolbar, TB_SETSTATE, IDM_PREVIEW,
                 MAKELPARAM(previewEnabled == 1 ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE, 0));
}

// The owner and child style are set before the position, which is then taken within the main
// window, and the picture is shown last; a failure of either of the first two calls returns with
// the picture not shown.
void AttachVideoWindow() {
    if (!g_pGraph || !g_pGraph->m_pVideoWindow) return;
    IVideoWindow* pVideoWindow = g_pGraph->m_pVideoWindow;
    if (FAILED(pVideoWindow->put_Owner(reinterpret_cast<OAHWND>(g_hwndMain)))) return;
    if (FAILED(pVideoWindow->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS))) return;
    RECT toolbar;
    GetWindowRect(g_hwndToolbar, &toolbar);
    pVideoWindow->SetWindowPosition(0, toolbar.bottom - toolbar.top, g_nVideoWidth, g_nVideoHeight);
    pVideoWindow->put_Visible(OATRUE);
}
