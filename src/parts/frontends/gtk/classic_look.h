#pragma once
// The classic look the window model's pixel sizes were made for: the frame and caption of a
// window, the toolbar, the status bar and the video window, drawn with cairo from a snapshot
// alone. Nothing here knows a widget; any thread may draw, GTK's draws on its own.

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/gtk/snapshot.h"

namespace tavrel::ui::gtk {

constexpr std::uint32_t kFace = 0xC0C0C0;
constexpr int kMenuBarHeight = 19;
constexpr int kToolButtonWidth = 23;
constexpr int kToolButtonHeight = 22;
constexpr int kToolSeparatorWidth = 8;

// The font of texts, and the CSS that makes GTK's own widgets (menu bar, dialog controls) look
// classic.
constexpr const char* kClassicFont = "DejaVu Sans Condensed, IPAPGothic, Sans";
constexpr int kClassicFontPixels = 11;
extern const char* const kClassicStyle;

bool inside(const Rect& r, double x, double y);

// A text cut to `width` pixels of the classic font with an ellipsis in its middle: each end cut
// where words meet when a blank is near, so that no word loses a letter or two at the cut.
std::string middleEllipsized(const std::string& utf8, int width);

// The frame width and caption height of a window, from where the model put its client area.
int frameWidth(const WindowSnapshot& window);
int captionHeight(const WindowSnapshot& window);
// The caption's boxes, in window coordinates. A window with a minimize box has a maximize box
// too, grayed when the window cannot be maximized, as the classic caption shows them.
Rect closeBox(const WindowSnapshot& window);
Rect maximizeBox(const WindowSnapshot& window);
Rect minimizeBox(const WindowSnapshot& window);
// The icon at the left of a main window's caption, which opens its system menu.
Rect systemMenuBox(const WindowSnapshot& window);

enum class CaptionBox { NoBox, Close, Minimize };

struct ChromeState {
    bool active = false;
    CaptionBox pressed = CaptionBox::NoBox;
    // Drawn as a minimized window: the minimize box restores.
    bool minimized = false;
    const Image* icon = nullptr;  // shown at the left of a main window's caption
    // The latest notices, in words, where the client area shows nothing else (window coordinates).
    std::string notice;
    Rect noticeArea;
};

// What a minimized window shows where no window manager keeps it: its caption alone, so wide.
constexpr int kMinimizedWidth = 160;
WindowSnapshot minimizedSnapshot(const WindowSnapshot& window);

// The frame and caption of `window` over the whole of its rectangle.
void drawChrome(cairo_t* cr, const WindowSnapshot& window, const ChromeState& state);

struct ToolSlot {
    int index;  // into the toolbar's buttons
    Rect rect;
};

// Where each shown button of a toolbar lies, in the toolbar's coordinates.
std::vector<ToolSlot> toolSlots(const ControlSnapshot& toolbar);

// `pressed` is the index of the button under the pressed mouse, or -1.
void drawToolbar(cairo_t* cr, int width, int height, const ControlSnapshot& toolbar,
                 const ImageCache& images, int pressed);

void drawStatusBar(cairo_t* cr, int width, int height, const StatusBarView& status);

// The part of a status bar `width` wide that lies under x, or -1.
int statusPartAt(const StatusBarView& status, int width, double x);
// Whether any of a part lies on the bar.
bool statusPartShown(const StatusBarView& status, int width, int part);
// Whether the text of a part is shown whole, without an ellipsis.
bool statusTextFits(const StatusBarView& status, int width, int part);

// The video window: the picture stretched to the window, as a video renderer's window shows
// it, with bilinear filtering; copied pixel for pixel when the sizes match. Black without one.
void drawVideo(cairo_t* cr, int width, int height, const Image* picture);

}  // namespace tavrel::ui::gtk
