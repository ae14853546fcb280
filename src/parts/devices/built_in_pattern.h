#pragma once

// The simulated camera's second of test pattern (makeTestPattern's, 30 or 25 frames), made when
// the program was built and carried in it compressed: a camera starts at once, without encoding
// and without FFmpeg's libraries.

#include "media/dv/dv_frame.h"
#include "system/result.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tavrel::devices {

Result<std::vector<std::uint8_t>> builtInTestPattern(media::DvSystem system);

// The compressed pattern, in the source made at build time.
std::span<const std::uint8_t> builtInPatternArchive(media::DvSystem system);

}  // namespace tavrel::devices
