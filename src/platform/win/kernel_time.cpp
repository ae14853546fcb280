// Calendar time for the program, from the desktop's clock so that tests choose the date.

#include "win/desktop.h"
#include "windows.h"

__time64_t _time64(__time64_t* timer) {
    static tavrel::MonotonicClock fallback;  // before a desktop is installed
    tavrel::win::Desktop* desktop = tavrel::win::Desktop::installed();
    const __time64_t now = desktop ? desktop->clock().wallTime() : fallback.wallTime();
    if (timer) *timer = now;
    return now;
}
