#pragma once
// How the system tells the program's windows about devices: any thread may report, and the
// top-level windows receive WM_DEVICECHANGE on the main thread.

#include <functional>

namespace tavrel::win {

// `observer` runs on the main thread whenever the device tree changes, before the windows hear
// of it. The capture filters use it to tell a stopped graph that its device went away.
void addDeviceChangeObserver(std::function<void()> observer);

// The device tree changed (a camera came or went): DBT_DEVNODES_CHANGED.
void reportDeviceTreeChanged();

// A capture interface arrived: DBT_DEVICEARRIVAL with a device-interface record of
// KSCATEGORY_CAPTURE.
void reportCaptureInterfaceArrived(const char* name);

}  // namespace tavrel::win
