#pragma once

// Whole frames from the receive thread to a FrameSink, without the receiver waiting for the sink.

#include "devices/camera_provider.h"

#include <cstddef>
#include <memory>
#include <span>

namespace tavrel::devices::firewire {

// A slow sink (a disk busy with another program, a decoder held up) must not hold up the thread
// that empties the kernel's receive buffer, or packets are lost there. On a real clock the frames
// wait in a queue of `capacity` frames and a thread of the handoff's own hands them on; on a
// VirtualClock they are handed on at once, on the receiving thread, as tests expect.
class FrameHandoff {
  public:
    FrameHandoff(Clock& clock, FrameSink& sink, std::size_t capacity);
    ~FrameHandoff();
    FrameHandoff(const FrameHandoff&) = delete;
    FrameHandoff& operator=(const FrameHandoff&) = delete;

    // Receiving thread. False when the queue is full and the frame is lost.
    bool push(std::span<const std::uint8_t> frame, Clock::TimePoint time);
    // Receiving thread: the device is gone; the sink hears it after the frames queued before.
    void lost();
    // No call reaches the sink after this returns, and none is in progress unless stop() is
    // called from within one (that one finishes). Frames still queued are not delivered. Any
    // thread.
    void stop();

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::devices::firewire
