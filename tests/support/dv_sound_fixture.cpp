/*
 * Builds DV byte streams whose sound a test picks frame by frame. makeDvWithSound copies the
 * built-in test pattern's frames in turn. For each entry of the plan it either blanks the frame's
 * audio packs with stripAudio or writes a stereo 440 Hz tone with media::packAudio. steadySound
 * builds a plan that gives every frame the same sound.
 */
#include "dv_sound_fixture.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "devices/built_in_pattern.h"

namespace tavrel::dvfixture {

// When detectSystem recognises no system, the frame is left as it is.
void stripAudio(std::span<std::uint8_t> frame) {
    auto system = media::detectSystem(frame);
    if (!system) return;
    // Each DIF sequence: a header, two subcode and three VAUX blocks, then nine audio blocks,
    // each followed by fifteen video blocks. An audio block's pack is its bytes 3 to 7.
    for (int seq = 0; seq < media::difSequences(*system); ++seq)
        for (int block = 0; block < 9; ++block) {
            // Audio block 0 is DIF block 6, after one header, two subcode and three VAUX blocks.
            // Each later audio block is 16 blocks on (itself plus fifteen video blocks), so audio
            // block 8 is DIF block 134.
            const std::size_t at =
                seq * media::kDifSequenceSize + (6 + 16 * block) * media::kDifBlockSize;
            std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(at + 3), 5, 0xFF);
        }
}

std::vector<FrameSound> steadySound(int frames, FrameSound sound) {
    return std::vector<FrameSound>(static_cast<std::size_t>(frames), sound);
}

std::vector<std::uint8_t> makeDvWithSound(media::DvSystem system,
                                          const std::vector<FrameSound>& plan) {
    // The pattern is read as `period` frames one after another, and output frame i takes pattern
    // frame i % period.
    const int period = system == media::DvSystem::Ntsc ? 30 : 25;
    auto pattern = devices::builtInTestPattern(system);
    if (!pattern) throw std::runtime_error(pattern.error().message);
    const std::size_t size = media::frameSize(system);
    const media::DvRational rate = media::frameRate(system);
    std::vector<std::uint8_t> out;
    out.reserve(plan.size() * size);
    // One interleaved stereo buffer, big enough for the largest frame's samples and reused for
    // every frame.
    std::vector<std::int16_t> pcm(media::kMaxAudioSamplesPerFrame * 2);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const auto* from = pattern->data() + (i % static_cast<std::size_t>(period)) * size;
        out.insert(out.end(), from, from + size);
        std::span<std::uint8_t> frame(out.data() + i * size, size);
        const FrameSound& sound = plan[i];
        // A frame planned silent loses the pattern's own audio packs too.
        if (sound.sampleRate == 0) {
            stripAudio(frame);
            continue;
        }
        const int samples =
            media::audioSamplesForFrame(system, sound.sampleRate, static_cast<std::int64_t>(i));
        // The time of the frame's first sample, at its own rate.
        const double start = static_cast<double>(i) * rate.den / rate.num;
        for (int n = 0; n < samples; ++n) {
            const double t = start + static_cast<double>(n) / sound.sampleRate;
            // Amplitude 8000 of the int16 range; the right channel is the left one negated, so the
            // two channels differ.
            const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
            pcm[2 * n] = v;
            pcm[2 * n + 1] = static_cast<std::int16_t>(-v);
        }
        const media::DvAudioInfo info{sound.sampleRate, 2, sound.bitsPerSample, samples};
        auto packed = media::packAudio(frame, info, pcm);
        if (!packed) throw std::runtime_error(packed.error().message);
    }
    return out;
}

}  // namespace tavrel::dvfixture
