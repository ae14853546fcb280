// The frame and caption drawn here, at the model's pixels, and a person's clicks on their boxes;
// the same for the caption that stands for a minimized window where no window manager keeps it.

#include <algorithm>
#include <optional>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/frontend_impl.h"

namespace tavrel::ui {

using gtk::ControlSnapshot;
using gtk::WindowSnapshot;

namespace {

// The caption drawn on `widget`: the window's own, or the shelf's of a minimized window.
gtk::WindowSnapshot captionOf(GtkWidget* widget, const ShownWindow& w) {
    return widget == w.shelfCaption ? gtk::minimizedSnapshot(w.snap) : w.snap;
}

// Where a main window's client area shows only its background: between the toolbar and the
// status bar, while no picture is there.
std::optional<Rect> freeClientArea(const WindowSnapshot& snap) {
    const WindowView& view = snap.view;
    int top = 0;
    int bottom = view.client.height;
    for (const ControlSnapshot& control : snap.controls) {
        const WindowView& c = control.view;
        if (!c.visible) continue;
        if (c.kind == WindowKind::VideoWindow) return std::nullopt;
        if (c.kind == WindowKind::Toolbar) top = std::max(top, c.rect.y + c.rect.height);
        if (c.kind == WindowKind::StatusBar) bottom = std::min(bottom, c.rect.y);
    }
    if (bottom <= top) return std::nullopt;
    return Rect{view.client.x, view.client.y + top, view.client.width, bottom - top};
}

gboolean drawChrome(GtkWidget* widget, cairo_t* cr, ShownWindow* w) {
    const WindowView& view = w->snap.view;
    gtk::ChromeState state;
    state.active = gtk_window_is_active(GTK_WINDOW(w->window)) ||
                   (w->impl->modal ? w->impl->modal == view.id : view.kind == WindowKind::TopLevel);
    state.pressed = w->pressed;
    state.minimized = widget == w->shelfCaption;
    const auto& icon = w->impl->images->icon;
    state.icon = icon ? &*icon : nullptr;
    // The latest notices (no camera, no FireWire driver) show where they can be read without a
    // mouse, as many as the area holds; the status bar's tooltip keeps them too.
    if (view.kind == WindowKind::TopLevel && widget != w->shelfCaption &&
        !w->impl->shownNotices.empty()) {
        if (const auto area = freeClientArea(w->snap)) {
            state.notice = w->impl->latestNotices();
            state.noticeArea = Rect{area->x, area->y, area->width, area->height};
        }
    }
    gtk::drawChrome(cr, captionOf(widget, *w), state);
    return TRUE;
}

gboolean chromePressed(GtkWidget* widget, GdkEventButton* event, ShownWindow* w) {
    if (event->button != 1) return FALSE;
    const gtk::WindowSnapshot caption = captionOf(widget, *w);
    const WindowView& view = caption.view;
    const int frame = gtk::frameWidth(caption);
    const bool onCaption = event->y >= frame && event->y < frame + gtk::captionHeight(caption);
    if (event->type == GDK_2BUTTON_PRESS) {
        if (onCaption && view.minimized) w->impl->input->restoreWindow(view.id);
        return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (view.hasCloseBox && gtk::inside(gtk::closeBox(caption), event->x, event->y)) {
        w->pressed = gtk::CaptionBox::Close;
        gtk_widget_queue_draw(widget);
        return TRUE;
    }
    if (view.hasMinimizeBox && gtk::inside(gtk::minimizeBox(caption), event->x, event->y)) {
        w->pressed = gtk::CaptionBox::Minimize;
        gtk_widget_queue_draw(widget);
        return TRUE;
    }
    if (view.hasMinimizeBox && gtk::inside(gtk::maximizeBox(caption), event->x, event->y))
        return TRUE;
    if (view.kind == WindowKind::TopLevel && view.hasCloseBox &&
        gtk::inside(gtk::systemMenuBox(caption), event->x, event->y)) {
        w->impl->popUpSystemMenu(*w, event);
        return TRUE;
    }
    // A minimized window's caption is not dragged: without a window manager GDK drags by a grab
    // of its own, which a double click that restores the window would leave behind to swallow
    // the next click.
    if (onCaption && widget == w->shelfCaption) return TRUE;
    if (onCaption) {
        gtk_window_begin_move_drag(
            GTK_WINDOW(gtk_widget_get_toplevel(widget)), static_cast<gint>(event->button),
            static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
        return TRUE;
    }
    return FALSE;
}

gboolean chromeReleased(GtkWidget* widget, GdkEventButton* event, ShownWindow* w) {
    const gtk::CaptionBox pressed = w->pressed;
    if (pressed == gtk::CaptionBox::NoBox) return FALSE;
    w->pressed = gtk::CaptionBox::NoBox;
    gtk_widget_queue_draw(widget);
    const gtk::WindowSnapshot caption = captionOf(widget, *w);
    const WindowId id = caption.view.id;
    if (pressed == gtk::CaptionBox::Close &&
        gtk::inside(gtk::closeBox(caption), event->x, event->y))
        w->impl->input->closeWindow(id);
    if (pressed == gtk::CaptionBox::Minimize &&
        gtk::inside(gtk::minimizeBox(caption), event->x, event->y)) {
        if (caption.view.minimized)
            w->impl->input->restoreWindow(id);
        else
            w->impl->input->minimizeWindow(id);
    }
    return TRUE;
}

}  // namespace

// Whether a snapshot changes what the frame and caption show. The status bar's text changes
// every second while recording; the frame drawn again for it would draw the whole window.
bool chromeChanged(const WindowSnapshot& before, const WindowSnapshot& now) {
    const WindowView& a = before.view;
    const WindowView& b = now.view;
    return a.text != b.text || a.kind != b.kind || a.rect.width != b.rect.width ||
           a.rect.height != b.rect.height || a.client.x != b.client.x || a.client.y != b.client.y ||
           a.hasCaption != b.hasCaption || a.hasCloseBox != b.hasCloseBox ||
           a.hasMinimizeBox != b.hasMinimizeBox || a.minimized != b.minimized ||
           before.menu.empty() != now.menu.empty();
}

void connectChrome(ShownWindow& w, GtkWidget* caption) {
    g_signal_connect(caption, "draw", G_CALLBACK(drawChrome), &w);
    g_signal_connect(caption, "button-press-event", G_CALLBACK(chromePressed), &w);
    g_signal_connect(caption, "button-release-event", G_CALLBACK(chromeReleased), &w);
}

}  // namespace tavrel::ui
