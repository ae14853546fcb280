#pragma once
// The end of the user's session (SIGTERM): running graphs are stopped so that no recording is
// lost, then the message loop ends without the program's close handling, as a logoff would.

#include <functional>

namespace tavrel::win {

// `handler` runs on the main thread when the session ends, before the message loop is told to
// end. Parts that hold open files register here.
void addSessionEndHandler(std::function<void()> handler);

// Main thread.
void endSession();

}  // namespace tavrel::win
