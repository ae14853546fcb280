#pragma once
// COM for the program: start-up, object creation over the registry of this platform's classes,
// task memory, strings and variants, monikers and property pages.

#include <windows.h>

#include "objidl.h"
#include "olectl.h"
#include "oleauto.h"
#include "unknwn.h"

HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

using CLSCTX = DWORD;
constexpr CLSCTX CLSCTX_INPROC_SERVER = 0x1;
constexpr CLSCTX CLSCTX_INPROC_HANDLER = 0x2;
constexpr CLSCTX CLSCTX_LOCAL_SERVER = 0x4;
constexpr CLSCTX CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;

// Needs CoInitialize on the calling thread. REGDB_E_CLASSNOTREG for a class not registered,
// CLASS_E_NOAGGREGATION for any outer object.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid,
                         LPVOID* object);

LPVOID CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(LPVOID memory);
