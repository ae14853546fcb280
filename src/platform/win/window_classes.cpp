/*
 * Keeps window classes in a map keyed by the lower-cased name, so lookup and registration ignore
 * case. The constructor enters the built-in controls, and add gives registered classes rising
 * atoms from 0xC000.
 */
#include "win/window_classes.h"

#include <algorithm>
#include <cctype>

#include "commctrl.h"
#include "win/builtin_classes.h"

namespace tavrel::win {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

WindowClasses::WindowClasses() {
    auto builtIn = [&](const char* name, WNDPROC proc, Kind kind) {
        // Only the key is lower-cased; the stored name keeps its spelling and becomes the window's
        // class name.
        classes_[lower(name)] = ClassInfo{name, 0, proc, nullptr, kind};
    };
    builtIn(STATUSCLASSNAMEA, StatusBarProc, Kind::StatusBar);
    builtIn(TOOLBARCLASSNAMEA, ToolbarProc, Kind::Toolbar);
    builtIn("BUTTON", ButtonProc, Kind::Button);
    builtIn("STATIC", StaticProc, Kind::Static);
    builtIn("#32770", DialogProc, Kind::Dialog);
    builtIn(VIDEO_WINDOW_CLASSA, DefWindowProcA, Kind::VideoWindow);
}

const ClassInfo* WindowClasses::find(const std::string& name) const {
    auto it = classes_.find(lower(name));
    return it == classes_.end() ? nullptr : &it->second;
}

ATOM WindowClasses::add(ClassInfo info) {
    if (info.name.empty() || !info.proc) return 0;
    if (!classes_.emplace(lower(info.name), std::move(info)).second) return 0;
    // The atom counter moves only when a class is stored, so a refused class uses none up.
    return nextAtom_++;
}

}  // namespace tavrel::win
