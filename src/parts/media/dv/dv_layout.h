#pragma once
// Where things are in a DV frame's DIF blocks, as both the reader and the writer of frames use
// it: the section of each block, the offsets of blocks and pack slots, the packs' headers, the
// audio's shuffle across sequences and blocks, and the 12-bit audio code.

#include <array>
#include <cstddef>
#include <cstdint>

#include "media/dv/dv_frame.h"

namespace tavrel::media::dif {

// Section types of the DIF block ID (top three bits of its first byte).
enum Section : std::uint8_t { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4 };

// Pack headers (first byte of a five-byte pack).
inline constexpr std::uint8_t kPackTimecode = 0x13;
inline constexpr std::uint8_t kPackAudioSource = 0x50;
inline constexpr std::uint8_t kPackAudioControl = 0x51;
inline constexpr std::uint8_t kPackAudioRecDate = 0x52;
inline constexpr std::uint8_t kPackAudioRecTime = 0x53;
inline constexpr std::uint8_t kPackVideoControl = 0x61;
inline constexpr std::uint8_t kPackVideoRecDate = 0x62;
inline constexpr std::uint8_t kPackVideoRecTime = 0x63;

// The section IDs count in the order of DifBlockKind.
constexpr Section sectionOfBlock(int block) {
    return static_cast<Section>(difBlockKind(block));
}
static_assert(sectionOfBlock(0) == kHeader && sectionOfBlock(2) == kSubcode &&
              sectionOfBlock(5) == kVaux && sectionOfBlock(6) == kAudio &&
              sectionOfBlock(7) == kVideo);

constexpr std::size_t sequenceOffset(int seq) {
    return static_cast<std::size_t>(seq) * kDifSequenceSize;
}
constexpr std::size_t audioBlockOffset(int seq, int block) {
    return sequenceOffset(seq) + 6 * kDifBlockSize +
           static_cast<std::size_t>(block) * 16 * kDifBlockSize;
}
// Pack slot k (0..5) of subcode block b (0..1): after the three ID bytes, each SSYB is two ID
// bytes, one reserved byte and a five-byte pack.
constexpr std::size_t subcodePackOffset(int seq, int b, int k) {
    return sequenceOffset(seq) + (1 + b) * kDifBlockSize + 3 + 8 * k + 3;
}
// Pack slot k (0..14) of VAUX block b (0..2).
constexpr std::size_t vauxPackOffset(int seq, int b, int k) {
    return sequenceOffset(seq) + (3 + b) * kDifBlockSize + 3 + 5 * k;
}

// Where the AAUX packs sit among the nine audio blocks of a sequence: the source pack opens the
// run in block 3 of even sequences and in block 0 of odd ones.
constexpr int aauxFirstBlock(int seq) {
    return seq % 2 == 0 ? 3 : 0;
}

// The fewest samples per channel a frame of the system carries at the rate of `freqCode`: the
// source pack holds how many more.
constexpr int minSamples(DvSystem s, int freqCode) {
    constexpr int ntsc[3] = {1580, 1452, 1053};
    constexpr int pal[3] = {1896, 1742, 1264};
    return s == DvSystem::Ntsc ? ntsc[freqCode] : pal[freqCode];
}
// The sampling rates by their code in the AAUX source pack.
inline constexpr int kSampleRates[3] = {48000, 44100, 32000};

// Position of audio sample m (within one byte column of the shuffle) for one channel: the DIF
// sequence (within the channel's half of the frame) and the audio block.
struct Shuffle {
    // sampleAt[seq][block]: the first sample of the channel that this block's first byte column
    // holds. Column c then holds sampleAt + c * perColumn.
    std::array<std::array<int, 9>, 6> sampleAt{};
    int perColumn = 0;
};

// The shuffle of the system, made once.
const Shuffle& shuffleFor(DvSystem system);

// 12-bit nonlinear to 16-bit linear: segments of doubling step either side of a linear middle.
// 0x800 is the error code: the caller reads it as silence.
std::int16_t expand12(std::uint16_t x);

}  // namespace tavrel::media::dif
