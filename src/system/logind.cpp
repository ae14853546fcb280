/*
 * Asks logind on the system bus to hold an inhibitor lock, to suspend, or to power off. Each
 * request opens a connection of its own, makes one call to the Manager interface with a
 * five-second limit, and closes the connection when its Call guard goes out of scope. Failures
 * come back as an Error whose text names the step and carries the bus's own words. The lock lives
 * in a descriptor logind hands over; InhibitorLock owns it, and closing it ends the inhibition.
 */
#include "system/logind.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace tavrel::logind {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// logind answers at once; a bus that holds a call longer than this is as good as absent.
constexpr int kTimeoutMs = 5000;

// Deleter for Owned: each overload frees one GLib type with its matching release function.
struct Unref {
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
    void operator()(GUnixFDList* l) const { g_object_unref(l); }
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(GError* e) const { g_error_free(e); }
    void operator()(gchar* s) const { g_free(s); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// The words of a GLib error without GDBus's "GDBus.Error:name:" prefix.
std::string wordsOf(GError* error) {
    // Stripping rewrites error->message in place, so the returned text no longer starts with the
    // remote error name.
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message;
}

// Looks up the system bus address, then connects to it; raw holds the error of whichever step
// failed. AUTHENTICATION_CLIENT makes the connection authenticate and MESSAGE_BUS_CONNECTION
// registers it on the bus before any call.
Result<Owned<GDBusConnection>> systemBus() {
    GError* raw = nullptr;
    Owned<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
    GDBusConnection* connection = nullptr;
    if (address) {
        // A connection of our own: the shared one would end the process when the bus goes away,
        // and would keep the first address it saw.
        connection = g_dbus_connection_new_for_address_sync(
            address.get(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw);
    }
    if (!connection) {
        Owned<GError> error(raw);
        return Error{"no system bus (" + wordsOf(error.get()) + ")"};
    }
    return Owned<GDBusConnection>(connection);
}

// Does not own the connection: callers declare the Owned connection before the Call, so the
// connection is closed here before it is unreferenced.
class Call {
  public:
    explicit Call(GDBusConnection* connection) : connection_(connection) {}

    // Closes the connection before it goes, so that no message is left half sent.
    ~Call() { g_dbus_connection_close_sync(connection_, nullptr, nullptr); }

    // GDBus checks the reply against replyType and fails the call on a mismatch; when fds is
    // given, it receives the descriptor list sent with the reply, which the caller then owns.
    Result<Owned<GVariant>> run(const char* method, GVariant* parameters, const char* replyType,
                                GUnixFDList** fds = nullptr) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            connection_, kService, kPath, kManager, method, parameters, G_VARIANT_TYPE(replyType),
            G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, fds, nullptr, &raw);
        if (!reply) {
            Owned<GError> error(raw);
            return Error{std::string("logind ") + method + ": " + wordsOf(error.get())};
        }
        return Owned<GVariant>(reply);
    }

  private:
    GDBusConnection* connection_;
};

Result<void> callWithoutAnswer(const char* method) {
    auto bus = TAVREL_TRY(systemBus());
    Call call(bus.get());
    // The boolean is logind's interactive flag; FALSE asks it not to prompt for authorisation, and
    // the "()" reply type accepts only an empty answer.
    TAVREL_TRY(call.run(method, g_variant_new("(b)", FALSE), "()"));
    return {};
}

}  // namespace

// The moved-from lock holds -1, so only one object ever closes the descriptor.
InhibitorLock::InhibitorLock(InhibitorLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Releases the lock this object held before taking the other's; the self-assignment check keeps it
// from closing the descriptor it is meant to keep.
InhibitorLock& InhibitorLock::operator=(InhibitorLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InhibitorLock::~InhibitorLock() {
    release();
}

// A second call does nothing, since the first leaves -1.
void InhibitorLock::release() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
}

// Inhibit takes what, who, why and mode and answers with an index into the descriptor list sent
// alongside.
Result<InhibitorLock> inhibit(const Inhibition& inhibition) {
    auto bus = TAVREL_TRY(systemBus());
    Call call(bus.get());
    GUnixFDList* rawFds = nullptr;
    auto reply =
        TAVREL_TRY(call.run("Inhibit",
                            g_variant_new("(ssss)", inhibition.what.c_str(), inhibition.who.c_str(),
                                          inhibition.why.c_str(), inhibition.mode.c_str()),
                            "(h)", &rawFds));
    // Owned from here so the list is freed on every return below.
    Owned<GUnixFDList> fds(rawFds);
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    // A reply without a list, or with an index outside it, is an error rather than a lock.
    if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds.get()))
        return Error{"logind Inhibit: no descriptor came with the answer"};
    GError* raw = nullptr;
    // g_unix_fd_list_get hands out a duplicate, so freeing the list leaves this descriptor open
    // for the lock.
    const int fd = g_unix_fd_list_get(fds.get(), index, &raw);
    if (fd < 0) {
        Owned<GError> error(raw);
        return Error{"logind Inhibit: " + wordsOf(error.get())};
    }
    return InhibitorLock(fd);
}

Result<void> suspend() {
    return callWithoutAnswer("Suspend");
}

Result<void> powerOff() {
    return callWithoutAnswer("PowerOff");
}

}  // namespace tavrel::logind
