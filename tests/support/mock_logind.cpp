/*
 * Runs a private D-Bus daemon with python-dbusmock processes on it that stand in for logind and
 * the screen saver, and reads back what they were asked. A PrivateBus is needed first: each mock
 * takes the bus's address, hands it to its child as the system or session bus address, and waits
 * up to 20 seconds for its name to be owned. Each query opens a fresh connection, makes one call
 * and closes it, so only the address is kept between calls. ScopedVariable sets an environment
 * variable for its lifetime. Each destructor sends SIGTERM to its child and reaps it.
 */
#include "mock_logind.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace tavrel::testing {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// Starts a program with standard input from /dev/null and standard output into `output`
// (/dev/null when -1); standard error stays the test's unless `quiet`.
pid_t spawn(const std::vector<std::string>& arguments, int output, bool quiet,
            const std::vector<std::string>& extraEnvironment = {}) {
    // argv points into the strings of `arguments`, which stay alive across posix_spawn; argv[0]
    // must be a path, because posix_spawn does not search PATH.
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The parent's environment is copied and the extra entries come after it.
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (const std::string& e : extraEnvironment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&actions, output, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, hence strerror(failed).
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(failed));
    return pid;
}

void stop(pid_t pid) {
    // kill with 0 or a negative pid would signal a process group or every process, so such pids
    // are skipped.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Waiting reaps the child, so no zombie is left behind.
    waitpid(pid, nullptr, 0);
}

struct ConnectionDeleter {
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
};
using Connection = std::unique_ptr<GDBusConnection, ConnectionDeleter>;

Connection connect(const std::string& address) {
    GError* error = nullptr;
    // Authenticating as a client and registering with the bus gives the connection a unique name,
    // which it needs in order to call other names.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!c) {
        // The message is copied before the error that owns it is freed.
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot connect to the test bus: " + message);
    }
    return Connection(c);
}

using Variant = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

// A mock's object on the test bus.
struct Target {
    std::string address;
    const char* name;
    const char* path;
};

Variant call(const Target& target, const char* interface, const char* method, const char* replyType,
             GVariant* parameters = nullptr) {
    Connection c = connect(target.address);
    GError* error = nullptr;
    // GDBus checks the reply against replyType, and a mismatch comes back as an error; the timeout
    // is 10 seconds, and the connection is closed when `c` goes out of scope.
    GVariant* reply = g_dbus_connection_call_sync(c.get(), target.name, target.path, interface,
                                                  method, parameters, G_VARIANT_TYPE(replyType),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(std::string("mock ") + target.name + " " + method + ": " +
                                 message);
    }
    return Variant(reply, g_variant_unref);
}

std::vector<std::string> loggedCalls(const Target& target) {
    // Each logged call is (timestamp, method, arguments) and becomes, for example, "Inhibit
    // [<'x'>, <'y'>]".
    Variant reply = call(target, kMock, "GetCalls", "(a(tsav))");
    std::vector<std::string> list;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(tsav))", &iter);
    guint64 time;
    const gchar* method;
    GVariant* arguments;
    // g_variant_iter_loop frees the previous round's values itself; `method` only borrows, so
    // nothing is freed here.
    while (g_variant_iter_loop(iter, "(t&s@av)", &time, &method, &arguments)) {
        gchar* printed = g_variant_print(arguments, FALSE);
        list.push_back(std::string(method) + " " + printed);
        g_free(printed);
    }
    g_variant_iter_free(iter);
    return list;
}

// Returns once `name` has an owner on the bus at `address`, or throws after `timeout`.
void waitForName(const std::string& address, const char* name, std::chrono::milliseconds timeout) {
    // Subscriptions dispatch in the thread-default context at the time of subscribing, so pushing
    // a new one keeps the signal callback inside this loop alone.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Connection c = connect(address);
    bool owned = false;
    bool late = false;
    // The arg0 filter limits delivery to NameOwnerChanged for `name`; a non-empty new owner means
    // the name was taken.
    const guint subscription = g_dbus_connection_signal_subscribe(
        c.get(), "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", name, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            const gchar* newOwner = nullptr;
            // The three strings are name, old owner and new owner; the first two are skipped.
            g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &newOwner);
            if (newOwner && *newOwner) *static_cast<bool*>(data) = true;
        },
        &owned, nullptr);
    // Asked after subscribing, so that an owner that came in between is not missed.
    GVariant* has = g_dbus_connection_call_sync(
        c.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (has) {
        gboolean yes = FALSE;
        g_variant_get(has, "(b)", &yes);
        owned = owned || yes;
        g_variant_unref(has);
    }
    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(
        timer,
        [](gpointer data) {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &late, nullptr);
    // The loop ends on whichever comes first, ownership or the timer setting `late`.
    g_source_attach(timer, context);
    while (!owned && !late) g_main_context_iteration(context, TRUE);
    // Teardown runs before the context is popped, because the connection and subscription were
    // made with it as the default.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_dbus_connection_signal_unsubscribe(c.get(), subscription);
    c.reset();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!owned)
        throw std::runtime_error(std::string(name) +
                                 " did not come up on the test bus (is python3-dbusmock "
                                 "installed for " TAVREL_DBUSMOCK_PYTHON "?)");
}

}  // namespace

