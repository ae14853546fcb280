#pragma once
// COM start-up for the thread.

#include <windows.h>

HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();
