/*
 * Works out window rectangles. rectAt keeps a placement within the int range, clientRect and
 * clientOrigin take off the frame Metrics that fit a window's style, and onAMonitor uses the front
 * end's monitor areas to keep top-level windows reachable.
 */
#include "win/window_geometry.h"

#include <algorithm>
#include <limits>

namespace tavrel::win {

RECT rectAt(int x, int y, int width, int height) {
    // The whole window stays inside the int range, so that no edge or point within it overflows.
    const auto start = [](int at, int size) {
        // Example: at = INT_MAX - 10 with size 100 becomes INT_MAX - 100, so the far edge is
        // INT_MAX; a negative size counts as 0.
        return std::min(at, std::numeric_limits<int>::max() - std::max(size, 0));
    };
    x = start(x, width);
    y = start(y, height);
    return RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

RECT clientRect(const Window& window) {
    int width = window.rect.right - window.rect.left;
    int height = window.rect.bottom - window.rect.top;
    if (window.minimized) return RECT{0, 0, 0, 0};
    if (!(window.style & WS_CHILD)) {
        // A full caption takes off the frame and caption, a border alone takes one pixel a side,
        // and a menu counts only on top-level windows. Example: a 400 by 300 captioned window with
        // a menu has a 396 by 259 client area.
        if ((window.style & WS_CAPTION) == WS_CAPTION) {
            width -= 2 * Metrics::frame;
            height -= 2 * Metrics::frame + Metrics::caption;
        } else if (window.style & WS_BORDER) {
            width -= 2 * Metrics::border;
            height -= 2 * Metrics::border;
        }
        if (window.menu) height -= Metrics::menuBar;
    } else if (window.style & WS_BORDER) {
        width -= 2 * Metrics::border;
        height -= 2 * Metrics::border;
    }
    return RECT{0, 0, std::max(width, 0), std::max(height, 0)};
}

POINT clientOrigin(const WindowTree& windows, const Window& window) {
    POINT origin{window.rect.left, window.rect.top};
    if (!(window.style & WS_CHILD) && (window.style & WS_CAPTION) == WS_CAPTION) {
        origin.x += Metrics::frame;
        origin.y += Metrics::frame + Metrics::caption + (window.menu ? Metrics::menuBar : 0);
    } else if (window.style & WS_BORDER) {
        origin.x += Metrics::border;
        origin.y +=
            Metrics::border + (!(window.style & WS_CHILD) && window.menu ? Metrics::menuBar : 0);
    }
    // A child's rect is relative to its parent's client area, so the parent's origin is added,
    // recursively up the chain; a parent the tree cannot find adds nothing.
    if (window.parent) {
        if (const Window* parent = windows.find(window.parent)) {
            const POINT parentOrigin = clientOrigin(windows, *parent);
            origin.x += parentOrigin.x;
            origin.y += parentOrigin.y;
        }
    }
    return origin;
}

RECT workArea(const ui::FrontEnd& frontEnd) {
    if (const auto area = frontEnd.workArea(); area && area->width > 0 && area->height > 0)
        return rectAt(area->x, area->y, area->width, area->height);
    return RECT{0, 0, Metrics::screenWidth, Metrics::screenHeight};
}

RECT onAMonitor(const ui::FrontEnd& frontEnd, RECT rect) {
    const std::vector<ui::Rect> areas = frontEnd.monitorWorkAreas();
    using Wide = long long;
    const Wide width = Wide{rect.right} - rect.left;
    const Wide height = Wide{rect.bottom} - rect.top;
    const ui::Rect* nearest = nullptr;
    Wide nearestDistance = 0;
    for (const ui::Rect& area : areas) {
        const Wide right = Wide{area.x} + area.width;
        const Wide bottom = Wide{area.y} + area.height;
        const Wide dx = std::max({Wide{0}, area.x - Wide{rect.right}, rect.left - right});
        const Wide dy = std::max({Wide{0}, area.y - Wide{rect.bottom}, rect.top - bottom});
        // Any overlap with any monitor, even a sliver, keeps the rect as it is.
        if (rect.left < right && rect.right > area.x && rect.top < bottom && rect.bottom > area.y)
            return rect;
        const Wide distance = dx * dx + dy * dy;
        if (!nearest || distance < nearestDistance) {
            nearest = &area;
            nearestDistance = distance;
        }
    }
    if (!nearest) return rect;
    // Pulls back from the right or bottom edge first, then from the left or top, so a window
    // larger than the area lines up with its left or top edge. Example: a window 300 wide at x =
    // 2500, with the area 0 to 1920, moves to x = 1620.
    const Wide x = std::max<Wide>(
        std::min<Wide>(rect.left, Wide{nearest->x} + nearest->width - width), nearest->x);
    const Wide y = std::max<Wide>(
        std::min<Wide>(rect.top, Wide{nearest->y} + nearest->height - height), nearest->y);
    return rectAt(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                  static_cast<int>(height));
}

}  // namespace tavrel::win
