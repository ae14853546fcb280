// The DV Splitter: interleaved DV in; the same frames as DV video, and their audio as 16-bit
// PCM, out.

#include <vector>

#include "media/dv/dv_frame.h"
#include "platform/dshow/classes.h"
#include "platform/dshow/filter_base.h"

namespace tavrel::dshow {
namespace {

class DvSplitter final : public Filter<> {
  public:
    DvSplitter()
        : Filter(CLSID_DVSplitter),
          input_(addPin(u"Input", PINDIR_INPUT, {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}})),
          video_(addPin(u"DVVidOut0", PINDIR_OUTPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}})),
          audio_(addPin(u"AudOut00", PINDIR_OUTPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}})) {}

    Delivery receive(Pin&, const Sample& sample) override {
        const Delivery video = video_.deliver(sample);
        // A frame the video consumer refused keeps its sound out too, so the two stay in step.
        if (video == Delivery::Refused || !audio_.isConnected()) return video;
        auto info = media::parseFrame(sample.data);
        if (!info || !info->audio) return video;
        auto samples = media::extractAudio(sample.data, pcm_);
        if (!samples || *samples == 0) return video;
        Sample sound = sample;
        sound.data = {
            reinterpret_cast<const std::uint8_t*>(pcm_.data()),
            static_cast<std::size_t>(*samples) * info->audio->channels * sizeof(std::int16_t)};
        sound.sampleRate = info->audio->sampleRate;
        sound.channels = info->audio->channels;
        audio_.deliver(sound);
        return video;
    }

  private:
    Pin& input_;
    Pin& video_;
    Pin& audio_;
    std::vector<std::int16_t> pcm_ =
        std::vector<std::int16_t>(media::kMaxAudioSamplesPerFrame * 2);  // delivery thread
};

}  // namespace

HRESULT createDvSplitter(REFIID riid, void** object) {
    return com::createAs<DvSplitter>(riid, object);
}

}  // namespace tavrel::dshow
