#pragma once
// `tavrel-dv generate` writing into a named pipe, paced as a camera: the pipe camera's far end.

#include <chrono>
#include <filesystem>

#include <sys/types.h>

namespace tavrel::e2e {

class PipeWriter {
  public:
    // Writes `seconds` of NTSC into `fifo` once a reader opens it; its messages go to `log`.
    PipeWriter(const std::filesystem::path& tavrelDv, const std::filesystem::path& fifo,
               double seconds, const std::filesystem::path& log);
    ~PipeWriter();
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    // Its exit code, or -1 if it did not end within `timeout`.
    int wait(std::chrono::milliseconds timeout);
    // Ends it at once: the pipe closes as when a camera is switched off.
    void stop();

  private:
    pid_t pid_ = -1;
    bool done_ = false;
};

}  // namespace tavrel::e2e
