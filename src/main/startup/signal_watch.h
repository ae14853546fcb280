#pragma once
// SIGINT, SIGTERM and SIGHUP handed to a thread of the program's own. The handler only writes the
// signal's number into a pipe; no signal is ever blocked, since a blocked mask is inherited by
// every process that a library starts (GLib's D-Bus helpers), which would then outlive us
// deaf to SIGTERM.

#include <functional>
#include <thread>

namespace tavrel::startup {

// Installs the handlers, once: from then on a signal waits for the watch instead of ending the
// process. Main calls it first thing, so that a signal in the first moments of a run (while the
// window and the libraries start) is handled as any later one.
void catchSignals();

class SignalWatch {
  public:
    // `onSignal` runs on the watch's own thread with SIGINT, SIGTERM or SIGHUP, also for those
    // caught before the watch began; keep it short (post).
    explicit SignalWatch(std::function<void(int signal)> onSignal);
    // Stops and joins the thread. The handlers stay installed: a signal after this does
    // nothing, as the program is ending anyway.
    ~SignalWatch();

    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    void watch();

    std::function<void(int)> onSignal_;
    int stopFd_ = -1;
    std::thread thread_;
};

}  // namespace tavrel::startup
