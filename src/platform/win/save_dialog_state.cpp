/*
 * Holds whether the Save dialog is up and its single answer. Open and close each clear the answer
 * before telling the front end.
 */
#include "win/save_dialog_state.h"

namespace tavrel::win {

void SaveDialogState::open(const ui::SaveDialogRequest& request) {
    open_ = true;
    answer_.reset();
    frontEnd_.saveDialogOpened(request);
}

void SaveDialogState::close() {
    open_ = false;
    answer_.reset();
    frontEnd_.saveDialogClosed();
}

void SaveDialogState::answer(std::optional<std::string> path) {
    if (open_ && !answer_) answer_ = std::move(path);
}

}  // namespace tavrel::win
