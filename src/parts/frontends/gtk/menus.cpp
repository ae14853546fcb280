// The menu bar, built again only when its items change and grayed as the model says, and the
// system menu of the window's icon.

#include <string>
#include <utility>
#include <vector>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/frontend_impl.h"

namespace tavrel::ui {

namespace {

// Builds a key from each item's text, command and nesting: a separator is "-" and a submenu goes
// in brackets. A File item #1 followed by a separator gives "File#1;-;". Grayed state is left out,
// so graying never forces a rebuild.
std::string menuStructure(const std::vector<MenuItemView>& items) {
    std::string key;
    for (const MenuItemView& item : items) {
        key += item.separator ? "-" : item.text + "#" + std::to_string(item.command);
        if (!item.items.empty()) key += "[" + menuStructure(item.items) + "]";
        key += ";";
    }
    return key;
}

// Only leaves are grayed: an item with a submenu recurses and its own widget is left alone.
// Commands with no entry in menuItems are skipped. Several leaves with one command share a single
// map entry, so only the last one built is grayed.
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

// Reads the command that buildMenu stored on the item. Activations are dropped while
// impl->applying is true.
void menuActivated(GtkMenuItem* item, GtkFrontEnd::Impl* impl) {
    const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tavrel-command"));
    if (!impl->applying) impl->input->chooseMenuItem(command);
}

// Stored in system menu items as ints and cast back in systemMenuChosen.
enum class SystemCommand { Restore, Move, Minimize, Close };

void systemMenuChosen(GtkMenuItem* item, ShownWindow* w) {
    const WindowId id = w->snap.view.id;
    switch (static_cast<SystemCommand>(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "tavrel-command")))) {
        case SystemCommand::Restore:
            w->impl->input->restoreWindow(id);
            break;
        // From here keyPressed routes every key on this window to keyboardMove until Enter or
        // Escape resets keyboardMoveFrom. The stored position is where Escape puts the window
        // back. Focus is grabbed so the key presses reach this window.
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

}  // namespace

// Rebuilds only when menuStructure's key changes. Destroying the clip also destroys the bar inside
// it. The pointers and the command map are cleared first, so setMenuStates cannot reach a
// destroyed widget. An empty menu leaves menubar null.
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
            // The clip is placed inside the frame, just below the caption.
            const int frame = gtk::frameWidth(w.snap);
            gtk_fixed_put(GTK_FIXED(w.fixed), w.menuClip, frame,
                          frame + gtk::captionHeight(w.snap));
            gtk_widget_show_all(w.menuClip);
        }
    }
    // Sizes are set on every call, so the bar follows the client width. With a client 200 wide and
    // items needing 260, the clip is 200 and the bar 260, and the last 60 pixels are cut off. The
    // width is kept at 1 or more.
    if (!w.menubar) return;
    const int width = std::max(w.snap.view.client.width, 1);
    gtk_widget_set_size_request(w.menuClip, width, gtk::kMenuBarHeight);
    int minimum = 0;
    gtk_widget_get_preferred_width(w.menubar, &minimum, nullptr);
    gtk_widget_set_size_request(w.menubar, std::max(width, minimum), gtk::kMenuBarHeight);
    setMenuStates(w, w.snap.menu);
}

// Recursive. Only leaf items are entered in menuItems and connected to menuActivated; an item with
// a submenu gets no command.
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

// Built once per window and kept. Entries without a label become separators and get no command or
// handler.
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
    // Children are found by position: 0, 1 and 2 are Restore, Move and Minimize, in build order,
    // and separators count as children. Restore is enabled only when minimized. Minimize also
    // needs the minimize box. Close is never grayed.
    GList* items = gtk_container_get_children(GTK_CONTAINER(w.systemMenu));
    const bool minimized = w.snap.view.minimized;
    gtk_widget_set_sensitive(GTK_WIDGET(g_list_nth_data(items, 0)), minimized);
    gtk_widget_set_sensitive(GTK_WIDGET(g_list_nth_data(items, 1)), !minimized);
    gtk_widget_set_sensitive(GTK_WIDGET(g_list_nth_data(items, 2)),
                             !minimized && w.snap.view.hasMinimizeBox);
    g_list_free(items);
    // A mouse press opens the menu at the pointer. Without an event (Alt+Space), it opens below
    // the icon box, with the menu's top-left at the box's bottom-left. A window on the shelf
    // measures that box on its shelf caption, using the minimized snapshot.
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

}  // namespace tavrel::ui
