// Sync recording: the camera's arrival starts a recording, its loss the chosen end action, each
// after a countdown that the camera coming or going calls off.

#include "control/sync_rec.h"

#include "control/countdown.h"
#include "res/resource.h"
#include "settings/settings.h"
#include "state/app_state.h"

// The camera coming or going while a countdown runs, or while its window is still up, is the
// countdown's business alone: it is called off, and nothing else happens.
namespace {

BOOL CountdownTookCameraEvent() {
    if (g_bCountdownActive == 1) {
        g_bCountdownActive = 0;
        NoteCameraEventDuringCountdown();
        return TRUE;
    }
    if (IsCountdownShowing()) {
        NoteCameraEventDuringCountdown();
        return TRUE;
    }
    return FALSE;
}

}  // namespace

LRESULT OnDeviceReady() {
    if (CountdownTookCameraEvent()) return 0;
    if (g_bSyncRec != 1) {
        PostMessageA(g_hwndMain, WM_COMMAND, IDM_PREVIEW, 0);
        return 0;
    }
    if (g_nWaitRec <= 0) {
        PostMessageA(g_hwndMain, WM_COMMAND, IDM_RECORD, 0);
        return 0;
    }
    if (RunCountdown(g_hwndMain, COUNTDOWN_REC, g_nWaitRec))
        PostMessageA(g_hwndMain, WM_COMMAND, IDM_RECORD, 0);
    else if (g_bDevicePresent == 1)
        PostMessageA(g_hwndMain, WM_COMMAND, IDM_PREVIEW, 0);
    return 0;
}

LRESULT OnDeviceGone() {
    if (CountdownTookCameraEvent()) return 0;

    int kind;
    int length;
    switch (g_nEndOption) {
        case END_OPTION_QUIT:
            kind = COUNTDOWN_QUIT;
            length = g_nWaitQuit;
            break;
        case END_OPTION_STANDBY:
        case 3:
            kind = COUNTDOWN_STANDBY;
            length = g_nWaitStandby;
            break;
        case END_OPTION_POWEROFF:
            kind = COUNTDOWN_POWEROFF;
            length = g_nWaitPowerOff;
            break;
        default:
            return 0;
    }
    if (length > 0 && !RunCountdown(g_hwndMain, kind, length)) return 0;

    switch (g_nEndOption) {
        case END_OPTION_QUIT:
            return SendMessageA(g_hwndMain, WM_CLOSE, 0, 0);
        case END_OPTION_STANDBY:
        case 3:
            EnablePrivilege(SE_SHUTDOWN_NAME);
            SetSystemPowerState(FALSE, FALSE);
            return 0;
        case END_OPTION_POWEROFF:
            EnablePrivilege(SE_SHUTDOWN_NAME);
            ExitWindowsEx(EWX_POWEROFF, 0);
            return SendMessageA(g_hwndMain, WM_CLOSE, 0, 0);
        default:
            return 0;
    }
}

void EnablePrivilege(LPCSTR name) {
    HANDLE token = NULL;
    OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token);
    TOKEN_PRIVILEGES privileges = {};
    LookupPrivilegeValueA(NULL, name, &privileges.Privileges[0].Luid);
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    TOKEN_PRIVILEGES previous = {};
    DWORD length = 0;
    AdjustTokenPrivileges(token, FALSE, &privileges, 16, &previous, &length);
}
