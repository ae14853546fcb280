#pragma once

// DV frames into a type-2 DV AVI file through the recorder's writer, with the recorder's sound
// track beside them: every frame gives its own length of sound (silence where it has none, other
// rates converted to the file's). One file holds one system: the first frame's.

#include "media/audio/dv_audio_track.h"
#include "second_pair_wav.h"
#include "media/avi/avi_writer.h"
#include "media/dv/dv_frame.h"
#include "system/clock.h"

#include <memory>
#include <string>

class DvAviOutput {
  public:
    using Durability = tavrel::media::AviWriter::Options::Durability;

    // The file is made at once, so that a path that cannot be written fails before any work;
    // its headers follow once the sound's rate is known. A live capture keeps the writer's
    // power-loss safety; a conversion, which can be run again, may settle for ProcessKill
    // (every frame up to the last second survives a kill; the kernel writes the file back).
    static tavrel::Result<std::unique_ptr<DvAviOutput>> create(
        const std::string& path, const tavrel::media::DvFrameInfo& first, tavrel::Clock& clock,
        Durability durability = Durability::PowerLoss);

    enum class Fit { Written, OtherSystem };
    // Takes the frame, or says that it does not belong in this file and leaves it out.
    tavrel::Result<Fit> write(std::span<const std::uint8_t> frame);
    tavrel::Result<void> close();

    // Frames taken so far; after close(), the frames in the file: fewer when a write failed
    // (a full disk), where the writer finished the file with the chunks that made it whole.
    std::int64_t frames() const { return taken_; }
    tavrel::media::DvSystem system() const { return system_; }
    // "NTSC, 48000 Hz audio".
    std::string describe() const;
    // NAME.ch3-4.wav, when the frames carried a second pair with sound; else empty.
    std::string secondPair() const { return secondPair_.made(); }

  private:
    DvAviOutput(std::unique_ptr<tavrel::media::AviFile> file, std::string path,
                tavrel::media::DvSystem system, tavrel::Clock& clock, Durability durability)
        : file_(std::move(file)),
          path_(std::move(path)),
          system_(system),
          clock_(clock),
          durability_(durability),
          secondPair_(path_ + kSecondPairSuffix) {}
    tavrel::Result<void> put(const tavrel::media::DvAudioTrack::Output& out);

    std::unique_ptr<tavrel::media::AviFile> file_;  // until the writer takes it
    std::string path_;
    tavrel::media::DvSystem system_;
    tavrel::Clock& clock_;
    Durability durability_;
    tavrel::media::DvAudioTrack track_{tavrel::media::DvAudioTrack::kFileWait};
    std::unique_ptr<tavrel::media::AviWriter> writer_;
    std::int64_t taken_ = 0;
    SecondPairWav secondPair_;
};
