// The Wait dialog: a countdown of whole seconds that the user can cut short or cancel, and that
// the sync-recording sequence can call off from outside.

#include "control/countdown.h"

#include <vector>

#include "app/app_state.h"
#include "res/resource.h"

namespace {

constexpr UINT_PTR kCountdownTimer = 2;
constexpr int kTextBufferSize = 128;

int s_nDialogsShowing = 0;
std::vector<WORD> s_heldBack;

// The texts are Shift_JIS bytes in octal escapes, each with its meaning above it.
// "録画開始まで　あと%3d秒" (recording starts in n seconds)
const char kRecordText[] = "\230^\211\346\212J\216n\202\334\202\305\201@\202\240\202\306%3d\225b";
// "プログラム終了まで　あと%3d秒" (the program exits in n seconds)
const char kQuitText[] =
    "\203v\203\215\203O\203\211\203\200\217I\227\271\202\334\202\305\201@\202\240\202\306%3d\225b";
// "スタンバイまで　あと%3d秒" (standby in n seconds)
const char kStandbyText[] =
    "\203X\203^\203\223\203o\203C\202\334\202\305\201@\202\240\202\306%3d\225b";
// "電源OFFまで　あと%3d秒" (power off in n seconds)
const char kPowerOffText[] = "\223d\214\271OFF\202\334\202\305\201@\202\240\202\306%3d\225b";

const char* CountdownFormat(int kind) {
    switch (kind) {
        case COUNTDOWN_REC:
            return kRecordText;
        case COUNTDOWN_QUIT:
            return kQuitText;
        case COUNTDOWN_STANDBY:
            return kStandbyText;
        case COUNTDOWN_POWEROFF:
            return kPowerOffText;
        default:
            return "%3d";
    }
}

}  // namespace

bool RunCountdown(HWND owner, int kind, int seconds) {
    g_nCountdownKind = kind;
    g_bCountdownActive = 1;
    g_nCountdownRemaining = seconds;

    HINSTANCE instance =
        reinterpret_cast<HINSTANCE>(static_cast<LONG_PTR>(GetWindowLongA(owner, GWL_HINSTANCE)));
    ++s_nDialogsShowing;
    const INT_PTR shown =
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_WAIT), owner, WaitDlgProc, 0);
    --s_nDialogsShowing;
    if (shown == -1) {
        // Without a dialog nobody can cancel: the step goes ahead, and the countdown is over so
        // that the next camera event is handled in full rather than only calling it off.
        g_bCountdownActive = 0;
        g_nCountdownRemaining = 0;
    } else if (g_bCountdownActive == 1) {
        // Every way out through the dialog clears the flag; the dialog went without an answer
        // because the message loop ended under it (the user's session is over). Nobody said
        // go ahead, so nothing may follow: no recording, no standby, no power off.
        g_bCountdownActive = 0;
        g_nCountdownRemaining = -1;
    }
    if (s_nDialogsShowing == 0) {
        std::vector<WORD> held;
        held.swap(s_heldBack);
        for (WORD command : held) PostDeviceEventIfStillTrue(command);
    }
    return g_nCountdownRemaining >= 0;
}

// A camera event that waited for a countdown to end may be out of date by then: a camera that
// went and came back within one tick must not bring the end action's countdown.
void PostDeviceEventIfStillTrue(WORD command) {
    const bool present = g_bDevicePresent == 1;
    if ((command == IDM_DEVICE_READY) != present) return;
    PostMessageA(g_hwndMain, WM_COMMAND, command, 0);
}

bool IsCountdownShowing() {
    return s_nDialogsShowing > 0;
}

void HoldBackUntilCountdownEnds(WORD command) {
    s_heldBack.push_back(command);
}

INT_PTR CALLBACK WaitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            SetTimer(dialog, kCountdownTimer, 1000, CountdownTimerProc);
            UpdateCountdownText(dialog);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_WAIT_NOW)
                g_nCountdownRemaining = 0;
            else if (LOWORD(wParam) == IDC_WAIT_CANCEL)
                g_nCountdownRemaining = -1;
            KillTimer(dialog, kCountdownTimer);
            EndDialog(dialog, 1);
            g_bCountdownActive = 0;
            return TRUE;
        default:
            return FALSE;
    }
}

void CALLBACK CountdownTimerProc(HWND dialog, UINT, UINT_PTR, DWORD) {
    if (g_bCountdownActive == 1) {
        if (g_nCountdownRemaining <= 0) return;
        --g_nCountdownRemaining;
        UpdateCountdownText(dialog);
        if (g_nCountdownRemaining == 0) SendMessageA(dialog, WM_COMMAND, IDC_WAIT_NOW, 0);
        return;
    }
    SendMessageA(dialog, WM_COMMAND, IDC_WAIT_CANCEL, 0);
    PostDeviceEventIfStillTrue(g_nCountdownKind == COUNTDOWN_REC ? IDM_DEVICE_GONE
                                                                 : IDM_DEVICE_READY);
}

void UpdateCountdownText(HWND dialog) {
    char text[kTextBufferSize];
    wsprintfA(text, CountdownFormat(g_nCountdownKind), g_nCountdownRemaining);
    SetDlgItemTextA(dialog, IDC_WAIT_TEXT, text);
}
