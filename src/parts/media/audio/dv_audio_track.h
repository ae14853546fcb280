#pragma once

// The sound of a DV stream as one 16-bit stereo track in step with its pictures: every frame
// gives exactly its own length of sound. A frame without audio gives silence of its length;
// sound at another rate than the track's is converted to the track's rate. The track takes the
// rate of the first frame that carries sound: frames before it wait (up to a bound) so that
// their silence is counted at that rate. A change of system (NTSC and PAL) begins a new track,
// since no one file holds both. The recorder and the command-line tool share this, so that
// both write the same sound for the same frames.

#include "media/audio/rate_converter.h"
#include "media/dv/dv_frame.h"
#include "system/result.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tavrel::media {

class DvAudioTrack {
  public:
    // A live recording waits about a second for its first sound; a file may look further.
    static constexpr std::size_t kLiveWait = 30;
    static constexpr std::size_t kFileWait = 300;
    // The rate of a track whose frames carried no sound at all while they could wait.
    static constexpr int kDefaultRate = 48000;

    struct Output {
        std::span<const std::uint8_t> frame;
        std::span<const std::int16_t> pcm;  // interleaved stereo, this frame's share
        int sampleRate;
        bool newTrack;  // the first frame of a track: a new system, or the very first
    };
    // Called for each frame as it leaves the track, in order; an error stops the track's work
    // and is returned by the call that fed it.
    using Emit = std::function<Result<void>(const Output&)>;

    explicit DvAudioTrack(std::size_t mostWaiting) : mostWaiting_(mostWaiting) {}

    // `frame` must be a whole frame of its system. It leaves through `emit` now, or later with
    // the frames that wait for the track's rate.
    Result<void> add(std::span<const std::uint8_t> frame, const Emit& emit);
    // Lets the waiting frames go (as silence at kDefaultRate when none had sound).
    Result<void> flush(const Emit& emit);

    std::optional<int> sampleRate() const { return rate_; }
    std::size_t waiting() const { return waiting_.size(); }

  private:
    Result<void> send(std::span<const std::uint8_t> frame, const Emit& emit);
    Result<void> sendWaiting(const Emit& emit);

    std::size_t mostWaiting_;
    std::optional<DvSystem> system_;
    std::optional<int> rate_;
    bool started_ = false;    // a frame of this track has gone out
    std::int64_t index_ = 0;  // frames of this track that went out
    std::deque<std::vector<std::uint8_t>> waiting_;
    std::unique_ptr<RateConverter> converter_;
    std::vector<std::int16_t> in_ = std::vector<std::int16_t>(kMaxAudioSamplesPerFrame * 2);
    std::vector<std::int16_t> out_ = std::vector<std::int16_t>(kMaxAudioSamplesPerFrame * 2);
};

}  // namespace tavrel::media
