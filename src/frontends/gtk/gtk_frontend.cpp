/*
 * Shows the window model on screen through GTK 3, on a GTK thread of its own. The calling thread
 * enters through GtkFrontEnd: it takes a Snapshot and caches images there, leaves them in the
 * hand-over fields under a mutex, and posts one coalesced applyPending to the GTK thread. That
 * thread creates, updates or destroys one undecorated GTK window per model window, paints the
 * frame and caption with cairo and places controls as GTK widgets in a GtkFixed. Clicks, keys,
 * menu choices and the Save dialog's answer go back through Input, and the applying flag keeps
 * state set from the model from echoing back. describe and writeDump turn what GTK holds into text
 * for a dump file, and settle waits until the GTK thread has caught up.
 */
#include "frontends/gtk/gtk_frontend.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "frontends/gtk/picture_slot.h"
#include "frontends/gtk/screen_saver.h"
#include "frontends/gtk/snapshot.h"
#include "frontends/gtk/sound_output.h"

namespace tavrel::ui {

using gtk::ControlSnapshot;
using gtk::ImageCache;
using gtk::Snapshot;
using gtk::WindowSnapshot;

namespace {

// The classic look the window model's pixel sizes were made for.
constexpr std::uint32_t kFace = 0xC0C0C0;
// The menu bar's height is the part of the client offset that captionHeight subtracts when the
// window has a menu; it is also the height the GTK menu bar is asked for.
constexpr int kMenuBarHeight = 19;
// The toolbar geometry: toolSlots lays out buttons at these fixed sizes, and separators take up
// kToolSeparatorWidth instead of a button.
constexpr int kToolButtonWidth = 23;
constexpr int kToolButtonHeight = 22;
constexpr int kToolSeparatorWidth = 8;

// Installed for the whole screen at application priority when the GTK thread starts, so it applies
// to every window and dialog this front end opens; the tavrel-window class is added to each model
// window in createWindow.
const char* kStyle = R"(
* { font-family: "DejaVu Sans Condensed", "IPAPGothic", sans-serif; font-size: 11px; }
.tavrel-window { background-color: #c0c0c0; }
menubar { padding: 0; margin: 0; min-height: 0; background: #c0c0c0; border: none;
          box-shadow: none; }
menubar > menuitem { padding: 2px 6px; min-height: 0; }
.tavrel-window button { padding: 0 2px; min-height: 0; min-width: 0; }
.tavrel-window checkbutton, .tavrel-window radiobutton { padding: 0; min-height: 0; }
.tavrel-window frame > border { border-color: #808080; }
)";

void setSource(cairo_t* cr, std::uint32_t rgb) {
    // Splits 0x00RRGGBB into the three cairo channels in the range 0 to 1; for example 0x336699
    // gives 0x33/255 = 0.2, 0x66/255 = 0.4 and 0x99/255 = 0.6. The top byte is ignored.
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                         (rgb & 0xFF) / 255.0);
}

void fill(cairo_t* cr, double x, double y, double w, double h, std::uint32_t rgb) {
    setSource(cr, rgb);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

// A 3D edge: `light` along the top and left, `dark` along the bottom and right.
void edge(cairo_t* cr, int x, int y, int w, int h, std::uint32_t light, std::uint32_t dark) {
    // Each line is one pixel wide. The dark lines are drawn after the light ones, so at the
    // top-right and bottom-left corners, where they meet, the dark color wins.
    fill(cr, x, y, w, 1, light);
    fill(cr, x, y, 1, h, light);
    fill(cr, x, y + h - 1, w, 1, dark);
    fill(cr, x + w - 1, y, 1, h, dark);
}

void raised(cairo_t* cr, int x, int y, int w, int h) {
    // Two nested edges make a 2-pixel border: the outer ring at the rectangle's edge and the inner
    // ring one pixel in on each side.
    edge(cr, x, y, w, h, 0xFFFFFF, 0x000000);
    edge(cr, x + 1, y + 1, w - 2, h - 2, 0xDFDFDF, 0x808080);
}

void sunken(cairo_t* cr, int x, int y, int w, int h) {
    // A single ring with the light and dark sides swapped, so the area looks pressed in; the
    // status bar uses it for its panes.
    edge(cr, x, y, w, h, 0x808080, 0xFFFFFF);
}

// A cairo surface over an Image's pixels: both are 0x00RRGGBB in native byte order.
cairo_surface_t* surfaceOf(const Image& image) {
    // cairo wraps the pixels without copying them, so the Image must outlive the surface;
    // paintImage destroys the surface before it returns. The stride of width * 4 bytes matches
    // RGB24, which stores each pixel in 32 bits with the top byte unused.
    return cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(image.pixels.data())),
        CAIRO_FORMAT_RGB24, image.width, image.height, image.width * 4);
}

void paintImage(cairo_t* cr, const Image& image, double x, double y, double scale = 1.0) {
    // An empty image has nothing to wrap, and cairo would refuse a zero-sized surface.
    if (image.width <= 0 || image.height <= 0) return;
    cairo_surface_t* surface = surfaceOf(image);
    cairo_save(cr);
    // The translation comes first, so `scale` enlarges around the image's top-left corner at (x,
    // y) and not around the origin of the widget.
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void text(cairo_t* cr, const std::string& utf8, double x, double y, double width, double height,
          std::uint32_t rgb, bool bold = false) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font =
        pango_font_description_from_string(bold ? "DejaVu Sans Condensed, IPAPGothic, Sans Bold"
                                                : "DejaVu Sans Condensed, IPAPGothic, Sans");
    // An absolute size of 11 device pixels, matching the CSS font size, so captions and panes keep
    // the model's pixel sizes whatever the screen's resolution.
    pango_font_description_set_absolute_size(font, 11 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, utf8.c_str(), -1);
    // Captions end in an ellipsis when too long; other texts are cut at their edge.
    if (bold) {
        // Only with a width set does Pango have a limit at which to put the ellipsis; without one
        // the layout keeps its natural width and the clip below cuts it.
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout, &textWidth, &textHeight);
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    setSource(cr, rgb);
    // Centers the text vertically; with a height of 19 and a text height of 13 the text starts at
    // y + 3. The division is integer division, so an odd difference loses half a pixel.
    cairo_move_to(cr, x, y + (height - textHeight) / 2);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    // The layout and font description belong to this function and are freed on every call, so each
    // call builds a fresh layout.
    pango_font_description_free(font);
    g_object_unref(layout);
}

GdkPixbuf* pixbufOf(const Image& image) {
    // A pixbuf with 8-bit RGB and no alpha, three bytes a pixel, filled from the Image's
    // 0x00RRGGBB words; the window icon is set from it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, image.width, image.height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t rgb = image.pixels[static_cast<std::size_t>(y * image.width + x)];
            // Rows are addressed by GDK's rowstride, which may be wider than width * 3 because of
            // row padding.
            guchar* p = pixels + y * stride + x * 3;
            p[0] = static_cast<guchar>(rgb >> 16);
            p[1] = static_cast<guchar>(rgb >> 8);
            p[2] = static_cast<guchar>(rgb);
        }
    }
    return pixbuf;
}

std::string menuStructure(const std::vector<MenuItemView>& items) {
    // Builds a text key of a menu's shape: texts, command numbers, separators and nesting. For
    // example, "&File" with command 0 and the children "&Open" 10, a separator and "&Quit" 11
    // gives "&File#0[&Open#10;-;&Quit#11;];". updateMenu rebuilds the GTK menu only when this key
    // changes; grayed states are not part of it.
    std::string key;
    for (const MenuItemView& item : items) {
        key += item.separator ? "-" : item.text + "#" + std::to_string(item.command);
        if (!item.items.empty()) key += "[" + menuStructure(item.items) + "]";
        key += ";";
    }
    return key;
}

