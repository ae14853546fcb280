// Device presence: setting up the capture graph, following the device tree, and the graph's
// events, the camera's loss among them.

#include <commctrl.h>
#include <string.h>

#include <new>
#include <dbt.h>
#include <dshow.h>

#include "capture/capture_graph.h"
#include "control/control.h"
#include "res/resource.h"
#include "settings/settings.h"
#include "state/app_state.h"
#include "window/controls.h"

namespace {

void PostWindowSize() {
    PostMessageA(g_hwndMain, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(g_nWindowWidth), static_cast<WORD>(g_nWindowHeight)));
}

// What the graph says of the recording, where the user looks for the state of the recording.
void ShowGraphText(LPCSTR prefix, BSTR words, LPCSTR otherwise) {
    char text[512];
    lstrcpynA(text, prefix, sizeof(text));
    const int length = lstrlenA(text);
    if (!words || !WideCharToMultiByte(CP_ACP, 0, words, -1, text + length, sizeof(text) - length,
                                       NULL, NULL))
        lstrcpyA(text + length, otherwise);
    text[sizeof(text) - 1] = '\0';
    SendMessageA(g_hwndStatus, SB_SETTEXTA, STATUS_PART_RUN, reinterpret_cast<LPARAM>(text));
}

// The recording's last frames go to the file while its graph stops, and the graph's other
// events go with it; a failure to write them is the user's to know like any other, and says
// what the file holds.
void ShowFailureOfStop(IMediaEventEx* events) {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
    while (SUCCEEDED(events->GetEvent(&code, &param1, &param2, 0))) {
        if (code == EC_ERRORABORTEX)
            ShowGraphText("Error: ", reinterpret_cast<BSTR>(param2), "the recording stopped");
        events->FreeEventParams(code, param1, param2);
    }
}

void DestroyCurrentGraph() {
    g_pGraph->DestroyGraph();
    DeleteCaptureGraph(g_pGraph);
    g_pGraph = NULL;
}

}  // namespace

HRESULT DV_SetupGraph() {
    if (g_pGraph) DestroyCurrentGraph();
    g_pGraph = new (std::nothrow) CCaptureGraph();
    if (!g_pGraph) return E_OUTOFMEMORY;

    ShowSyncRecState(g_hwndMain);

    HRESULT hr = g_pGraph->InitGraph();
    if (hr != S_OK) {
        g_bDevicePresent = 0;
        ShowWindow(g_hwndToolbar, SW_HIDE);
        EnableMenuItem(g_hMenu, IDM_DECODE_SIZE, MF_GRAYED);
        EnableMenuItem(g_hMenu, IDM_SET_OUTPUT_HEADER, MF_ENABLED);
        SetWindowTextA(g_hwndMain, g_bSyncRec == 1 ? "SyncRec Waiting..." : "Waiting...");
        return hr;
    }

    g_bDevicePresent = 1;
    ShowWindow(g_hwndToolbar, SW_SHOWNORMAL);
    EnableMenuItem(g_hMenu, IDM_DECODE_SIZE, MF_ENABLED);
    EnableMenuItem(g_hMenu, IDM_SET_OUTPUT_HEADER, MF_ENABLED);
    ShowDeviceMode();

    hr = g_pGraph->MakePreviewGraph();
    if (FAILED(hr)) {
        MessageBoxA(g_hwndMain, "MakePreviewGraph() failed", "TAVREL", MB_OK);
        return hr;
    }
    g_pGraph->GetDecodeSize(&g_nVideoWidth, &g_nVideoHeight, 0, NULL);
    g_nWindowWidth = g_nVideoWidth + 5;
    g_nWindowHeight = g_nVideoHeight + 95;
    PostWindowSize();

    hr = g_pGraph->m_pMediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(g_hwndMain),
                                                  WM_GRAPHNOTIFY, 0);
    if (FAILED(hr)) {
        MessageBoxA(g_hwndMain, "g_pGraph->m_pMediaEvent->SetNotifyWindow() failed", "TAVREL",
                    MB_OK);
        return hr;
    }
    g_nGraphMode = GRAPH_PREVIEW;
    SetButtonStates(1, 1);
    AttachVideoWindow();
    SetWindowTextA(g_hwndMain, "Tavrel");
    return hr;
}

