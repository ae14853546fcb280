#pragma once

// The simulated camera's picture and sound, made once with libavcodec: colour bars with a box
// sweeping across and a burned-in clock of the loop's time, and a 1 kHz tone on both channels.

#include "media/dv/dv_frame.h"
#include "system/result.h"

#include <cstdint>
#include <vector>

namespace tavrel::devices {

// `frames` whole DV frames, back to back. The count should make whole seconds of the system's
// rate (30 or 25 frames a second) so the tone and the sweep run on seamlessly when looped.
Result<std::vector<std::uint8_t>> makeTestPattern(media::DvSystem system, int frames);

}  // namespace tavrel::devices
