// Time codes and recording dates: as text, counted on, and in the C library's calendar form.

#include <cstdio>

#include "media/dv/dv_frame.h"

namespace tavrel::media {

std::string formatTimecode(const DvTimecode& tc) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", tc.hours, tc.minutes, tc.seconds,
                  tc.dropFrame ? ';' : ':', tc.frames);
    return text;
}

std::string formatDateTime(const DvDateTime& dt) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day,
                  dt.hour, dt.minute, dt.second);
    return text;
}

// Turns the start into a count of frames since midnight, adds `frames`, wraps that count into one
// day and turns it back. Drop frame holds only on NTSC; on PAL the result's flag is cleared.
DvTimecode advanceTimecode(DvSystem system, const DvTimecode& start, std::int64_t frames) {
    const bool drop = system == DvSystem::Ntsc && start.dropFrame;
    const std::int64_t fps = system == DvSystem::Ntsc ? 30 : 25;
    const std::int64_t minutes = start.hours * 60 + start.minutes;
    std::int64_t n = (minutes * 60 + start.seconds) * fps + start.frames;
    // Every minute not divisible by ten skipped two frame numbers: 00:01:00;02 gives 1802 - 2 =
    // 1800.
    if (drop) n -= 2 * (minutes - minutes / 10);
    const std::int64_t day = drop ? 24 * 6 * 17982 : 24 * 3600 * fps;
    // The second modulo keeps a negative sum in range: one frame back from 00:00:00:00 lands on
    // the day's last frame.
    n = ((n + frames) % day + day) % day;
    if (drop) {
        // Frame numbers 0 and 1 of every minute but each tenth are skipped.
        const std::int64_t tens = n / 17982, rest = n % 17982;
        // Reverses that subtraction: 1800 gives tens 0 and rest 1800, adding 2 * (1798 / 1798) =
        // 2, so 1802 and 00:01:00;02 again.
        n += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / 1798) : 0);
    }
    DvTimecode tc;
    tc.dropFrame = drop;
    tc.frames = static_cast<int>(n % fps);
    tc.seconds = static_cast<int>(n / fps % 60);
    tc.minutes = static_cast<int>(n / fps / 60 % 60);
    tc.hours = static_cast<int>(n / fps / 3600 % 24);
    return tc;
}

std::tm toTm(const DvDateTime& d) {
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    return tm;
}

DvDateTime fromTm(const std::tm& tm) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace tavrel::media
