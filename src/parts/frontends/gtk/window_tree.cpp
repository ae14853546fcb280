// The program's windows as GTK windows: each made from a snapshot of the model's window tree and
// kept up to date as new snapshots come, and gone when the model's window is.

#include <algorithm>
#include <memory>
#include <set>

#include "frontends/gtk/frontend_impl.h"

namespace tavrel::ui {

using gtk::ControlSnapshot;
using gtk::Snapshot;
using gtk::WindowSnapshot;

// Brings the shown windows in line with one snapshot: windows it lacks are destroyed first, then
// each listed window is created or updated in snapshot order. mainWindow is set before any update,
// so a new dialog with no shown parent is made transient for the new main window; a parent listed
// after its dialog is not shown yet when the dialog is made.
void GtkFrontEnd::Impl::apply(const Snapshot& snapshot) {
    applying = true;
    mainWindow = snapshot.main;
    // Which window is modal decides which caption shows active.
    redrawAll = redrawAll || modal != snapshot.modal;
    modal = snapshot.modal;
    std::set<WindowId> present;
    for (const WindowSnapshot& window : snapshot.windows) present.insert(window.view.id);
    for (auto it = shown.begin(); it != shown.end();) {
        if (present.count(it->first)) {
            ++it;
            continue;
        }
        // The GTK widgets go before the map entry, because erasing the entry frees the ShownWindow
        // that holds them.
        destroyShown(*it->second);
        std::erase(shownOrder, it->first);
        it = shown.erase(it);
    }
    for (const WindowSnapshot& window : snapshot.windows) update(window);
    // presented keeps a modal window from being raised again by later snapshots that still find it
    // modal.
    if (modal) {
        auto it = shown.find(modal);
        if (it != shown.end() && !it->second->presented) {
            it->second->presented = true;
            gtk_window_present(GTK_WINDOW(it->second->window));
        }
    }
    applying = false;
    // Cleared only after every window's update has read it, so a change of modal window redraws
    // all the captions.
    redrawAll = false;
    updateHiddenVideo();
}

void GtkFrontEnd::Impl::destroyShown(ShownWindow& w) {
    if (w.shelf) gtk_widget_destroy(w.shelf);
    if (w.systemMenu) gtk_widget_destroy(w.systemMenu);
    gtk_widget_destroy(w.window);
}

void GtkFrontEnd::Impl::destroyAll() {
    for (auto& [id, w] : shown) destroyShown(*w);
    shown.clear();
    shownOrder.clear();
}

// The ShownWindow is on the heap from the start because the signal handlers connected below keep
// its address; moving the unique_ptr into the map leaves that address unchanged.
ShownWindow& GtkFrontEnd::Impl::createWindow(const WindowSnapshot& snap) {
    auto owned = std::make_unique<ShownWindow>();
    ShownWindow& w = *owned;
    w.impl = this;
    w.snap = snap;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The frame and caption are drawn here, at the model's pixels, so that the window is
    // the size the program gave it on every desktop, with or without a window manager.
    gtk_window_set_decorated(GTK_WINDOW(w.window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(w.window), "tavrel-window");
    w.fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(w.window), w.fixed);
    w.chrome = gtk_drawing_area_new();
    gtk_widget_add_events(w.chrome, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    gtk_fixed_put(GTK_FIXED(w.fixed), w.chrome, 0, 0);
    connectChrome(w, w.chrome);
    connectWindowManager(w);
    connectKeyboard(w);
    // Repaints the drawn caption whenever GTK's active state flips, since the frame is drawn here
    // and not by a window manager.
    g_signal_connect_swapped(w.window, "notify::is-active", G_CALLBACK(gtk_widget_queue_draw),
                             w.chrome);
    const bool modalKind =
        snap.view.kind == WindowKind::Dialog || snap.view.kind == WindowKind::MessageBox;
    if (modalKind) {
        gtk_window_set_type_hint(GTK_WINDOW(w.window), GDK_WINDOW_TYPE_HINT_DIALOG);
        // A dialog's owner is its parent if that is shown, else the main window; with neither, the
        // dialog is still modal but transient for nothing.
        auto owner = shown.find(snap.view.parent);
        if (owner == shown.end()) owner = shown.find(mainWindow);
        if (owner != shown.end())
            gtk_window_set_transient_for(GTK_WINDOW(w.window), GTK_WINDOW(owner->second->window));
        gtk_window_set_modal(GTK_WINDOW(w.window), TRUE);
    }
    gtk_window_move(GTK_WINDOW(w.window), snap.view.rect.x, snap.view.rect.y);
    // Remembered so that windowConfigured takes the configure event that lands here as this
    // placement, not as a move to report.
    w.placing = std::pair{snap.view.rect.x, snap.view.rect.y};
    gtk_widget_show(w.fixed);
    gtk_widget_show(w.chrome);
    shownOrder.push_back(snap.view.id);
    auto& stored = shown[snap.view.id];
    stored = std::move(owned);
    return *stored;
}

void GtkFrontEnd::Impl::update(const WindowSnapshot& snap) {
    auto it = shown.find(snap.view.id);
    const bool fresh = it == shown.end();
    // For a fresh window createWindow has already stored snap, so old equals the new view and no
    // comparison below finds a change; each branch therefore also tests fresh.
    ShownWindow& w = fresh ? createWindow(snap) : *it->second;
    const WindowView old = w.snap.view;
    const bool redrawChrome = fresh || redrawAll || chromeChanged(w.snap, snap);
    w.snap = snap;
    const WindowView& view = snap.view;
    if (fresh || old.text != view.text)
        gtk_window_set_title(GTK_WINDOW(w.window), view.text.c_str());
    if (iconPixbuf && (fresh || redrawAll)) gtk_window_set_icon(GTK_WINDOW(w.window), iconPixbuf);
    if (fresh || old.rect.width != view.rect.width || old.rect.height != view.rect.height) {
        gtk_widget_set_size_request(w.chrome, view.rect.width, view.rect.height);
        gtk_widget_set_size_request(w.fixed, view.rect.width, view.rect.height);
        gtk_window_resize(GTK_WINDOW(w.window), view.rect.width, view.rect.height);
    }
    // movesReported holds positions sent to the model and not yet seen back. Example: a drag
    // reports (10,10) then (20,20); a snapshot at (10,10) drops the first entry and leaves the
    // window at (20,20), while a snapshot at (50,50) is the model's own placement, so the list is
    // cleared and the window moved.
    if (!fresh && (old.rect.x != view.rect.x || old.rect.y != view.rect.y)) {
        const std::pair<int, int> at{view.rect.x, view.rect.y};
        const auto reported = std::find(w.movesReported.begin(), w.movesReported.end(), at);
        if (reported != w.movesReported.end()) {
            // The model took a move of the person's: the window is there already.
            w.movesReported.erase(w.movesReported.begin(), reported + 1);
        } else {
            w.movesReported.clear();
            gtk_window_move(GTK_WINDOW(w.window), at.first, at.second);
            w.placing = at;
        }
    }
    updateMenu(w);
    std::set<WindowId> present;
    for (const ControlSnapshot& control : snap.controls) {
        present.insert(control.view.id);
        updateControl(w, control);
    }
    for (auto c = w.controls.begin(); c != w.controls.end();) {
        if (present.count(c->first)) {
            ++c;
            continue;
        }
        // A control may have no widget; only one that has is destroyed.
        if (c->second->widget) gtk_widget_destroy(c->second->widget);
        std::erase(w.controlOrder, c->first);
        c = w.controls.erase(c);
    }
    if (redrawChrome) {
        gtk_widget_queue_draw(w.chrome);
        if (w.shelfCaption) gtk_widget_queue_draw(w.shelfCaption);
    }
    // A new window is shown before it is minimized, since with no window manager showMinimized
    // hides it and puts up the shelf in its place.
    if (fresh) {
        gtk_widget_show(w.window);
        if (view.minimized) showMinimized(w, true);
    } else if (old.minimized != view.minimized) {
        showMinimized(w, view.minimized);
    }
}

}  // namespace tavrel::ui
