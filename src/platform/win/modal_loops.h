#pragma once
// Modal windows and the loops that wait on them. Every modal loop reads the one message queue,
// so the windows behind a dialog keep receiving their messages while it is up.

#include <functional>
#include <vector>

#include "win/message_queue.h"
#include "windows.h"

namespace tavrel::win {

class ModalLoops {
  public:
    using Dispatch = std::function<void(const MSG&)>;

    // Modal windows, innermost last.
    void push(HWND hwnd) { windows_.push_back(hwnd); }
    void pop(HWND hwnd);
    HWND topmost() const { return windows_.empty() ? nullptr : windows_.back(); }

    // Runs a modal loop until `done` holds; false when WM_QUIT ended it (the quit is re-posted)
    // or the loops were abandoned.
    bool run(MessageQueue& queue, const Dispatch& dispatch, const std::function<bool()>& done);
    // Every loop running ends unanswered; false when none is running.
    bool abandonAll();

  private:
    std::vector<HWND> windows_;
    int running_ = 0;         // modal loops running, nested
    bool abandoned_ = false;  // every one of them ends unanswered
};

}  // namespace tavrel::win
