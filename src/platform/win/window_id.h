#pragma once
// A window as the front end names it and as the program holds it: the same handle, told the
// front end as a number.

#include "frontends/frontend.h"
#include "windows.h"

namespace tavrel::win {

inline HWND toHwnd(ui::WindowId id) {
    return reinterpret_cast<HWND>(id);
}

inline ui::WindowId toWindowId(HWND hwnd) {
    return reinterpret_cast<ui::WindowId>(hwnd);
}

}  // namespace tavrel::win
