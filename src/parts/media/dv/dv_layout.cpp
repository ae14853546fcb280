/*
 * Builds each system's audio shuffle table once and expands 12-bit nonlinear audio codes to 16-bit
 * linear values. shuffleFor returns a static table, and the frame writer searches expand12's
 * output to compress samples.
 */
#include "media/dv/dv_layout.h"

namespace tavrel::media::dif {
namespace {

Shuffle makeShuffle(DvSystem system) {
    Shuffle s;
    const int half = difSequences(system) / 2;
    s.perColumn = 9 * half;
    for (int m = 0; m < s.perColumn; ++m) {
        // Sample m goes to sequence (m / 3 + 2 * (m % 3)) % half and to block 3 * (m % 3) + m / (3
        // * half); with half = 6, m = 7 lands in sequence 4, block 3.
        const int seq = (m / 3 + 2 * (m % 3)) % half;
        const int block = 3 * (m % 3) + m / (3 * half);
        s.sampleAt[seq][block] = m;
    }
    return s;
}

}  // namespace

const Shuffle& shuffleFor(DvSystem system) {
    static const Shuffle ntsc = makeShuffle(DvSystem::Ntsc);
    static const Shuffle pal = makeShuffle(DvSystem::Pal);
    return system == DvSystem::Ntsc ? ntsc : pal;
}

std::int16_t expand12(std::uint16_t x) {
    // Codes from 0x800 upward are negative and are sign-extended to 16 bits.
    std::uint16_t sample = x < 0x800 ? x : static_cast<std::uint16_t>(x | 0xf000);
    int shift = (sample & 0xf00) >> 8;
    std::uint16_t result;
    if (shift < 0x2 || shift > 0xd) {
        result = sample;
    } else if (shift < 0x8) {
        shift--;
        result = static_cast<std::uint16_t>((sample - 256 * shift) << shift);
    } else {
        shift = 0xe - shift;
        result = static_cast<std::uint16_t>(((sample + (256 * shift + 1)) << shift) - 1);
    }
    return static_cast<std::int16_t>(result);
}

}  // namespace tavrel::media::dif
