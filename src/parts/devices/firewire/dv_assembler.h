#pragma once

// Whole DV frames from the DIF blocks of isochronous packets.

#include "media/dv/dv_frame.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tavrel::devices::firewire {

// A device sends a frame's DIF blocks in their order in the frame, a few to a packet, one
// packet per bus cycle (8000 a second) with empty packets between to keep the frame rate. The
// assembler puts each block at its place, hands on every frame whose blocks all came, and
// counts as dropped the frames that came incomplete or not at all.
class DvAssembler {
  public:
    using FrameHandler = std::function<void(std::span<const std::uint8_t> frame)>;
    explicit DvAssembler(FrameHandler handler);

    // One packet's payload (whole DIF blocks), and the data packets lost just before it.
    void packet(std::span<const std::uint8_t> payload, unsigned lostBefore);
    // The stream broke off (bus reset, device gone): the frame in progress will not be finished.
    void interrupt();

    std::uint64_t delivered() const { return delivered_; }
    std::uint64_t dropped() const { return dropped_; }
    // The system of the last frame begun, once one has.
    std::optional<media::DvSystem> system() const {
        return started_ ? std::optional(system_) : std::nullopt;
    }

  private:
    void beginFrame(media::DvSystem system);
    void finishFrame();
    void headless();
    // The block's place in its frame, counted in blocks; -1 when it has none.
    int ordinal(const std::uint8_t* block) const;
    int blocksPerFrame() const { return media::difSequences(system_) * 150; }

    FrameHandler handler_;
    std::vector<std::uint8_t> frame_;
    std::vector<bool> seen_;
    int seenCount_ = 0;
    bool damaged_ = false;  // packets were lost inside the frame
    bool started_ = false;  // a frame start has been seen since the stream began
    bool inFrame_ = false;  // blocks go into frame_
    media::DvSystem system_ = media::DvSystem::Ntsc;
    int lastOrdinal_ = -1;  // of the last block received, -1 before any
    std::uint64_t delivered_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace tavrel::devices::firewire