// The short kind names that describeControl writes at the start of each control's line in the
// dump; kinds with no name here print as "other".
const char* kindName(WindowKind kind) {
    switch (kind) {
        case WindowKind::PushButton:
            return "button";
        case WindowKind::CheckBox:
            return "check";
        case WindowKind::RadioButton:
            return "radio";
        case WindowKind::GroupBox:
            return "group";
        case WindowKind::Static:
            return "text";
        case WindowKind::Icon:
            return "icon";
        case WindowKind::VideoWindow:
            return "video";
        case WindowKind::Toolbar:
            return "toolbar";
        case WindowKind::StatusBar:
            return "status";
        default:
            return "other";
    }
}

}  // namespace

struct ShownWindow;

// The GTK side of one control: its last snapshot, the widget created for it, and the window it
// sits in. Signal handlers get a pointer to this object, which lives in a unique_ptr in its
// window's map, so its address stays fixed while the map changes.
struct ShownControl {
    GtkFrontEnd::Impl* impl = nullptr;
    ShownWindow* owner = nullptr;
    ControlSnapshot snap;
    GtkWidget* widget = nullptr;
    // The partner is never added to a container; createControlWidget sinks its floating reference,
    // so this object owns it and the destructor both destroys it and drops that reference.
    GtkWidget* partner = nullptr;  // a radio button's hidden group mate: "none chosen"
    int pressedButton = -1;        // a toolbar's button under the pressed mouse

    ShownControl() = default;
    // Not copyable, because the destructor owns `partner` and the signal handlers hold this
    // object's address.
    ShownControl(const ShownControl&) = delete;
    ShownControl& operator=(const ShownControl&) = delete;
    ~ShownControl() {
        if (!partner) return;
        gtk_widget_destroy(partner);
        g_object_unref(partner);
    }
};

// The GTK side of one model window: its last snapshot, the undecorated toplevel, the GtkFixed that
// places everything at model pixels, the drawing area painted with the frame and caption, and the
// menu bar and controls on top.
struct ShownWindow {
    GtkFrontEnd::Impl* impl = nullptr;
    WindowSnapshot snap;
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    GtkWidget* chrome = nullptr;
    GtkWidget* menubar = nullptr;
    // The menuStructure key of the menu that is built now; an empty string until a menu has been
    // seen.
    std::string menuKey;
    // Leaf menu items only, by command; setMenuStates and describeMenu find them here. A second
    // leaf with the same command replaces the first in this map.
    std::map<int, GtkWidget*> menuItems;  // by command
    std::map<WindowId, std::unique_ptr<ShownControl>> controls;
    // The order in which controls were first created, which is the order describe lists them in,
    // because the map is sorted by id instead.
    std::vector<WindowId> controlOrder;
    bool closePressed = false;
    // Set the first time the window is presented as the modal one, so gtk_window_present runs once
    // and not on every snapshot.
    bool presented = false;

    // The frame width is taken to be the client area's left offset, and the same width is used at
    // the top.
    int frame() const { return snap.view.client.x; }
    int captionHeight() const {
        if (!snap.view.hasCaption) return 0;
        // The caption is what lies between the top frame and the client area, less the menu bar.
        // For example, a client at y = 42 with a 4-pixel frame and a menu gives 42 - 4 - 19 = 19.
        return snap.view.client.y - frame() - (snap.menu.empty() ? 0 : kMenuBarHeight);
    }
    // The close box, in window coordinates.
    GdkRectangle closeBox() const {
        // The box is 4 pixels shorter than the caption and never below 8 pixels. With a caption of
        // 19 and a frame of 4 in a window 300 wide: size = 15, so the box is at x = 300 - 4 - 15 -
        // 4 = 277, y = 6, and is 17 wide and 15 high.
        const int size = std::max(captionHeight() - 4, 8);
        return GdkRectangle{snap.view.rect.width - frame() - size - 4, frame() + 2, size + 2, size};
    }
};

// The state of both threads. The group under "Main thread" is touched only by the GtkFrontEnd
// entry points, the hand-over group only under `handOver`, and the GTK thread group only on the
// GTK thread.
struct GtkFrontEnd::Impl {
    Options options;
    Model* model = nullptr;
    Input* input = nullptr;

    // Main thread
    std::set<WindowId> gone;
    ImageCache cache;
    // The last cache handed to the GTK thread; a new copy is made each time cacheImages reports a
    // change, so a copy already handed over is never changed again.
    std::shared_ptr<const ImageCache> sharedImages = std::make_shared<ImageCache>();
    std::vector<std::string> notices;

    // Hand-over to the GTK thread
    std::mutex handOver;
    std::optional<Snapshot> pendingSnapshot;
    std::shared_ptr<const ImageCache> pendingImages;
    // The latest flags, not a queue: each applyPending copies the value whether or not it changed,
    // so only the last value set before a run takes effect.
    std::uint32_t pendingKeepAwake = 0;
    std::vector<std::string> pendingNotices;
    // True while an applyPending is posted and has not yet taken the pending fields, so any number
    // of changes between two runs posts only one task.
    bool applyQueued = false;

    gtk::PictureSlot pictures;
    gtk::SoundOutput soundOutput;

    // GTK thread
    std::thread thread;
    std::map<WindowId, std::unique_ptr<ShownWindow>> shown;
    std::vector<WindowId> shownOrder;
    // Starts as an empty cache, so drawing before the first images arrive finds no images instead
    // of a null pointer.
    std::shared_ptr<const ImageCache> images = std::make_shared<ImageCache>();
    WindowId mainWindow = 0;
    WindowId modal = 0;
    // Set while state from the model is pushed into widgets; GTK emits "clicked" or "activate" for
    // some of those changes too, and the handlers ignore them while this is set.
    bool applying = false;  // state set from the model must not echo back as input
    Image shownPicture;
    WindowId pictureWindow = 0;
    // Counts pictures taken from the slot; it appears in the dump next to the slot's count of
    // replaced pictures.
    std::uint64_t picturesShown = 0;
    GtkWidget* saveDialog = nullptr;
    std::string saveDescription;
    std::uint32_t keepAwake = 0;
    std::unique_ptr<gtk::ScreenSaver> screenSaver;
    std::vector<std::string> shownNotices;
    GdkPixbuf* iconPixbuf = nullptr;

