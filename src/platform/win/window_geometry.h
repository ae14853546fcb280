#pragma once
// Where windows are: the frame metrics, a window's client area, and the screen's work areas as
// the front end knows them.

#include <vector>

#include "frontends/frontend.h"
#include "win/window_tree.h"
#include "windows.h"

namespace tavrel::win {

// Metrics of the window frame: a top-level window with a caption has thin borders, a caption
// and, with a menu, a menu bar, so its client area is smaller than the window.
struct Metrics {
    static constexpr int border = 1;  // SM_CXBORDER, SM_CYBORDER
    static constexpr int frame = 2;   // each side of a captioned window
    static constexpr int caption = 18;
    static constexpr int menuBar = 19;
    static constexpr int toolbarHeight = 28;  // 16-pixel buttons, padding and border
    static constexpr int statusBarHeight = 20;
    static constexpr int screenWidth = 1920;
    static constexpr int screenHeight = 1080;
    // Dialog base units of the 8-point dialog font
    static constexpr int dialogBaseX = 6;
    static constexpr int dialogBaseY = 13;
};

// The rectangle of a window placed at x, y with the given size. Positions come from the settings
// file unchecked: one too near the int limit moves back just far enough for the far edge to fit.
RECT rectAt(int x, int y, int width, int height);

RECT clientRect(const Window& window);
// In screen coordinates.
POINT clientOrigin(const WindowTree& windows, const Window& window);

// The screen's work area as the front end knows it, else a screen of Metrics' size.
RECT workArea(const ui::FrontEnd& frontEnd);
// A top-level window wholly off every monitor is lost to a person without a window manager
// to fetch it: it moves onto the nearest monitor's work area, just far enough. One that is
// partly on a monitor stays where it was put. Without a screen nothing moves.
RECT onAMonitor(const ui::FrontEnd& frontEnd, RECT rect);

}  // namespace tavrel::win
