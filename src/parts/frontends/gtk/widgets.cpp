// The program's windows as GTK windows: each made from a snapshot, kept up to date as new
// snapshots come, and a person's clicks and keys on them turned into the model's input.

#include <algorithm>
#include <optional>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/frontend_impl.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tavrel::ui {

using gtk::ControlSnapshot;
using gtk::Snapshot;
using gtk::WindowSnapshot;

namespace {

std::string menuStructure(const std::vector<MenuItemView>& items) {
    std::string key;
    for (const MenuItemView& item : items) {
        key += item.separator ? "-" : item.text + "#" + std::to_string(item.command);
        if (!item.items.empty()) key += "[" + menuStructure(item.items) + "]";
        key += ";";
    }
    return key;
}

void setMenuStates(ShownWindow& w, const std::vector<MenuItemView>& items) {
    for (const MenuItemView& item : items) {
        if (!item.items.empty()) {
            setMenuStates(w, item.items);
            continue;
        }
        auto it = w.menuItems.find(item.command);
        if (it != w.menuItems.end()) gtk_widget_set_sensitive(it->second, !item.grayed);
    }
}

// --- the frame and caption ---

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

// The dialog keys go to the model, whose dialog manager moves the focus and presses the
// buttons; GTK only shows the focus where the model has put it.
std::optional<Key> dialogKey(const GdkEventKey& event) {
    if (event.state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return std::nullopt;
    const bool shift = (event.state & GDK_SHIFT_MASK) != 0;
    switch (event.keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return Key::Enter;
        case GDK_KEY_Escape:
            return Key::Escape;
        case GDK_KEY_Tab:
        case GDK_KEY_KP_Tab:
            return shift ? Key::BackTab : Key::Tab;
        case GDK_KEY_ISO_Left_Tab:
            return Key::BackTab;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            return Key::Up;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            return Key::Down;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return Key::Left;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return Key::Right;
        case GDK_KEY_space:
        case GDK_KEY_KP_Space:
            return Key::Space;
        default:
            return std::nullopt;
    }
}

// The system menu's Move: the arrow keys move the window, Enter leaves it there, Escape takes it
// back to where it was, as the classic keyboard move does.
gboolean keyboardMove(const GdkEventKey& event, ShownWindow& w) {
    GtkWindow* window = GTK_WINDOW(w.window);
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    constexpr int kStep = 8;
    switch (event.keyval) {
        case GDK_KEY_Left:
            gtk_window_move(window, x - kStep, y);
            return TRUE;
        case GDK_KEY_Right:
            gtk_window_move(window, x + kStep, y);
            return TRUE;
        case GDK_KEY_Up:
            gtk_window_move(window, x, y - kStep);
            return TRUE;
        case GDK_KEY_Down:
            gtk_window_move(window, x, y + kStep);
            return TRUE;
        case GDK_KEY_Escape:
            gtk_window_move(window, w.keyboardMoveFrom->first, w.keyboardMoveFrom->second);
            w.keyboardMoveFrom.reset();
            return TRUE;
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            w.keyboardMoveFrom.reset();
            return TRUE;
        default:
            return TRUE;  // nothing else while the window moves
    }
}

gboolean keyPressed(GtkWidget*, GdkEventKey* event, ShownWindow* w) {
    const WindowKind kind = w->snap.view.kind;
    if (kind == WindowKind::TopLevel) {
        if (w->keyboardMoveFrom) return keyboardMove(*event, *w);
        // Alt+Space opens the system menu, as it does on the classic desktop.
        if (event->keyval == GDK_KEY_space && (event->state & GDK_MOD1_MASK) &&
            w->snap.view.hasCloseBox) {
            w->impl->popUpSystemMenu(*w, nullptr);
            return TRUE;
        }
        return FALSE;
    }
    if (kind != WindowKind::Dialog && kind != WindowKind::MessageBox) return FALSE;
    const auto key = dialogKey(*event);
    if (!key) return FALSE;
    w->impl->input->pressKey(w->snap.view.id, *key);
    return TRUE;
}

// --- menus and controls ---

void menuActivated(GtkMenuItem* item, GtkFrontEnd::Impl* impl) {
    const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tavrel-command"));
    if (!impl->applying) impl->input->chooseMenuItem(command);
}

void controlClicked(GtkButton*, ShownControl* control) {
    GtkFrontEnd::Impl* impl = control->impl;
    if (impl->applying) return;
    impl->input->clickControl(control->owner->snap.view.id, control->snap.view.controlId);
    // The model decides the check; until it answers the button shows what it had.
    const WindowKind kind = control->snap.view.kind;
    if (kind == WindowKind::CheckBox || kind == WindowKind::RadioButton) {
        impl->applying = true;
        const bool checked = control->snap.view.checked;
        if (checked || !control->partner)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control->widget), checked);
        else
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(control->partner), TRUE);
        impl->applying = false;
    }
}

