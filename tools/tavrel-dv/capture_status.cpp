/*
 * Draws the capture's single status line on standard error, only when that is a terminal. Each
 * redraw starts with a carriage return and ends by erasing the rest of the line. Redraws come at
 * most every 250 ms. finish() wipes the line, and say() wipes it before printing a lasting line.
 */
#include "capture_status.h"
#include "counted.h"

#include <sys/ioctl.h>

#include <cstdio>
#include <filesystem>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace tavrel::media;

// Gives one decimal of gigabytes from 1e9 bytes up, and otherwise whole megabytes: 12,345,678,901
// gives "12.3 GB" and 850,000,000 gives "850 MB".
std::string humanBytes(std::uint64_t bytes) {
    char text[32];
    const double b = static_cast<double>(bytes);
    if (b >= 1e9)
        std::snprintf(text, sizeof text, "%.1f GB", b / 1e9);
    else
        std::snprintf(text, sizeof text, "%.0f MB", b / 1e6);
    return text;
}

CaptureStatus::CaptureStatus()
    : enabled_(::isatty(2) == 1), nextDraw_(std::chrono::steady_clock::now()) {}

CaptureStatus::~CaptureStatus() {
    finish();
}

void CaptureStatus::update(const CaptureSession& session, std::int64_t dropped,
                           std::uint64_t skipping) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // Calls that come sooner than this are dropped, which keeps per-frame calls cheap.
    if (now < nextDraw_) return;
    nextDraw_ = now + std::chrono::milliseconds(250);
    std::string line;
    const auto& last = session.last();
    line += "TC " + (last && last->timecode ? formatTimecode(*last->timecode) : "--:--:--:--");
    line += "  rec " + (last && last->recorded ? formatDateTime(*last->recorded) : "----");
    char counts[128];
    std::snprintf(counts, sizeof counts, "  %s  %lld dropped  %lld damaged",
                  framesText(session.framesWritten()).c_str(), static_cast<long long>(dropped),
                  static_cast<long long>(session.framesDamaged()));
    line += counts;
    const std::string path = session.currentPath();
    // Input that is no DV (a blank stretch read as zeros) can last long: say it goes by.
    if (skipping >= 1000000) line += "  skipping " + humanBytes(skipping) + " not DV";
    if (!path.empty()) {
        line += "  " + std::filesystem::path(path).filename().string();
        struct statvfs fs {};
        const auto dir = std::filesystem::path(path).parent_path();
        // Space left for an unprivileged writer in the file's folder, or in "." when the path has
        // no folder.
        if (::statvfs(dir.empty() ? "." : dir.c_str(), &fs) == 0)
            line +=
                "  " + humanBytes(static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize) + " free";
    } else if (session.blankRun() > 0) {
        line += "  (blank tape)";
    }
    // One line, whatever the terminal's width: a line that wraps can no longer be redrawn.
    struct winsize size {};
    // One column is left free, because writing into the last column can wrap the line. The
    // fallback is 79 columns when the width cannot be read.
    const std::size_t columns =
        ::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 79;
    if (line.size() > columns) line.resize(columns);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void CaptureStatus::say(const std::string& text) {
    finish();
    std::fprintf(stderr, "%s\n", text.c_str());
}

void CaptureStatus::finish() {
    // Does nothing if nothing has been drawn, so output that is not a terminal gets no stray
    // escape codes.
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}
