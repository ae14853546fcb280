// The SyncRec dialog: sync recording on or off, and the action once the camera has gone.

#include <commctrl.h>

#include "control/control.h"
#include "control/countdown.h"
#include "res/resource.h"
#include "settings/settings.h"
#include "state/app_state.h"

// Runs the dialog modally; its clicks change g_bSyncRec and g_nEndOption at once, so on return the
// status bar's SyncRec part is redrawn from the new value.
void ShowSyncRecDialog(HWND hwnd) {
    HINSTANCE instance =
        reinterpret_cast<HINSTANCE>(static_cast<LONG_PTR>(GetWindowLongA(hwnd, GWL_HINSTANCE)));
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SYNCREC), hwnd, SyncRecDlgProc, 0);
    ShowSyncRecState(hwnd);
}

// Only IDOK ends the dialog: IDCANCEL falls to default and returns TRUE like any other command,
// and kDialogStyle gives the dialog no close box.
INT_PTR CALLBACK SyncRecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            // Ticked only when g_bSyncRec is 1; ShowSyncRecState then greys the end-action group
            // if sync recording is off.
            SendMessageA(GetDlgItem(dialog, IDC_SYNCREC_CHECK), BM_SETCHECK,
                         g_bSyncRec == 1 ? BST_CHECKED : BST_UNCHECKED, 0);
            ShowSyncRecState(dialog);
            CheckEndOptionRadio(dialog);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_SYNCREC_CHECK:
                    // The auto check box has already toggled itself, so its new state is read back
                    // here.
                    g_bSyncRec = SendMessageA(GetDlgItem(dialog, IDC_SYNCREC_CHECK), BM_GETCHECK, 0,
                                              0) == BST_CHECKED
                                     ? 1
                                     : 0;
                    ShowSyncRecState(dialog);
                    break;
                // Each radio writes its option at once; greying the group later leaves
                // g_nEndOption as it was chosen.
                case IDC_END_NONE:
                    g_nEndOption = END_OPTION_NONE;
                    CheckEndOptionRadio(dialog);
                    break;
                case IDC_END_QUIT:
                    g_nEndOption = END_OPTION_QUIT;
                    CheckEndOptionRadio(dialog);
                    break;
                case IDC_END_STANDBY:
                    g_nEndOption = END_OPTION_STANDBY;
                    CheckEndOptionRadio(dialog);
                    break;
                case IDC_END_POWEROFF:
                    g_nEndOption = END_OPTION_POWEROFF;
                    CheckEndOptionRadio(dialog);
                    break;
                case IDOK:
                    // Written only where the settings file lives, never elsewhere.
                    if (SetCurrentDirectoryA(g_szStartupDir))
                        WriteSyncRecOptions(g_bSyncRec, g_nEndOption);
                    EndDialog(dialog, 1);
                    break;
                default:
                    break;
            }
            return TRUE;
        default:
            return FALSE;
    }
}

// Ticks the button for the current option; a value outside the four, such as 3, leaves no button
// ticked.
void CheckEndOptionRadio(HWND dialog) {
    int button;
    switch (g_nEndOption) {
        case END_OPTION_NONE:
            button = IDC_END_NONE;
            break;
        case END_OPTION_QUIT:
            button = IDC_END_QUIT;
            break;
        case END_OPTION_STANDBY:
            button = IDC_END_STANDBY;
            break;
        case END_OPTION_POWEROFF:
            button = IDC_END_POWEROFF;
            break;
        default:
            return;
    }
    SendMessageA(GetDlgItem(dialog, button), BM_SETCHECK, BST_CHECKED, 0);
}

// With g_bSyncRec at 0, the bar reads SyncRec OFF and the group box and the four radios on hwnd
// are disabled.
void ShowSyncRecState(HWND hwnd) {
    SendMessageA(g_hwndStatus, SB_SETTEXTA, STATUS_PART_SYNCREC,
                 reinterpret_cast<LPARAM>(g_bSyncRec != 0 ? "SyncRec ON" : "SyncRec OFF"));
    const BOOL enable = g_bSyncRec != 0 ? TRUE : FALSE;
    const int controls[] = {IDC_END_GROUP, IDC_END_NONE, IDC_END_QUIT, IDC_END_STANDBY,
                            IDC_END_POWEROFF};
    for (int id : controls) EnableWindow(GetDlgItem(hwnd, id), enable);
}
