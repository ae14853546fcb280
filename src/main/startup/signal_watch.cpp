/*
 * Hands SIGINT, SIGTERM and SIGHUP to a thread through a self-pipe. The handler, installed once,
 * writes each signal's number as one byte into a process-wide pipe. Each SignalWatch polls that
 * pipe beside its own eventfd and passes every byte read to its callback, until the destructor
 * signals the eventfd and joins the thread.
 */
#include "startup/signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace tavrel::startup {
namespace {

// The pipe lives as long as the process: a handler may run at any moment, even after the last
// watch has gone.
int g_signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    // The handler may interrupt code between a failing call and its errno check, so errno is put
    // back.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // The pipe is nonblocking: when it is full the byte is lost, and the handler never stalls.
    [[maybe_unused]] const ssize_t written = write(g_signalPipe[1], &number, 1);
    errno = saved;
}

}  // namespace

void catchSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("no pipe for signals");
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
    });
}

SignalWatch::SignalWatch(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    catchSignals();
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { watch(); });
}

SignalWatch::~SignalWatch() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    thread_.join();
    close(stopFd_);
}

void SignalWatch::watch() {
    for (;;) {
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop request ends the loop even when signal bytes are still waiting.
        if (fds[1].revents) return;
        unsigned char numbers[16];
        const ssize_t n = read(g_signalPipe[0], numbers, sizeof numbers);
        for (ssize_t i = 0; i < n; ++i) onSignal_(numbers[i]);
    }
}

}  // namespace tavrel::startup
