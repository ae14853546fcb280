/*
 * Forks a child that opens the named pipe for writing, sends its standard error to the log file
 * and runs `tavrel-dv generate - --seconds N --realtime`, so the generator's output lands in the
 * pipe. The parent keeps only the pid. wait() looks for the child's end without blocking, and
 * stop() kills and reaps it. Both set done_, so the destructor's stop() does nothing for a child
 * already reaped.
 */
#include "pipe_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace tavrel::e2e {

PipeWriter::PipeWriter(const std::filesystem::path& tavrelDv, const std::filesystem::path& fifo,
                       double seconds, const std::filesystem::path& log) {
    pid_ = fork();
    if (pid_ == 0) {
        const int out = ::open(fifo.c_str(), O_WRONLY);  // blocks until the reader opens
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit code 126 sets a pipe or log that could not be opened apart from 127, which means
        // the exec failed.
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        // std::to_string prints a double with six decimals, so 2.5 is passed as "2.500000".
        const std::string length = std::to_string(seconds);
        execl(tavrelDv.c_str(), tavrelDv.c_str(), "generate", "-", "--seconds", length.c_str(),
              "--realtime", static_cast<char*>(nullptr));
        _exit(127);
    }
}

PipeWriter::~PipeWriter() {
    stop();
}

void PipeWriter::stop() {
    if (pid_ > 0 && !done_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        done_ = true;
    }
}

int PipeWriter::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs; the loop sleeps 20 ms between
    // looks.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        poll(nullptr, 0, 20);
    }
    done_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tavrel::e2e
