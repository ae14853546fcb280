#pragma once
// Identifiers of the program's resources, controls and commands.

// Resources
#define IDR_MAINMENU 100
#define IDD_ABOUT 101
#define IDB_TOOLBAR 102
#define IDD_SYNCREC 107
#define IDD_WAIT 108
#define DVICON "DVICON"

// Child windows of the main window
#define IDC_TOOLBAR 1
#define IDC_STATUSBAR 103

// Commands
#define IDM_STOP 1000
#define IDM_PREVIEW 1001
#define IDM_RECORD 1003
#define IDM_SET_OUTPUT_HEADER 1020
#define IDM_EXIT 1023
#define IDM_ABOUT 1039
#define IDM_DECODE_SIZE 1040
#define IDM_SYNC_REC 1045
#define IDM_DEVICE_READY 1050
#define IDM_DEVICE_GONE 1051

// The program's own message: the filter graph has events waiting
#define WM_GRAPHNOTIFY (WM_USER + 1)
