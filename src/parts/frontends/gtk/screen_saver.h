#pragma once
// The desktop's screen saver and idle blanking held off while the program asks for the display:
// Inhibit and UnInhibit of org.freedesktop.ScreenSaver on the session bus, which GNOME, KDE
// and Xfce answer. There is no GtkApplication here, so gtk_application_inhibit is out of reach.
//
// GTK thread only: the bus's answers arrive through the GTK thread's main loop.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tavrel::ui::gtk {

class ScreenSaver {
  public:
    // `report` runs on the GTK thread, at most once: why the screen saver cannot be held off.
    explicit ScreenSaver(std::function<void(const std::string&)> report);
    ~ScreenSaver();
    ScreenSaver(const ScreenSaver&) = delete;
    ScreenSaver& operator=(const ScreenSaver&) = delete;

    void holdOff(bool wanted);

  private:
    static void busReady(GObject* source, GAsyncResult* result, gpointer self);
    static void inhibited(GObject* source, GAsyncResult* result, gpointer self);
    void fail(GError* error);
    void letGo();

    std::function<void(const std::string&)> report_;
    GCancellable* cancellable_ = g_cancellable_new();
    GDBusConnection* bus_ = nullptr;
    bool wanted_ = false;
    bool asking_ = false;  // an Inhibit, or the bus it goes on, is on its way
    std::uint32_t cookie_ = 0;
    bool reported_ = false;
};

}  // namespace tavrel::ui::gtk
