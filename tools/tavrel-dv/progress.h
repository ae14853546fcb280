#pragma once

// One line of progress on standard error, redrawn in place, for a person watching a terminal:
// nothing when standard error is a file or a pipe, nothing for work done within a second.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class Progress {
  public:
    // `total`: the input's size in bytes when known, for a percentage.
    Progress(std::string label, std::optional<std::uint64_t> total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Cheap enough to call for every frame.
    void update(std::uint64_t bytes, std::int64_t frames);
    // Between frames, at every read while bytes that are not DV are skipped.
    void searching(std::uint64_t bytes);
    // Clears the line, so that what follows starts on a clean one.
    void finish();

  private:
    void draw(std::uint64_t bytes, const char* note);

    std::string label_;
    std::int64_t frames_ = 0;
    std::optional<std::uint64_t> total_;
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point nextDraw_;
};
