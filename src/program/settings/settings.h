#pragma once
// The settings record, its file ".\TAVREL.ini", and the command line of an unattended run.

#include <windows.h>

constexpr int END_OPTION_NONE = 0;
constexpr int END_OPTION_QUIT = 1;
constexpr int END_OPTION_STANDBY = 2;
constexpr int END_OPTION_POWEROFF = 4;

// AppSettings
extern char g_szOutputPath[MAX_PATH];
extern int g_nTimestampOffset;
extern BYTE g_bSyncRec;
extern int g_nEndOption;
extern int g_nWaitRec;
extern int g_nWaitQuit;
extern int g_nWaitStandby;
extern int g_nWaitPowerOff;

// AppState fields of the settings store
extern char g_szStartupDir[MAX_PATH];
extern BYTE g_bCommandLineMode;

void LoadSettings();
void ApplyCommandLine(LPCSTR commandLine);
void SaveSettings();

void ReadWindowPos(int* top, int* left);
void WriteWindowPos(int top, int left);
void ReadOutputPath(char* buffer);
void WriteOutputPath(LPCSTR path);
void ReadTimestampOffset(int* offset);
void WriteTimestampOffset(int offset);
void ReadSyncRecOptions(int* enable, int* endOption);
void WriteSyncRecOptions(int enable, int endOption);
void ReadWaitTimes(int* record, int* quit, int* standby, int* powerOff);
void WriteWaitTimes(int record, int quit, int standby, int powerOff);

// Puts every field back to its value at process start, so that tests can run the program again.
void ResetSettings();
