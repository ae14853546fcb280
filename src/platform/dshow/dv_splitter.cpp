// The DV Splitter: interleaved DV in; the same frames as DV video, and their audio as 16-bit
// PCM, out. The audio leaves as one track in step with the video: each frame with exactly its
// own length of sound, silence where a frame has none, other rates converted to the track's.

#include <optional>

#include "media/audio/dv_audio_track.h"
#include "dshow/classes.h"
#include "dshow/filter_base.h"

namespace tavrel::dshow {
namespace {

class DvSplitter final : public Filter<> {
  public:
    DvSplitter()
        : Filter(CLSID_DVSplitter),
          input_(addPin(u"Input", PINDIR_INPUT, {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}})),
          video_(addPin(u"DVVidOut0", PINDIR_OUTPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}})),
          audio_(addPin(u"AudOut00", PINDIR_OUTPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}})) {}

    HRESULT starting() override {
        track_.emplace(media::DvAudioTrack::kLiveWait);
        return S_OK;
    }

    // Frames that waited for the track's first sound still go out.
    void stopping() override {
        if (!track_) return;
        const Sample last{};
        (void)track_->flush([&](const media::DvAudioTrack::Output& out) {
            deliver(out, last);
            return Result<void>{};
        });
        track_.reset();
    }

    Delivery receive(Pin&, const Sample& sample) override {
        if (!audio_.isConnected() || !track_) return video_.deliver(sample);
        Delivery video = Delivery::Accepted;
        auto added = track_->add(sample.data, [&](const media::DvAudioTrack::Output& out) {
            video = deliver(out, sample);
            return Result<void>{};
        });
        // A frame the track cannot read still goes to the video consumer.
        if (!added) return video_.deliver(sample);
        return video;
    }

  private:
    Delivery deliver(const media::DvAudioTrack::Output& out, const Sample& current) {
        Sample picture = current;
        // A frame that waited for the track's first sound is the track's copy, lent for the call.
        if (out.frame.data() != current.data.data()) picture.owner = nullptr;
        picture.data = out.frame;
        const Delivery video = video_.deliver(picture);
        // A frame the video consumer refused keeps its sound out too, so the two stay in step.
        if (video == Delivery::Refused) return video;
        Sample sound = current;
        sound.owner = nullptr;
        sound.data = {reinterpret_cast<const std::uint8_t*>(out.pcm.data()),
                      out.pcm.size() * sizeof(std::int16_t)};
        sound.sampleRate = out.sampleRate;
        sound.channels = 2;
        audio_.deliver(sound);
        return video;
    }

    Pin& input_;
    Pin& video_;
    Pin& audio_;
    std::optional<media::DvAudioTrack> track_;  // the delivery thread while running
};

}  // namespace

HRESULT createDvSplitter(REFIID riid, void** object) {
    return com::createAs<DvSplitter>(riid, object);
}

}  // namespace tavrel::dshow
