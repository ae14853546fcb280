#include "frontends/gtk/screen_saver.h"

#include <utility>

namespace tavrel::ui::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";

}  // namespace

ScreenSaver::ScreenSaver(std::function<void(const std::string&)> report)
    : report_(std::move(report)) {}

ScreenSaver::~ScreenSaver() {
    // Answers still on their way find the cancellation and leave this object alone.
    g_cancellable_cancel(cancellable_);
    if (cookie_) {
        letGo();
        // Sent before the connection can go; a screen saver also forgets a client that left.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    g_object_unref(cancellable_);
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
}

void ScreenSaver::holdOff(bool wanted) {
    wanted_ = wanted;
    if (asking_) return;  // the answer looks at wanted_
    if (!wanted) {
        letGo();
        return;
    }
    if (cookie_) return;
    asking_ = true;
    if (bus_) return busReady(nullptr, nullptr, this);
    // A connection of our own: the shared one would end the process with the bus, and would
    // keep the first address it saw.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, cancellable_, &error);
    if (!address) return fail(error);
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_, busReady, this);
    g_free(address);
}

void ScreenSaver::busReady(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus =
        result ? g_dbus_connection_new_for_address_finish(result, &error) : nullptr;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* self = static_cast<ScreenSaver*>(data);
    if (result && !bus) return self->fail(error);
    if (bus) self->bus_ = bus;
    if (!self->wanted_) {
        self->asking_ = false;
        return;
    }
    g_dbus_connection_call(self->bus_, kService, kPath, kService, "Inhibit",
                           g_variant_new("(ss)", "Tavrel", "DV capture and recording"),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_,
                           inhibited, self);
}

void ScreenSaver::inhibited(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* self = static_cast<ScreenSaver*>(data);
    if (!reply) return self->fail(error);
    self->asking_ = false;
    g_variant_get(reply, "(u)", &self->cookie_);
    g_variant_unref(reply);
    // The program may have stopped asking while the answer was on its way.
    if (!self->wanted_) self->letGo();
}

void ScreenSaver::fail(GError* error) {
    asking_ = false;
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    const std::string reason = error->message;
    g_error_free(error);
    if (reported_) return;
    reported_ = true;
    if (report_) report_("keep awake: the screen saver is not held off (" + reason + ")");
}

void ScreenSaver::letGo() {
    if (!cookie_ || !bus_) return;
    g_dbus_connection_call(bus_, kService, kPath, kService, "UnInhibit",
                           g_variant_new("(u)", std::exchange(cookie_, 0u)), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace tavrel::ui::gtk