    // Runs `task` on the GTK thread.
    static void post(std::function<void()> task) {
        // The task is moved to the heap because the idle callback only gets a pointer. Returning
        // G_SOURCE_REMOVE makes it run once, after which GLib calls the destroy function, which
        // frees it. g_idle_add_full may be called from any thread, and the callback runs in the
        // default main context, where gtk_main runs.
        auto* heap = new std::function<void()>(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void queueApply() {
        bool queue = false;
        {
            std::lock_guard lock(handOver);
            // Only the caller that turns the flag from false to true posts; others rely on the run
            // already posted, which reads the pending fields after they have written them.
            queue = !applyQueued;
            applyQueued = true;
        }
        if (queue) post([this] { applyPending(); });
    }

    // GTK thread from here on.
    void applyPending() {
        std::optional<Snapshot> snapshot;
        std::shared_ptr<const ImageCache> newImages;
        {
            std::lock_guard lock(handOver);
            // The flag is cleared under the same lock that takes the data, so a change made after
            // this point queues a new run instead of being lost.
            applyQueued = false;
            snapshot = std::move(pendingSnapshot);
            pendingSnapshot.reset();
            newImages = std::move(pendingImages);
            pendingImages.reset();
            // The flags are copied rather than moved because the pending value stays the current
            // state; bit 2 asks to keep the display on and is passed to the screen saver below.
            keepAwake = pendingKeepAwake;
            // Notices only accumulate: shownNotices keeps every notice for the dump.
            for (auto& line : pendingNotices) shownNotices.push_back(std::move(line));
            pendingNotices.clear();
        }
        if (screenSaver) screenSaver->holdOff(keepAwake & 2);
        if (newImages) {
            images = std::move(newImages);
            // A new cache may bring a new icon, so the old pixbuf is released and a new one built,
            // or none when the cache has no icon. Windows and icon controls pick it up in update
            // and updateControl.
            if (iconPixbuf) g_object_unref(iconPixbuf);
            iconPixbuf = images->icon ? pixbufOf(*images->icon) : nullptr;
        }
        if (snapshot) apply(*snapshot);
        // Written even when only flags or notices changed, so the dump always reflects the latest
        // hand-over.
        writeDump();
    }

    void apply(const Snapshot& snapshot) {
        applying = true;
        // The main and modal ids are set before any window is created, since createWindow uses
        // mainWindow to find a dialog's owner and drawChrome uses modal.
        mainWindow = snapshot.main;
        modal = snapshot.modal;
        std::set<WindowId> present;
        for (const WindowSnapshot& window : snapshot.windows) present.insert(window.view.id);
        // Windows missing from the snapshot are destroyed first. Erasing the map entry frees the
        // ShownWindow and its controls after its GTK widgets have gone.
        for (auto it = shown.begin(); it != shown.end();) {
            if (present.count(it->first)) {
                ++it;
                continue;
            }
            gtk_widget_destroy(it->second->window);
            std::erase(shownOrder, it->first);
            it = shown.erase(it);
        }
        // Windows are updated in the snapshot's order, so a parent that comes before its dialog
        // already exists when the dialog looks for it as owner.
        for (const WindowSnapshot& window : snapshot.windows) update(window);
        if (modal) {
            auto it = shown.find(modal);
            if (it != shown.end() && !it->second->presented) {
                it->second->presented = true;
                gtk_window_present(GTK_WINDOW(it->second->window));
            }
        }
        applying = false;
    }

    ShownWindow& createWindow(const WindowSnapshot& snap) {
        auto owned = std::make_unique<ShownWindow>();
        ShownWindow& w = *owned;
        w.impl = this;
        w.snap = snap;
        w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        // The frame and caption are drawn here, at the model's pixels, so that the window is
        // the size the program gave it on every desktop, with or without a window manager.
        gtk_window_set_decorated(GTK_WINDOW(w.window), FALSE);
        // Not resizable by the user: the window's size comes only from the model, through update.
        gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
        gtk_style_context_add_class(gtk_widget_get_style_context(w.window), "tavrel-window");
        w.fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(w.window), w.fixed);
        w.chrome = gtk_drawing_area_new();
        // The drawing area covers the whole window under the other widgets and takes the button
        // events that reach it, so presses on the caption and close box land here.
        gtk_widget_add_events(w.chrome, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
        gtk_fixed_put(GTK_FIXED(w.fixed), w.chrome, 0, 0);
        // Every handler gets the address of the ShownWindow, which stays valid while it is in
        // `shown`, because it lives behind a unique_ptr.
        g_signal_connect(w.chrome, "draw", G_CALLBACK(drawChrome), &w);
        g_signal_connect(w.chrome, "button-press-event", G_CALLBACK(chromePressed), &w);
        g_signal_connect(w.chrome, "button-release-event", G_CALLBACK(chromeReleased), &w);
        g_signal_connect(w.window, "delete-event", G_CALLBACK(deleteEvent), &w);
        g_signal_connect(w.window, "key-press-event", G_CALLBACK(keyPressed), &w);
        // Redraws the caption when the window gains or loses focus, since drawChrome reads
        // gtk_window_is_active.
        g_signal_connect_swapped(w.window, "notify::is-active", G_CALLBACK(gtk_widget_queue_draw),
                                 w.chrome);
        const bool modalKind =
            snap.view.kind == WindowKind::Dialog || snap.view.kind == WindowKind::MessageBox;
        if (modalKind) {
            gtk_window_set_type_hint(GTK_WINDOW(w.window), GDK_WINDOW_TYPE_HINT_DIALOG);
            auto owner = shown.find(snap.view.parent);
            // A dialog whose parent is not shown is tied to the main window instead; if neither is
            // shown it stays modal without an owner.
            if (owner == shown.end()) owner = shown.find(mainWindow);
            if (owner != shown.end())
                gtk_window_set_transient_for(GTK_WINDOW(w.window),
                                             GTK_WINDOW(owner->second->window));
            gtk_window_set_modal(GTK_WINDOW(w.window), TRUE);
        }
        // Placed at the model's screen position before it is shown; update moves it again only
        // when that position changes.
        gtk_window_move(GTK_WINDOW(w.window), snap.view.rect.x, snap.view.rect.y);
        gtk_widget_show(w.fixed);
        gtk_widget_show(w.chrome);
        shownOrder.push_back(snap.view.id);
        // The map entry is created first and then filled, and the returned reference is the stored
        // object, so the signal handlers' pointer &w stays valid.
        auto& stored = shown[snap.view.id];
        stored = std::move(owned);
        return *stored;
    }

    void update(const WindowSnapshot& snap) {
        auto it = shown.find(snap.view.id);
        const bool fresh = it == shown.end();
        // For a new window createWindow has already copied the snapshot, so `old` equals the new
        // view below; the `fresh` tests stand in for the comparisons that would then find nothing
        // changed.
        ShownWindow& w = fresh ? createWindow(snap) : *it->second;
        const WindowView old = w.snap.view;
        w.snap = snap;
        const WindowView& view = snap.view;
        gtk_window_set_title(GTK_WINDOW(w.window), view.text.c_str());
        if (iconPixbuf) gtk_window_set_icon(GTK_WINDOW(w.window), iconPixbuf);
        if (fresh || old.rect.width != view.rect.width || old.rect.height != view.rect.height) {
            // The drawing area, the container and the window all get the model's size, so the
            // chrome covers the window exactly and GTK does not shrink it to its natural size.
            gtk_widget_set_size_request(w.chrome, view.rect.width, view.rect.height);
            gtk_widget_set_size_request(w.fixed, view.rect.width, view.rect.height);
            gtk_window_resize(GTK_WINDOW(w.window), view.rect.width, view.rect.height);
        }
        if (!fresh && (old.rect.x != view.rect.x || old.rect.y != view.rect.y))
            gtk_window_move(GTK_WINDOW(w.window), view.rect.x, view.rect.y);
        updateMenu(w);
        std::set<WindowId> present;
        for (const ControlSnapshot& control : snap.controls) {
            present.insert(control.view.id);
            updateControl(w, control);
        }
        // Controls missing from the snapshot lose their widget and their entry; erasing the entry
        // also destroys a radio button's hidden partner.
        for (auto c = w.controls.begin(); c != w.controls.end();) {
            if (present.count(c->first)) {
                ++c;
                continue;
            }
            if (c->second->widget) gtk_widget_destroy(c->second->widget);
            std::erase(w.controlOrder, c->first);
            c = w.controls.erase(c);
        }
        // The chrome is redrawn on every update, since the caption text, the active state or the
        // close box may have changed.
        gtk_widget_queue_draw(w.chrome);
        if (fresh) {
            // Shown only after the size, menu and controls are set, so the window first appears
            // complete. A window created minimized is iconified right after it is shown.
            gtk_widget_show(w.window);
            if (view.minimized) gtk_window_iconify(GTK_WINDOW(w.window));
        } else if (old.minimized != view.minimized) {
            if (view.minimized)
                gtk_window_iconify(GTK_WINDOW(w.window));
            else
                gtk_window_deiconify(GTK_WINDOW(w.window));
        }
    }

    void updateMenu(ShownWindow& w) {
        const std::string key = menuStructure(w.snap.menu);
        // The menu is rebuilt only when its texts, commands or nesting change; a change of grayed
        // states alone leaves the existing items and only updates their sensitivity.
        if (key != w.menuKey) {
            if (w.menubar) gtk_widget_destroy(w.menubar);
            w.menubar = nullptr;
            w.menuItems.clear();
            w.menuKey = key;
            if (!w.snap.menu.empty()) {
                w.menubar = gtk_menu_bar_new();
                buildMenu(w, GTK_MENU_SHELL(w.menubar), w.snap.menu);
                gtk_widget_set_size_request(w.menubar, w.snap.view.client.width, kMenuBarHeight);
                // The menu bar sits just inside the frame, below the caption, at the client area's
                // width; the client area starts below it.
                gtk_fixed_put(GTK_FIXED(w.fixed), w.menubar, w.frame(),
                              w.frame() + w.captionHeight());
                gtk_widget_show_all(w.menubar);
            }
        }
        if (!w.menubar) return;
        // The width is set on every update because the client width can change while the menu
        // stays the same.
        gtk_widget_set_size_request(w.menubar, w.snap.view.client.width, kMenuBarHeight);
        setMenuStates(w, w.snap.menu);
    }

    void buildMenu(ShownWindow& w, GtkMenuShell* shell, const std::vector<MenuItemView>& items) {
        for (const MenuItemView& item : items) {
            GtkWidget* widget = nullptr;
            if (item.separator) {
                widget = gtk_separator_menu_item_new();
            } else {
                // The label goes through mnemonicLabel, so the model's accelerator marks become
                // GTK mnemonics.
                widget = gtk_menu_item_new_with_mnemonic(gtk::mnemonicLabel(item.text).c_str());
                if (!item.items.empty()) {
                    GtkWidget* submenu = gtk_menu_new();
                    buildMenu(w, GTK_MENU_SHELL(submenu), item.items);
                    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
                } else {
                    // Only leaf items carry a command: the number is stored on the widget for
                    // menuActivated and the widget is recorded for setMenuStates.
                    w.menuItems[item.command] = widget;
                    g_object_set_data(G_OBJECT(widget), "tavrel-command",
                                      GINT_TO_POINTER(item.command));
                    // `this` is the Impl, which outlives every menu, so the handler's pointer
                    // stays valid.
                    g_signal_connect(widget, "activate", G_CALLBACK(menuActivated), this);
                }
            }
            gtk_menu_shell_append(shell, widget);
        }
    }

    void setMenuStates(ShownWindow& w, const std::vector<MenuItemView>& items) {
        for (const MenuItemView& item : items) {
            // Items with a submenu are never grayed here; only their leaf items are.
            if (!item.items.empty()) {
                setMenuStates(w, item.items);
                continue;
            }
            auto it = w.menuItems.find(item.command);
            if (it != w.menuItems.end()) gtk_widget_set_sensitive(it->second, !item.grayed);
        }
    }

    void updateControl(ShownWindow& w, const ControlSnapshot& snap) {
        auto it = w.controls.find(snap.view.id);
        const bool fresh = it == w.controls.end();
        ShownControl* control = nullptr;
        if (fresh) {
            auto owned = std::make_unique<ShownControl>();
            control = owned.get();
            control->impl = this;
            control->owner = &w;
            control->snap = snap;
            // A kind without a widget yields null; the control is still recorded, so it is not
            // created again on later snapshots, but it is never placed or drawn.
            control->widget = createControlWidget(*control);
            w.controls[snap.view.id] = std::move(owned);
            w.controlOrder.push_back(snap.view.id);
        } else {
            control = it->second.get();
        }
        // For a new control `old` is the same snapshot, and the fresh branch below puts the widget
        // in place.
        const WindowView old = control->snap.view;
        control->snap = snap;
        const WindowView& view = snap.view;
        GtkWidget* widget = control->widget;
        if (!widget) return;
        // Control rectangles are relative to the client area, and the fixed container covers the
        // whole window, so the client offset is added; a control at (10, 5) in a client area at
        // (4, 42) lands at (14, 47).
        const int x = w.snap.view.client.x + view.rect.x;
        const int y = w.snap.view.client.y + view.rect.y;
        if (fresh) {
            gtk_fixed_put(GTK_FIXED(w.fixed), widget, x, y);
        } else if (old.rect.x != view.rect.x || old.rect.y != view.rect.y ||
                   old.client.x != w.snap.view.client.x) {
            gtk_fixed_move(GTK_FIXED(w.fixed), widget, x, y);
        }
        // A zero or negative size from the model becomes 1, so the request never reaches -1, which
        // GTK reads as no request.
        gtk_widget_set_size_request(widget, std::max(view.rect.width, 1),
                                    std::max(view.rect.height, 1));
        gtk_widget_set_sensitive(widget, view.enabled);
        switch (view.kind) {
            case WindowKind::PushButton:
                gtk_button_set_label(GTK_BUTTON(widget), gtk::mnemonicLabel(view.text).c_str());
                break;
            case WindowKind::CheckBox:
            case WindowKind::RadioButton:
                gtk_button_set_label(GTK_BUTTON(widget), gtk::mnemonicLabel(view.text).c_str());
                // An unchecked radio button is cleared by activating its hidden partner, since GTK
                // does not let a radio button be switched off directly; a check box has no partner
                // and is switched off itself.
                if (view.checked)
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), TRUE);
                else if (control->partner)
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control->partner), TRUE);
                else
                    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), FALSE);
                break;
            case WindowKind::GroupBox:
                gtk_frame_set_label(GTK_FRAME(widget), gtk::plainLabel(view.text).c_str());
                break;
            case WindowKind::Static:
                gtk_label_set_text(GTK_LABEL(widget), gtk::plainLabel(view.text).c_str());
                break;
            case WindowKind::Icon:
                // The icon control shows the program's icon pixbuf; with no pixbuf it keeps
                // whatever it showed before.
                if (iconPixbuf) gtk_image_set_from_pixbuf(GTK_IMAGE(widget), iconPixbuf);
                break;
            default:
                // The drawn kinds (toolbar, status bar, video) read the new snapshot when they are
                // redrawn.
                gtk_widget_queue_draw(widget);
                break;
        }
        gtk_widget_set_visible(widget, view.visible);
        // Default and focus are given only when the control is created, so a later snapshot does
        // not take the focus back from where the user moved it.
        if (fresh && view.isDefault) {
            gtk_widget_set_can_default(widget, TRUE);
            gtk_widget_grab_default(widget);
            gtk_widget_grab_focus(widget);
        }
    }

    GtkWidget* createControlWidget(ShownControl& control) {
        const WindowView& view = control.snap.view;
        GtkWidget* widget = nullptr;
        switch (view.kind) {
            case WindowKind::PushButton:
                widget = gtk_button_new_with_mnemonic(gtk::mnemonicLabel(view.text).c_str());
                g_signal_connect(widget, "clicked", G_CALLBACK(controlClicked), &control);
                break;
            case WindowKind::CheckBox:
                widget = gtk_check_button_new_with_mnemonic(gtk::mnemonicLabel(view.text).c_str());
                g_signal_connect(widget, "clicked", G_CALLBACK(controlClicked), &control);
                break;
            case WindowKind::RadioButton:
                // Each radio button has a group of its own with a hidden mate, so that it shows
                // exactly the model's check, none chosen included; the model groups them.
                control.partner = gtk_radio_button_new(nullptr);
                // The partner has no container to own it, so its floating reference is sunk and
                // ShownControl holds it until the destructor runs.
                g_object_ref_sink(control.partner);
                widget = gtk_radio_button_new_with_mnemonic_from_widget(
                    GTK_RADIO_BUTTON(control.partner), gtk::mnemonicLabel(view.text).c_str());
                g_signal_connect(widget, "clicked", G_CALLBACK(controlClicked), &control);
                break;
            case WindowKind::GroupBox:
                widget = gtk_frame_new(gtk::plainLabel(view.text).c_str());
                break;
            case WindowKind::Static:
                widget = gtk_label_new(gtk::plainLabel(view.text).c_str());
                gtk_label_set_xalign(GTK_LABEL(widget), 0.0f);
                gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
                // The label keeps to its rectangle: wrapped when it has room for more lines
                // than one, cut short otherwise.
                gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);
                // Labels 26 pixels high or more wrap over several lines; shorter ones get an
                // ellipsis at the end.
                if (view.rect.height >= 26)
                    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
                else
                    gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
                break;
            case WindowKind::Icon:
                widget = gtk_image_new();
                gtk_widget_set_halign(widget, GTK_ALIGN_START);
                gtk_widget_set_valign(widget, GTK_ALIGN_START);
                break;
            case WindowKind::Toolbar:
            case WindowKind::StatusBar:
            case WindowKind::VideoWindow:
                // These three kinds are painted by drawControl. All of them get the press and
                // release handlers, which return at once for anything but a toolbar.
                widget = gtk_drawing_area_new();
                gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
                g_signal_connect(widget, "draw", G_CALLBACK(drawControl), &control);
                g_signal_connect(widget, "button-press-event", G_CALLBACK(toolbarPressed),
                                 &control);
                g_signal_connect(widget, "button-release-event", G_CALLBACK(toolbarReleased),
                                 &control);
                break;
            default:
                // Any other kind gets no widget; updateControl and describeControl skip such
                // controls.
                return nullptr;
        }
        return widget;
    }

    // --- drawing ---

    static gboolean drawChrome(GtkWidget* widget, cairo_t* cr, ShownWindow* w) {
        // Draws at the model's window size, not the allocation, so the frame matches the model's
        // pixels.
        const WindowView& view = w->snap.view;
        const int width = view.rect.width;
        const int height = view.rect.height;
        fill(cr, 0, 0, width, height, kFace);
        if (view.hasCaption) {
            edge(cr, 0, 0, width, height, 0xDFDFDF, 0x000000);
            edge(cr, 1, 1, width - 2, height - 2, 0xFFFFFF, 0x808080);
        } else {
            edge(cr, 0, 0, width, height, 0x000000, 0x000000);
        }
        const int caption = w->captionHeight();
        // A window without a caption gets only its outer edge.
        if (caption <= 0) return TRUE;
        const int frame = w->frame();
        // A window counts as active when GTK says it has focus, or, when no window manager reports
        // that, when it is the modal window or, if there is no modal one, when it is a top-level
        // window.
        const bool active =
            gtk_window_is_active(GTK_WINDOW(w->window)) ||
            (w->impl->modal ? w->impl->modal == view.id : view.kind == WindowKind::TopLevel);
        // A horizontal gradient across the caption from the left frame to the right frame, with
        // different stops for active and inactive windows.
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
        const auto& icon = w->impl->images->icon;
        if (view.kind == WindowKind::TopLevel && icon && icon->width > 0) {
            // The icon is scaled to 16 pixels wide and centered vertically in the caption; a
            // 32-pixel icon gets a scale of 0.5. The caption text then starts at frame + 20
            // instead of frame + 3.
            const double scale = 16.0 / icon->width;
            paintImage(cr, *icon, frame + 1, frame + (caption - 16) / 2, scale);
            textLeft = frame + 20;
        }
        const GdkRectangle box = w->closeBox();
        // The text stops 2 pixels left of the close box, or 2 pixels inside the right frame when
        // there is no box; bold text is ellipsized at that width.
        const int textRight = view.hasCloseBox ? box.x - 2 : width - frame - 2;
        text(cr, view.text, textLeft, frame, textRight - textLeft, caption,
             active ? 0xFFFFFF : 0xC0C0C0, true);
        if (view.hasCloseBox) {
            fill(cr, box.x, box.y, box.width, box.height, kFace);
            if (w->closePressed)
                edge(cr, box.x, box.y, box.width, box.height, 0x000000, 0xFFFFFF);
            else
                raised(cr, box.x, box.y, box.width, box.height);
            // While pressed, the edge is inverted and the cross moves one pixel right and down.
            const double cx = box.x + box.width / 2.0 + (w->closePressed ? 1 : 0);
            const double cy = box.y + box.height / 2.0 + (w->closePressed ? 1 : 0);
            // The cross's half-length comes from the box height: a 15-pixel box gives 7.5 - 3.5 =
            // 4, and boxes smaller than 11 pixels get 2.
            const double arm = std::max(box.height / 2.0 - 3.5, 2.0);
            setSource(cr, 0x000000);
            cairo_set_line_width(cr, 1.6);
            cairo_move_to(cr, cx - arm, cy - arm);
            cairo_line_to(cr, cx + arm, cy + arm);
            cairo_move_to(cr, cx + arm, cy - arm);
            cairo_line_to(cr, cx - arm, cy + arm);
            cairo_stroke(cr);
        }
        return TRUE;
    }

    // Half-open: a point on the right or bottom edge is outside, so a 17-wide box at x = 277
    // covers x from 277 up to 293.999.
    static bool inside(const GdkRectangle& r, double x, double y) {
        return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
    }

    static gboolean chromePressed(GtkWidget*, GdkEventButton* event, ShownWindow* w) {
        // Only a single press of the first button; the extra events GTK sends for double and
        // triple clicks are let through.
        if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
        // The close box is tested first because it lies inside the caption band and would
        // otherwise start a move.
        if (w->snap.view.hasCloseBox && inside(w->closeBox(), event->x, event->y)) {
            w->closePressed = true;
            gtk_widget_queue_draw(w->chrome);
            return TRUE;
        }
        if (event->y >= w->frame() && event->y < w->frame() + w->captionHeight()) {
            // With no system decorations the caption is the only way to move the window; the
            // window manager carries out the drag.
            gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(event->button),
                                       static_cast<gint>(event->x_root),
                                       static_cast<gint>(event->y_root), event->time);
            return TRUE;
        }
        return FALSE;
    }

    static gboolean chromeReleased(GtkWidget*, GdkEventButton* event, ShownWindow* w) {
        // A release with no press on the close box before it falls through to other handlers.
        if (!w->closePressed) return FALSE;
        w->closePressed = false;
        gtk_widget_queue_draw(w->chrome);
        // The press state is always cleared, but the window is asked to close only when the
        // release is still over the box, so dragging off the box cancels.
        if (inside(w->closeBox(), event->x, event->y)) w->impl->input->closeWindow(w->snap.view.id);
        return TRUE;
    }

    static gboolean deleteEvent(GtkWidget*, GdkEvent*, ShownWindow* w) {
        // A window manager's close is the close box; the program decides whether it closes.
        if (w->snap.view.hasCloseBox || w->snap.view.kind == WindowKind::TopLevel)
            w->impl->input->closeWindow(w->snap.view.id);
        // TRUE stops GTK from destroying the window itself; the window goes only when a later
        // snapshot leaves it out.
        return TRUE;
    }

    static gboolean keyPressed(GtkWidget*, GdkEventKey* event, ShownWindow* w) {
        const WindowKind kind = w->snap.view.kind;
        // Only dialogs and message boxes map Enter and Escape to the model; other windows, and any
        // other key, fall through to GTK.
        if (kind != WindowKind::Dialog && kind != WindowKind::MessageBox) return FALSE;
        switch (event->keyval) {
            case GDK_KEY_Return:
            case GDK_KEY_KP_Enter:
            case GDK_KEY_ISO_Enter:
                w->impl->input->pressKey(w->snap.view.id, Key::Enter);
                return TRUE;
            case GDK_KEY_Escape:
                w->impl->input->pressKey(w->snap.view.id, Key::Escape);
                return TRUE;
            default:
                return FALSE;
        }
    }

    static void menuActivated(GtkMenuItem* item, Impl* impl) {
        const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tavrel-command"));
        // Items are not changed programmatically, but the check keeps activations during apply
        // from reaching the model.
        if (!impl->applying) impl->input->chooseMenuItem(command);
    }

    static void controlClicked(GtkButton*, ShownControl* control) {
        Impl* impl = control->impl;
        if (impl->applying) return;
        // GTK has already toggled the button when this runs; the click is reported to the model
        // with the window's id and the control's own id.
        impl->input->clickControl(control->owner->snap.view.id, control->snap.view.controlId);
        // The model decides the check; until it answers the button shows what it had.
        const WindowKind kind = control->snap.view.kind;
        if (kind == WindowKind::CheckBox || kind == WindowKind::RadioButton) {
            // Restoring the button makes GTK emit "clicked" again; with applying set that emission
            // returns at once instead of reporting a second click.
            impl->applying = true;
            const bool checked = control->snap.view.checked;
            if (checked || !control->partner)
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control->widget), checked);
            else
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control->partner), TRUE);
            impl->applying = false;
        }
    }

    // A toolbar button's place, in the toolbar widget's coordinates.
    struct ToolSlot {
        int index;
        GdkRectangle rect;
    };

    static std::vector<ToolSlot> toolSlots(const ShownControl& control) {
        std::vector<ToolSlot> slots;
        const int height = control.snap.view.rect.height;
        int x = 1;
        // Buttons are centered vertically, but never closer than 1 pixel to the top: a 28-pixel
        // toolbar gives y = 3, a 22-pixel one y = 1.
        const int y = std::max((height - kToolButtonHeight) / 2, 1);
        const auto& buttons = control.snap.buttons;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            // Hidden buttons and hidden separators take no room. For a button, a separator and a
            // button, the slots lie at x = 1 and x = 1 + 23 + 8 = 32; separators get no slot, so
            // indexes in the slots skip them.
            if (buttons[i].hidden) continue;
            if (buttons[i].separator) {
                x += kToolSeparatorWidth;
                continue;
            }
            slots.push_back(ToolSlot{static_cast<int>(i),
                                     GdkRectangle{x, y, kToolButtonWidth, kToolButtonHeight}});
            x += kToolButtonWidth;
        }
        return slots;
    }

    static gboolean drawControl(GtkWidget* widget, cairo_t* cr, ShownControl* control) {
        const WindowView& view = control->snap.view;
        // Drawn at the allocated size, which GTK keeps at the size request set from the model.
        const int width = gtk_widget_get_allocated_width(widget);
        const int height = gtk_widget_get_allocated_height(widget);
        Impl* impl = control->impl;
        switch (view.kind) {
            case WindowKind::Toolbar: {
                fill(cr, 0, 0, width, height, kFace);
                edge(cr, 0, 0, width, height, 0x808080, 0x808080);
                fill(cr, 1, 1, width - 2, 1, 0xFFFFFF);
                // Images are looked up by the toolbar's window id and each button's image index; a
                // missing list, an index out of range or an empty entry leaves the button without
                // an image.
                const auto found = impl->images->toolbarImages.find(view.id);
                for (const ToolSlot& slot : toolSlots(*control)) {
                    const ToolbarButtonView& button =
                        control->snap.buttons[static_cast<std::size_t>(slot.index)];
                    const bool pressed = control->pressedButton == slot.index;
                    if (pressed)
                        edge(cr, slot.rect.x, slot.rect.y, slot.rect.width, slot.rect.height,
                             0x808080, 0xFFFFFF);
                    if (found == impl->images->toolbarImages.end() || button.image < 0 ||
                        static_cast<std::size_t>(button.image) >= found->second.size() ||
                        !found->second[static_cast<std::size_t>(button.image)])
                        continue;
                    const Image& image = *found->second[static_cast<std::size_t>(button.image)];
                    const double ix =
                        slot.rect.x + (slot.rect.width - image.width) / 2 + (pressed ? 1 : 0);
                    const double iy =
                        slot.rect.y + (slot.rect.height - image.height) / 2 + (pressed ? 1 : 0);
                    if (button.enabled)
                        paintImage(cr, image, ix, iy);
                    else
                        paintImage(cr, gtk::grayedImage(image, kFace), ix, iy);
                }
                break;
            }
            case WindowKind::StatusBar: {
                fill(cr, 0, 0, width, height, kFace);
                const auto& status = control->snap.status;
                int left = 1;
                for (std::size_t i = 0; i < status.rightEdges.size(); ++i) {
                    const int edgeAt = status.rightEdges[i];
                    // A negative edge means the pane reaches the right end and ends the list. With
                    // edges 100 and -1 in a 300-pixel bar, the panes are 1 to 100 and 102 to 299,
                    // 2 pixels apart.
                    const int right = edgeAt < 0 ? width - 1 : std::min(edgeAt, width - 1);
                    // Panes narrower than 3 pixels are skipped, but the next pane still starts
                    // after them.
                    if (right - left > 2) {
                        sunken(cr, left, 2, right - left, height - 3);
                        if (i < status.texts.size())
                            text(cr, status.texts[i], left + 2, 2, right - left - 3, height - 3,
                                 0x000000);
                    }
                    left = right + 2;
                    if (edgeAt < 0) break;
                }
                break;
            }
            case WindowKind::VideoWindow: {
                fill(cr, 0, 0, width, height, 0x000000);
                // Only the video window that the last picture was sent to shows it, at its own
                // size, from the top-left corner and without scaling.
                if (impl->pictureWindow == view.id) paintImage(cr, impl->shownPicture, 0, 0);
                break;
            }
            default:
                break;
        }
        return TRUE;
    }

    static gboolean toolbarPressed(GtkWidget* widget, GdkEventButton* event,
                                   ShownControl* control) {
        // Drawn controls of other kinds, and buttons other than the first, let the press fall
        // through.
        if (control->snap.view.kind != WindowKind::Toolbar || event->button != 1) return FALSE;
        for (const ToolSlot& slot : toolSlots(*control)) {
            const ToolbarButtonView& button =
                control->snap.buttons[static_cast<std::size_t>(slot.index)];
            // A press on a disabled button or between buttons is not taken, so nothing is drawn
            // pressed.
            if (button.enabled && inside(slot.rect, event->x, event->y)) {
                control->pressedButton = slot.index;
                gtk_widget_queue_draw(widget);
                return TRUE;
            }
        }
        return FALSE;
    }

    static gboolean toolbarReleased(GtkWidget* widget, GdkEventButton* event,
                                    ShownControl* control) {
        // Releases without a press on a button are not taken.
        if (control->pressedButton < 0) return FALSE;
        const int pressed = control->pressedButton;
        control->pressedButton = -1;
        gtk_widget_queue_draw(widget);
        for (const ToolSlot& slot : toolSlots(*control)) {
            // The command is sent only when the mouse is released over the slot that was pressed;
            // releasing elsewhere just clears the pressed look.
            if (slot.index == pressed && inside(slot.rect, event->x, event->y)) {
                control->impl->input->pressToolbarButton(
                    control->snap.buttons[static_cast<std::size_t>(pressed)].command);
            }
        }
        return TRUE;
    }

    // --- pictures ---

    void pictureArrived() {
        WindowId window = 0;
        // Takes the picture and the id of its video window from the slot shared with
        // GtkFrontEnd::picture; when it yields nothing the earlier picture stays on screen.
        if (!pictures.take(window, shownPicture)) return;
        pictureWindow = window;
        ++picturesShown;
        // The video window is a control, so every shown window is searched for a control with that
        // id and only that widget is redrawn.
        for (auto& [id, w] : shown) {
            auto c = w->controls.find(window);
            if (c != w->controls.end() && c->second->widget)
                gtk_widget_queue_draw(c->second->widget);
        }
        if (!options.dumpPath.empty()) writeDump();
    }

    // --- the Save dialog ---

    void openSaveDialog(const SaveDialogRequest& request) {
        // Only one Save dialog exists at a time; opening a new one first closes the old one
        // without answering it.
        closeSaveDialog();
        GtkWindow* parent = nullptr;
        if (auto it = shown.find(mainWindow); it != shown.end())
            parent = GTK_WINDOW(it->second->window);
        saveDialog = gtk_file_chooser_dialog_new(
            request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
            GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        // Modal over the main window when it is shown, otherwise modal with no parent.
        gtk_window_set_modal(GTK_WINDOW(saveDialog), TRUE);
        gtk_window_set_default_size(GTK_WINDOW(saveDialog), 640, 420);
        gtk_window_set_position(GTK_WINDOW(saveDialog), GTK_WIN_POS_CENTER_ON_PARENT);
        gtk_dialog_set_default_response(GTK_DIALOG(saveDialog), GTK_RESPONSE_ACCEPT);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(saveDialog);
        // Whether to replace a file is the program's business: it asks for no confirmation.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
        std::ostringstream description;
        description << "save dialog: " << request.title;
        for (const auto& [name, pattern] : request.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, name.c_str());
            std::stringstream patterns(pattern);
            std::string one;
            // Filter patterns are split on ';', so "*.bmp;*.png" adds two patterns; empty pieces
            // from ";;" or a trailing ';' are skipped.
            while (std::getline(patterns, one, ';'))
                if (!one.empty()) gtk_file_filter_add_pattern(filter, one.c_str());
            gtk_file_chooser_add_filter(chooser, filter);
            description << " | filter " << name << " " << pattern;
        }
        const std::string name = gtk::baseName(request.initialName);
        // Only an absolute initial name sets the folder; a relative one keeps GTK's default
        // folder, and in both cases only its base name goes into the name field.
        if (!request.initialName.empty() && request.initialName.front() == '/') {
            const auto folder = std::filesystem::path(request.initialName).parent_path();
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        }
        gtk_file_chooser_set_current_name(chooser, name.c_str());
        description << " | name " << name;
        // The dump shows this line while the dialog is open; closeSaveDialog clears it.
        saveDescription = description.str();
        g_signal_connect(saveDialog, "response", G_CALLBACK(saveResponse), this);
        gtk_widget_show(saveDialog);
        if (!request.problem.empty()) {
            GtkWidget* message = gtk_message_dialog_new(
                GTK_WINDOW(saveDialog), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                request.problem.c_str());
            // The problem message sits above the file chooser and destroys itself on any response;
            // it does not close the chooser.
            g_signal_connect(message, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
            gtk_widget_show(message);
            saveDescription += " | problem " + request.problem;
        }
        writeDump();
    }

    static void saveResponse(GtkDialog* dialog, gint response, Impl* impl) {
        std::optional<std::string> answer;
        if (response == GTK_RESPONSE_ACCEPT) {
            // Any response but Save, including Cancel or closing the dialog, answers with no file;
            // a Save that yields no filename answers the same.
            if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                answer = file;
                g_free(file);
            }
        }
        impl->input->answerSaveDialog(answer);
        // Closing here makes a later saveDialogClosed find no dialog and return at once.
        impl->closeSaveDialog();
    }

    void closeSaveDialog() {
        // A second close, or a close after the answer, does nothing.
        if (!saveDialog) return;
        gtk_widget_destroy(saveDialog);
        saveDialog = nullptr;
        saveDescription.clear();
        writeDump();
    }

    // --- the description ---

    std::string describe() {
        std::ostringstream out;
        // Windows are listed in the order they were created, not by id, so the dump follows the
        // order windows appeared.
        for (WindowId id : shownOrder) {
            const ShownWindow& w = *shown.at(id);
            const WindowView& view = w.snap.view;
            int width = 0;
            int height = 0;
            // The size is read back from GTK, not from the model, so the dump shows what the
            // window really has.
            gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
            // Any kind but top-level window or dialog is written as "message box".
            const char* kind = view.kind == WindowKind::TopLevel ? "window"
                               : view.kind == WindowKind::Dialog ? "dialog"
                                                                 : "message box";
            out << kind << ": " << gtk_window_get_title(GTK_WINDOW(w.window)) << " (" << width
                << "x" << height << " at " << view.rect.x << "," << view.rect.y << ", client at "
                << view.client.x << "," << view.client.y << ")" << (id == modal ? " modal" : "")
                << "\n";
            if (w.menubar) describeMenu(out, w.snap.menu, w);
            for (WindowId controlId : w.controlOrder) {
                const ShownControl& control = *w.controls.at(controlId);
                describeControl(out, w, control);
            }
        }
        if (saveDialog) out << saveDescription << "\n";
        out << "pictures: " << picturesShown << " shown, " << pictures.replaced() << " replaced\n";
        out << "sound: " << soundOutput.state() << "\n";
        // Bit 1 is listed as system and bit 2 as display; with neither bit set the line reads
        // "keep awake: off".
        out << "keep awake:" << ((keepAwake & 1) ? " system" : "")
            << ((keepAwake & 2) ? " display" : "") << ((keepAwake & 3) ? "" : " off") << "\n";
        for (const std::string& line : shownNotices) out << "notice: " << line << "\n";
        return out.str();
    }

    void describeMenu(std::ostream& out, const std::vector<MenuItemView>& items,
                      const ShownWindow& w) {
        for (const MenuItemView& item : items) {
            if (item.separator) continue;
            // Only top-level entries with submenus are listed, each with its direct children;
            // deeper submenus and top-level leaf items are not written.
            if (!item.items.empty()) {
                out << "  menu " << gtk::plainLabel(item.text) << ":";
                for (const MenuItemView& sub : item.items) {
                    if (sub.separator) continue;
                    auto it = w.menuItems.find(sub.command);
                    const bool sensitive =
                        it != w.menuItems.end() && gtk_widget_get_sensitive(it->second);
                    out << " [" << gtk::plainLabel(sub.text) << (sensitive ? "" : " grayed") << "]";
                }
                out << "\n";
            }
        }
    }

    void describeControl(std::ostream& out, const ShownWindow& w, const ShownControl& control) {
        const WindowView& view = control.snap.view;
        GtkWidget* widget = control.widget;
        // Controls without a widget are left out of the dump entirely.
        if (!widget) return;
        GtkAllocation at;
        gtk_widget_get_allocation(widget, &at);
        out << "  " << kindName(view.kind);
        // A hidden control is listed only by its kind, without position or state.
        if (!gtk_widget_get_visible(widget)) {
            out << " hidden\n";
            return;
        }
        out << " " << view.rect.x << "," << view.rect.y << " " << view.rect.width << "x"
            << view.rect.height;
        switch (view.kind) {
            case WindowKind::PushButton:
            case WindowKind::CheckBox:
            case WindowKind::RadioButton: {
                const gchar* label = gtk_button_get_label(GTK_BUTTON(widget));
                // The label is read from GTK and turned back from GTK's mnemonic form into the
                // model's form.
                out << " \"" << gtk::fromMnemonic(label ? label : "") << "\"";
                if (view.kind != WindowKind::PushButton)
                    out << (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? " on"
                                                                                    : " off");
                if (view.isDefault) out << " default";
                break;
            }
            case WindowKind::GroupBox: {
                const gchar* label = gtk_frame_get_label(GTK_FRAME(widget));
                out << " \"" << (label ? label : "") << "\"";
                break;
            }
            case WindowKind::Static:
                out << " \"" << gtk_label_get_text(GTK_LABEL(widget)) << "\"";
                break;
            case WindowKind::Toolbar:
                for (const ToolSlot& slot : toolSlots(control)) {
                    const auto& button = control.snap.buttons[static_cast<std::size_t>(slot.index)];
                    // Each shown button is written with its command, whether it is grayed and the
                    // x of its slot.
                    out << " [" << button.command << (button.enabled ? "" : " grayed") << " at "
                        << slot.rect.x << "]";
                }
                break;
            case WindowKind::StatusBar: {
                out << " edges";
                // A pane whose edge is -1 prints its edge as -1.
                for (int e : control.snap.status.rightEdges) out << " " << e;
                for (const std::string& t : control.snap.status.texts) out << " | " << t;
                break;
            }
            case WindowKind::VideoWindow:
                if (pictureWindow == view.id)
                    out << " picture " << shownPicture.width << "x" << shownPicture.height;
                break;
            default:
                break;
        }
        // Enabled state is read back from GTK as well.
        if (!gtk_widget_get_sensitive(widget)) out << " disabled";
        (void)w;
        out << "\n";
    }

    void writeDump() {
        if (options.dumpPath.empty()) return;
        // Written to a side file and renamed over the dump, so a reader sees either the old or the
        // new text whole, never a partly written file; on POSIX the rename replaces an existing
        // dump.
        const std::string temporary = options.dumpPath + ".new";
        {
            std::ofstream out(temporary, std::ios::trunc);
            out << describe();
        }
        std::rename(temporary.c_str(), options.dumpPath.c_str());
    }
};

