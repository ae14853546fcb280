/*
 * DV frames are checked against the first frame's system, then handed to a DvAudioTrack that calls
 * put() with each frame paired with its sound. The first such output creates the AviWriter, since
 * the stream format needs the sound's sample rate, and each output also feeds the second-pair WAV.
 * close() flushes the track, then closes the writer and the WAV, and resets taken_ to the frames
 * the file actually holds.
 */
#include "avi_output.h"

using namespace tavrel;
using namespace tavrel::media;

std::string DvAviOutput::describe() const {
    std::string s = systemName(system_);
    if (const auto rate = track_.sampleRate()) s += ", " + std::to_string(*rate) + " Hz audio";
    return s;
}

Result<std::unique_ptr<DvAviOutput>> DvAviOutput::create(const std::string& path,
                                                         const DvFrameInfo& first, Clock& clock,
                                                         Durability durability) {
    auto file = TAVREL_TRY(PosixAviFile::create(path));
    return std::unique_ptr<DvAviOutput>(
        new DvAviOutput(std::move(file), path, first.system, clock, durability));
}

Result<DvAviOutput::Fit> DvAviOutput::write(std::span<const std::uint8_t> frame) {
    // A frame whose length differs from this system's frame size is left out, so a file never
    // mixes systems.
    if (frame.size() != frameSize(system_)) return Fit::OtherSystem;
    TAVREL_TRY_VOID(
        track_.add(frame, [this](const DvAudioTrack::Output& out) { return put(out); }));
    // taken_ counts frames handed to the track; close() replaces it with the writer's count.
    ++taken_;
    return Fit::Written;
}

Result<void> DvAviOutput::put(const DvAudioTrack::Output& out) {
    // The writer is made here and not in create() because its format needs the sound's rate; it
    // takes file_, which stays empty afterwards.
    if (!writer_) {
        const DvRational rate = frameRate(system_);
        const AviStreamFormat format{
            rate.num, rate.den, pictureWidth(system_), pictureHeight(system_), out.sampleRate, 2};
        AviWriter::Options options;
        options.clock = &clock_;
        options.durability = durability_;
        writer_ = TAVREL_TRY(AviWriter::create(std::move(file_), path_, format, options));
    }
    TAVREL_TRY_VOID(writer_->writeVideo(out.frame));
    // The samples are 16-bit, so the byte span is twice pcm.size() long.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.pcm.data());
    TAVREL_TRY_VOID(writer_->writeAudio(std::span(bytes, out.pcm.size() * sizeof(std::int16_t))));
    return secondPair_.add(out.frame, system_);
}

Result<void> DvAviOutput::close() {
    auto flushed = track_.flush([this](const DvAudioTrack::Output& out) { return put(out); });
    // A failed flush still closes an open writer so the file is finished; the flush error is
    // returned and taken_ becomes the frames really written.
    if (!flushed && writer_) {
        (void)writer_->close();
        taken_ = writer_->videoFramesWritten();
        (void)secondPair_.close(taken_);
        return flushed;
    }
    if (!flushed) {
        taken_ = 0;
        return flushed;
    }
    if (!writer_) {
        taken_ = 0;
        return Error{path_ + ": no frame to write"};
    }
    auto closed = writer_->close();
    taken_ = writer_->videoFramesWritten();
    auto pair = secondPair_.close(taken_);
    // A writer close error wins over the second pair's result.
    return closed ? pair : closed;
}
