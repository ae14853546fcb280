#pragma once
// The command lines the program answers itself, apart from the classic ones: exactly "--help"
// (or "-h") or exactly "--version", each alone. Every other command line is the program's own
// (any non-empty one starts an unattended run).

#include <optional>
#include <string>

namespace tavrel::startup {

// The text to print and exit 0 with, when the arguments (without the program's name) ask for
// it; nullopt otherwise. `folder` is where the settings file would be.
std::optional<std::string> informationRequested(int argc, const char* const* argv,
                                                const std::string& folder);

}  // namespace tavrel::startup