GtkFrontEnd::GtkFrontEnd(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<GtkFrontEnd>> GtkFrontEnd::create(const Options& options) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    std::promise<bool> opened;
    auto result = opened.get_future();
    // The GTK thread owns GTK from start to end: it opens the display, installs the style and the
    // screen saver, then runs the main loop until the destructor posts gtk_main_quit. `opened`
    // lives on this stack, which is safe because create waits for the value, and the thread does
    // not touch it afterwards.
    impl->thread = std::thread([&opened, raw = impl.get()] {
        if (!gtk_init_check(nullptr, nullptr)) {
            opened.set_value(false);
            return;
        }
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, kStyle, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        // The screen saver's notices are logged and written to the dump right away, without going
        // through the hand-over.
        raw->screenSaver = std::make_unique<gtk::ScreenSaver>([raw](const std::string& text) {
            std::cerr << "tavrel: " << text << std::endl;
            raw->shownNotices.push_back(text);
            raw->writeDump();
        });
        opened.set_value(true);
        gtk_main();
        // After the loop ends, windows, the Save dialog and the icon are released on the same
        // thread that created them, before the thread finishes.
        raw->screenSaver.reset();
        for (auto& [id, w] : raw->shown) gtk_widget_destroy(w->window);
        raw->shown.clear();
        if (raw->saveDialog) gtk_widget_destroy(raw->saveDialog);
        if (raw->iconPixbuf) g_object_unref(raw->iconPixbuf);
    });
    // Blocks until GTK is initialized or has failed; on failure the thread has already returned,
    // so joining it does not block long.
    if (!result.get()) {
        impl->thread.join();
        return Error{"cannot open the display"};
    }
    return std::unique_ptr<GtkFrontEnd>(new GtkFrontEnd(std::move(impl)));
}

