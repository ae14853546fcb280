/*
 * Draws one progress line on standard error, but only when standard error is a terminal, never
 * before a second has passed and at most every 200 ms after that. update and searching feed it,
 * and finish or the destructor erase the line.
 */
#include "progress.h"
#include "counted.h"

#include <cstdio>
#include <unistd.h>

namespace {
using SteadyClock = std::chrono::steady_clock;
}  // namespace

// A total of zero is treated as unknown, so the percentage never divides by zero.
Progress::Progress(std::string label, std::optional<std::uint64_t> total)
    : label_(std::move(label)),
      total_(total && *total > 0 ? total : std::nullopt),
      enabled_(::isatty(2) == 1),
      started_(SteadyClock::now()),
      nextDraw_(started_ + std::chrono::seconds(1)) {}

Progress::~Progress() {
    finish();
}

void Progress::update(std::uint64_t bytes, std::int64_t frames) {
    frames_ = frames;
    // frames_ is stored even when nothing is drawn, so a later searching() line shows the current
    // count. Only every eighth frame pays for reading the clock.
    if (!enabled_ || (frames & 7) != 0) return;  // the clock only every eighth frame
    draw(bytes, nullptr);
}

void Progress::searching(std::uint64_t bytes) {
    if (enabled_) draw(bytes, "skipping bytes that are not DV");
}

void Progress::draw(std::uint64_t bytes, const char* note) {
    const auto now = SteadyClock::now();
    if (now < nextDraw_) return;
    nextDraw_ = now + std::chrono::milliseconds(200);
    // seconds is at least one here, because nextDraw_ starts a second after started_, so the frame
    // rate never divides by zero.
    const double seconds = std::chrono::duration<double>(now - started_).count();
    char rate[64];
    if (note)
        std::snprintf(rate, sizeof rate, "%s", note);
    else
        std::snprintf(rate, sizeof rate, "%.0f frames/s", static_cast<double>(frames_) / seconds);
    char line[200];
    if (total_)
        std::snprintf(line, sizeof line, "%s: %s, %.0f%% (%s)", label_.c_str(),
                      framesText(frames_).c_str(),
                      100.0 * static_cast<double>(bytes) / static_cast<double>(*total_), rate);
    else
        std::snprintf(line, sizeof line, "%s: %s, %.0f MB read (%s)", label_.c_str(),
                      framesText(frames_).c_str(), static_cast<double>(bytes) / 1e6, rate);
    // \r returns to the start of the line and ESC[K erases whatever was left of a longer previous
    // line.
    std::fprintf(stderr, "\r%s\033[K", line);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
}
