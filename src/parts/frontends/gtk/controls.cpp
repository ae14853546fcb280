// The controls of a window as GTK widgets: made from the model's view, kept as it changes, and
// a person's clicks on buttons, check boxes and radio buttons passed to the model.

#include <algorithm>
#include <memory>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/frontend_impl.h"

namespace tavrel::ui {

using gtk::ControlSnapshot;

namespace {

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

ShownControl::~ShownControl() {
    if (!partner) return;
    gtk_widget_destroy(partner);
    g_object_unref(partner);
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
            widget = drawnControlWidget(control);
            break;
        default:
            return nullptr;
    }
    return widget;
}

}  // namespace tavrel::ui
