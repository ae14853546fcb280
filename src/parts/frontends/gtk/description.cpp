// The description of what the windows show, for tests and fault reports (TAVREL_GTK_DUMP):
// read back from the widgets as GTK has them, not from the snapshot they were made from.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/frontend_impl.h"

namespace tavrel::ui {
namespace {

// Gives the one-word tag that starts a control's line. Kinds not listed, and the window kinds, all
// print as "other".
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

// Writes one line per top-level menu that has sub-items, skipping separators. Whether a sub-item
// is grayed is read from its GTK widget, found by command in `w.menuItems`; a command with no
// widget there is reported grayed.
void describeMenu(std::ostream& out, const std::vector<MenuItemView>& items, const ShownWindow& w) {
    for (const MenuItemView& item : items) {
        if (item.separator || item.items.empty()) continue;
        out << "  menu " << gtk::plainLabel(item.text) << ":";
        for (const MenuItemView& sub : item.items) {
            if (sub.separator) continue;
            auto it = w.menuItems.find(sub.command);
            const bool sensitive = it != w.menuItems.end() && gtk_widget_get_sensitive(it->second);
            out << " [" << gtk::plainLabel(sub.text) << (sensitive ? "" : " grayed") << "]";
        }
        out << "\n";
    }
}

// Controls without a widget print nothing, and hidden ones print only their kind and "hidden". The
// rectangle printed is the model's, in client coordinates, not where GTK put the widget, so a
// centred static text that `labelPlace` widened still shows its model width.
void describeControl(std::ostream& out, const GtkFrontEnd::Impl& impl,
                     const ShownControl& control) {
    const WindowView& view = control.snap.view;
    GtkWidget* widget = control.widget;
    if (!widget) return;
    out << "  " << kindName(view.kind);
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
            // GTK may hand back no label; it prints as an empty string.
            out << " \"" << gtk::fromMnemonic(label ? label : "") << "\"";
            if (view.kind != WindowKind::PushButton)
                out << (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? " on" : " off");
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
            // Only shown buttons get a slot; `slot.index` points back into the snapshot's buttons,
            // and the x printed is in toolbar coordinates.
            for (const gtk::ToolSlot& slot : gtk::toolSlots(control.snap)) {
                const auto& button = control.snap.buttons[static_cast<std::size_t>(slot.index)];
                out << " [" << button.command << (button.enabled ? "" : " grayed") << " at "
                    << slot.rect.x << "]";
            }
            break;
        case WindowKind::StatusBar:
            out << " edges";
            for (int e : control.snap.status.rightEdges) out << " " << e;
            // A part the bar's edges leave off it is not seen.
            for (std::size_t i = 0; i < control.snap.status.texts.size(); ++i)
                out << " | " << control.snap.status.texts[i]
                    << (gtk::statusPartShown(control.snap.status,
                                             gtk_widget_get_allocated_width(widget),
                                             static_cast<int>(i))
                            ? ""
                            : " (not shown)");
            break;
        case WindowKind::VideoWindow:
            // The picture as it arrived; it is drawn stretched to the window's rectangle.
            if (impl.pictureWindow == view.id && impl.shownPicture)
                out << " picture " << impl.shownPicture->width << "x" << impl.shownPicture->height;
            break;
        default:
            break;
    }
    if (!gtk_widget_get_sensitive(widget)) out << " disabled";
    out << "\n";
}

}  // namespace

// Lists windows in `shownOrder`, each followed by its menus and its controls in the order they
// were first made. The size comes from the GTK window, while position and client origin come from
// the model's view. Any kind other than TopLevel or Dialog is called a message box.
std::string GtkFrontEnd::Impl::describe() {
    std::ostringstream out;
    for (WindowId id : shownOrder) {
        const ShownWindow& w = *shown.at(id);
        const WindowView& view = w.snap.view;
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
        const char* kind = view.kind == WindowKind::TopLevel ? "window"
                           : view.kind == WindowKind::Dialog ? "dialog"
                                                             : "message box";
        out << kind << ": " << gtk_window_get_title(GTK_WINDOW(w.window)) << " (" << width << "x"
            << height << " at " << view.rect.x << "," << view.rect.y << ", client at "
            << view.client.x << "," << view.client.y << ")" << (id == modal ? " modal" : "")
            << (view.minimized ? " minimized" : "") << "\n";
        if (w.menubar) describeMenu(out, w.snap.menu, w);
        for (WindowId controlId : w.controlOrder)
            describeControl(out, *this, *w.controls.at(controlId));
    }
    if (saveDialog) out << saveDescription << "\n";
    out << "pictures: " << picturesShown << " shown, " << pictures.replaced() << " replaced\n";
    out << "sound: " << soundOutput.state() << "\n";
    // Bit 1 means the system is kept awake and bit 2 the display. A value of 3 prints " system
    // display", and 0 prints " off".
    out << "keep awake:" << ((keepAwake & 1) ? " system" : "")
        << ((keepAwake & 2) ? " display" : "") << ((keepAwake & 3) ? "" : " off") << "\n";
    for (const std::string& line : shownNotices) out << "notice: " << line << "\n";
    return out.str();
}

// Gathers a burst of requests into one dump. While a timer is pending, later calls return at once,
// and the single timer writes the state as it stands 500 ms after the first call.
void GtkFrontEnd::Impl::dumpSoon() {
    constexpr guint kCountInterval = 500;  // milliseconds
    if (dumpTimer) return;
    dumpTimer = g_timeout_add(
        kCountInterval,
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            // Cleared before writing so that a request made during or after the write schedules a
            // fresh dump.
            impl->dumpTimer = 0;
            impl->writeDump();
            return G_SOURCE_REMOVE;
        },
        this);
}

// With no dump path set, nothing is written.
void GtkFrontEnd::Impl::writeDump() {
    if (options.dumpPath.empty()) return;
    const std::string temporary = options.dumpPath + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << describe();
    }
    // Writing to a ".new" file first and renaming it over the dump means a reader sees either the
    // previous description or the new one whole, never a partly written file.
    std::rename(temporary.c_str(), options.dumpPath.c_str());
}

}  // namespace tavrel::ui
