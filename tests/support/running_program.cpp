/*
 * Runs the tavrel binary in a forked child whose standard output and error share one pipe, and
 * whose standard input is a second pipe or a given file. The child starts in the test's folder
 * with the headless front end, and its system bus points at a socket path in that folder.
 * readSome() turns output into complete lines plus a pending tail. waitFor() scans those lines
 * from where its last match stopped, and wait() reaps the child while it keeps draining the
 * output. TempFolder makes a randomly named folder under the system temporary directory.
 */
#include "running_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>

namespace tavrel::e2e {

RunningProgram::RunningProgram(const std::filesystem::path& folder,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment,
                               const std::filesystem::path& input) {
    // No test reaches the machine's own logind: a test that wants one brings its mock's bus.
    const std::string noSystemBus = "unix:path=" + (folder / "no-system-bus").string();
    int in[2];
    int out[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd program; the dup2 copies on 0, 1 and 2 do
    // not carry the flag and so stay open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        if (input.empty()) {
            dup2(in[0], 0);
        } else {
            const int file = open(input.c_str(), O_RDONLY);
            if (file < 0) _exit(127);
            dup2(file, 0);
        }
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (chdir(folder.c_str()) != 0) _exit(127);
        setenv("TAVREL_FRONTEND", "headless", 1);
        setenv("TAVREL_POWER", "log", 1);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", noSystemBus.c_str(), 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // The caller's variables are set last, so they can override the defaults above, including
        // the system bus address.
        for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TAVREL_BINARY));
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(TAVREL_BINARY, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
}

RunningProgram::~RunningProgram() {
    if (!ended_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
}

void RunningProgram::send(const std::string& line) {
    const std::string text = line + "\n";
    // A failed write closes our end, so later calls to send do nothing.
    if (input_ >= 0 && write(input_, text.data(), text.size()) < 0) closeInput();
}

void RunningProgram::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

void RunningProgram::signal(int number) {
    kill(pid_, number);
}

bool RunningProgram::readSome(std::chrono::milliseconds timeout) {
    if (output_ < 0) return false;
    pollfd fd{output_, POLLIN, 0};
    // poll returns zero on a timeout and a negative number on an error; both leave the collected
    // output unchanged.
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(output_, buffer, sizeof buffer);
    // End of file or a read error closes the read end. output_ set to -1 then tells waitFor and
    // wait that no more text can come.
    if (n <= 0) {
        close(output_);
        output_ = -1;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    // Example: pending "ab\ncd" yields the line "ab" and keeps "cd" until its newline arrives.
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
    return true;
}

bool RunningProgram::waitFor(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // scanned_ persists across calls, so each line can satisfy only one wait. Two waitFor
        // calls with the same text need two such lines.
        for (; scanned_ < lines_.size(); ++scanned_)
            if (lines_[scanned_].find(text) != std::string::npos) {
                ++scanned_;
                return true;
            }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // The wait ends early only when the output has closed; a plain poll timeout loops back to
        // check the deadline again.
        if (!readSome(left) && output_ < 0) return false;
    }
}

int RunningProgram::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended_) {
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            ended_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return -2000;
        // Reading while waiting keeps the pipe from filling up and blocking the child. Once the
        // output has closed, a 10 ms sleep takes the read's place.
        if (!readSome(std::chrono::milliseconds(20)) && output_ < 0) poll(nullptr, 0, 10);
    }
    // Collects whatever the program wrote before it ended.
    while (readSome(std::chrono::milliseconds(0))) {
    }
    // The cast to signed char turns exit(-1), which the system reports as 255, back into -1.
    if (WIFEXITED(status_)) return static_cast<signed char>(WEXITSTATUS(status_));
    // Example: a program killed by SIGKILL (9) returns -1009.
    return -1000 - WTERMSIG(status_);
}

std::string RunningProgram::output() const {
    std::string all;
    for (const auto& line : lines_) all += line + "\n";
    return all + pending_;
}

TempFolder::TempFolder() {
    std::random_device random;
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / ("tavrel-e2e-" + std::to_string(random()));
        // create_directory returns false when the name already exists, so the loop draws another
        // random number.
        if (std::filesystem::create_directory(path_)) return;
    }
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tavrel::e2e
