// Power requests go to the backend that TAVREL_POWER names, read at each request; the log
// backend tells the person through the front end instead of acting.

#include <cstdlib>
#include <cstring>

#include "win/desktop.h"
#include "system/power.h"
#include "winpower.h"

namespace {

BOOL requestPower(tavrel::PowerRequest request) {
    const char* name = std::getenv("TAVREL_POWER");
    tavrel::win::Desktop* desktop = tavrel::win::Desktop::installed();
    auto report = [desktop](const std::string& text) {
        if (desktop) desktop->frontEnd().notice(text);
    };
    auto backend = tavrel::makePowerBackend(name ? name : "", report);
    if (!backend) {
        report(std::string("power: unknown TAVREL_POWER \"") + name + "\"; request ignored");
        return FALSE;
    }
    auto done = backend->request(request);
    if (!done) {
        report("power: " + done.error().message);
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

BOOL OpenProcessToken(HANDLE, DWORD, HANDLE* token) {
    if (!token) return FALSE;
    *token = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(0x7000));
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR, LPCSTR name, LUID* luid) {
    if (!name || !luid) return FALSE;
    *luid = LUID{std::strcmp(name, SE_SHUTDOWN_NAME) == 0 ? 19u : 0u, 0};
    return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES previous,
                           DWORD* returnLength) {
    if (previous) previous->PrivilegeCount = 0;
    if (returnLength) *returnLength = sizeof(DWORD);
    return TRUE;
}

// The program asks for standby with FALSE, FALSE; here either way is a suspend to RAM, the one
// sleep state that every system we run on offers.
BOOL SetSystemPowerState(BOOL, BOOL) {
    return requestPower(tavrel::PowerRequest::Standby);
}

BOOL ExitWindowsEx(UINT flags, DWORD) {
    if (!(flags & (EWX_POWEROFF | EWX_SHUTDOWN))) return FALSE;
    return requestPower(tavrel::PowerRequest::PowerOff);
}
