// The sound track of a DV stream: every frame gives its own length of sound, whatever its audio.

#include "media/audio/dv_audio_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "dv_sound_fixture.h"

namespace tavrel::testing {
namespace {

using namespace dvfixture;
using media::DvAudioTrack;
using media::DvSystem;

constexpr FrameSound kNone{0, 16};
constexpr FrameSound k48{48000, 16};
constexpr FrameSound k441{44100, 16};
constexpr FrameSound k32{32000, 12};

struct Emitted {
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::vector<std::int16_t>> pcm;
    std::vector<int> rates;
};

Emitted run(DvAudioTrack& track, const std::vector<std::uint8_t>& dv, std::size_t frameSize) {
    Emitted out;
    const DvAudioTrack::Emit emit = [&](const DvAudioTrack::Output& o) {
        out.frames.emplace_back(o.frame.begin(), o.frame.end());
        out.pcm.emplace_back(o.pcm.begin(), o.pcm.end());
        out.rates.push_back(o.sampleRate);
        return Result<void>{};
    };
    for (std::size_t at = 0; at < dv.size(); at += frameSize) {
        auto added = track.add(std::span(dv.data() + at, frameSize), emit);
        EXPECT_TRUE(added.ok()) << added.error().message;
    }
    EXPECT_TRUE(track.flush(emit).ok());
    return out;
}

double rms(const std::vector<std::int16_t>& pcm) {
    double sum = 0;
    for (const auto v : pcm) sum += static_cast<double>(v) * v;
    return pcm.empty() ? 0 : std::sqrt(sum / static_cast<double>(pcm.size()));
}

struct Case {
    const char* name;
    std::function<FrameSound(int)> sound;  // of frame i
    int rate;                              // the track's
};

TEST(DvAudioTrack, EveryFrameGivesItsOwnLengthOfSound) {
    constexpr int kFrames = 120;
    const Case cases[] = {
        {"the first frame without audio", [](int i) { return i == 0 ? kNone : k48; }, 48000},
        {"frames in the middle without", [](int i) { return i >= 50 && i < 62 ? kNone : k48; },
         48000},
        {"every fifteenth without", [](int i) { return i % 15 == 0 ? kNone : k48; }, 48000},
        {"48 kHz, then 32 kHz 12-bit", [](int i) { return i < 60 ? k48 : k32; }, 48000},
        {"48 kHz, then 44.1 kHz", [](int i) { return i < 60 ? k48 : k441; }, 48000},
        {"32 kHz 12-bit from the start", [](int) { return k32; }, 32000},
        {"no audio at all", [](int) { return kNone; }, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameSound> plan;
        for (int i = 0; i < kFrames; ++i) plan.push_back(c.sound(i));
        const auto dv = makeDvWithSound(DvSystem::Ntsc, plan);
        DvAudioTrack track(DvAudioTrack::kLiveWait);
        const Emitted out = run(track, dv, media::kNtscFrameSize);

        ASSERT_EQ(out.frames.size(), static_cast<std::size_t>(kFrames));
        EXPECT_EQ(track.sampleRate(), c.rate);
        std::int64_t samples = 0;
        for (int i = 0; i < kFrames; ++i) {
            const auto* original = dv.data() + static_cast<std::size_t>(i) * media::kNtscFrameSize;
            EXPECT_TRUE(std::equal(out.frames[i].begin(), out.frames[i].end(), original))
                << "frame " << i << " in its place";
            EXPECT_EQ(out.rates[i], c.rate);
            samples += static_cast<std::int64_t>(out.pcm[i].size()) / 2;
            const FrameSound sound = plan[i];
            if (sound.sampleRate == 0) {
                EXPECT_EQ(rms(out.pcm[i]), 0) << "silence in frame " << i;
            } else if (sound.sampleRate == c.rate) {
                // The track's own rate goes through sample for sample.
                std::vector<std::int16_t> extracted(media::kMaxAudioSamplesPerFrame * 2);
                const int n =
                    media::extractAudio(std::span(original, media::kNtscFrameSize), extracted)
                        .value();
                extracted.resize(static_cast<std::size_t>(n) * 2);
                EXPECT_EQ(out.pcm[i], extracted) << "frame " << i;
            } else if (i > 62) {
                // Converted, past the converter's first frame: the tone is still there.
                EXPECT_GT(rms(out.pcm[i]), 4000) << "frame " << i;
            }
        }
        const double video = kFrames * 1001.0 / 30000;
        EXPECT_NEAR(static_cast<double>(samples) / c.rate, video, 1001.0 / 30000);
    }
}

TEST(DvAudioTrack, AChangeOfSystemBeginsANewTrackAtItsOwnRate) {
    auto dv = makeDvWithSound(DvSystem::Ntsc, steadySound(30, k48));
    const auto pal = makeDvWithSound(DvSystem::Pal, steadySound(25, k32));
    dv.insert(dv.end(), pal.begin(), pal.end());
    DvAudioTrack track(DvAudioTrack::kLiveWait);
    std::vector<std::pair<bool, int>> starts;  // (new track, rate) where a track begins
    std::size_t frames = 0;
    const DvAudioTrack::Emit emit = [&](const DvAudioTrack::Output& o) {
        if (o.newTrack) starts.emplace_back(o.frame.size() == media::kPalFrameSize, o.sampleRate);
        ++frames;
        return Result<void>{};
    };
    std::size_t at = 0;
    while (at < dv.size()) {
        const auto system = media::detectSystem(std::span(dv.data() + at, dv.size() - at));
        const std::size_t size = media::frameSize(system.value());
        ASSERT_TRUE(track.add(std::span(dv.data() + at, size), emit).ok());
        at += size;
    }
    ASSERT_TRUE(track.flush(emit).ok());
    EXPECT_EQ(frames, 55u);
    EXPECT_EQ(starts, (std::vector<std::pair<bool, int>>{{false, 48000}, {true, 32000}}));
}

}  // namespace
}  // namespace tavrel::testing
