#pragma once
// The environment variables that choose the platform, checked once at start, so that a typo
// shows before any window opens rather than when the end action runs after a night's recording.

#include <map>
#include <string>
#include <vector>

namespace tavrel::startup {

// One message for each of TAVREL_FRONTEND, TAVREL_CAMERA, TAVREL_POWER and TAVREL_DRIVE_X whose
// value the program does not understand: the variable, its value and what it may be. Unset and
// empty variables mean their defaults and are fine.
std::vector<std::string> environmentProblems(const std::map<std::string, std::string>& environment);

// The process's environment, by name.
std::map<std::string, std::string> processEnvironment();

}  // namespace tavrel::startup
