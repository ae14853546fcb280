/*
 * Passes each DV frame out together with its share of 16-bit stereo sound at one rate for the
 * whole track. add detects the frame's system; when it differs from the last one, the waiting
 * frames are sent at the old rate and the track starts over. Until a frame carries sound, frames
 * queue up to mostWaiting_. Once one does, or the queue is full, that rate (or kDefaultRate) is
 * fixed and the queued frames go out before the new one. send then gives audioSamplesForFrame
 * samples, silent or converted, or the frame's own samples when its rate already matches.
 */
#include "media/audio/dv_audio_track.h"

#include <algorithm>

namespace tavrel::media {

Result<void> DvAudioTrack::add(std::span<const std::uint8_t> frame, const Emit& emit) {
    const DvSystem system = TAVREL_TRY(detectSystem(frame));
    if (system_ && *system_ != system) {
        TAVREL_TRY_VOID(flush(emit));
        rate_.reset();
        started_ = false;
        index_ = 0;
        converter_.reset();
    }
    system_ = system;
    if (!rate_) {
        const auto audio = audioInfo(frame);
        // A frame without sound waits only while there is room; when the queue is full, the track
        // settles on kDefaultRate.
        if (!audio && waiting_.size() < mostWaiting_) {
            waiting_.emplace_back(frame.begin(), frame.end());
            return {};
        }
        rate_ = audio ? audio->sampleRate : kDefaultRate;
        TAVREL_TRY_VOID(sendWaiting(emit));
    }
    return send(frame, emit);
}

Result<void> DvAudioTrack::flush(const Emit& emit) {
    if (waiting_.empty()) return {};
    if (!rate_) rate_ = kDefaultRate;
    return sendWaiting(emit);
}

Result<void> DvAudioTrack::sendWaiting(const Emit& emit) {
    while (!waiting_.empty()) {
        const std::vector<std::uint8_t> frame = std::move(waiting_.front());
        waiting_.pop_front();
        TAVREL_TRY_VOID(send(frame, emit));
    }
    return {};
}

Result<void> DvAudioTrack::send(std::span<const std::uint8_t> frame, const Emit& emit) {
    // index_ counts the frames sent since the track began, so the per-frame sample count follows
    // the track's own frame sequence.
    const int wanted = audioSamplesForFrame(*system_, *rate_, index_);
    const int count = TAVREL_TRY(extractAudio(frame, in_));
    std::span<const std::int16_t> pcm;
    if (count == 0) {
        // No sound in this frame (a dropout, or none recorded): silence keeps the track in step.
        std::fill_n(out_.begin(), wanted * 2, std::int16_t{0});
        pcm = std::span(out_.data(), static_cast<std::size_t>(wanted) * 2);
    } else if (const int rate = audioInfo(frame)->sampleRate; rate == *rate_) {
        // The track's own rate goes through untouched, as many samples as the frame holds.
        converter_.reset();
        pcm = std::span(in_.data(), static_cast<std::size_t>(count) * 2);
    } else {
        // A converter is reused only while the input rate stays the same; a new input rate gets a
        // fresh converter.
        if (!converter_ || converter_->fromRate() != rate)
            converter_ = TAVREL_TRY(RateConverter::create(rate, *rate_));
        TAVREL_TRY_VOID(
            converter_->put(std::span(in_.data(), static_cast<std::size_t>(count) * 2)));
        converter_->take(wanted, out_);
        pcm = std::span(out_.data(), static_cast<std::size_t>(wanted) * 2);
    }
    const bool first = !started_;
    started_ = true;
    ++index_;
    return emit(Output{frame, pcm, *rate_, first});
}

}  // namespace tavrel::media
