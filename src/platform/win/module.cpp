// Modules: each registered resource set is one instance handle.

#include <vector>

#include "resources.h"
#include "win/process.h"

namespace {

std::vector<const ModuleResources*>& modules() {
    return tavrel::win::process().modules;
}

}  // namespace

// Each distinct resource pointer gets handle 0x400000 plus its index, and registering the same
// pointer again returns the same handle: the third module is 0x400002.
HINSTANCE RegisterModule(const ModuleResources* resources) {
    auto& all = modules();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == resources) return reinterpret_cast<HINSTANCE>(0x400000 + i);
    all.push_back(resources);
    return reinterpret_cast<HINSTANCE>(0x400000 + all.size() - 1);
}

const ModuleResources* GetModuleResources(HINSTANCE instance) {
    const auto index = reinterpret_cast<std::uintptr_t>(instance);
    auto& all = modules();
    // Handles below 0x400000 are refused before subtracting, and any index past the last module
    // gives null.
    if (index < 0x400000 || index - 0x400000 >= all.size()) return nullptr;
    return all[index - 0x400000];
}
