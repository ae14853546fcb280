#include "system/logind.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tavrel::logind {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// logind answers at once; a bus that holds a request longer than this is as good as absent.
// It bounds the whole request: connecting, the bus's Hello and logind's answer.
constexpr std::chrono::milliseconds kDeadline{5000};

struct Unref {
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
    void operator()(GCancellable* c) const { g_object_unref(c); }
    void operator()(GUnixFDList* l) const { g_object_unref(l); }
    void operator()(GVariant* v) const { g_variant_unref(v); }
    void operator()(GError* e) const { g_error_free(e); }
    void operator()(gchar* s) const { g_free(s); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// Cancels every step of one request when its time is up. GDBus gives connecting no time limit
// of its own: a socket that accepts and never answers would hold the caller (the window's
// thread) for good, deaf to everything, SIGTERM included.
class Deadline {
  public:
    Deadline()
        : cancellable_(g_cancellable_new()),
          end_(std::chrono::steady_clock::now() + kDeadline),
          thread_([this] { watch(); }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }
    bool passed() const { return g_cancellable_is_cancelled(cancellable_.get()); }
    // What is left, for the calls that take a timeout of their own (at least 1 ms: 0 and -1
    // would mean GDBus's default of 25 s).
    int remainingMs() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
    }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, end_, [this] { return finished_; }))
            g_cancellable_cancel(cancellable_.get());
    }

    Owned<GCancellable> cancellable_;
    const std::chrono::steady_clock::time_point end_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool finished_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

// The words of a GLib error without GDBus's "GDBus.Error:name:" prefix, or what a deadline that
// passed means.
std::string wordsOf(GError* error, const Deadline& deadline) {
    if (deadline.passed() || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return "no answer within " + std::to_string(kDeadline.count() / 1000) + " seconds";
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message;
}

Result<Owned<GDBusConnection>> systemBus(const Deadline& deadline) {
    GError* raw = nullptr;
    Owned<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
    GDBusConnection* connection = nullptr;
    if (address) {
        // A connection of our own: the shared one would end the process when the bus goes away,
        // and would keep the first address it saw. Not a "message bus connection" to GDBus,
        // whose Hello has neither our deadline nor a way to cancel it: we say Hello ourselves.
        connection = g_dbus_connection_new_for_address_sync(
            address.get(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr,
            deadline.cancellable(), &raw);
    }
    if (!connection) {
        Owned<GError> error(raw);
        return Error{"no system bus (" + wordsOf(error.get(), deadline) + ")"};
    }
    Owned<GDBusConnection> owned(connection);
    Owned<GVariant> hello(g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "Hello", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, deadline.remainingMs(),
        deadline.cancellable(), &raw));
    if (!hello) {
        Owned<GError> error(raw);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        return Error{"no system bus (" + wordsOf(error.get(), deadline) + ")"};
    }
    return owned;
}

class Call {
  public:
    Call(GDBusConnection* connection, const Deadline& deadline)
        : connection_(connection), deadline_(deadline) {}

    // Closes the connection before it goes, so that no message is left half sent.
    ~Call() { g_dbus_connection_close_sync(connection_, nullptr, nullptr); }

    Result<Owned<GVariant>> run(const char* method, GVariant* parameters, const char* replyType,
                                GUnixFDList** fds = nullptr) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            connection_, kService, kPath, kManager, method, parameters, G_VARIANT_TYPE(replyType),
            G_DBUS_CALL_FLAGS_NONE, deadline_.remainingMs(), nullptr, fds, deadline_.cancellable(),
            &raw);
        if (!reply) {
            Owned<GError> error(raw);
            return Error{std::string("logind ") + method + ": " + wordsOf(error.get(), deadline_)};
        }
        return Owned<GVariant>(reply);
    }

  private:
    GDBusConnection* connection_;
    const Deadline& deadline_;
};

Result<void> callWithoutAnswer(const char* method) {
    Deadline deadline;
    auto bus = TAVREL_TRY(systemBus(deadline));
    Call call(bus.get(), deadline);
    TAVREL_TRY(call.run(method, g_variant_new("(b)", FALSE), "()"));
    return {};
}

}  // namespace

InhibitorLock::InhibitorLock(InhibitorLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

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

void InhibitorLock::release() {
    if (fd_ >= 0) close(std::exchange(fd_, -1));
}

Result<InhibitorLock> inhibit(const Inhibition& inhibition) {
    Deadline deadline;
    auto bus = TAVREL_TRY(systemBus(deadline));
    Call call(bus.get(), deadline);
    GUnixFDList* rawFds = nullptr;
    auto reply =
        TAVREL_TRY(call.run("Inhibit",
                            g_variant_new("(ssss)", inhibition.what.c_str(), inhibition.who.c_str(),
                                          inhibition.why.c_str(), inhibition.mode.c_str()),
                            "(h)", &rawFds));
    Owned<GUnixFDList> fds(rawFds);
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    if (!fds || index < 0 || index >= g_unix_fd_list_get_length(fds.get()))
        return Error{"logind Inhibit: no descriptor came with the answer"};
    GError* raw = nullptr;
    const int fd = g_unix_fd_list_get(fds.get(), index, &raw);
    if (fd < 0) {
        Owned<GError> error(raw);
        return Error{"logind Inhibit: " + wordsOf(error.get(), deadline)};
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
