// A person's keys on a window: the dialog keys, which the model answers, and the system menu's
// keys (Alt+Space, and the arrows of its Move).

#include <optional>

#include "frontends/gtk/frontend_impl.h"

namespace tavrel::ui {

namespace {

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

}  // namespace

void connectKeyboard(ShownWindow& w) {
    g_signal_connect(w.window, "key-press-event", G_CALLBACK(keyPressed), &w);
}

}  // namespace tavrel::ui
