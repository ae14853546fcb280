#pragma once

// The capture's line on a terminal, redrawn in place: where the tape is, what has been taken,
// the file and the room left for it. Nothing when standard error is not a terminal.

#include "capture_session.h"

#include <chrono>

class CaptureStatus {
  public:
    CaptureStatus();
    ~CaptureStatus();
    CaptureStatus(const CaptureStatus&) = delete;
    CaptureStatus& operator=(const CaptureStatus&) = delete;

    // Cheap enough to call for every frame.
    // `skipping`: bytes that are no DV skipped since the last frame.
    void update(const CaptureSession& session, std::int64_t dropped, std::uint64_t skipping = 0);
    // Clears the line, so that what follows starts on a clean one.
    void finish();
    // A line of its own above the status line.
    void say(const std::string& text);

  private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point nextDraw_;
};

// "12.3 GB", "850 MB".
std::string humanBytes(std::uint64_t bytes);
