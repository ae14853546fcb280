// Named mutexes as the single-instance guard uses them: the name is a lock held across
// processes for as long as the handle stays open. The last error is per thread.

#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "system/instance_lock.h"
#include "windows.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct MutexObject {
    std::optional<tavrel::InstanceLock> lock;  // empty for an unnamed mutex
};

std::mutex handlesMutex;
// Never destroyed: a handle the program keeps open to the end (the single-instance guard) stays
// reachable, and its lock held, until the process is gone.
std::set<MutexObject*>& handles = *new std::set<MutexObject*>;

}  // namespace

DWORD GetLastError() {
    return lastError;
}
void SetLastError(DWORD error) {
    lastError = error;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL /*initialOwner*/, LPCSTR name) {
    auto object = std::make_unique<MutexObject>();
    DWORD error = ERROR_SUCCESS;
    if (name != nullptr) {
        auto lock = tavrel::InstanceLock::acquire(name);
        if (!lock) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        if (lock->heldElsewhere()) error = ERROR_ALREADY_EXISTS;
        object->lock.emplace(std::move(*lock));
    }
    std::lock_guard guard(handlesMutex);
    MutexObject* handle = object.release();
    handles.insert(handle);
    SetLastError(error);
    return handle;
}

BOOL CloseHandle(HANDLE handle) {
    std::unique_ptr<MutexObject> object;
    {
        std::lock_guard guard(handlesMutex);
        auto found = handles.find(static_cast<MutexObject*>(handle));
        if (found == handles.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object.reset(*found);
        handles.erase(found);
    }
    return TRUE;
}
