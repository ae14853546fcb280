// The pictures of the video window, drawn as they come, and which video windows nobody would
// see now.

#include <set>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/frontend_impl.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tavrel::ui {

namespace {

// A new picture drawn at once into the video window's own window, as a video renderer draws:
// only the picture's rectangle, leaving alone the window's frame, caption and controls, which
// a redraw through the window would draw again under it thirty times a second. False when
// the widget cannot be drawn so (not drawn with its window yet, no window of its own, or a
// display that shows only what is drawn in step with its frame clock: Wayland's).
bool drawPicture(const ShownControl& control, const Image& picture) {
#ifdef GDK_WINDOWING_X11
    GtkWidget* widget = control.widget;
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!control.painted || !gtk_widget_get_has_window(widget) || !gtk_widget_is_drawable(widget) ||
        !window || !GDK_IS_X11_WINDOW(window))
        return false;
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    const cairo_rectangle_int_t area{0, 0, width, height};
    cairo_region_t* region = cairo_region_create_rectangle(&area);
    GdkDrawingContext* context = gdk_window_begin_draw_frame(window, region);
    cairo_region_destroy(region);
    if (!context) return false;
    gtk::drawVideo(gdk_drawing_context_get_cairo_context(context), width, height, &picture);
    gdk_window_end_draw_frame(window, context);
    return true;
#else
    (void)control;
    (void)picture;
    return false;
#endif
}

}  // namespace

GdkPixbuf* pixbufOf(const Image& image) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image.width, image.height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t rgb = image.pixels[static_cast<std::size_t>(y * image.width + x)];
            guchar* p = pixels + y * stride + x * 3;
            p[0] = static_cast<guchar>(rgb >> 16);
            p[1] = static_cast<guchar>(rgb >> 8);
            p[2] = static_cast<guchar>(rgb);
        }
    }
    return pixbuf;
}

void GtkFrontEnd::Impl::updateHiddenVideo() {
    std::set<WindowId> hidden;
    for (const auto& [id, w] : shown) {
        if (!(w->iconified || w->obscured || w->snap.view.minimized)) continue;
        for (const auto& [controlId, control] : w->controls)
            if (control->snap.view.kind == WindowKind::VideoWindow) hidden.insert(controlId);
    }
    std::lock_guard lock(hiddenMutex);
    hiddenVideo = std::move(hidden);
}

void GtkFrontEnd::Impl::pictureArrived() {
    WindowId window = 0;
    const WindowId windowBefore = pictureWindow;
    const int widthBefore = shownPicture ? shownPicture->width : 0;
    const int heightBefore = shownPicture ? shownPicture->height : 0;
    if (!pictures.take(window, shownPicture)) return;
    const bool sameShape = windowBefore == window && widthBefore == shownPicture->width &&
                           heightBefore == shownPicture->height;
    pictureWindow = window;
    pictureAwaitsPaint = false;
    for (auto& [id, w] : shown) {
        auto c = w->controls.find(window);
        if (c == w->controls.end() || !c->second->widget) continue;
        if (drawPicture(*c->second, *shownPicture)) {
            pictureDrawn();
        } else {
            pictureAwaitsPaint = true;
            gtk_widget_queue_draw(c->second->widget);
        }
    }
    // A picture of a new size shows in the description at once, what was drawn sent first.
    if (!sameShape && !options.dumpPath.empty()) {
        gdk_display_flush(gdk_display_get_default());
        writeDump();
    }
}

// The count only goes into the description, rewritten within half a second: rewriting the file
// at every picture would cost more than the picture, and a count written while the picture is
// still being drawn would run ahead of the display.
void GtkFrontEnd::Impl::pictureDrawn() {
    pictureAwaitsPaint = false;
    ++picturesShown;
    if (!options.dumpPath.empty()) dumpSoon();
}

}  // namespace tavrel::ui
