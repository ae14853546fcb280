/*
 * Two power backends behind one interface, and a table that picks between them by name.
 * makePowerBackend walks kKinds in order, so the systemd entry, being first, is also what an empty
 * name gets. The table's entries build backends through the same factory functions the header
 * declares.
 */
#include "system/power.h"

#include "system/logind.h"

namespace tavrel {
namespace {

class LogPowerBackend final : public PowerBackend {
  public:
    explicit LogPowerBackend(std::function<void(const std::string&)> report)
        : report_(std::move(report)) {}

    Result<void> request(PowerRequest request) override {
        // A backend made with an empty report function still succeeds, and the request then goes
        // nowhere.
        if (report_) report_(std::string("power: ") + describe(request) + " requested (log only)");
        return {};
    }

  private:
    std::function<void(const std::string&)> report_;
};

// logind's own Suspend and PowerOff, which check the caller's right to them as systemctl would.
class SystemdPowerBackend final : public PowerBackend {
  public:
    Result<void> request(PowerRequest request) override {
        // Any request other than Standby goes to powerOff.
        return request == PowerRequest::Standby ? logind::suspend() : logind::powerOff();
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

namespace {

// The systemd lambda captures nothing, so it converts to the plain function pointer that make
// holds; it drops report, which that backend never uses.
constexpr PowerBackendKind kKinds[] = {
    {"systemd", "logind's Suspend and PowerOff",
     [](std::function<void(const std::string&)>) { return makeSystemdPowerBackend(); }},
    {"log", "report only", makeLogPowerBackend},
};

}  // namespace

std::span<const PowerBackendKind> powerBackendKinds() {
    return kKinds;
}

std::unique_ptr<PowerBackend> makePowerBackend(std::string_view name,
                                               std::function<void(const std::string&)> report) {
    for (const PowerBackendKind& kind : kKinds)
        if (name == kind.name || name.empty()) return kind.make(std::move(report));
    return nullptr;
}

}  // namespace tavrel
