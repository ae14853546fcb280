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

// "録画開始まで　あと%3d秒" (recording starts in n seconds)
const char kRecordText[] =
    "\x98"
    "^"
    "\x89\xe6\x8a"
    "J"
    "\x8e"
    "n"
    "\x82\xdc\x82\xc5\x81"
    "@"
    "\x82\xa0\x82\xc6"
    "%3d"
    "\x95"
    "b";
// "プログラム終了まで　あと%3d秒" (the program exits in n seconds)
const char kQuitText[] =
    "\x83"
    "v"
    "\x83\x8d\x83"
    "O"
    "\x83\x89\x83\x80\x8f"
    "I"
    "\x97\xb9\x82\xdc\x82\xc5\x81"
    "@"
    "\x82\xa0\x82\xc6"
    "%3d"
    "\x95"
    "b";
// "スタンバイまで　あと%3d秒" (standby in n seconds)
const char kStandbyText[] =
    "\x83"
    "X"
    "\x83"
    "^"
    "\x83\x93\x83"
    "o"
    "\x83"
    "C"
    "\x82\xdc\x82\xc5\x81"
    "@"
    "\x82\xa0\x82\xc6"
    "%3d"
    "\x95"
    "b";
// "電源OFFまで　あと%3d秒" (power off in n seconds)
const char kPowerOffText[] =
    "\x93"
    "d"
    "\x8c\xb9"
    "OFF"
    "\x82\xdc\x82\xc5\x81"
    "@"
    "\x82\xa0\x82\xc6"
    "%3d"
    "\x95"
    "b";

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
    }
    if (s_nDialogsShowing == 0) {
        std::vector<WORD> held;
        held.swap(s_heldBack);
        for (WORD command : held) PostMessageA(g_hwndMain, WM_COMMAND, command, 0);
    }
    return g_nCountdownRemaining >= 0;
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
    PostMessageA(g_hwndMain, WM_COMMAND,
                 g_nCountdownKind == COUNTDOWN_REC ? IDM_DEVICE_GONE : IDM_DEVICE_READY, 0);
}

void UpdateCountdownText(HWND dialog) {
    char text[kTextBufferSize];
    wsprintfA(text, CountdownFormat(g_nCountdownKind), g_nCountdownRemaining);
    SetDlgItemTextA(dialog, IDC_WAIT_TEXT, text);
}