gboolean drawControl(GtkWidget* widget, cairo_t* cr, ShownControl* control) {
    const WindowView& view = control->snap.view;
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    GtkFrontEnd::Impl* impl = control->impl;
    switch (view.kind) {
        case WindowKind::Toolbar:
            gtk::drawToolbar(cr, width, height, control->snap, *impl->images,
                             control->pressedButton);
            break;
        case WindowKind::StatusBar:
            gtk::drawStatusBar(cr, width, height, control->snap.status);
            break;
        case WindowKind::VideoWindow:
            gtk::drawVideo(cr, width, height,
                           impl->pictureWindow == view.id ? impl->shownPicture.get() : nullptr);
            control->painted = true;
            if (impl->pictureWindow == view.id && impl->pictureAwaitsPaint) impl->pictureDrawn();
            break;
        default:
            break;
    }
    return TRUE;
}

void controlUnmapped(GtkWidget*, ShownControl* control) {
    control->painted = false;
}

gboolean toolbarPressed(GtkWidget* widget, GdkEventButton* event, ShownControl* control) {
    if (control->snap.view.kind != WindowKind::Toolbar || event->button != 1) return FALSE;
    for (const gtk::ToolSlot& slot : gtk::toolSlots(control->snap)) {
        const ToolbarButtonView& button =
            control->snap.buttons[static_cast<std::size_t>(slot.index)];
        if (button.enabled && gtk::inside(slot.rect, event->x, event->y)) {
            control->pressedButton = slot.index;
            gtk_widget_queue_draw(widget);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean toolbarReleased(GtkWidget* widget, GdkEventButton* event, ShownControl* control) {
    if (control->pressedButton < 0) return FALSE;
    const int pressed = control->pressedButton;
    control->pressedButton = -1;
    gtk_widget_queue_draw(widget);
    for (const gtk::ToolSlot& slot : gtk::toolSlots(control->snap)) {
        if (slot.index == pressed && gtk::inside(slot.rect, event->x, event->y)) {
            control->impl->input->pressToolbarButton(
                control->snap.buttons[static_cast<std::size_t>(pressed)].command);
        }
    }
    return TRUE;
}

enum class SystemCommand { Restore, Move, Minimize, Close };

void systemMenuChosen(GtkMenuItem* item, ShownWindow* w) {
    const WindowId id = w->snap.view.id;
    switch (static_cast<SystemCommand>(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tavrel-command")))) {
        case SystemCommand::Restore:
            w->impl->input->restoreWindow(id);
            break;
        case SystemCommand::Move: {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
            w->keyboardMoveFrom = std::pair{x, y};
            gtk_widget_grab_focus(w->window);
            break;
        }
        case SystemCommand::Minimize:
            w->impl->input->minimizeWindow(id);
            break;
        case SystemCommand::Close:
            w->impl->input->closeWindow(id);
            break;
    }
}

// A status text cut short shows whole in a tooltip. The latest notices show there too (which
// camera is which, what keeps one from being seen), for a person who has no terminal open.
gboolean statusTooltip(GtkWidget* widget, gint x, gint, gboolean keyboard, GtkTooltip* tooltip,
                       ShownControl* control) {
    const StatusBarView& status = control->snap.status;
    const int width = gtk_widget_get_allocated_width(widget);
    const int part = keyboard ? -1 : gtk::statusPartAt(status, width, x);
    std::string text;
    if (part >= 0 && !gtk::statusTextFits(status, width, part))
        text = status.texts[static_cast<std::size_t>(part)];
    const std::string notices = control->impl->latestNotices();
    if (!notices.empty()) text += (text.empty() ? "" : "\n\n") + notices;
    if (text.empty()) return FALSE;
    gtk_tooltip_set_text(tooltip, text.c_str());
    return TRUE;
}

// A one-line static text wider than its rectangle in this font is set a little smaller, so
// that it shows whole as it does in the font its dialog was laid out for.
// The width a one-line static text needs in the classic font, which may be more than the
// rectangle its dialog gave it in the font it was laid out for.
int textWidthOf(GtkWidget* label) {
    PangoLayout* layout =
        gtk_widget_create_pango_layout(label, gtk_label_get_text(GTK_LABEL(label)));
    PangoFontDescription* font = pango_font_description_from_string(gtk::kClassicFont);
    pango_font_description_set_absolute_size(font, gtk::kClassicFontPixels * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width;
}

// Where a static text is shown: its rectangle, except that a centred line too wide for it
// grows evenly on both sides, as far as the client area allows, so that it shows whole.
Rect labelPlace(GtkWidget* label, const WindowView& view, int clientWidth) {
    Rect place = view.rect;
    if (view.align != TextAlign::Centre || view.rect.height >= 26) return place;
    const int wanted = std::min(textWidthOf(label) + 2, clientWidth);
    if (wanted <= place.width) return place;
    place.x = std::clamp(place.x - (wanted - place.width) / 2, 0, clientWidth - wanted);
    place.width = wanted;
    return place;
}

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

bool sameButton(const ToolbarButtonView& a, const ToolbarButtonView& b) {
    return a.command == b.command && a.image == b.image && a.separator == b.separator &&
           a.enabled == b.enabled && a.indeterminate == b.indeterminate && a.hidden == b.hidden;
}

// Whether a control drawn here (toolbar, status bar, video window) looks as it did.
bool sameDrawing(const ControlSnapshot& before, const ControlSnapshot& now) {
    const WindowView& a = before.view;
    const WindowView& b = now.view;
    return a.kind == b.kind && a.rect.width == b.rect.width && a.rect.height == b.rect.height &&
           a.enabled == b.enabled && a.visible == b.visible &&
           std::equal(before.buttons.begin(), before.buttons.end(), now.buttons.begin(),
                      now.buttons.end(), sameButton) &&
           before.status.rightEdges == now.status.rightEdges &&
           before.status.texts == now.status.texts;
}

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

float alignment(TextAlign align) {
    switch (align) {
        case TextAlign::Centre:
            return 0.5f;
        case TextAlign::Right:
            return 1.0f;
        default:
            return 0.0f;
    }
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

ShownControl::~ShownControl() {
    if (!partner) return;
    gtk_widget_destroy(partner);
    g_object_unref(partner);
}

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
        destroyShown(*it->second);
        std::erase(shownOrder, it->first);
        it = shown.erase(it);
    }
    for (const WindowSnapshot& window : snapshot.windows) update(window);
    if (modal) {
        auto it = shown.find(modal);
        if (it != shown.end() && !it->second->presented) {
            it->second->presented = true;
            gtk_window_present(GTK_WINDOW(it->second->window));
        }
    }
    applying = false;
    redrawAll = false;
    updateHiddenVideo();
}

void GtkFrontEnd::Impl::destroyShown(ShownWindow& w) {
    if (w.shelf) gtk_widget_destroy(w.shelf);
    if (w.systemMenu) gtk_widget_destroy(w.systemMenu);
    gtk_widget_destroy(w.window);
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
    g_signal_connect(w.shelfCaption, "draw", G_CALLBACK(drawChrome), &w);
    g_signal_connect(w.shelfCaption, "button-press-event", G_CALLBACK(chromePressed), &w);
    g_signal_connect(w.shelfCaption, "button-release-event", G_CALLBACK(chromeReleased), &w);
    gtk_container_add(GTK_CONTAINER(w.shelf), w.shelfCaption);
    gtk_window_move(GTK_WINDOW(w.shelf), area.x, area.y + area.height - caption.view.rect.height);
    gtk_widget_hide(w.window);
    gtk_widget_show_all(w.shelf);
}

void GtkFrontEnd::Impl::popUpSystemMenu(ShownWindow& w, GdkEventButton* event) {
    if (!w.systemMenu) {
        w.systemMenu = gtk_menu_new();
        const std::pair<const char*, SystemCommand> items[] = {
            {"_Restore", SystemCommand::Restore},
            {"_Move", SystemCommand::Move},
            {"Mi_nimize", SystemCommand::Minimize},
            {nullptr, SystemCommand::Close},
            {"_Close", SystemCommand::Close}};
        for (const auto& [label, command] : items) {
            GtkWidget* widget =
                label ? gtk_menu_item_new_with_mnemonic(label) : gtk_separator_menu_item_new();
            if (label) {
                g_object_set_data(G_OBJECT(widget), "tavrel-command",
                                  GINT_TO_POINTER(static_cast<int>(command)));
                g_signal_connect(widget, "activate", G_CALLBACK(systemMenuChosen), &w);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(w.systemMenu), widget);
        }
        gtk_widget_show_all(w.systemMenu);
    }
    GList* items = gtk_container_get_children(GTK_CONTAINER(w.systemMenu));
    const bool minimized = w.snap.view.minimized;
    gtk_widget_set_sensitive(GTK_WIDGET(g_list_nth_data(items, 0)), minimized);
    gtk_widget_set_sensitive(GTK_WIDGET(g_list_nth_data(items, 1)), !minimized);
    gtk_widget_set_sensitive(GTK_WIDGET(g_list_nth_data(items, 2)),
                             !minimized && w.snap.view.hasMinimizeBox);
    g_list_free(items);
    if (event) {
        gtk_menu_popup_at_pointer(GTK_MENU(w.systemMenu), reinterpret_cast<GdkEvent*>(event));
        return;
    }
    GtkWidget* caption = w.shelfCaption ? w.shelfCaption : w.chrome;
    const Rect icon = gtk::systemMenuBox(w.shelfCaption ? gtk::minimizedSnapshot(w.snap) : w.snap);
    const GdkRectangle at{icon.x, icon.y, icon.width, icon.height};
    gtk_menu_popup_at_rect(GTK_MENU(w.systemMenu), gtk_widget_get_window(caption), &at,
                           GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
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

void GtkFrontEnd::Impl::destroyAll() {
    for (auto& [id, w] : shown) destroyShown(*w);
    shown.clear();
    shownOrder.clear();
}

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
    g_signal_connect(w.chrome, "draw", G_CALLBACK(drawChrome), &w);
    g_signal_connect(w.chrome, "button-press-event", G_CALLBACK(chromePressed), &w);
    g_signal_connect(w.chrome, "button-release-event", G_CALLBACK(chromeReleased), &w);
    g_signal_connect(w.window, "realize", G_CALLBACK(windowRealized), nullptr);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(deleteEvent), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(windowStateChanged), &w);
    gtk_widget_add_events(w.window, GDK_VISIBILITY_NOTIFY_MASK);
    g_signal_connect(w.window, "visibility-notify-event", G_CALLBACK(visibilityChanged), &w);
    g_signal_connect(w.window, "configure-event", G_CALLBACK(windowConfigured), &w);
    g_signal_connect(w.window, "key-press-event", G_CALLBACK(keyPressed), &w);
    g_signal_connect_swapped(w.window, "notify::is-active", G_CALLBACK(gtk_widget_queue_draw),
                             w.chrome);
    const bool modalKind =
        snap.view.kind == WindowKind::Dialog || snap.view.kind == WindowKind::MessageBox;
    if (modalKind) {
        gtk_window_set_type_hint(GTK_WINDOW(w.window), GDK_WINDOW_TYPE_HINT_DIALOG);
        auto owner = shown.find(snap.view.parent);
        if (owner == shown.end()) owner = shown.find(mainWindow);
        if (owner != shown.end())
            gtk_window_set_transient_for(GTK_WINDOW(w.window), GTK_WINDOW(owner->second->window));
        gtk_window_set_modal(GTK_WINDOW(w.window), TRUE);
    }
    gtk_window_move(GTK_WINDOW(w.window), snap.view.rect.x, snap.view.rect.y);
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
        if (c->second->widget) gtk_widget_destroy(c->second->widget);
        std::erase(w.controlOrder, c->first);
        c = w.controls.erase(c);
    }
    if (redrawChrome) {
        gtk_widget_queue_draw(w.chrome);
        if (w.shelfCaption) gtk_widget_queue_draw(w.shelfCaption);
    }
    if (fresh) {
        gtk_widget_show(w.window);
        if (view.minimized) showMinimized(w, true);
    } else if (old.minimized != view.minimized) {
        showMinimized(w, view.minimized);
    }
}

void GtkFrontEnd::Impl::updateMenu(ShownWindow& w) {
    const std::string key = menuStructure(w.snap.menu);
    if (key != w.menuKey) {
        if (w.menuClip) gtk_widget_destroy(w.menuClip);
        w.menuClip = w.menubar = nullptr;
        w.menuItems.clear();
        w.menuKey = key;
        if (!w.snap.menu.empty()) {
            w.menubar = gtk_menu_bar_new();
            buildMenu(w, GTK_MENU_SHELL(w.menubar), w.snap.menu);
            // A layout asks for no size of its own and cuts off what lies beyond it: in a
            // window narrower than its items the menu bar ends at the frame, as the model has
            // it, instead of widening the window.
            w.menuClip = gtk_layout_new(nullptr, nullptr);
            gtk_layout_put(GTK_LAYOUT(w.menuClip), w.menubar, 0, 0);
            const int frame = gtk::frameWidth(w.snap);
            gtk_fixed_put(GTK_FIXED(w.fixed), w.menuClip, frame,
                          frame + gtk::captionHeight(w.snap));
            gtk_widget_show_all(w.menuClip);
        }
    }
    if (!w.menubar) return;
    const int width = std::max(w.snap.view.client.width, 1);
    gtk_widget_set_size_request(w.menuClip, width, gtk::kMenuBarHeight);
    int minimum = 0;
    gtk_widget_get_preferred_width(w.menubar, &minimum, nullptr);
    gtk_widget_set_size_request(w.menubar, std::max(width, minimum), gtk::kMenuBarHeight);
    setMenuStates(w, w.snap.menu);
}

void GtkFrontEnd::Impl::buildMenu(ShownWindow& w, GtkMenuShell* shell,
                                  const std::vector<MenuItemView>& items) {
    for (const MenuItemView& item : items) {
        GtkWidget* widget = nullptr;
        if (item.separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_mnemonic(gtk::mnemonicLabel(item.text).c_str());
            if (!item.items.empty()) {
                GtkWidget* submenu = gtk_menu_new();
                buildMenu(w, GTK_MENU_SHELL(submenu), item.items);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
            } else {
                w.menuItems[item.command] = widget;
                g_object_set_data(G_OBJECT(widget), "tavrel-command",
                                  GINT_TO_POINTER(item.command));
                g_signal_connect(widget, "activate", G_CALLBACK(menuActivated), this);
            }
        }
        gtk_menu_shell_append(shell, widget);
    }
}

void GtkFrontEnd::Impl::updateControl(ShownWindow& w, const ControlSnapshot& snap) {
    auto it = w.controls.find(snap.view.id);
    const bool fresh = it == w.controls.end();
    ShownControl* control = nullptr;
    if (fresh) {
        auto owned = std::make_unique<ShownControl>();
        control = owned.get();
        control->impl = this;
        control->owner = &w;
        control->snap = snap;
        control->widget = createControlWidget(*control);
        w.controls[snap.view.id] = std::move(owned);
        w.controlOrder.push_back(snap.view.id);
    } else {
        control = it->second.get();
    }
    const WindowView old = control->snap.view;
    const bool redraw = fresh || redrawAll || !sameDrawing(control->snap, snap);
    control->snap = snap;
    const WindowView& view = snap.view;
    GtkWidget* widget = control->widget;
    if (!widget) return;
    const int x = w.snap.view.client.x + view.rect.x;
    const int y = w.snap.view.client.y + view.rect.y;
    if (fresh) {
        gtk_fixed_put(GTK_FIXED(w.fixed), widget, x, y);
    } else if (old.rect.x != view.rect.x || old.rect.y != view.rect.y ||
               old.client.x != w.snap.view.client.x) {
        gtk_fixed_move(GTK_FIXED(w.fixed), widget, x, y);
    }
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
            if (const Rect place = labelPlace(widget, view, w.snap.view.client.width);
                place.width != view.rect.width) {
                gtk_fixed_move(GTK_FIXED(w.fixed), widget, w.snap.view.client.x + place.x,
                               w.snap.view.client.y + place.y);
                gtk_widget_set_size_request(widget, place.width, std::max(place.height, 1));
            }
            break;
        case WindowKind::Icon:
            if (iconPixbuf) gtk_image_set_from_pixbuf(GTK_IMAGE(widget), iconPixbuf);
            break;
        default:
            if (redraw) gtk_widget_queue_draw(widget);
            break;
    }
    gtk_widget_set_visible(widget, view.visible);
    // The default button's thicker frame comes from the model, from the moment the dialog
    // opens; GTK's own default would follow its own focus rules.
    if (view.kind == WindowKind::PushButton && (fresh || old.isDefault != view.isDefault)) {
        GtkStyleContext* style = gtk_widget_get_style_context(widget);
        if (view.isDefault)
            gtk_style_context_add_class(style, "tavrel-default");
        else
            gtk_style_context_remove_class(style, "tavrel-default");
    }
    if (view.focused && (fresh || !old.focused) && gtk_widget_get_can_focus(widget))
        gtk_widget_grab_focus(widget);
}

GtkWidget* GtkFrontEnd::Impl::createControlWidget(ShownControl& control) {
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
            gtk_label_set_xalign(GTK_LABEL(widget), alignment(view.align));
            gtk_label_set_yalign(GTK_LABEL(widget), 0.0f);
            gtk_label_set_justify(GTK_LABEL(widget),
                                  view.align == TextAlign::Centre  ? GTK_JUSTIFY_CENTER
                                  : view.align == TextAlign::Right ? GTK_JUSTIFY_RIGHT
                                                                   : GTK_JUSTIFY_LEFT);
            // The label keeps to its rectangle: wrapped when it has room for more lines
            // than one, cut short otherwise.
            gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);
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
            widget = gtk_drawing_area_new();
            gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
            g_signal_connect(widget, "draw", G_CALLBACK(drawControl), &control);
            g_signal_connect(widget, "button-press-event", G_CALLBACK(toolbarPressed), &control);
            g_signal_connect(widget, "button-release-event", G_CALLBACK(toolbarReleased), &control);
            if (view.kind == WindowKind::VideoWindow)
                g_signal_connect(widget, "unmap", G_CALLBACK(controlUnmapped), &control);
            if (view.kind == WindowKind::StatusBar) {
                gtk_widget_set_has_tooltip(widget, TRUE);
                g_signal_connect(widget, "query-tooltip", G_CALLBACK(statusTooltip), &control);
            }
            break;
        default:
            return nullptr;
    }
    return widget;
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
