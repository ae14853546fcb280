#include "startup/usage.h"

#include <cstring>

#include "tavrel_build.h"

namespace tavrel::startup {

namespace {

// The front ends, then the cameras on a line of their own: within 80 columns.
std::string builtParts() {
    std::string parts = build::kBuiltParts;
    if (const auto cameras = parts.find("; "); cameras != std::string::npos)
        parts.replace(cameras, 2, ";\n  ");
    return parts;
}

}  // namespace

std::optional<std::string> informationRequested(int argc, const char* const* argv,
                                                const std::string& folder) {
    if (argc != 2) return std::nullopt;
    if (std::strcmp(argv[1], "--version") == 0)
        return std::string("tavrel ") + TAVREL_VERSION + "\n";
    // -h too: taken for an unattended run, it would record and then carry out the end action
    // saved in the settings, power off included.
    if (std::strcmp(argv[1], "--help") != 0 && std::strcmp(argv[1], "-h") != 0) return std::nullopt;
    return "usage: tavrel [/n | /q | /s[SECONDS] | /o[SECONDS]]\n"
           "       tavrel --help | -h | --version\n"
           "\n"
           "Shows and records the DV stream of a camcorder or VCR. With no command line it\n"
           "opens its window; any other command line starts an unattended run: sync\n"
           "recording on, no record countdown, the settings file left as it is. Its first\n"
           "\"/\" may carry the end action:\n"
           "  /n            nothing\n"
           "  /q            exit the program\n"
           "  /s[SECONDS]   standby, after a countdown of SECONDS (0 to 3600)\n"
           "  /o[SECONDS]   power off, after a countdown of SECONDS (0 to 3600)\n"
           "\n"
           "Environment:\n"
           "  TAVREL_FRONTEND  gtk (a window) or headless (lines of text, commands on\n"
           "                   standard input); gtk when DISPLAY or WAYLAND_DISPLAY is set\n"
           "  TAVREL_CAMERA    firewire, pipe:PATH, sim[:OPTIONS] or none; firewire when the\n"
           "                   machine has the FireWire stack\n"
           "  TAVREL_POWER     systemd (logind's Suspend and PowerOff) or log (report only)\n"
           "  TAVREL_DRIVE_X   the folder that drive X: stands for; drive C is your home\n"
           "  TAVREL_GTK_DUMP  a file the window rewrites with what it shows\n"
           "  TAVREL_HEADLESS_PICTURES  set: the headless front end decodes the preview's\n"
           "                   pictures, which 'show' counts\n"
           "  DBUS_SYSTEM_BUS_ADDRESS  the system bus where logind is found\n"
           "  XDG_RUNTIME_DIR  where the single-instance lock lives\n"
           "\n"
           "This tavrel holds " +
           builtParts() +
           ".\n"
           "Settings: TAVREL.ini in the directory Tavrel is started in (" +
           folder +
           "/TAVREL.ini).\n"
           "SIGINT acts as the window's close box; SIGTERM ends the session.\n"
           "Headless: 'help' on standard input lists the commands.\n";
}

}  // namespace tavrel::startup
