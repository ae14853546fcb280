#pragma once
// Asking the system to suspend or power off: through systemd-logind, or only reporting the
// request (the backend every test and demonstration uses).

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "system/result.h"

namespace tavrel {

enum class PowerRequest { Standby, PowerOff };

const char* describe(PowerRequest request);

class PowerBackend {
  public:
    virtual ~PowerBackend() = default;
    virtual Result<void> request(PowerRequest request) = 0;
};

// Reports each request through `report`, on the requesting thread, and reaches no bus.
std::unique_ptr<PowerBackend> makeLogPowerBackend(std::function<void(const std::string&)> report);

// logind's Suspend and PowerOff on the system bus (see system/logind.h); a refusal or an
// unreachable logind comes back as the Error.
std::unique_ptr<PowerBackend> makeSystemdPowerBackend();

// The backends TAVREL_POWER chooses from, in one table, the default first: the backend a request
// goes to, the environment check at start and --help are made from it.
struct PowerBackendKind {
    std::string_view name;
    std::string_view meaning;  // what it does, for --help
    std::unique_ptr<PowerBackend> (*make)(std::function<void(const std::string&)> report);
};
std::span<const PowerBackendKind> powerBackendKinds();

// The backend of that name, the first of the table when it is empty; nullptr for any other name.
std::unique_ptr<PowerBackend> makePowerBackend(std::string_view name,
                                               std::function<void(const std::string&)> report);

}  // namespace tavrel
