#pragma once
// The classic look the window model's pixel sizes were made for: the frame and caption of a
// window, the toolbar, the status bar and the video window, drawn with cairo from a snapshot
// alone. Nothing here knows a widget; any thread may draw, GTK's draws on its own.

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "frontends/gtk/snapshot.h"

namespace tavrel::ui::gtk {

constexpr std::uint32_t kFace = 0xC0C0C0;
constexpr int kMenuBarHeight = 19;
constexpr int kToolButtonWidth = 23;
constexpr int kToolButtonHeight = 22;
constexpr int kToolSeparatorWidth = 8;

// The CSS that makes GTK's own widgets (menu bar, dialog controls) look classic.
extern const char* const kClassicStyle;

bool inside(const Rect& r, double x, double y);

// The frame width and caption height of a window, from where the model put its client area.
int frameWidth(const WindowSnapshot& window);
int captionHeight(const WindowSnapshot& window);
// The caption's close box, in window coordinates.
Rect closeBox(const WindowSnapshot& window);

struct ChromeState {
    bool active = false;
    bool closePressed = false;
    const Image* icon = nullptr;  // shown at the left of a main window's caption
};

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

// The video window: black, with `picture` when there is one.
void drawVideo(cairo_t* cr, int width, int height, const Image* picture);

}  // namespace tavrel::ui::gtk
