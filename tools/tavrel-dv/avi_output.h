#pragma once

// DV frames into a type-2 DV AVI file through the recorder's writer, the audio taken out of each
// frame beside it. One file holds one system and one audio rate: the first frame's.

#include "media/avi/avi_writer.h"
#include "media/dv/dv_frame.h"
#include "system/clock.h"

#include <array>
#include <memory>
#include <string>

class DvAviOutput {
  public:
    static tavrel::Result<std::unique_ptr<DvAviOutput>> create(
        const std::string& path, const tavrel::media::DvFrameInfo& first, tavrel::Clock& clock);

    enum class Fit { Written, OtherSystem, OtherAudio };
    // Writes the frame, or says why it does not belong in this file and leaves it out.
    tavrel::Result<Fit> write(std::span<const std::uint8_t> frame);
    tavrel::Result<void> close();

    std::int64_t frames() const { return writer_->videoFramesWritten(); }
    tavrel::media::DvSystem system() const { return system_; }
    // "NTSC, 48000 Hz 16-bit audio".
    std::string describe() const;

  private:
    DvAviOutput(std::unique_ptr<tavrel::media::AviWriter> writer, tavrel::media::DvSystem system,
                std::optional<tavrel::media::DvAudioInfo> audio)
        : writer_(std::move(writer)), system_(system), audio_(audio) {}
    std::unique_ptr<tavrel::media::AviWriter> writer_;
    tavrel::media::DvSystem system_;
    std::optional<tavrel::media::DvAudioInfo> audio_;
    std::int64_t index_ = 0;
    std::array<std::int16_t, tavrel::media::kMaxAudioSamplesPerFrame * 2> pcm_{};
};

std::string describeStream(tavrel::media::DvSystem system,
                           const std::optional<tavrel::media::DvAudioInfo>& audio);
