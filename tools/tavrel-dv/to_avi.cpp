// tavrel-dv to-avi IN.dv OUT.avi: raw DV to a type-2 DV AVI file, through the writer the recorder
// uses, as fast as the disk takes it.

#include "commands.h"
#include "media/avi/avi_writer.h"
#include "media/dv/dv_frame.h"
#include "system/clock.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

using namespace tavrel;
using namespace tavrel::media;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "tavrel-dv to-avi: %s\n", message.c_str());
    return 1;
}

std::string describe(DvSystem system, const std::optional<DvAudioInfo>& audio) {
    std::string s = systemName(system);
    if (audio)
        s += ", " + std::to_string(audio->sampleRate) + " Hz " +
             std::to_string(audio->bitsPerSample) + "-bit audio";
    else
        s += ", no audio";
    return s;
}

bool changedRate(std::span<const std::uint8_t> frame, const DvAudioInfo& audio) {
    auto info = parseFrame(frame);
    return info && info->audio && info->audio->sampleRate != audio.sampleRate;
}

}  // namespace

int runToAvi(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: tavrel-dv to-avi IN.dv OUT.avi   (IN may be - for standard input)\n",
                   stderr);
        return 2;
    }
    const std::string in = argv[1];
    const std::string out = argv[2];
    MonotonicClock clock;
    const Clock::TimePoint started = clock.now();

    auto reader = DvStreamReader::open(in);
    if (!reader) return fail(reader.error().message);
    auto first = (*reader)->next();
    if (!first) return fail(first.error().message);
    if (first->empty()) return fail((*reader)->name() + ": no DV frames");
    auto info = parseFrame(*first);
    if (!info) return fail((*reader)->name() + ": frame 0: " + info.error().message);
    const DvSystem system = info->system;
    // The first frame sets the audio format for the file: an AVI stream has one.
    const std::optional<DvAudioInfo> audio = info->audio;

    const DvRational rate = frameRate(system);
    const AviStreamFormat format{rate.num,
                                 rate.den,
                                 pictureWidth(system),
                                 pictureHeight(system),
                                 audio ? audio->sampleRate : 0,
                                 audio ? audio->channels : 0};
    AviWriter::Options options;
    options.clock = &clock;
    auto writer = AviWriter::create(out, format, options);
    if (!writer) return fail(writer.error().message);

    std::array<std::int16_t, kMaxAudioSamplesPerFrame * 2> pcm{};
    std::string error;
    std::span<const std::uint8_t> frame = *first;
    for (std::int64_t index = 0; !frame.empty(); ++index) {
        if (auto written = (*writer)->writeVideo(frame); !written) {
            error = written.error().message;
            break;
        }
        if (audio) {
            auto samples = extractAudio(frame, pcm);
            if (!samples) {
                error = (*reader)->name() + ": frame " + std::to_string(index) + ": " +
                        samples.error().message;
                break;
            }
            int count = *samples;
            if (count == 0) {
                // A frame without audio (a damaged pack) keeps its place in time as silence.
                count = audioSamplesForFrame(system, audio->sampleRate, index);
                std::fill_n(pcm.begin(), count * audio->channels, std::int16_t{0});
            } else if (std::abs(count - audio->samplesInFrame) > audio->samplesInFrame / 20 &&
                       changedRate(frame, *audio)) {
                // A count far from the first frame's is the cheap sign of another sampling rate.
                auto now = parseFrame(frame);
                error = (*reader)->name() + ": frame " + std::to_string(index) +
                        ": the audio changes from " + describe(system, audio) + " to " +
                        describe(system, now->audio) + "; convert the parts separately";
                break;
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
            const std::size_t size =
                static_cast<std::size_t>(count) * audio->channels * sizeof(std::int16_t);
            if (auto written = (*writer)->writeAudio(std::span(bytes, size)); !written) {
                error = written.error().message;
                break;
            }
        }
        auto next = (*reader)->next();
        if (!next) {
            error = next.error().message;
            break;
        }
        frame = *next;
    }

    const auto closed = (*writer)->close();
    if (error.empty() && !closed) error = closed.error().message;
    const std::int64_t frames = (*writer)->videoFramesWritten();
    const double seconds = std::chrono::duration<double>(clock.now() - started).count();
    const double duration = static_cast<double>(frames) * rate.den / rate.num;
    std::printf("%s: %" PRId64 " frames (%.2f s of %s) written in %.2f s, %.0f frames/s\n",
                out.c_str(), frames, duration, describe(system, audio).c_str(), seconds,
                seconds > 0 ? frames / seconds : 0.0);
    std::fflush(stdout);
    if (!error.empty()) return fail(error);
    return 0;
}
