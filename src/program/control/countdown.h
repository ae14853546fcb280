#pragma once
// The countdown before every automatic step, and the SyncRec dialog.

#include <windows.h>

constexpr int COUNTDOWN_REC = 0;
constexpr int COUNTDOWN_QUIT = 1;
constexpr int COUNTDOWN_STANDBY = 2;
constexpr int COUNTDOWN_POWEROFF = 4;

bool RunCountdown(HWND owner, int kind, int seconds);
INT_PTR CALLBACK WaitDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void CALLBACK CountdownTimerProc(HWND dialog, UINT message, UINT_PTR id, DWORD time);
void UpdateCountdownText(HWND dialog);

// True while a Wait dialog is on the screen, also after it was called off and before its next
// tick ends it.
bool IsCountdownShowing();
// A camera event came while a countdown is on the screen: it calls the countdown off, or, when
// that is done already, is held back until the dialog has ended, so that no second countdown
// opens inside the first. The camera's state then is posted once (ReplayCameraState).
void NoteCameraEventDuringCountdown();
// Posts IDM_DEVICE_READY or IDM_DEVICE_GONE, as the camera is now, when the countdown of `kind`
// that just ended was called off, or was answered by the user after a camera event that left
// the camera otherwise than the countdown's step needs it.
void ReplayCameraState(int kind);

void ShowSyncRecDialog(HWND hwnd);
INT_PTR CALLBACK SyncRecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void CheckEndOptionRadio(HWND dialog);
