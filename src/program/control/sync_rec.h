#pragma once
// The camera's arrival and loss as commands of the main window.

#include <windows.h>

LRESULT OnDeviceReady();
LRESULT OnDeviceGone();
void EnablePrivilege(LPCSTR name);