void ShowDeviceMode() {
    // A device type outside the table leaves the mode unwritten: the text then stays as it was.
    int mode = -1;
    if (!g_pGraph || g_pGraph->GetDeviceMode(&mode) != S_OK) return;
    LPCSTR text;
    switch (mode) {
        case DEVMODE_CAMERA:
            text = "Cam Mode";
            break;
        case DEVMODE_VCR:
            text = "VCR Mode";
            break;
        case DEVMODE_UNKNOWN:
            text = "Unknown Mode";
            break;
        case DEVMODE_MC:
            text = "MC Mode";
            break;
        default:
            return;
    }
    SendMessageA(g_hwndStatus, SB_SETTEXTA, STATUS_PART_DEVICE, reinterpret_cast<LPARAM>(text));
}

LRESULT OnDeviceChange(WPARAM event, LPARAM data) {
    if (event == DBT_DEVNODES_CHANGED) {
        if (g_bDevicePresent != 0) return 0;
        // Without a graph object there is nothing to probe with: set up afresh instead.
        if (g_pGraph && g_pGraph->ProbeCaptureDevice() != S_OK) return 0;
        DV_SetupGraph();
        if (g_bDevicePresent == 1) SendMessageA(g_hwndMain, WM_COMMAND, IDM_DEVICE_READY, 0);
        return 0;
    }
    if (event == DBT_DEVICEARRIVAL) {
        const DEV_BROADCAST_HDR* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
        if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return 0;
        const DEV_BROADCAST_DEVICEINTERFACE_A* arrival =
            reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(data);
        if (memcmp(&arrival->dbcc_classguid, &KSCATEGORY_CAPTURE, sizeof(GUID)) != 0) return 0;
        if (g_bDevicePresent != 0) return 0;
        DV_SetupGraph();
    }
    return 0;
}

LRESULT OnGraphNotify() {
    if (!g_pGraph || !g_pGraph->m_pMediaEvent) return 0;
    IMediaEventEx* events = g_pGraph->m_pMediaEvent;
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
    while (SUCCEEDED(events->GetEvent(&code, &param1, &param2, 0))) {
        switch (code) {
            case EC_COMPLETE:
            case EC_USERABORT:
                SendMessageA(g_hwndMain, WM_COMMAND, IDM_STOP, 0);
                break;
            case EC_ERRORABORT:
                KillTimer(g_hwndMain, kRecordTimer);
                g_pGraph->StopGraph();
                break;
            case EC_ERRORABORTEX:
                // A recording that failed must look stopped and say why, and Record must work
                // again once the cause is mended; no message box, so that an unattended run
                // never waits for a person.
                KillTimer(g_hwndMain, kRecordTimer);
                g_pGraph->StopGraph();
                ShowGraphText("Error: ", reinterpret_cast<BSTR>(param2), "the recording stopped");
                SetButtonStates(1, 1);
                break;
            case EC_OUTPUT_CONTINUED:
                // Until the next tick of the record timer.
                ShowGraphText("", reinterpret_cast<BSTR>(param2), "Recording goes on");
                break;
            case EC_STREAM_CONTROL_STOPPED:
                g_pGraph->StopGraph();
                break;
            case EC_DEVICE_LOST: {
                if (param2 != 0) break;
                IBaseFilter* lost = NULL;
                IUnknown* sender = reinterpret_cast<IUnknown*>(param1);
                if (!sender || FAILED(sender->QueryInterface(IID_IBaseFilter,
                                                             reinterpret_cast<void**>(&lost))))
                    break;
                const BOOL bound = IsSameObject(g_pGraph->m_pCaptureFilter, lost);
                lost->Release();
                if (!bound) break;

                events->FreeEventParams(code, param1, param2);
                KillTimer(g_hwndMain, kRecordTimer);
                g_pGraph->StopGraph();
                ShowFailureOfStop(events);
                g_bDevicePresent = 0;
                DestroyCurrentGraph();
                DV_SetupGraph();
                if (g_bSyncRec == 1) PostMessageA(g_hwndMain, WM_COMMAND, IDM_DEVICE_GONE, 0);
                return 0;
            }
            default:
                break;
        }
        events->FreeEventParams(code, param1, param2);
    }
    return 0;
}
