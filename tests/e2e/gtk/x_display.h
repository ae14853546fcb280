#pragma once
// A virtual X display of the tests' own (Xvfb), screenshots of it, and a person's mouse and keys
// on it (xdotool).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::e2e {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom

    std::uint32_t at(int x, int y) const;  // 0x00RRGGBB
    // The pixels that differ between two screenshots of the same size, as the smallest
    // rectangle holding them all: {x, y, width, height}; all zero when none differ.
    struct Box {
        int x = 0, y = 0, width = 0, height = 0;
    };
    static Box difference(const Screenshot& a, const Screenshot& b);
};

class XDisplay {
  public:
    static constexpr int kWidth = 1024;
    static constexpr int kHeight = 768;

    // Starts Xvfb and waits until it accepts clients; nullopt (with `why`) when it cannot.
    static std::optional<XDisplay> start(std::string& why, int width = kWidth,
                                         int height = kHeight);
    XDisplay(XDisplay&& other) noexcept;
    XDisplay& operator=(XDisplay&&) = delete;
    ~XDisplay();

    const std::string& name() const { return name_; }  // ":N"

    // Starts a window manager (openbox, xfwm4) on this display and waits until it has taken
    // the screen; false (with `why`) when it cannot. It ends with the display.
    bool startWindowManager(const std::string& program, std::string& why);

    Screenshot screenshot() const;
    bool savePng(const std::string& path) const;
    // Runs xdotool with these arguments on this display; true when it succeeded.
    bool xdotool(const std::string& arguments) const;
    // The first window whose title is `title`, as xdotool names it; empty when there is none.
    // With `shown`, only a window that is mapped (GDK's hidden leader window has the program's
    // title too).
    std::string findWindow(const std::string& title, bool shown = false) const;
    // Where the shown window of that title is on the screen, frame included.
    std::optional<Screenshot::Box> windowGeometry(const std::string& title) const;

  private:
    XDisplay(pid_t pid, std::string name, int width, int height)
        : pid_(pid), name_(std::move(name)), width_(width), height_(height) {}
    pid_t pid_ = -1;
    pid_t windowManager_ = -1;
    std::string name_;
    int width_ = kWidth;
    int height_ = kHeight;
};

}  // namespace tavrel::e2e
