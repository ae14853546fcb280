/*
 * Carries out power requests through one of two backends. One backend only reports the request and
 * succeeds. The other runs systemctl and waits for it to finish. makePowerBackend picks a backend
 * by name and gives nullptr for a name it does not know.
 */
#include "system/power.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tavrel {
namespace {

class LogPowerBackend final : public PowerBackend {
  public:
    explicit LogPowerBackend(std::function<void(const std::string&)> report)
        : report_(std::move(report)) {}

    Result<void> request(PowerRequest request) override {
        if (report_) report_(std::string("power: ") + describe(request) + " requested (log only)");
        return {};
    }

  private:
    std::function<void(const std::string&)> report_;
};

class SystemdPowerBackend final : public PowerBackend {
  public:
    Result<void> request(PowerRequest request) override {
        // Any request other than Standby is treated as power off, as in describe.
        const char* verb = request == PowerRequest::Standby ? "suspend" : "poweroff";
        // The array is writable because posix_spawnp takes argv as non-const char pointers.
        char program[] = "systemctl";
        std::string argument = verb;
        char* argv[] = {program, argument.data(), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
        // posix_spawnp returns the error number itself rather than setting errno.
        if (spawned != 0)
            return Error{std::string("cannot start systemctl: ") + std::strerror(spawned)};
        int status = 0;
        // The wait is repeated when a signal interrupts it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A kill by a signal and a non-zero exit are both reported as a refusal.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return Error{std::string("systemctl ") + verb + " was refused"};
        return {};
    }
};

}  // namespace

const char* describe(PowerRequest request) {
    return request == PowerRequest::Standby ? "standby" : "power off";
}

std::unique_ptr<PowerBackend> makeLogPowerBackend(std::function<void(const std::string&)> report) {
    return std::make_unique<LogPowerBackend>(std::move(report));
}

std::unique_ptr<PowerBackend> makeSystemdPowerBackend() {
    return std::make_unique<SystemdPowerBackend>();
}

std::unique_ptr<PowerBackend> makePowerBackend(std::string_view name,
                                               std::function<void(const std::string&)> report) {
    if (name == "log") return makeLogPowerBackend(std::move(report));
    // An empty name selects systemd, which makes it the default.
    if (name.empty() || name == "systemd") return makeSystemdPowerBackend();
    return nullptr;
}

}  // namespace tavrel
