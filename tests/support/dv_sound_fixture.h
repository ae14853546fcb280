#pragma once
// DV whose sound the test chooses frame by frame: the test pattern's pictures, and in each frame
// either no audio at all or a tone at a given rate and sample size. The tone follows the clock of
// the recording, so a stretch at one rate is one unbroken wave.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/dv/dv_frame.h"

namespace tavrel::dvfixture {

struct FrameSound {
    int sampleRate = 48000;  // 0: the frame carries no audio
    int bitsPerSample = 16;
};

// Frames of `system` (the pattern repeated), each with the sound `plan` gives it.
std::vector<std::uint8_t> makeDvWithSound(media::DvSystem system,
                                          const std::vector<FrameSound>& plan);

// A plan of `frames` frames at one rate, and the same with some frames silent.
std::vector<FrameSound> steadySound(int frames, FrameSound sound = {});

// Removes every audio pack from the frame: it then carries no audio at all.
void stripAudio(std::span<std::uint8_t> frame);

}  // namespace tavrel::dvfixture
