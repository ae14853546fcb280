#pragma once

// Channels 3 and 4 of a 12-bit four-channel tape, which the one sound track of a DV AVI file
// cannot hold: NAME.ch3-4.wav beside the file, 16-bit stereo at 32 kHz, in step with the file's
// frames sample for sample. Made only when the pair carries sound: a tape recorded with two
// channels leaves it silent, and then no file is made.

#include "media/dv/dv_frame.h"
#include "system/result.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

inline constexpr const char* kSecondPairSuffix = ".ch3-4.wav";

class SecondPairWav {
  public:
    explicit SecondPairWav(std::string path) : path_(std::move(path)) {}
    ~SecondPairWav();
    SecondPairWav(const SecondPairWav&) = delete;
    SecondPairWav& operator=(const SecondPairWav&) = delete;

    // The next frame of the file: its pair, or silence of its length where it has none.
    tavrel::Result<void> add(std::span<const std::uint8_t> frame, tavrel::media::DvSystem system);
    // Finishes the file with the sound of its first `frames` frames (fewer than were added when
    // the video file was cut short).
    tavrel::Result<void> close(std::int64_t frames);
    // The file's path once made, else empty.
    std::string made() const { return fd_ >= 0 || closed_ ? path_ : std::string(); }

  private:
    tavrel::Result<void> append(const std::int16_t* pcm, std::size_t samples);
    tavrel::Result<void> fail(const char* what);

    std::string path_;
    int fd_ = -1;
    bool closed_ = false;
    std::int64_t frames_ = 0;
    std::uint64_t silentSamples_ = 0;  // per channel, before the file was made
    std::uint64_t samples_ = 0;        // per channel, in the file or owed to it
    // Where each of the last frames ended, for cutting the sound back with the video.
    std::deque<std::uint64_t> ends_;
    std::vector<std::int16_t> pcm_ =
        std::vector<std::int16_t>(tavrel::media::kMaxAudioSamplesPerFrame * 2);
};
