/*
 * Draws a classic beveled desktop look with cairo and Pango: window frames with a gradient caption
 * and caption boxes, toolbars, status bars and video pictures, plus a CSS string for the GTK
 * widgets themselves. Caption geometry is derived from a WindowSnapshot's view alone (its client
 * offset gives frame and caption sizes), and each caption box is placed relative to the close box,
 * so drawChrome and any caller of these box functions get the same rectangles. Status bar parts
 * come from one function, statusParts, which drawing, hit testing and fit checks all call, so they
 * agree on where each part lies. Text is laid out by Pango in an 11-pixel font.
 */
#include "frontends/gtk/classic_look.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <string>

namespace tavrel::ui::gtk {

// Zero padding and min-height shrink GTK's widget sizes towards the classic ones; the font list
// and 11px size match what setFont uses for cairo-drawn text.
const char* const kClassicStyle = R"(
* { font-family: "DejaVu Sans Condensed", "IPAPGothic", sans-serif; font-size: 11px; }
.tavrel-window { background-color: #c0c0c0; }
menubar { padding: 0; margin: 0; min-height: 0; background: #c0c0c0; border: none;
          box-shadow: none; }
menubar > menuitem { padding: 2px 6px; min-height: 0; }
.tavrel-window button { padding: 0 2px; min-height: 0; min-width: 0; }
.tavrel-window button.tavrel-default { border: 2px solid #000000; padding: 0 1px; }
.tavrel-window checkbutton, .tavrel-window radiobutton { padding: 0; min-height: 0; }
.tavrel-window frame > border { border-color: #808080; }
)";

namespace {

// Splits 0xRRGGBB into bytes scaled to cairo's 0..1 range: 0x808080 gives 128/255, about 0.502, on
// each channel.
void setSource(cairo_t* cr, std::uint32_t rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

void fill(cairo_t* cr, double x, double y, double w, double h, std::uint32_t rgb) {
    // cairo_fill consumes the path, so each call starts from an empty path.
    setSource(cr, rgb);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// A 3D edge: `light` along the top and left, `dark` along the bottom and right.
void edge(cairo_t* cr, int x, int y, int w, int h, std::uint32_t light, std::uint32_t dark) {
    // Dark is drawn last, so the top-right and bottom-left corner pixels end up dark.
    fill(cr, x, y, w, 1, light);
    fill(cr, x, y, 1, h, light);
    fill(cr, x, y + h - 1, w, 1, dark);
    fill(cr, x + w - 1, y, 1, h, dark);
}

void raised(cairo_t* cr, int x, int y, int w, int h) {
    // Two nested edges make a two-pixel bevel: white and black outside, light and dark gray
    // inside.
    edge(cr, x, y, w, h, 0xFFFFFF, 0x000000);
    edge(cr, x + 1, y + 1, w - 2, h - 2, 0xDFDFDF, 0x808080);
}

void sunken(cairo_t* cr, int x, int y, int w, int h) {
    // One edge with the light colour at the top and left reversed, so the area looks pressed in.
    edge(cr, x, y, w, h, 0x808080, 0xFFFFFF);
}

// A cairo surface over an Image's pixels: both are 0x00RRGGBB in native byte order.
cairo_surface_t* surfaceOf(const Image& image) {
    // Wraps the image's pixels without copying: cairo needs a non-const pointer, hence the cast,
    // and the stride of width * 4 is one uint32 per pixel with no row padding. RGB24 ignores the
    // top byte, so the surface must be destroyed before the pixels go away.
    return cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data())),
        CAIRO_FORMAT_RGB24, image.width, image.height, image.width * 4);
}

void paintImage(cairo_t* cr, const Image& image, double x, double y, double scale = 1.0) {
    // An empty image returns before any surface is made.
    if (image.width <= 0 || image.height <= 0) return;
    cairo_surface_t* surface = surfaceOf(image);
    // Save and restore keep the translation and scale from reaching the caller's later drawing.
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // drawChrome passes 16 / icon width: a 32-pixel icon at 0.5 fills the 16x16 system menu box.
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void setFont(PangoLayout* layout, bool bold) {
    PangoFontDescription* font =
        pango_font_description_from_string(bold ? "DejaVu Sans Condensed, IPAPGothic, Sans Bold"
                                                : "DejaVu Sans Condensed, IPAPGothic, Sans");
    // An absolute size is in device pixels, independent of screen resolution; the layout keeps its
    // own copy of the description, so it is freed at once.
    pango_font_description_set_absolute_size(font, 11 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
}

int textWidth(const std::string& utf8, bool bold);

// Texts too long for their place end in an ellipsis, or have it in the middle where both ends
// matter (the file and the reason of a status message).
void text(cairo_t* cr, const std::string& utf8, double x, double y, double width, double height,
          std::uint32_t rgb, bool bold, PangoEllipsizeMode ellipsize) {
    // In middle mode the text is shortened beforehand and no layout width is set, so Pango neither
    // wraps nor ellipsizes it again; other modes give Pango a width of at least one pixel and let
    // it ellipsize.
    PangoLayout* layout = pango_cairo_create_layout(cr);
    setFont(layout, bold);
    if (ellipsize == PANGO_ELLIPSIZE_MIDDLE) {
        pango_layout_set_text(layout, middleEllipsized(utf8, static_cast<int>(width)).c_str(), -1);
    } else {
        pango_layout_set_text(layout, utf8.c_str(), -1);
        pango_layout_set_width(layout, static_cast<int>(std::max(width, 1.0) * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, ellipsize);
    }
    // This local shadows the function textWidth inside this body.
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    setSource(cr, rgb);
    // Centres vertically: a 14-pixel line in an 18-pixel area starts 2 pixels down; the clip keeps
    // anything larger inside the rectangle.
    cairo_move_to(cr, x, y + (height - textHeight) / 2);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

// Lines broken at words, as many as the area holds, the last cut short with an ellipsis.
void wrappedText(cairo_t* cr, const std::string& utf8, const Rect& area) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    setFont(layout, false);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    // A 4-pixel margin on each side: width and height less 8, drawn from x + 4, y + 4; drawChrome
    // only calls this for areas over 8 pixels each way.
    pango_layout_set_width(layout, (area.width - 8) * PANGO_SCALE);
    pango_layout_set_height(layout, (area.height - 8) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // With a height limit, Pango ellipsizes the last line that fits instead of running past it.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_clip(cr);
    setSource(cr, 0x000000);
    cairo_move_to(cr, area.x + 4, area.y + 4);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

int textWidth(const std::string& utf8, bool bold) {
    // One context from the default cairo font map, made once, measures without any cairo_t; with
    // setFont's absolute size the widths are the pixels text() draws.
    static PangoContext* const context =
        pango_font_map_create_context(pango_cairo_font_map_get_default());
    PangoLayout* layout = pango_layout_new(context);
    setFont(layout, bold);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width;
}

// The classic caption box: raised, sunken while pressed, grayed glyph when unavailable.
void captionBox(cairo_t* cr, const Rect& box, bool pressed) {
    // The face colour goes under the border; pressed draws one black-then-white edge instead of
    // raised's two-level bevel.
    fill(cr, box.x, box.y, box.width, box.height, kFace);
    if (pressed)
        edge(cr, box.x, box.y, box.width, box.height, 0x000000, 0xFFFFFF);
    else
        raised(cr, box.x, box.y, box.width, box.height);
}

struct StatusPart {
    // Pixel range [left, right), as statusPartAt tests it.
    int left;
    int right;
};

// Each part, by index, as much of it as lies on the bar. A part runs from the previous edge to its
// own; only -1 runs to the end of the bar, and any other edge, negative or past the end, is where
// it says: parts left of the bar or beyond it are not seen (left == right), the others clipped.
std::vector<StatusPart> statusParts(const StatusBarView& status, int width) {
    // Example: width 200, edges {100, -1}: last is 199, the first part is {1, 100}, left becomes
    // 102, the second part is {102, 199}. Longs keep right + 2 from overflowing for an edge of
    // INT_MAX, and max keeps a smaller later edge from moving left back.
    std::vector<StatusPart> parts;
    const long last = std::max(width - 1, 0);
    long left = 1;
    for (const int edgeAt : status.rightEdges) {
        const long right = edgeAt == -1 ? last : edgeAt;
        const int shownLeft = static_cast<int>(std::clamp<long>(left, 0, last));
        const int shownRight = static_cast<int>(std::clamp<long>(right, shownLeft, last));
        parts.push_back(StatusPart{shownLeft, shownRight});
        left = std::max(left, right + 2);
    }
    return parts;
}

}  // namespace

std::string middleEllipsized(const std::string& utf8, int width) {
    // A text that already fits comes back unchanged.
    if (textWidth(utf8, false) <= width) return utf8;
    std::vector<std::size_t> starts;  // of each character, and the end
    // Lead bytes are those not of the form 10xxxxxx, so each entry starts a whole UTF-8 character
    // and a cut never splits one.
    for (std::size_t i = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) starts.push_back(i);
    const std::size_t count = starts.size();
    starts.push_back(utf8.size());
    // Keeps the first `head` and the last `tail` characters around an ellipsis.
    const auto cut = [&](std::size_t head, std::size_t tail) {
        return utf8.substr(0, starts[head]) + "\u2026" + utf8.substr(starts[count - tail]);
    };
    // The most characters kept, half from each end, that fit.
    std::size_t low = 0, high = count;
    // Binary search over the count kept; rounding the midpoint up lets low = kept make progress.
    // For kept = 5 the head takes 3 and the tail 2. If nothing fits, low stays 0 and the result is
    // the ellipsis alone.
    while (low < high) {
        const std::size_t kept = (low + high + 1) / 2;
        if (textWidth(cut((kept + 1) / 2, kept / 2), false) <= width)
            low = kept;
        else
            high = kept - 1;
    }
    std::size_t head = (low + 1) / 2, tail = low / 2;
    // Where an end cuts a word, it gives up the rest of that word when a blank is near.
    constexpr std::size_t kNear = 8;
    const auto blank = [&](std::size_t i) { return utf8[starts[i]] == ' '; };
    // When the head ends inside a word, it steps back up to eight characters to a blank and drops
    // the part word; a blank at index 0 is not taken. This only shortens the text.
    if (head > 0 && head < count && !blank(head) && !blank(head - 1)) {
        for (std::size_t i = head - 1; i > 0 && head - i <= kNear; --i)
            if (blank(i)) {
                head = i;
                break;
            }
    }
    const std::size_t tailStart = count - tail;
    // The tail does the same forward, keeping only what follows the blank; i + 1 < count leaves at
    // least one character after it.
    if (tail > 0 && tailStart > 0 && !blank(tailStart) && !blank(tailStart - 1)) {
        for (std::size_t i = tailStart; i + 1 < count && i - tailStart < kNear; ++i)
            if (blank(i)) {
                tail = count - (i + 1);
                break;
            }
    }
    return cut(head, tail);
}

bool inside(const Rect& r, double x, double y) {
    // Half-open: the right and bottom edges are outside.
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

int frameWidth(const WindowSnapshot& window) {
    // The left border thickness, taken as the frame on every side by the functions below.
    return window.view.client.x;
}

int captionHeight(const WindowSnapshot& window) {
    if (!window.view.hasCaption) return 0;
    // Example: client.y 23, frame 4, no menu: the caption is 19 pixels.
    return window.view.client.y - frameWidth(window) - (window.menu.empty() ? 0 : kMenuBarHeight);
}

Rect closeBox(const WindowSnapshot& window) {
    // Example: caption 18, frame 4, window 300 wide: size 14, box at x 278, y 6, 16 by 14, the
    // classic box size the glyphs below assume.
    const int size = std::max(captionHeight(window) - 4, 8);
    const int frame = frameWidth(window);
    return Rect{window.view.rect.width - frame - size - 4, frame + 2, size + 2, size};
}

Rect maximizeBox(const WindowSnapshot& window) {
    Rect box = closeBox(window);
    // The maximize box sits left of the close box with a 2-pixel gap; the minimize box below
    // touches it with none.
    box.x -= 2 + box.width;
    return box;
}

Rect minimizeBox(const WindowSnapshot& window) {
    Rect box = maximizeBox(window);
    box.x -= box.width;
    return box;
}

Rect systemMenuBox(const WindowSnapshot& window) {
    const int frame = frameWidth(window);
    // Centres the 16x16 icon in the caption: caption 18, frame 4 gives y = 5.
    return Rect{frame + 1, frame + (captionHeight(window) - 16) / 2, 16, 16};
}

WindowSnapshot minimizedSnapshot(const WindowSnapshot& window) {
    WindowSnapshot bar;
    bar.view = window.view;
    // Frame and caption get floors of 2 and 18 pixels; the menu is left empty, so captionHeight of
    // the result returns exactly `caption`, and the client area has no height.
    const int frame = std::max(frameWidth(window), 2);
    const int caption = std::max(captionHeight(window), 18);
    bar.view.rect.width = kMinimizedWidth;
    bar.view.rect.height = caption + 2 * frame;
    bar.view.client = Rect{frame, frame + caption, kMinimizedWidth - 2 * frame, 0};
    bar.view.minimized = true;
    return bar;
}

void drawChrome(cairo_t* cr, const WindowSnapshot& window, const ChromeState& state) {
    const WindowView& view = window.view;
    const int width = view.rect.width;
    const int height = view.rect.height;
    // Face, borders, client background and notice are drawn before the early returns, so a window
    // without a caption still gets them.
    fill(cr, 0, 0, width, height, kFace);
    if (view.hasCaption) {
        edge(cr, 0, 0, width, height, 0xDFDFDF, 0x000000);
        edge(cr, 1, 1, width - 2, height - 2, 0xFFFFFF, 0x808080);
    } else {
        edge(cr, 0, 0, width, height, 0x000000, 0x000000);
    }
    // Skipped when the background equals the face already painted.
    if (view.background != kFace)
        fill(cr, view.client.x, view.client.y, view.client.width, view.client.height,
             view.background);
    if (!state.notice.empty() && state.noticeArea.width > 8 && state.noticeArea.height > 8)
        wrappedText(cr, state.notice, state.noticeArea);
    const int caption = captionHeight(window);
    if (caption <= 0) return;
    const int frame = frameWidth(window);
    // A redraw of part of the client area (the picture where it is not drawn at once, the status
    // bar) draws the frame under it: the caption, whose text takes most of the drawing, is left
    // alone when the redraw does not reach it.
    double clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
    cairo_clip_extents(cr, &clipLeft, &clipTop, &clipRight, &clipBottom);
    const Rect iconBox = systemMenuBox(window);
    // The caption band includes the icon box, which reaches beyond a caption shorter than 16
    // pixels.
    const int captionTop = std::min(frame, iconBox.y);
    const int captionBottom = std::max(frame + caption, iconBox.y + iconBox.height);
    if (clipTop >= captionBottom || clipBottom <= captionTop) return;
    const bool active = state.active;
    // A horizontal gradient across the caption: dark to light blue when active, two grays when
    // not.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(frame, 0, width - frame, 0);
    if (active) {
        cairo_pattern_add_color_stop_rgb(gradient, 0, 0, 0, 0.5);
        cairo_pattern_add_color_stop_rgb(gradient, 1, 0.06, 0.52, 0.82);
    } else {
        cairo_pattern_add_color_stop_rgb(gradient, 0, 0.5, 0.5, 0.5);
        cairo_pattern_add_color_stop_rgb(gradient, 1, 0.71, 0.71, 0.71);
    }
    cairo_rectangle(cr, frame, frame, width - 2 * frame, caption);
    cairo_set_source(cr, gradient);
    cairo_fill(cr);
    cairo_pattern_destroy(gradient);
    int textLeft = frame + 3;
    // Only top-level windows with a non-empty icon draw it and move the text right of it.
    if (view.kind == WindowKind::TopLevel && state.icon && state.icon->width > 0) {
        paintImage(cr, *state.icon, iconBox.x, iconBox.y, 16.0 / state.icon->width);
        textLeft = iconBox.x + iconBox.width + 3;
    }
    const Rect close = closeBox(window);
    // The text stops before the leftmost caption box present: the minimize box if any, else the
    // close box.
    int textRight = width - frame - 2;
    if (view.hasMinimizeBox)
        textRight = minimizeBox(window).x - 2;
    else if (view.hasCloseBox)
        textRight = close.x - 2;
    // At the smallest sizes the boxes take the caption: the text gives way, never the boxes.
    if (textRight - textLeft > 4)
        text(cr, view.text, textLeft, frame, textRight - textLeft, caption,
             active ? 0xFFFFFF : 0xC0C0C0, true, PANGO_ELLIPSIZE_END);
    if (view.hasCloseBox) {
        const bool pressed = state.pressed == CaptionBox::Close;
        captionBox(cr, close, pressed);
        // Pressed shifts the glyph one pixel down and right; arm example: a 14-pixel box gives 7 -
        // 3.5 = 3.5 pixels per arm, never less than 2.
        const double cx = close.x + close.width / 2.0 + (pressed ? 1 : 0);
        const double cy = close.y + close.height / 2.0 + (pressed ? 1 : 0);
        const double arm = std::max(close.height / 2.0 - 3.5, 2.0);
        setSource(cr, 0x000000);
        cairo_set_line_width(cr, 1.6);
        cairo_move_to(cr, cx - arm, cy - arm);
        cairo_line_to(cr, cx + arm, cy + arm);
        cairo_move_to(cr, cx + arm, cy - arm);
        cairo_line_to(cr, cx - arm, cy + arm);
        cairo_stroke(cr);
    }
    if (view.hasMinimizeBox) {
        // The maximize box is there but grayed: the window has a fixed size.
        const Rect maximize = maximizeBox(window);
        captionBox(cr, maximize, false);
        const Rect minimize = minimizeBox(window);
        const bool pressed = state.pressed == CaptionBox::Minimize;
        captionBox(cr, minimize, pressed);
        const int shift = pressed ? 1 : 0;
        // Glyphs on the classic 16x14 box: a window outline, or a bar for minimize.
        auto outline = [&](int x, int y, int w, int h, std::uint32_t rgb) {
            fill(cr, x, y, w, 2, rgb);
            fill(cr, x, y, 1, h, rgb);
            fill(cr, x + w - 1, y, 1, h, rgb);
            fill(cr, x, y + h - 1, w, 1, rgb);
        };
        // The outline in white, one pixel down-right, then in gray over it gives the embossed
        // grayed glyph.
        outline(maximize.x + 5, maximize.y + 4, 9, 8, 0xFFFFFF);
        outline(maximize.x + 4, maximize.y + 3, 9, 8, 0x808080);
        // A minimized window shows two overlapping outlines; the face fill hides the back
        // outline's lines under the front one.
        if (state.minimized) {
            outline(minimize.x + 6 + shift, minimize.y + 2 + shift, 6, 5, 0x000000);
            fill(cr, minimize.x + 4 + shift, minimize.y + 5 + shift, 6, 5, kFace);
            outline(minimize.x + 4 + shift, minimize.y + 5 + shift, 6, 5, 0x000000);
        } else {
            // Otherwise a 6x2 bar, 5 pixels above the box's bottom.
            fill(cr, minimize.x + 4 + shift, minimize.y + minimize.height - 5 + shift, 6, 2,
                 0x000000);
        }
    }
}

std::vector<ToolSlot> toolSlots(const ControlSnapshot& toolbar) {
    std::vector<ToolSlot> slots;
    const int height = toolbar.view.rect.height;
    // Slots run from x = 1, centred vertically but at least 1 pixel down; hidden buttons take no
    // space and separators only add width.
    int x = 1;
    const int y = std::max((height - kToolButtonHeight) / 2, 1);
    const auto& buttons = toolbar.buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].hidden) continue;
        if (buttons[i].separator) {
            x += kToolSeparatorWidth;
            continue;
        }
        slots.push_back(
            ToolSlot{static_cast<int>(i), Rect{x, y, kToolButtonWidth, kToolButtonHeight}});
        x += kToolButtonWidth;
    }
    return slots;
}

void drawToolbar(cairo_t* cr, int width, int height, const ControlSnapshot& toolbar,
                 const ImageCache& images, int pressedIndex) {
    fill(cr, 0, 0, width, height, kFace);
    // A gray outline with a white line just under the top edge.
    edge(cr, 0, 0, width, height, 0x808080, 0x808080);
    fill(cr, 1, 1, width - 2, 1, 0xFFFFFF);
    const auto found = images.toolbarImages.find(toolbar.view.id);
    for (const ToolSlot& slot : toolSlots(toolbar)) {
        const ToolbarButtonView& button = toolbar.buttons[static_cast<std::size_t>(slot.index)];
        const bool pressed = pressedIndex == slot.index;
        if (pressed)
            edge(cr, slot.rect.x, slot.rect.y, slot.rect.width, slot.rect.height, 0x808080,
                 0xFFFFFF);
        // A button with no cache entry, a negative or too-large image index, or an empty image
        // keeps its slot but draws no picture.
        if (found == images.toolbarImages.end() || button.image < 0 ||
            static_cast<std::size_t>(button.image) >= found->second.size() ||
            !found->second[static_cast<std::size_t>(button.image)])
            continue;
        const Image& image = *found->second[static_cast<std::size_t>(button.image)];
        // Integer division centres: an image 4 pixels narrower than its slot starts 2 pixels in,
        // plus 1 when pressed.
        const double ix = slot.rect.x + (slot.rect.width - image.width) / 2 + (pressed ? 1 : 0);
        const double iy = slot.rect.y + (slot.rect.height - image.height) / 2 + (pressed ? 1 : 0);
        if (button.enabled)
            paintImage(cr, image, ix, iy);
        else
            paintImage(cr, grayedImage(image, kFace), ix, iy);
    }
}

void drawStatusBar(cairo_t* cr, int width, int height, const StatusBarView& status) {
    fill(cr, 0, 0, width, height, kFace);
    const auto parts = statusParts(status, width);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto [left, right] = parts[i];
        // Parts 2 pixels wide or less, including those off the bar, are not drawn; texts with no
        // part are ignored.
        if (right - left <= 2) continue;
        sunken(cr, left, 2, right - left, height - 3);
        if (i < status.texts.size())
            text(cr, status.texts[i], left + 2, 2, right - left - 3, height - 3, 0x000000, false,
                 PANGO_ELLIPSIZE_MIDDLE);
    }
}

int statusPartAt(const StatusBarView& status, int width, double x) {
    const auto parts = statusParts(status, width);
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (x >= parts[i].left && x < parts[i].right) return static_cast<int>(i);
    return -1;
}

bool statusPartShown(const StatusBarView& status, int width, int part) {
    const auto parts = statusParts(status, width);
    if (part < 0 || static_cast<std::size_t>(part) >= parts.size()) return false;
    const auto [left, right] = parts[static_cast<std::size_t>(part)];
    return right - left > 2;
}

bool statusTextFits(const StatusBarView& status, int width, int part) {
    const auto parts = statusParts(status, width);
    // A part or text that does not exist counts as fitting.
    if (part < 0 || static_cast<std::size_t>(part) >= parts.size() ||
        static_cast<std::size_t>(part) >= status.texts.size())
        return true;
    const auto index = static_cast<std::size_t>(part);
    return textWidth(status.texts[index], false) <= parts[index].right - parts[index].left - 3;
}

void drawVideo(cairo_t* cr, int width, int height, const Image* picture) {
    // No picture, or an empty one, leaves the window black.
    if (!picture || picture->width <= 0 || picture->height <= 0) {
        fill(cr, 0, 0, width, height, 0x000000);
        return;
    }
    if (picture->width == width && picture->height == height) {
        // An exact fit is painted without scaling or filtering.
        paintImage(cr, *picture, 0, 0);
        return;
    }
    cairo_surface_t* surface = surfaceOf(*picture);
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    // Width and height scale separately, so the picture always fills the window, aspect or not.
    cairo_scale(cr, static_cast<double>(width) / picture->width,
                static_cast<double>(height) / picture->height);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // Bilinear both ways: the decoder sends a picture less than twice the window's size, which
    // bilinear shrinks well, where GOOD's averaging would cost several times as much.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    // PAD repeats the edge pixels beyond the surface, so the bilinear filter blends nothing from
    // outside it into the border.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

}  // namespace tavrel::ui::gtk
