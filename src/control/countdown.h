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
// Holds `command` back until the countdown on the screen has ended, then posts it to the main
// window, so that no second countdown opens inside one that was called off.
void HoldBackUntilCountdownEnds(WORD command);
// Posts a camera event that waited for a countdown, unless the camera has changed since.
void PostDeviceEventIfStillTrue(WORD command);

void ShowSyncRecDialog(HWND hwnd);
INT_PTR CALLBACK SyncRecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void CheckEndOptionRadio(HWND dialog);