GtkFrontEnd::~GtkFrontEnd() {
    // The quit is posted like any other task, so tasks queued before it still run first; join then
    // waits for the thread's teardown.
    Impl::post([] { gtk_main_quit(); });
    impl_->thread.join();
}

void GtkFrontEnd::attach(Model& model, Input& input) {
    // Until attach is called, changed returns at once and nothing is shown.
    impl_->model = &model;
    impl_->input = &input;
}

void GtkFrontEnd::changed(WindowId id, Change what, int) {
    Impl& impl = *impl_;
    if (!impl.model) return;
    if (what == Change::Destroyed) {
        // A destroyed window's children are marked gone with it, so no snapshot shows them even
        // before the model finishes removing them.
        impl.gone.insert(id);
        for (WindowId child : impl.model->children(id)) impl.gone.insert(child);
    } else if (what == Change::Created) {
        // A handle may come back for a new window once the old one is gone.
        impl.gone.erase(id);
    }
    // The snapshot is taken on the calling thread, so the GTK thread never reads the model.
    Snapshot snapshot = gtk::takeSnapshot(*impl.model, impl.gone);
    std::shared_ptr<const ImageCache> images;
    // cacheImages returns true when the cache changed; only then is a new copy made and handed
    // over, so an unchanged cache costs no copy.
    if (gtk::cacheImages(*impl.model, snapshot, impl.cache)) {
        impl.sharedImages = std::make_shared<ImageCache>(impl.cache);
        images = impl.sharedImages;
    }
    {
        std::lock_guard lock(impl.handOver);
        // Only the newest snapshot is kept: one that has not been applied yet is replaced, since
        // the next one describes every window anyway.
        impl.pendingSnapshot = std::move(snapshot);
        // Pending images are only ever replaced, never cleared here, so images from a skipped
        // snapshot still reach the GTK thread with a later one.
        if (images) impl.pendingImages = std::move(images);
    }
    impl.queueApply();
}

