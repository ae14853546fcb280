#pragma once
// The common Save dialog while it is up: the front end shows it, and its answer waits here
// for the modal loop of GetSaveFileName to take it.

#include <optional>
#include <string>

#include "frontends/frontend.h"

namespace tavrel::win {

class SaveDialogState {
  public:
    explicit SaveDialogState(ui::FrontEnd& frontEnd) : frontEnd_(frontEnd) {}

    // Called again while open, the dialog asks once more: the last answer is forgotten.
    void open(const ui::SaveDialogRequest& request);
    void close();
    // The person's answer, a path or none (cancelled); the first one counts. Main thread.
    void answer(std::optional<std::string> path);
    // Empty while no answer has come.
    std::optional<std::optional<std::string>> answer() const { return answer_; }

  private:
    ui::FrontEnd& frontEnd_;
    bool open_ = false;
    std::optional<std::optional<std::string>> answer_;
};

}  // namespace tavrel::win
