/*
 * Declares the WM_DEVICECHANGE event codes, device types and broadcast headers the program reads,
 * and the interface class of capture devices.
 */
#pragma once
// Device notifications delivered as WM_DEVICECHANGE.

#include <unknwn.h>

#include "windef.h"

constexpr WPARAM DBT_DEVNODES_CHANGED = 0x0007;
constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_VOLUME = 0x00000002;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

struct DEV_BROADCAST_DEVICEINTERFACE_A {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    // The name runs on past the end of the struct; dbcc_size gives the full size.
    char dbcc_name[1];
};

// The interface class of capture devices: {65E8773D-8F56-11D0-A3B9-00A0C9223196}.
inline constexpr GUID KSCATEGORY_CAPTURE = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
