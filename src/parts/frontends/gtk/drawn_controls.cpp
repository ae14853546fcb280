// The controls drawn here rather than by GTK: the toolbar, the status bar and the video window,
// and a person's clicks and pointer on them.

#include <algorithm>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/frontend_impl.h"

namespace tavrel::ui {

using gtk::ControlSnapshot;

namespace {

// Draws the toolbar, status bar and video window onto GTK drawing areas, and turns left clicks on
// the toolbar into commands for the Input. drawnControlWidget makes the area and connects these
// handlers with the ShownControl's address as their data, so that control must stay in place while
// the widget can still emit signals. A press records the enabled button under the pointer in
// pressedButton. The release clears it and sends the button's command only if the pointer is still
// over that button. sameDrawing tells whether two snapshots of a control would draw alike.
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
            // The picture is drawn only into the window that owns it; any other video window gets
            // a null picture.
            gtk::drawVideo(cr, width, height,
                           impl->pictureWindow == view.id ? impl->shownPicture.get() : nullptr);
            // Set at every draw and cleared by controlUnmapped, so it means drawn since the last
            // map.
            control->painted = true;
            // A picture that was waiting for its window's next frame has now reached one, so
            // pictureDrawn is told.
            if (impl->pictureWindow == view.id && impl->pictureAwaitsPaint) impl->pictureDrawn();
            break;
        default:
            break;
    }
    // Returning TRUE ends the draw signal here for every kind, the ones drawn nothing included.
    return TRUE;
}

void controlUnmapped(GtkWidget*, ShownControl* control) {
    control->painted = false;
}

gboolean toolbarPressed(GtkWidget* widget, GdkEventButton* event, ShownControl* control) {
    // The same handler is connected to every drawn control, so other kinds and other mouse buttons
    // return FALSE and the event goes on.
    if (control->snap.view.kind != WindowKind::Toolbar || event->button != 1) return FALSE;
    for (const gtk::ToolSlot& slot : gtk::toolSlots(control->snap)) {
        const ToolbarButtonView& button =
            control->snap.buttons[static_cast<std::size_t>(slot.index)];
        // Disabled buttons, and clicks between slots, record nothing.
        if (button.enabled && gtk::inside(slot.rect, event->x, event->y)) {
            control->pressedButton = slot.index;
            gtk_widget_queue_draw(widget);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean toolbarReleased(GtkWidget* widget, GdkEventButton* event, ShownControl* control) {
    // A release with no recorded press is left to GTK.
    if (control->pressedButton < 0) return FALSE;
    const int pressed = control->pressedButton;
    // Cleared before the check, so the button draws raised again even when the pointer has left
    // it.
    control->pressedButton = -1;
    gtk_widget_queue_draw(widget);
    for (const gtk::ToolSlot& slot : gtk::toolSlots(control->snap)) {
        // Only a release over the slot that was pressed sends: press button 2, release over button
        // 3, and nothing is sent.
        if (slot.index == pressed && gtk::inside(slot.rect, event->x, event->y)) {
            control->impl->input->pressToolbarButton(
                control->snap.buttons[static_cast<std::size_t>(pressed)].command);
        }
    }
    return TRUE;
}

// A status text cut short shows whole in a tooltip. The latest notices show there too (which
// camera is which, what keeps one from being seen), for a person who has no terminal open.
gboolean statusTooltip(GtkWidget* widget, gint x, gint, gboolean keyboard, GtkTooltip* tooltip,
                       ShownControl* control) {
    const StatusBarView& status = control->snap.status;
    const int width = gtk_widget_get_allocated_width(widget);
    // A tooltip asked for from the keyboard has no pointer position, so only the notices can show.
    const int part = keyboard ? -1 : gtk::statusPartAt(status, width, x);
    std::string text;
    if (part >= 0 && !gtk::statusTextFits(status, width, part))
        text = status.texts[static_cast<std::size_t>(part)];
    const std::string notices = control->impl->latestNotices();
    // The notices follow any status text after a blank line.
    if (!notices.empty()) text += (text.empty() ? "" : "\n\n") + notices;
    // With neither a cut-short text nor notices, returning FALSE shows no tooltip.
    if (text.empty()) return FALSE;
    gtk_tooltip_set_text(tooltip, text.c_str());
    return TRUE;
}

bool sameButton(const ToolbarButtonView& a, const ToolbarButtonView& b) {
    return a.command == b.command && a.image == b.image && a.separator == b.separator &&
           a.enabled == b.enabled && a.indeterminate == b.indeterminate && a.hidden == b.hidden;
}

}  // namespace

// Whether a control drawn here (toolbar, status bar, video window) looks as it did.
bool sameDrawing(const ControlSnapshot& before, const ControlSnapshot& now) {
    const WindowView& a = before.view;
    const WindowView& b = now.view;
    // Only the size is compared, not the position. Two button lists match only when they have the
    // same length and every pair passes sameButton.
    return a.kind == b.kind && a.rect.width == b.rect.width && a.rect.height == b.rect.height &&
           a.enabled == b.enabled && a.visible == b.visible &&
           std::equal(before.buttons.begin(), before.buttons.end(), now.buttons.begin(),
                      now.buttons.end(), sameButton) &&
           before.status.rightEdges == now.status.rightEdges &&
           before.status.texts == now.status.texts;
}

GtkWidget* drawnControlWidget(ShownControl& control) {
    const WindowKind kind = control.snap.view.kind;
    GtkWidget* widget = gtk_drawing_area_new();
    // A drawing area gets no button events without these masks.
    gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(widget, "draw", G_CALLBACK(drawControl), &control);
    g_signal_connect(widget, "button-press-event", G_CALLBACK(toolbarPressed), &control);
    g_signal_connect(widget, "button-release-event", G_CALLBACK(toolbarReleased), &control);
    // Only a video window needs to know when it is unmapped, to clear its painted flag.
    if (kind == WindowKind::VideoWindow)
        g_signal_connect(widget, "unmap", G_CALLBACK(controlUnmapped), &control);
    if (kind == WindowKind::StatusBar) {
        gtk_widget_set_has_tooltip(widget, TRUE);
        g_signal_connect(widget, "query-tooltip", G_CALLBACK(statusTooltip), &control);
    }
    return widget;
}

}  // namespace tavrel::ui
