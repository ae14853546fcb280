/*
 * Runs nested modal loops over the shared MessageQueue and counts them in running_, so that
 * abandonAll ends every one of them together.
 */
#include "win/modal_loops.h"

#include <algorithm>

namespace tavrel::win {

void ModalLoops::pop(HWND hwnd) {
    std::erase(windows_, hwnd);
}

bool ModalLoops::run(MessageQueue& queue, const Dispatch& dispatch,
                     const std::function<bool()>& done) {
    ++running_;
    bool answered = true;
    MSG msg;
    while (!done()) {
        if (abandoned_) {
            answered = false;
            break;
        }
        if (!queue.get(msg)) {
            queue.postQuit(static_cast<int>(msg.wParam));
            answered = false;
            break;
        }
        TranslateMessage(&msg);
        dispatch(msg);
    }
    // abandoned_ is cleared only when the outermost loop returns, so each nested loop sees it and
    // unwinds first.
    if (--running_ == 0) abandoned_ = false;
    return answered;
}

bool ModalLoops::abandonAll() {
    if (running_ == 0) return false;
    abandoned_ = true;
    return true;
}

}  // namespace tavrel::win
