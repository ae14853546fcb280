#pragma once
// The window classes of the desktop, by name without regard to case. The built-in ones are
// there from the start; the program's own get an atom each, as RegisterClassEx gives them.

#include <map>
#include <string>

#include "windows.h"
#include "win/window_tree.h"

// The class of the window a video renderer draws its pictures into.
#define VIDEO_WINDOW_CLASSA "VideoRenderer"

namespace tavrel::win {

struct ClassInfo {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    Kind kind = Kind::Generic;
    HBRUSH background = nullptr;
};

class WindowClasses {
  public:
    WindowClasses();

    const ClassInfo* find(const std::string& name) const;
    // The new class's atom; 0 when it has no name or procedure, or its name is taken.
    ATOM add(ClassInfo info);

  private:
    std::map<std::string, ClassInfo> classes_;
    ATOM nextAtom_ = 0xC000;
};

}  // namespace tavrel::win
