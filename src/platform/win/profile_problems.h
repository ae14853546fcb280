#pragma once
// A settings file that cannot be written would lose the user's settings without a word: the
// private-profile functions say so, once for each file and reason, to whoever listens here (by
// default the front end's notices).

#include <functional>
#include <string>

namespace tavrel::win {

// Any thread; the listener is called on the thread that failed to write (the main thread for
// the program's settings).
void setProfileProblemListener(std::function<void(const std::string&)> listener);

}  // namespace tavrel::win
