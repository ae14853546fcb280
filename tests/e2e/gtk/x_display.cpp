/*
 * Runs a private Xvfb server for GTK end-to-end tests and drives it through shell tools.
 * XDisplay::start spawns Xvfb and learns the display number it chose over a pipe.
 * startWindowManager can then launch a window manager on that display. The remaining methods shell
 * out to import and xdotool with DISPLAY set to the display's name. Screenshots arrive as raw
 * 8-bit RGB, and Screenshot::difference bounds the pixels that changed between two of them.
 */
#include "x_display.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern char** environ;

namespace tavrel::e2e {
namespace {

// Collects the command's whole standard output. The exit status is not checked, and the result is
// empty when popen fails.
std::string run(const std::string& command) {
    std::string output;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return output;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) output.append(buffer, n);
    return output;
}

// Relies on the shell's command -v, so true means only that the lookup exited with status zero.
bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

std::uint32_t Screenshot::at(int x, int y) const {
    // Rows are packed at 3 bytes a pixel, so with width 1024 the pixel (x=5, y=2) starts at byte
    // (2*1024+5)*3 = 6159. There is no bounds check.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

Screenshot::Box Screenshot::difference(const Screenshot& a, const Screenshot& b) {
    // Starting with inverted bounds lets the first differing pixel set all four. Only a's size is
    // walked, so b must be at least as large.
    int left = a.width, top = a.height, right = -1, bottom = -1;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.at(x, y) != b.at(x, y)) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    // right is still -1 only when no pixel differed, and the all-zero Box means "no change".
    if (right < 0) return {};
    // Differing pixels at (3,4) and (5,9) give Box{3, 4, 3, 6}.
    return Box{left, top, right - left + 1, bottom - top + 1};
}

std::optional<XDisplay> XDisplay::start(std::string& why, int width, int height) {
    // Every tool is checked before anything is spawned, so a missing one leaves no process behind.
    for (const char* program : {"Xvfb", "import", "xdotool"}) {
        if (!onPath(program)) {
            why = std::string(program) + " is not installed (scripts/install-deps.sh installs it)";
            return std::nullopt;
        }
    }
    // Xvfb writes the number of the display it took to this pipe once it accepts clients.
    int ready[2];
    if (pipe(ready) != 0) {
        why = "pipe failed";
        return std::nullopt;
    }
    // The child inherits the write end because the pipe has no close-on-exec flag, and -displayfd
    // tells Xvfb which descriptor number it is.
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                     screen, "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the parent keeps the read end. Xvfb's standard error is discarded.
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the write end here. Otherwise the read below would never see
    // end-of-file if Xvfb died without writing.
    close(ready[1]);
    if (spawned != 0) {
        close(ready[0]);
        why = "cannot start Xvfb";
        return std::nullopt;
    }
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    // An empty number means Xvfb closed the pipe without reporting a display. It is terminated and
    // reaped.
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        why = "Xvfb did not start";
        return std::nullopt;
    }
    // A reported "99" becomes the name ":99".
    return XDisplay(pid, ":" + number, width, height);
}

XDisplay::XDisplay(XDisplay&& other) noexcept
    : pid_(other.pid_),
      windowManager_(other.windowManager_),
      name_(std::move(other.name_)),
      width_(other.width_),
      height_(other.height_) {
    // The moved-from object gets -1 so its destructor kills nothing.
    other.pid_ = -1;
    other.windowManager_ = -1;
}

XDisplay::~XDisplay() {
    // The window manager is stopped and reaped before Xvfb, its display.
    if (windowManager_ > 0) {
        kill(windowManager_, SIGTERM);
        waitpid(windowManager_, nullptr, 0);
    }
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

bool XDisplay::startWindowManager(const std::string& program, std::string& why) {
    if (!onPath(program)) {
        why = program + " is not installed (scripts/install-deps.sh installs it)";
        return false;
    }
    const std::string display = "DISPLAY=" + name_;
    std::vector<std::string> args = {program};
    if (program == "xfwm4") args = {program, "--compositor=off", "--sm-client-disable"};
    if (program == "openbox") args = {program, "--sm-disable"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The child's environment puts this display's DISPLAY first, then copies every other variable,
    // dropping any inherited DISPLAY.
    std::vector<std::string> variables = {display};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("DISPLAY=", 0) != 0) variables.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawnp(&windowManager_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        windowManager_ = -1;
        why = "cannot start " + program;
        return false;
    }
    // A window manager that has taken the screen names its check window on the root window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polls every 50 ms for up to 60 seconds. xprop prints "window id" only once the property
        // is set.
        if (run(display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
            std::string::npos)
            return true;
        // WNOHANG notices an early exit and reaps the child. The field is cleared so the
        // destructor does not signal a reaped pid.
        if (waitpid(windowManager_, nullptr, WNOHANG) == windowManager_) {
            windowManager_ = -1;
            why = program + " ended at once";
            return false;
        }
        usleep(50 * 1000);  // polling the display, not waiting for time to pass
    }
    why = program + " did not take the screen";
    return false;
}

Screenshot XDisplay::screenshot() const {
    Screenshot shot;
    const std::string raw =
        run("DISPLAY=" + name_ + " import -silent -window root -depth 8 rgb:- 2>/dev/null");
    // At 1024x768 the raw capture must be exactly 2359296 bytes. Any other size returns an empty
    // shot with width 0.
    if (raw.size() != static_cast<std::size_t>(width_) * height_ * 3) return shot;
    shot.width = width_;
    shot.height = height_;
    shot.rgb.assign(raw.begin(), raw.end());
    return shot;
}

bool XDisplay::savePng(const std::string& path) const {
    return std::system(
               ("DISPLAY=" + name_ + " import -silent -window root '" + path + "' 2>/dev/null")
                   .c_str()) == 0;
}

bool XDisplay::xdotool(const std::string& arguments) const {
    return std::system(
               ("DISPLAY=" + name_ + " xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

std::string XDisplay::findWindow(const std::string& title, bool shown) const {
    std::string found =
        run("DISPLAY=" + name_ + " xdotool search " + (shown ? "--onlyvisible " : "") +
            "--name '^" + title + "$' 2>/dev/null");
    const auto end = found.find('\n');
    return end == std::string::npos ? found : found.substr(0, end);
}

std::optional<Screenshot::Box> XDisplay::windowGeometry(const std::string& title) const {
    const std::string id = findWindow(title, true);
    if (id.empty()) return std::nullopt;
    // Lines of X=, Y=, WIDTH=, HEIGHT=, SCREEN= and WINDOW=.
    const std::string shell =
        run("DISPLAY=" + name_ + " xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
    Screenshot::Box box;
    int found = 0;
    std::size_t at = 0;
    // Splits the output into lines. Setting at to one past the end stops the loop after the last
    // line, even one without a newline.
    while (at < shell.size()) {
        const std::size_t end = std::min(shell.find('\n', at), shell.size());
        const std::string line = shell.substr(at, end - at);
        at = end + 1;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        // atoi yields 0 for text that is not a number.
        const int value = std::atoi(line.c_str() + equals + 1);
        if (key == "X") box.x = value, ++found;
        if (key == "Y") box.y = value, ++found;
        if (key == "WIDTH") box.width = value, ++found;
        if (key == "HEIGHT") box.height = value, ++found;
    }
    // X, Y, WIDTH and HEIGHT must all be seen. SCREEN and WINDOW are ignored.
    if (found != 4) return std::nullopt;
    return box;
}

}  // namespace tavrel::e2e
