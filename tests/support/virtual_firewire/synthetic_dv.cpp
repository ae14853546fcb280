// DV frames with the DIF structure of IEC 61834 (sequences of 150 blocks: header, subcode,
// VAUX, audio and video blocks with their ids) and a number a test can read back.

#include "virtual_firewire.h"

#include <cstring>

namespace tavrel::testing::vfw {
namespace {

constexpr std::size_t kBlock = 80;
constexpr std::uint8_t kMagic[4] = {'V', 'F', 'W', 'F'};

void blockId(std::uint8_t* block, int sct, int sequence, int number) {
    block[0] = static_cast<std::uint8_t>(sct << 5 | 0x10 | 0x07);
    block[1] = static_cast<std::uint8_t>(sequence << 4 | 0x07);
    block[2] = static_cast<std::uint8_t>(number);
}

}  // namespace

std::vector<std::uint8_t> syntheticDvFrames(bool pal, int count) {
    const std::size_t size = dvFrameSize(pal);
    const int sequences = pal ? 12 : 10;
    std::vector<std::uint8_t> frames(size * static_cast<std::size_t>(count), 0xff);
    for (int f = 0; f < count; ++f) {
        std::uint8_t* frame = frames.data() + size * static_cast<std::size_t>(f);
        for (int s = 0; s < sequences; ++s) {
            std::uint8_t* sequence = frame + static_cast<std::size_t>(s) * 150 * kBlock;
            blockId(sequence, 0, s, 0);
            // DSF (625-50), then APT and TF1..3 with the data valid
            sequence[3] = static_cast<std::uint8_t>((pal ? 0x80 : 0x00) | 0x3f);
            sequence[4] = 0x68;
            sequence[5] = 0x78;
            sequence[6] = 0x78;
            sequence[7] = 0x78;
            for (int i = 0; i < 2; ++i) blockId(sequence + (1 + i) * kBlock, 1, s, i);
            for (int i = 0; i < 3; ++i) blockId(sequence + (3 + i) * kBlock, 2, s, i);
            // Nine runs of an audio block and fifteen video blocks fill the sequence's other 144.
            int video = 0;
            for (int i = 0; i < 144; ++i) {
                std::uint8_t* block = sequence + static_cast<std::size_t>(6 + i) * kBlock;
                if (i % 16 == 0) {
                    blockId(block, 3, s, i / 16);
                } else {
                    blockId(block, 4, s, video++);
                    std::memset(block + 3, static_cast<int>(f & 0x7f), kBlock - 3);
                }
            }
        }
        // The number, in the first video block of the first sequence.
        std::uint8_t* mark = frame + 7 * kBlock + 3;
        std::memcpy(mark, kMagic, 4);
        for (int k = 0; k < 4; ++k) mark[4 + k] = static_cast<std::uint8_t>(f >> (24 - 8 * k));
    }
    return frames;
}

int syntheticFrameNumber(const std::uint8_t* frame, std::size_t size) {
    if (size < 8 * kBlock) return -1;
    const std::uint8_t* mark = frame + 7 * kBlock + 3;
    if (std::memcmp(mark, kMagic, 4) != 0) return -1;
    int number = 0;
    for (int k = 0; k < 4; ++k) number = number << 8 | mark[4 + k];
    return number;
}

}  // namespace tavrel::testing::vfw
