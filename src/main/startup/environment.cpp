/*
 * Checks the TAVREL_ environment variables before anything opens and turns each bad one into one
 * sentence for the user. processEnvironment copies the process environment into a name-to-value
 * map, and environmentProblems reads only that map, so it can be given any other map as well. The
 * front end, camera and power choices are each checked only when set and not empty. Every problem
 * names the variable with its quoted value and, where there is a list, the spellings that are
 * accepted.
 */
#include "startup/environment.h"

#include <unistd.h>

#include <filesystem>

#include "devices/camera_providers.h"
#include "startup/front_ends.h"
#include "system/power.h"
#include "tavrel_build.h"

extern char** environ;

namespace tavrel::startup {
namespace {

constexpr const char* kDrivePrefix = "TAVREL_DRIVE_";

// Gives name="value", for example TAVREL_POWER="x".
std::string quoted(const std::string& name, const std::string& value) {
    return name + "=\"" + value + "\"";
}

// A choice this build left out, named with what it holds instead.
std::string leftOut(const std::string& name, const std::string& value, const std::string& part,
                    const std::string& allowed) {
    return quoted(name, value) + ": this tavrel was built without " + part + "; it holds " +
           build::kBuiltParts + "; " + allowed;
}

// Only built kinds go into the allowed list, but the lookup goes over every kind. So a known kind
// that was left out gets the built-without message rather than "not understood". A built match
// gives an empty string.
std::string frontEndProblem(const std::string& value) {
    std::string allowed;
    for (const FrontEndKind& kind : frontEndKinds())
        if (kind.built) allowed += (allowed.empty() ? "" : ", ") + std::string(kind.name);
    allowed = "it may be: " + allowed;
    for (const FrontEndKind& kind : frontEndKinds()) {
        if (kind.name != value) continue;
        return kind.built ? "" : leftOut("TAVREL_FRONTEND", value, std::string(kind.part), allowed);
    }
    return quoted("TAVREL_FRONTEND", value) + " is not understood; " + allowed;
}

std::string cameraProblem(const std::string& value) {
    const std::string allowed = "it may be: " + devices::builtCameraProviderSpellings();
    std::string_view options;
    // The lookup also hands back options, which only the kind's own problem check reads. A kind
    // with no such check accepts any options.
    const devices::CameraProviderKind* kind = devices::findCameraProviderKind(value, options);
    if (!kind) return quoted("TAVREL_CAMERA", value) + " is not understood; " + allowed;
    if (!kind->built) return leftOut("TAVREL_CAMERA", value, std::string(kind->part), allowed);
    if (!kind->problem) return "";
    const std::string problem = kind->problem(options);
    return problem.empty() ? "" : quoted("TAVREL_CAMERA", value) + ": " + problem;
}

// No built flag is consulted here: every listed backend is accepted and offered. A match returns
// early, so the list is complete only in the failing case.
std::string powerProblem(const std::string& value) {
    std::string allowed;
    for (const PowerBackendKind& kind : powerBackendKinds()) {
        if (kind.name == value) return "";
        allowed += (allowed.empty() ? "" : ", ") + std::string(kind.name);
    }
    return quoted("TAVREL_POWER", value) + " is not understood; it may be: " + allowed;
}

std::string driveProblem(const std::string& name, const std::string& value) {
    // The letter is whatever follows the prefix: TAVREL_DRIVE_C gives "C", while TAVREL_DRIVE_c or
    // TAVREL_DRIVE_CD name no drive.
    const std::string letter = name.substr(std::string(kDrivePrefix).size());
    if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
        return quoted(name, value) + " names no drive; it may be TAVREL_DRIVE_A to TAVREL_DRIVE_Z";
    // An empty value is accepted without looking for a folder.
    if (value.empty()) return "";
    std::error_code error;
    // The error_code form does not throw. Any result other than a folder or not_found, such as a
    // file or an unreadable path, is reported as not a folder.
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
    if (const std::string frontEnd = value("TAVREL_FRONTEND"); !frontEnd.empty())
        if (std::string problem = frontEndProblem(frontEnd); !problem.empty())
            problems.push_back(std::move(problem));
    if (const std::string camera = value("TAVREL_CAMERA"); !camera.empty())
        if (std::string problem = cameraProblem(camera); !problem.empty())
            problems.push_back(std::move(problem));
    if (const std::string power = value("TAVREL_POWER"); !power.empty())
        if (std::string problem = powerProblem(power); !problem.empty())
            problems.push_back(std::move(problem));
    // The map is ordered by name, so drive problems come out sorted, after the other three.
    for (const auto& [name, text] : environment) {
        if (!name.starts_with(kDrivePrefix)) continue;
        if (std::string problem = driveProblem(name, text); !problem.empty())
            problems.push_back(std::move(problem));
    }
    return problems;
}

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> environment;
    // Each entry is split at its first '=', so a value may itself hold '='. An entry without '='
    // is skipped, and emplace keeps the first of any repeated name.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

}  // namespace tavrel::startup
