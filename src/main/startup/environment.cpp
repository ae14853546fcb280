#include "startup/environment.h"

#include <unistd.h>

#include <filesystem>

#include "devices/sim/sim_camera.h"
#include "tavrel_build.h"
#if TAVREL_WITH_FIREWIRE_BUILT
#include "devices/firewire/firewire_provider.h"
#endif

extern char** environ;

namespace tavrel::startup {
namespace {

constexpr const char* kDrivePrefix = "TAVREL_DRIVE_";

std::string quoted(const std::string& name, const std::string& value) {
    return name + "=\"" + value + "\"";
}

// A choice this build left out, named with what it holds instead.
std::string leftOut(const std::string& name, const std::string& value, const std::string& part,
                    const std::string& allowed) {
    return quoted(name, value) + ": this tavrel was built without " + part + "; it holds " +
           build::kBuiltParts + "; " + allowed;
}

std::string cameraProblem(const std::string& value) {
    const std::string allowed =
        build::kFirewire
            ? "it may be: none, firewire[:GUID][,signal=SECONDS], sim[:OPTIONS], pipe:PATH"
            : "it may be: none, sim[:OPTIONS], pipe:PATH";
    if (!build::kFirewire && (value == "firewire" || value.starts_with("firewire:")))
        return leftOut("TAVREL_CAMERA", value, "FireWire cameras", allowed);
    if (value == "none" || value == "firewire") return "";
#if TAVREL_WITH_FIREWIRE_BUILT
    if (value.starts_with("firewire:")) {
        const auto options = devices::parseFirewireOptions(value.substr(9));
        if (!options)
            return quoted("TAVREL_CAMERA", value) + ": " + options.error().message +
                   "; the options are GUID (16 hexadecimal digits) and signal=SECONDS";
        return "";
    }
#endif
    if (value.starts_with("pipe:")) {
        // The pipe may be made after the start: a missing PATH is waited for.
        if (value.size() > 5) return "";
        return quoted("TAVREL_CAMERA", value) + ": the pipe has no PATH; " + allowed;
    }
    if (value == "sim" || value.starts_with("sim:")) {
        const auto options =
            devices::parseSimCameraOptions(value.size() > 3 ? value.substr(4) : std::string());
        if (!options)
            return quoted("TAVREL_CAMERA", value) + ": " + options.error().message +
                   "; the options are ntsc, pal, type=camera|vcr|unknown|media, file=PATH, "
                   "schedule=A-B[,C-D...], off";
        std::error_code error;
        if (!options.value().file.empty() &&
            !std::filesystem::is_regular_file(options.value().file, error))
            return quoted("TAVREL_CAMERA", value) + ": file " + options.value().file.string() +
                   " is not a file that can be read";
        return "";
    }
    return quoted("TAVREL_CAMERA", value) + " is not understood; " + allowed;
}

std::string driveProblem(const std::string& name, const std::string& value) {
    const std::string letter = name.substr(std::string(kDrivePrefix).size());
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
        return quoted(name, value) + " names no drive; it may be TAVREL_DRIVE_A to TAVREL_DRIVE_Z";
    if (value.empty()) return "";
    std::error_code error;
    const auto status = std::filesystem::status(value, error);
    if (status.type() == std::filesystem::file_type::directory) return "";
    const char* what = status.type() == std::filesystem::file_type::not_found
                           ? "there is no such folder"
                           : "it is not a folder";
    return quoted(name, value) + ": " + what + "; it may be the folder that drive " + letter +
           ": stands for";
}

}  // namespace

std::vector<std::string> environmentProblems(
    const std::map<std::string, std::string>& environment) {
    std::vector<std::string> problems;
    const auto value = [&](const char* name) {
        auto found = environment.find(name);
        return found == environment.end() ? std::string() : found->second;
    };
    if (const std::string frontEnd = value("TAVREL_FRONTEND"); frontEnd == "gtk" && !build::kGtk)
        problems.push_back(
            leftOut("TAVREL_FRONTEND", frontEnd, "the GTK window", "it may be: headless"));
    else if (!frontEnd.empty() && frontEnd != "gtk" && frontEnd != "headless")
        problems.push_back(quoted("TAVREL_FRONTEND", frontEnd) + " is not understood; it may be: " +
                           (build::kGtk ? "gtk, headless" : "headless"));
    if (const std::string camera = value("TAVREL_CAMERA"); !camera.empty())
        if (std::string problem = cameraProblem(camera); !problem.empty())
            problems.push_back(std::move(problem));
    if (const std::string power = value("TAVREL_POWER");
        !power.empty() && power != "systemd" && power != "log")
        problems.push_back(quoted("TAVREL_POWER", power) +
                           " is not understood; it may be: systemd, log");
    for (const auto& [name, text] : environment) {
        if (!name.starts_with(kDrivePrefix)) continue;
        if (std::string problem = driveProblem(name, text); !problem.empty())
            problems.push_back(std::move(problem));
    }
    return problems;
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

}  // namespace tavrel::startup
