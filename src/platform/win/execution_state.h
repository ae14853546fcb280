#pragma once
// SetThreadExecutionState's state: what the program last asked to keep awake. With a KeepAwake
// installed (main does, tests may), a request for the system or the display holds it until a
// request without either lets it go.

#include <memory>

#include "frontends/frontend.h"
#include "system/keep_awake.h"
#include "windows.h"

namespace tavrel::win {

class ExecutionState {
  public:
    explicit ExecutionState(ui::FrontEnd& frontEnd) : frontEnd_(frontEnd) {}

    // The state before, as SetThreadExecutionState returns it.
    EXECUTION_STATE set(EXECUTION_STATE flags);
    EXECUTION_STATE flags() const { return flags_; }
    void setKeepAwake(std::unique_ptr<KeepAwake> keepAwake) { keepAwake_ = std::move(keepAwake); }

  private:
    ui::FrontEnd& frontEnd_;
    EXECUTION_STATE flags_ = 0;
    std::unique_ptr<KeepAwake> keepAwake_;
};

}  // namespace tavrel::win
