/*
 * Carries device news from any thread to the main thread: each report queues a task on the
 * installed desktop, and is dropped if none is installed. There the observers kept in the process
 * state run first, then every top-level window present at that moment is sent WM_DEVICECHANGE.
 */
#include "win/device_notify.h"

#include <cstring>
#include <string>
#include <vector>

#include "dbt.h"
#include "win/desktop.h"
#include "win/process.h"

namespace tavrel::win {
namespace {

std::vector<std::function<void()>>& observers() {
    return process().deviceChangeObservers;
}

void sendToTopLevels(WPARAM event, LPARAM data) {
    Desktop& desktop = Desktop::current();
    // The windows there when the news came: a handler may make or destroy some on the way.
    for (HWND hwnd : std::vector<HWND>(desktop.windows().topLevels()))
        desktop.send(hwnd, WM_DEVICECHANGE, event, data);
}

}  // namespace

void addDeviceChangeObserver(std::function<void()> observer) {
    observers().push_back(std::move(observer));
}

void reportDeviceTreeChanged() {
    if (Desktop* desktop = Desktop::installed())
        desktop->queue().run([] {
            for (const auto& observer : observers()) observer();
            sendToTopLevels(DBT_DEVNODES_CHANGED, 0);
        });
}

void reportCaptureInterfaceArrived(const char* name) {
    Desktop* desktop = Desktop::installed();
    if (!desktop) return;
    // A null name is sent as an empty path; the text is copied into the task because it runs
    // later.
    desktop->queue().run([path = std::string(name ? name : "")] {
        // The record carries the interface's name after its fixed part.
        std::vector<char> record(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + path.size());
        auto* arrival = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record.data());
        arrival->dbcc_size = static_cast<DWORD>(record.size());
        arrival->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        arrival->dbcc_classguid = KSCATEGORY_CAPTURE;
        std::memcpy(arrival->dbcc_name, path.c_str(), path.size() + 1);
        sendToTopLevels(DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(arrival));
    });
}

}  // namespace tavrel::win
