// The Wait dialog: a countdown of whole seconds that the user can cut short or cancel, and that
// the sync-recording sequence can call off from outside.

#include "control/countdown.h"

#include "res/resource.h"
#include "state/app_state.h"

namespace {

constexpr UINT_PTR kCountdownTimer = 2;
constexpr int kTextBufferSize = 128;

int s_nDialogsShowing = 0;
// The countdown's tick ended it because a camera event had called it off.
bool s_bCalledOff = false;
// A camera event came while the countdown was up: the one that called it off, or one held back
// after it until the dialog ends.
bool s_bCameraEvent = false;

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
    if (s_nDialogsShowing == 0) ReplayCameraState(kind);
    return g_nCountdownRemaining >= 0;
}

// The events that came while the countdown was up are history by the time it ends: a camera
// that went and came back twice within one tick sent four of them, and replaying each would
// open a countdown only for the next to call it off, or start a recording for every return.
// What matters is where the camera is now, told once. A countdown that was not called off (the
// user answered it first) went ahead or was cancelled as the user chose; it is followed only
// when the camera has since left the state that the countdown's step was meant for.
void ReplayCameraState(int kind) {
    const bool calledOff = s_bCalledOff;
    const bool cameraEvent = s_bCameraEvent;
    s_bCalledOff = false;
    s_bCameraEvent = false;
    // After the end of the session nothing starts.
    if (GetSystemMetrics(SM_SHUTTINGDOWN)) return;
    const bool present = g_bDevicePresent == 1;
    const bool meantForPresent = kind == COUNTDOWN_REC;
    if (!calledOff && !(cameraEvent && present != meantForPresent)) return;
    PostMessageA(g_hwndMain, WM_COMMAND, present ? IDM_DEVICE_READY : IDM_DEVICE_GONE, 0);
}

bool IsCountdownShowing() {
    return s_nDialogsShowing > 0;
}

void NoteCameraEventDuringCountdown() {
    s_bCameraEvent = true;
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
    // The camera's state is posted once the dialog has ended, rather than the opposite of what
    // the countdown was for: the camera may have come and gone again since.
    s_bCalledOff = true;
    SendMessageA(dialog, WM_COMMAND, IDC_WAIT_CANCEL, 0);
}

void UpdateCountdownText(HWND dialog) {
    char text[kTextBufferSize];
    wsprintfA(text, CountdownFormat(g_nCountdownKind), g_nCountdownRemaining);
    SetDlgItemTextA(dialog, IDC_WAIT_TEXT, text);
}
