#pragma once

// The test pattern as the program carries it. Its frames repeat most of one another (the bars,
// the sound, the frame headers), so a second of them, 3.6 MB, compresses to some 25 kB.

#include "system/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tavrel::devices {

std::vector<std::uint8_t> compressPattern(std::span<const std::uint8_t> frames);
Result<std::vector<std::uint8_t>> expandPattern(std::span<const std::uint8_t> archive);

}  // namespace tavrel::devices
