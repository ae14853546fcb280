#include "devices/firewire/dv_assembler.h"

#include <cmath>
#include <cstring>

namespace tavrel::devices::firewire {

using media::DvSystem;

namespace {

constexpr std::size_t kBlock = media::kDifBlockSize;
constexpr int kBlocksPerPacket = 6;

bool isFrameStart(const std::uint8_t* block) {
    return (block[0] >> 5) == 0 && (block[1] >> 4) == 0 && block[2] == 0;
}

}  // namespace

DvAssembler::DvAssembler(FrameHandler handler)
    : handler_(std::move(handler)),
      frame_(media::kMaxFrameSize),
      seen_(media::kMaxFrameSize / kBlock) {}

int DvAssembler::ordinal(const std::uint8_t* block) const {
    const int section = block[0] >> 5;
    const int sequence = block[1] >> 4;
    const int number = block[2];
    if (sequence >= media::difSequences(system_)) return -1;
    int place = -1;
    switch (section) {
        case 0:  // header
            if (number == 0) place = 0;
            break;
        case 1:  // subcode
            if (number < 2) place = 1 + number;
            break;
        case 2:  // VAUX
            if (number < 3) place = 3 + number;
            break;
        case 3:  // audio, one before each run of fifteen video blocks
            if (number < 9) place = 6 + number * 16;
            break;
        case 4:  // video
            if (number < 135) place = 7 + (number / 15) * 16 + number % 15;
            break;
    }
    return place < 0 ? -1 : sequence * 150 + place;
}

void DvAssembler::beginFrame(DvSystem system) {
    started_ = true;
    inFrame_ = true;
    system_ = system;
    std::fill(seen_.begin(), seen_.end(), false);
    seenCount_ = 0;
    damaged_ = false;
}

void DvAssembler::finishFrame() {
    if (!inFrame_) return;
    inFrame_ = false;
    if (seenCount_ == blocksPerFrame() && !damaged_) {
        ++delivered_;
        handler_({frame_.data(), media::frameSize(system_)});
    } else {
        ++dropped_;
    }
}

// Blocks of a frame whose start was lost: counted once, then skipped up to the next start.
void DvAssembler::headless() {
    ++dropped_;
    inFrame_ = false;
}

void DvAssembler::interrupt() {
    finishFrame();
    lastOrdinal_ = -1;
}

void DvAssembler::packet(std::span<const std::uint8_t> payload, unsigned lostBefore) {
    const std::size_t blocks = payload.size() / kBlock;
    if (blocks == 0) return;
    const std::uint8_t* first = payload.data();

    // Lost packets may have taken the ends of frames with them. Where the stream stood before
    // the gap, how many packets the gap held and where the first block after it stands tell how
    // many frame starts went by. A frame with a gap inside is never whole: it is not handed on,
    // though the blocks after the gap would fill the places the lost ones left.
    if (lostBefore > 0 && started_ && lastOrdinal_ >= 0) {
        const long perFrame = blocksPerFrame() / kBlocksPerPacket;
        const long firstOrdinal = isFrameStart(first) ? 0 : std::max(ordinal(first), 0);
        const long packetsApart = lastOrdinal_ / kBlocksPerPacket + 1 + long{lostBefore} -
                                  firstOrdinal / kBlocksPerPacket;
        const long crossed = (packetsApart + perFrame / 2) / perFrame;
        if (crossed >= 1) {
            finishFrame();
            dropped_ += static_cast<std::uint64_t>(crossed - 1);
            if (!isFrameStart(first)) headless();
        } else {
            damaged_ = true;
        }
    }

    for (std::size_t i = 0; i < blocks; ++i) {
        const std::uint8_t* block = first + i * kBlock;
        if (isFrameStart(block)) {
            finishFrame();
            beginFrame((block[3] & 0x80) ? DvSystem::Pal : DvSystem::Ntsc);
        }
        if (!started_) continue;
        const int place = ordinal(block);
        if (place < 0) continue;  // a damaged block id: its frame stays incomplete
        if (inFrame_ && seen_[static_cast<std::size_t>(place)]) {
            // A place filled twice: this block is of the next frame, whose start was lost.
            finishFrame();
            headless();
        }
        lastOrdinal_ = place;
        if (!inFrame_) continue;
        std::memcpy(&frame_[static_cast<std::size_t>(place) * kBlock], block, kBlock);
        seen_[static_cast<std::size_t>(place)] = true;
        if (++seenCount_ == blocksPerFrame()) finishFrame();
    }
}

}  // namespace tavrel::devices::firewire
