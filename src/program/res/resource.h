#pragma once
// Identifiers of the program's resources, controls and commands.

// Resources
#define IDR_MAINMENU 100
#define IDD_ABOUT 101
#define IDB_TOOLBAR 102
#define IDD_SYNCREC 107
#define IDD_WAIT 108
#define DVICON "DVICON"

// The SyncRec dialog
#define IDC_SYNCREC_CHECK 4000
#define IDC_END_NONE 4001
#define IDC_END_QUIT 4002
#define IDC_END_STANDBY 4003
#define IDC_END_POWEROFF 4004
#define IDC_END_GROUP 4005

// The Wait dialog
#define IDC_WAIT_TEXT 4100
#define IDC_WAIT_NOW 4200
#define IDC_WAIT_CANCEL 4201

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
