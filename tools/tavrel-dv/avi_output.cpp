#include "avi_output.h"

#include <algorithm>
#include <cstdlib>

using namespace tavrel;
using namespace tavrel::media;

std::string describeStream(DvSystem system, const std::optional<DvAudioInfo>& audio) {
    std::string s = systemName(system);
    if (audio)
        s += ", " + std::to_string(audio->sampleRate) + " Hz " +
             std::to_string(audio->bitsPerSample) + "-bit audio";
    else
        s += ", no audio";
    return s;
}

std::string DvAviOutput::describe() const {
    return describeStream(system_, audio_);
}

Result<std::unique_ptr<DvAviOutput>> DvAviOutput::create(const std::string& path,
                                                         const DvFrameInfo& first, Clock& clock) {
    const DvRational rate = frameRate(first.system);
    const AviStreamFormat format{rate.num,
                                 rate.den,
                                 pictureWidth(first.system),
                                 pictureHeight(first.system),
                                 first.audio ? first.audio->sampleRate : 0,
                                 first.audio ? first.audio->channels : 0};
    AviWriter::Options options;
    options.clock = &clock;
    auto writer = TAVREL_TRY(AviWriter::create(path, format, options));
    return std::unique_ptr<DvAviOutput>(
        new DvAviOutput(std::move(writer), first.system, first.audio));
}

Result<DvAviOutput::Fit> DvAviOutput::write(std::span<const std::uint8_t> frame) {
    if (frame.size() != frameSize(system_)) return Fit::OtherSystem;
    int count = 0;
    if (audio_) {
        count = TAVREL_TRY(extractAudio(frame, pcm_));
        if (count == 0) {
            // A frame without audio (a damaged pack) keeps its place in time as silence.
            count = audioSamplesForFrame(system_, audio_->sampleRate, index_);
            std::fill_n(pcm_.begin(), count * audio_->channels, std::int16_t{0});
        } else if (std::abs(count - audio_->samplesInFrame) > audio_->samplesInFrame / 20) {
            // A count far from the first frame's is the cheap sign of another sampling rate.
            auto info = parseFrame(frame);
            if (info && info->audio && info->audio->sampleRate != audio_->sampleRate)
                return Fit::OtherAudio;
        }
    }
    TAVREL_TRY_VOID(writer_->writeVideo(frame));
    if (audio_) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm_.data());
        const std::size_t size =
            static_cast<std::size_t>(count) * audio_->channels * sizeof(std::int16_t);
        TAVREL_TRY_VOID(writer_->writeAudio(std::span(bytes, size)));
    }
    ++index_;
    return Fit::Written;
}

Result<void> DvAviOutput::close() {
    return writer_->close();
}