void GtkFrontEnd::saveDialogOpened(const SaveDialogRequest& request) {
    // The request is copied into the task, because the caller's object may be gone by the time the
    // GTK thread opens the dialog.
    Impl::post([impl = impl_.get(), request] { impl->openSaveDialog(request); });
}

void GtkFrontEnd::saveDialogClosed() {
    Impl::post([impl = impl_.get()] { impl->closeSaveDialog(); });
}

void GtkFrontEnd::executionStateChanged(std::uint32_t flags) {
    {
        std::lock_guard lock(impl_->handOver);
        // Flags travel through the hand-over like snapshots, so the screen saver and the dump see
        // the latest value on the next applyPending.
        impl_->pendingKeepAwake = flags;
    }
    impl_->queueApply();
}

void GtkFrontEnd::notice(const std::string& text) {
    // Printed at once on the calling thread; the dump gets the notice when the GTK thread next
    // runs applyPending.
    std::cerr << "tavrel: " << text << std::endl;
    {
        std::lock_guard lock(impl_->handOver);
        impl_->pendingNotices.push_back(text);
    }
    impl_->queueApply();
}

void GtkFrontEnd::picture(WindowId videoWindow, const Image& image) {
    // pictureArrived is posted only when put returns true; otherwise nothing is posted for this
    // picture.
    if (impl_->pictures.put(videoWindow, image))
        Impl::post([impl = impl_.get()] { impl->pictureArrived(); });
}

