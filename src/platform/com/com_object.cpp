#include "com/com_object.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "com/com_init.h"

namespace tavrel::com {
namespace {

std::atomic<std::int64_t> g_live{0};

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const {
        return std::memcmp(&a, &b, sizeof(GUID)) < 0;
    }
};

struct Registry {
    std::mutex mutex;
    std::map<GUID, Factory, GuidLess> classes;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::int64_t liveObjects() {
    return g_live.load();
}

namespace detail {
void objectCreated() {
    ++g_live;
}
void objectDestroyed() {
    --g_live;
}
}  // namespace detail

void registerClass(REFCLSID clsid, Factory factory) {
    std::lock_guard lock(registry().mutex);
    registry().classes[clsid] = std::move(factory);
}

void unregisterClass(REFCLSID clsid) {
    std::lock_guard lock(registry().mutex);
    registry().classes.erase(clsid);
}

LPOLESTR taskString(LPCOLESTR text) {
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
        auto& r = tavrel::com::registry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.classes.find(clsid); it != r.classes.end()) factory = it->second;
    }
    if (!factory) factory = tavrel::com::builtinClass(clsid);
    if (!factory) return REGDB_E_CLASSNOTREG;
    return factory(riid, object);
}

LPVOID CoTaskMemAlloc(std::size_t size) {
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(LPVOID memory) {
    std::free(memory);
}
