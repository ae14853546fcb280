// Preview, record and stop: each preview or record rebuilds the graph from the capture filter
// on, and a recording shows its frame counters and elapsed time once a second.

#include <commctrl.h>

#include "capture/capture_graph.h"
#include "control/control.h"
#include "res/resource.h"
#include "settings/output_naming.h"
#include "settings/settings.h"
#include "state/app_state.h"
#include "window/controls.h"

namespace {

void SetRunText(LPCSTR text) {
    SendMessageA(g_hwndStatus, SB_SETTEXTA, STATUS_PART_RUN, reinterpret_cast<LPARAM>(text));
}

}  // namespace

void DV_BuildGraphForCommand(HWND, UINT, WPARAM wParam, LPARAM) {
    // Without a graph object (it could not be allocated) there is nothing to build.
    if (!g_pGraph) return;
    const WORD command = LOWORD(wParam);
    const int mode = command == IDM_RECORD ? GRAPH_DV_TO_FILE : GRAPH_PREVIEW;

    if (FAILED(g_pGraph->StopGraph())) return;
    if (FAILED(g_pGraph->nukefilters(g_pGraph->m_pCaptureFilter, 1))) {
        MessageBoxA(g_hwndMain, "nukefilters() failed", "TAVREL", MB_OK);
        // The message box's loop may have closed the window, and the graph went with it; or
        // the session ended under it, after which nothing starts.
        if (!g_pGraph || GetSystemMetrics(SM_SHUTTINGDOWN)) return;
    }
    g_nGraphMode = mode;

    if (command == IDM_PREVIEW) {
        if (SUCCEEDED(g_pGraph->MakePreviewGraph())) {
            AttachVideoWindow();
            SetButtonStates(1, 0);
        } else {
            MessageBoxA(g_hwndMain, "MakePreviewGraph() failed", "TAVREL", MB_OK);
        }
    } else {
        StampOutputPath(g_szOutputPath, g_nTimestampOffset);
        if (SUCCEEDED(g_pGraph->MakeDvToFileGraph_Type2(g_szOutputPath))) {
            AttachVideoWindow();
            SetButtonStates(0, 1);
        } else {
            MessageBoxA(g_hwndMain, "MakeDvToFileGraph_Type2() failed", "TAVREL", MB_OK);
        }
    }
}

void DV_RunGraphForCommand(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_COMMAND || !g_pGraph || GetSystemMetrics(SM_SHUTTINGDOWN)) return;
    switch (LOWORD(wParam)) {
        case IDM_STOP:
            KillTimer(hwnd, kRecordTimer);
            SetRunText("Stop");
            g_pGraph->StopGraph();
            SetButtonStates(1, 1);
            break;
        case IDM_PREVIEW:
            if (g_nGraphMode != GRAPH_PREVIEW) return;
            SetRunText("Preview Only");
            g_pGraph->StartGraph();
            break;
        case IDM_RECORD:
            if (g_nGraphMode != GRAPH_DV_TO_FILE) {
                MessageBoxA(g_hwndMain,
                            "Undefined graph mode (maybe GRAPH_PREVIEW) in IDM_RECORD message",
                            "TAVREL", MB_OK);
                return;
            }
            g_dwRecordStartTick = GetTickCount();
            SetTimer(hwnd, kRecordTimer, 1000, RecordTimerProc);
            g_pGraph->StartGraph();
            break;
        default:
            break;
    }
}

void CALLBACK RecordTimerProc(HWND hwnd, UINT, UINT_PTR, DWORD time) {
    const DWORD elapsed = static_cast<DWORD>(time - g_dwRecordStartTick) / 1000;
    const int seconds = static_cast<int>(elapsed % 60);
    const DWORD totalMinutes = elapsed / 60;
    const int hours = static_cast<int>(totalMinutes / 60);
    const int minutes = static_cast<int>(totalMinutes % 60);

    // The tick runs from the message loop, where the graph may already be gone.
    if (!g_pGraph) return;
    BOOL fromDevice = 1;
    LONG dropped = 0;
    LONG notDropped = 0;
    if (FAILED(g_pGraph->GetDroppedFrames(&fromDevice, &dropped, &notDropped))) {
        SetRunText("Cannot report dropped frame information");
        KillTimer(hwnd, kRecordTimer);
        return;
    }
    char text[128];
    wsprintfA(text, "Capt %d frames (%d drop) %2d:%2d:%2d", static_cast<int>(notDropped),
              static_cast<int>(dropped), hours, minutes, seconds);
    SetRunText(text);
}
