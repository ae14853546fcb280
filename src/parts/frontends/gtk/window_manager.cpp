// What passes between a window and the window manager, or the lack of one: minimizing and
// restoring, moves, the close, whether the window can be seen at all.

#include <optional>

#include "frontends/gtk/frontend_impl.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tavrel::ui {

namespace {

// Whether a window manager keeps minimized windows (X11 without one has nowhere to put them).
bool hasWindowManager() {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return gdk_x11_screen_supports_net_wm_hint(
            gdk_screen_get_default(), gdk_atom_intern_static_string("_NET_WM_STATE_HIDDEN"));
#endif
    return true;
}

// Without a window manager nobody answers a drawn frame, yet GDK asks the display at every
// frame whether one does (a round trip for each picture): frame synchronization is left off.
void windowRealized(GtkWidget* widget, gpointer) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window && GDK_IS_X11_WINDOW(window) && !hasWindowManager())
        gdk_x11_window_set_frame_sync_enabled(window, FALSE);
#else
    (void)widget;
#endif
}

// A window manager minimized or restored the window by itself (its taskbar, its keys).
gboolean windowStateChanged(GtkWidget*, GdkEventWindowState* event, ShownWindow* w) {
    if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
    const bool iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->iconified = iconified;
    w->impl->updateHiddenVideo();
    if (iconified && !w->snap.view.minimized)
        w->impl->input->minimizeWindow(w->snap.view.id);
    else if (!iconified && w->snap.view.minimized && !w->shelf)
        w->impl->input->restoreWindow(w->snap.view.id);
    return FALSE;
}

// A window wholly covered by others shows no picture: its video need not be decoded. (Only
// displays without a compositor tell; elsewhere a window counts as seen unless minimized.)
gboolean visibilityChanged(GtkWidget*, GdkEventVisibility* event, ShownWindow* w) {
    w->obscured = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
    w->impl->updateHiddenVideo();
    return FALSE;
}

// The window arrived somewhere: where this front end placed it, or where a person (or the
// window manager) moved it, which the model learns.
gboolean windowConfigured(GtkWidget* widget, GdkEventConfigure* event, ShownWindow* w) {
    // The description gives sizes as GTK has them, which it takes from this event.
    if (!w->impl->options.dumpPath.empty())
        GtkFrontEnd::Impl::post([impl = w->impl] { impl->writeDump(); });
    if (!gtk_widget_get_mapped(widget) || w->shelf) return FALSE;
    const std::pair<int, int> at{event->x, event->y};
    if (w->placing) {
        const bool arrived = *w->placing == at;
        w->placing.reset();
        if (arrived) return FALSE;
    }
    const Rect& rect = w->snap.view.rect;
    const std::pair<int, int> known =
        w->movesReported.empty() ? std::pair{rect.x, rect.y} : w->movesReported.back();
    if (at == known) return FALSE;
    if (w->following == at) w->following.reset();
    w->movesReported.push_back(at);
    w->impl->input->windowMoved(w->snap.view.id, at.first, at.second);
    // A dialog was placed on its owner where the program had put the owner. A window manager
    // may put the owner elsewhere as it maps it (openbox keeps a window wholly on the screen)
    // or move it with its own keys, the dialog being up: the dialog goes along, or it would be
    // left where the owner no longer is.
    w->impl->moveDialogsWith(*w, at.first - known.first, at.second - known.second);
    return FALSE;
}

gboolean deleteEvent(GtkWidget*, GdkEvent*, ShownWindow* w) {
    // A window manager's close is the close box; the program decides whether it closes.
    if (w->snap.view.hasCloseBox || w->snap.view.kind == WindowKind::TopLevel)
        w->impl->input->closeWindow(w->snap.view.id);
    return TRUE;
}

}  // namespace

void connectWindowManager(ShownWindow& w) {
    g_signal_connect(w.window, "realize", G_CALLBACK(windowRealized), nullptr);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(deleteEvent), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(windowStateChanged), &w);
    gtk_widget_add_events(w.window, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(w.window, "visibility-notify-event", G_CALLBACK(visibilityChanged), &w);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(windowConfigured), &w);
}

void GtkFrontEnd::Impl::showMinimized(ShownWindow& w, bool minimized) {
    if (!minimized) {
        if (w.shelf) {
            gtk_widget_destroy(w.shelf);
            w.shelf = w.shelfCaption = nullptr;
            gtk_widget_show(w.window);
        } else {
            gtk_window_deiconify(GTK_WINDOW(w.window));
        }
        return;
    }
    if (hasWindowManager()) {
        gtk_window_iconify(GTK_WINDOW(w.window));
        return;
    }
    // As the classic desktop keeps a minimized window without a taskbar: its caption alone,
    // at the bottom left of the work area, whose boxes restore or close it.
    if (w.shelf) return;
    const gtk::WindowSnapshot caption = gtk::minimizedSnapshot(w.snap);
    const Rect area = workArea.value_or(Rect{0, 0, 1024, 768});
    w.shelf = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(w.shelf), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(w.shelf), FALSE);
    gtk_window_set_title(GTK_WINDOW(w.shelf), caption.view.text.c_str());
    w.shelfCaption = gtk_drawing_area_new();
    gtk_widget_set_size_request(w.shelfCaption, caption.view.rect.width, caption.view.rect.height);
    gtk_widget_add_events(w.shelfCaption, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    connectChrome(w, w.shelfCaption);
    gtk_container_add(GTK_CONTAINER(w.shelf), w.shelfCaption);
    gtk_window_move(GTK_WINDOW(w.shelf), area.x, area.y + area.height - caption.view.rect.height);
    gtk_widget_hide(w.window);
    gtk_widget_show_all(w.shelf);
}

void GtkFrontEnd::Impl::moveDialogsWith(const ShownWindow& owner, int dx, int dy) {
    const WindowId ownerId = owner.snap.view.id;
    for (auto& [id, d] : shown) {
        const WindowView& view = d->snap.view;
        if (id == ownerId ||
            (view.kind != WindowKind::Dialog && view.kind != WindowKind::MessageBox))
            continue;
        const WindowId dialogOwner = shown.count(view.parent) ? view.parent : mainWindow;
        if (dialogOwner != ownerId) continue;
        const std::pair<int, int> from =
            d->following.value_or(d->movesReported.empty() ? std::pair{view.rect.x, view.rect.y}
                                                           : d->movesReported.back());
        d->following = std::pair{from.first + dx, from.second + dy};
        gtk_window_move(GTK_WINDOW(d->window), d->following->first, d->following->second);
    }
}

}  // namespace tavrel::ui
