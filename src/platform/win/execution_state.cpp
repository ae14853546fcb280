#include "win/execution_state.h"

namespace tavrel::win {

EXECUTION_STATE ExecutionState::set(EXECUTION_STATE flags) {
    const EXECUTION_STATE previous = flags_ ? flags_ : ES_CONTINUOUS;
    // Without ES_CONTINUOUS the request is a one-off reset of the idle timers and changes nothing
    // that lasts.
    if (flags & ES_CONTINUOUS) {
        flags_ = flags;
        if (keepAwake_) {
            // The display cannot stay on through a sleep, so asking for it keeps the system up.
            if (flags & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED))
                keepAwake_->hold();
            else
                keepAwake_->release();
        }
        frontEnd_.executionStateChanged(flags);
    }
    return previous;
}

}  // namespace tavrel::win
