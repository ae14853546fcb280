/*
 * Process-wide COM bookkeeping: the live-object counter and the class registry, both kept in the
 * shared process state, plus CoCreateInstance and task memory. CoCreateInstance needs CoInitialize
 * on the calling thread and refuses aggregation. It then asks the registry under its mutex and
 * falls back to the built-in classes, so a registered class overrides a built-in one with the same
 * CLSID.
 */
#include "com/com_object.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "com/com_init.h"
#include "win/process.h"

namespace tavrel::com {
namespace {

std::atomic<std::int64_t>& alive() {
    return win::process().comObjectsAlive;
}

}  // namespace

std::int64_t liveObjects() {
    return alive().load();
}

namespace detail {
void objectCreated() {
    ++alive();
}
void objectDestroyed() {
    --alive();
}
}  // namespace detail

void registerClass(REFCLSID clsid, Factory factory) {
    std::lock_guard lock(win::process().comClassesMutex);
    // Registering a CLSID again replaces its earlier factory.
    win::process().comClasses[clsid] = std::move(factory);
}

void unregisterClass(REFCLSID clsid) {
    std::lock_guard lock(win::process().comClassesMutex);
    win::process().comClasses.erase(clsid);
}

LPOLESTR taskString(LPCOLESTR text) {
    // A null text is copied as an empty string.
    std::size_t length = 0;
    while (text && text[length]) ++length;
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
    if (!copy) return nullptr;
    if (length) std::memcpy(copy, text, length * sizeof(OLECHAR));
    copy[length] = 0;
    return copy;
}

}  // namespace tavrel::com

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!tavrel::com::initializedOnThisThread()) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    tavrel::com::Factory factory;
    {
        auto& process = tavrel::win::process();
        std::lock_guard lock(process.comClassesMutex);
        if (auto it = process.comClasses.find(clsid); it != process.comClasses.end())
            factory = it->second;
    }
    // The factory was copied out of the map, so it runs after the lock is released.
    if (!factory) factory = tavrel::com::builtinClass(clsid);
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory(riid, object);
}

LPVOID CoTaskMemAlloc(std::size_t size) {
    // A zero size is rounded up to one byte, so that a zero-size request is not mistaken for a
    // failed allocation.
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(LPVOID memory) {
    std::free(memory);
}
