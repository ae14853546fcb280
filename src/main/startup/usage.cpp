#include "startup/usage.h"

#include <algorithm>
#include <cstring>

#include "devices/camera_providers.h"
#include "startup/front_ends.h"
#include "system/power.h"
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

constexpr std::size_t kColumns = 80;
// Where the explanation of a variable begins.
constexpr std::size_t kIndent = 19;

// A variable and its explanation, wrapped within the columns at blanks.
std::string variable(const std::string& name, const std::string& text) {
    std::string out = "  " + name;
    out.resize(std::max(out.size() + 1, kIndent), ' ');
    std::size_t column = out.size();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (column > kIndent && column + 1 + word.size() > kColumns) {
            out += "\n" + std::string(kIndent, ' ');
            column = kIndent;
        } else if (column > kIndent || out.back() != ' ') {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        at = end + 1;
    }
    return out + "\n";
}

// "a (what a gives), b (...) or c (...)".
template <typename Kinds>
std::string choices(const Kinds& kinds) {
    std::string out;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i) out += i + 1 == kinds.size() ? " or " : ", ";
        out += std::string(kinds[i].name) + " (" + std::string(kinds[i].meaning) + ")";
    }
    return out;
}

// The cameras on lines of their own: their spellings are long.
std::string cameras() {
    std::string out = variable("TAVREL_CAMERA",
                               "the camera: firewire when the machine has the FireWire stack, "
                               "else none; it may be");
    constexpr std::size_t kMeaningColumn = kIndent + 17;
    for (const devices::CameraProviderKind& kind : devices::cameraProviderKinds()) {
        std::string line = std::string(kIndent + 2, ' ') + std::string(kind.spelling);
        if (line.size() + 2 > kMeaningColumn) {
            out += line + "\n";
            line.clear();
        }
        line.resize(kMeaningColumn, ' ');
        out += line + std::string(kind.meaning) + "\n";
    }
    return out;
}

// The variables that choose the platform, their choices made from the tables.
std::string environmentHelp() {
    return variable("TAVREL_FRONTEND",
                    choices(frontEndKinds()) + "; gtk when DISPLAY or WAYLAND_DISPLAY is set") +
           cameras() + variable("TAVREL_POWER", choices(powerBackendKinds())) +
           "  TAVREL_DRIVE_X   the folder that drive X: stands for; drive C is your home\n"
           "  TAVREL_GTK_DUMP  a file the window rewrites with what it shows\n"
           "  TAVREL_HEADLESS_PICTURES  set: the headless front end decodes the preview's\n"
           "                   pictures, which 'show' counts\n"
           "  DBUS_SYSTEM_BUS_ADDRESS  the system bus where logind is found\n"
           "  XDG_RUNTIME_DIR  where the single-instance lock lives\n";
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
           "Environment:\n" +
           environmentHelp() +
           "\n"
           "This tavrel holds " +
           builtParts() +
           ".\n"
           // The path goes on a line of its own: a long one would carry the sentence past the
           // terminal's edge.
           "Settings: TAVREL.ini in the directory Tavrel is started in, here\n"
           "  " +
           folder +
           "/TAVREL.ini\n"
           "SIGINT acts as the window's close box; SIGTERM ends the session.\n"
           "Headless: 'help' on standard input lists the commands.\n";
}

}  // namespace tavrel::startup
