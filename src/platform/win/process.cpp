/*
 * Hands out the one Process, made on first call and never freed.
 */
#include "win/process.h"

namespace tavrel::win {

Process& process() {
    static auto* const state = new Process;
    return *state;
}

}  // namespace tavrel::win