void GtkFrontEnd::sound(const std::int16_t* samples, std::size_t frames, int sampleRate,
                        int channels) {
    // Sound goes straight to the sound output on the calling thread, without the GTK thread.
    impl_->soundOutput.play(samples, frames, sampleRate, channels);
}

std::string GtkFrontEnd::describe() {
    // On the GTK thread the description is built directly: posting there and waiting would block
    // the very loop that has to run the task.
    if (std::this_thread::get_id() == impl_->thread.get_id()) return impl_->describe();
    std::promise<std::string> description;
    auto result = description.get_future();
    Impl::post([&description, impl = impl_.get()] { description.set_value(impl->describe()); });
    // Blocks until the GTK thread has run the task; `description` is on this stack, which stays
    // valid because the task has finished by the time get returns.
    return result.get();
}

namespace {

// Runs `task` on the GTK thread after everything of a higher priority, drawing included.
void postLow(std::function<void()> task) {
    // Same heap ownership as Impl::post, but at G_PRIORITY_LOW, below GTK's own redraw and resize
    // work.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void GtkFrontEnd::settle() {
    std::promise<void> done;
    auto result = done.get_future();
    // Twice: what the first round drew or mapped may bring exposures from the server that the
    // second round sees drawn.
    postLow([&done] {
        // gdk_display_sync waits until the display server has handled every request sent so far,
        // so what was drawn or mapped has reached it.
        gdk_display_sync(gdk_display_get_default());
        postLow([&done] {
            gdk_display_sync(gdk_display_get_default());
            done.set_value();
        });
    });
    // Blocks the caller until both rounds have run; called on the GTK thread, it would wait for
    // tasks that the blocked loop can never run.
    result.get();
}

}  // namespace tavrel::ui