// O_CLOEXEC keeps the read end out of the child; the dup2 action gives the child its own copy of
// the write end as descriptor 1.
PrivateBus::PrivateBus() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Quiet: in a container it cannot raise its descriptor limit, and says so at every start.
    pid_ =
        spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
              out[1], true);
    // With the parent's write end closed, read returns 0 once the daemon exits, which ends the
    // loop below.
    close(out[1]);
    // The daemon prints its address once it listens.
    pollfd ready{out[0], POLLIN, 0};
    char buffer[512];
    // Each poll waits up to 10 seconds for more output; reading stops at the first newline.
    while (address_.find('\n') == std::string::npos && poll(&ready, 1, 10000) > 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        address_.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (address_.find('\n') == std::string::npos) {
        stop(pid_);
        throw std::runtime_error("dbus-daemon gave no address");
    }
    // Only the address before the newline is kept.
    address_.erase(address_.find('\n'));
}

PrivateBus::~PrivateBus() {
    stop(pid_);
}

ScopedVariable::ScopedVariable(std::string name, const std::string& value)
    : name_(std::move(name)) {
    // The old value is copied, since the pointer from getenv need not survive setenv.
    if (const char* old = std::getenv(name_.c_str())) {
        had_ = true;
        previous_ = old;
    }
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    if (had_)
        setenv(name_.c_str(), previous_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

MockLogind::MockLogind(const PrivateBus& bus) : address_(bus.address()) {
    // Its standard output is the call log, which GetCalls gives as well.
    pid_ = spawn({TAVREL_DBUSMOCK_PYTHON, "-m", "dbusmock", "--template", "logind"}, -1, false,
                 {"DBUS_SYSTEM_BUS_ADDRESS=" + address_});
    // A throwing constructor runs no destructor, so the child is stopped here before rethrowing.
    try {
        waitForName(address_, kLogind, std::chrono::seconds(20));
    } catch (...) {
        stop(pid_);
        throw;
    }
}

MockLogind::~MockLogind() {
    stop(pid_);
}

std::vector<MockLogind::Inhibitor> MockLogind::inhibitors() {
    Variant reply = call({address_, kLogind, kLogindPath}, "org.freedesktop.login1.Manager",
                         "ListInhibitors", "(a(ssssuu))");
    std::vector<Inhibitor> list;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(ssssuu))", &iter);
    const gchar *what, *who, *why, *mode;
    guint32 uid, pid;
    // uid and pid must be read to match the format, but they are not kept.
    while (g_variant_iter_loop(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
        list.push_back({what, who, why, mode});
    g_variant_iter_free(iter);
    return list;
}

// Polls back-to-back with a full bus call each round; the count must match exactly, so this also
// waits for inhibitors to be released down to `count`.
bool MockLogind::waitForInhibitors(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (inhibitors().size() != count)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

std::vector<std::string> MockLogind::calls() {
    return loggedCalls({address_, kLogind, kLogindPath});
}

void MockLogind::clearCalls() {
    // Empties the log, so later calls() sees only what follows.
    call({address_, kLogind, kLogindPath}, kMock, "ClearCalls", "()");
}

MockScreenSaver::MockScreenSaver(const PrivateBus& bus) : address_(bus.address()) {
    // The arguments are bus name, object path and interface, all on the private bus as session
    // bus.
    pid_ = spawn({TAVREL_DBUSMOCK_PYTHON, "-m", "dbusmock", "--session", kScreenSaver,
                  kScreenSaverPath, kScreenSaver},
                 -1, false, {"DBUS_SESSION_BUS_ADDRESS=" + address_});
    try {
        waitForName(address_, kScreenSaver, std::chrono::seconds(20));
        const Target target{address_, kScreenSaver, kScreenSaverPath};
        // AddMethod takes interface, name, in and out signatures, and code: every Inhibit(ss)
        // returns the cookie 7, and UnInhibit(u) returns nothing.
        call(target, kMock, "AddMethod", "()",
             g_variant_new("(sssss)", kScreenSaver, "Inhibit", "ss", "u", "ret = 7"));
        call(target, kMock, "AddMethod", "()",
             g_variant_new("(sssss)", kScreenSaver, "UnInhibit", "u", "", ""));
    } catch (...) {
        stop(pid_);
        throw;
    }
}

MockScreenSaver::~MockScreenSaver() {
    stop(pid_);
}

std::vector<std::string> MockScreenSaver::calls() {
    return loggedCalls({address_, kScreenSaver, kScreenSaverPath});
}

bool MockScreenSaver::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // At least `count` calls are enough, unlike the exact count in waitForInhibitors.
    while (calls().size() < count)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

}  // namespace tavrel::testing
