#pragma once
// The tavrel binary in a process of its own, with its standard input and output in our hands.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tavrel::e2e {

class RunningProgram {
  public:
    // Starts the program in `folder` with `arguments` and extra environment variables. Unless
    // they say otherwise, the system bus is a socket that is not there. With `input`, standard
    // input is that file instead of a pipe for send().
    RunningProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment = {},
                   const std::filesystem::path& input = {});
    ~RunningProgram();

    void send(const std::string& line);
    void closeInput();
    void signal(int number);

    // The deadlines are for a machine busy with other work: the event ends the wait, so they
    // cost nothing when it comes at once.
    // Waits, in real time, for a line containing `text`; false at the timeout or the end.
    bool waitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits for the process to end; its exit code, or -1000 - signal, or -2000 on a timeout.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    const std::vector<std::string>& lines() const { return lines_; }
    pid_t pid() const { return pid_; }
    std::string output() const;

  private:
    bool readSome(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
    std::size_t scanned_ = 0;
    int status_ = 0;
    bool ended_ = false;
};

// A fresh temporary folder, removed with the object.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace tavrel::e2e
