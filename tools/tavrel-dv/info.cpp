// tavrel-dv info: what a raw DV or type-2 DV AVI file holds. Raw DV is read here; an AVI file
// through libavformat's demuxer, so tavrel-dv hands it on to tavrel-dv-av.

#include "commands.h"
#include "media/dv/dv_frame.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#ifdef TAVREL_DV_WITH_AV
extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace {

using namespace tavrel;
using namespace tavrel::media;

struct Summary {
    std::string kind;
    std::optional<DvSystem> system;
    std::optional<DvAudioInfo> audio;
    std::string audioNote;
    std::int64_t frames = 0;
    std::optional<DvTimecode> firstTimecode, lastTimecode;
    std::optional<DvDateTime> firstRecorded, lastRecorded;

    Result<void> add(const std::string& name, std::span<const std::uint8_t> frame) {
        auto where = [&](const std::string& what) {
            return Error{name + ": frame " + std::to_string(frames) + ": " + what};
        };
        auto info = parseFrame(frame);
        if (!info) return where(info.error().message);
        if (!system) system = info->system;
        if (info->system != *system)
            return where(std::string("a ") + systemName(info->system) + " frame in a " +
                         systemName(*system) + " stream");
        if (!audio && info->audio) audio = info->audio;
        if (info->timecode) {
            if (!firstTimecode) firstTimecode = info->timecode;
            lastTimecode = info->timecode;
        }
        if (info->recorded) {
            if (!firstRecorded) firstRecorded = info->recorded;
            lastRecorded = info->recorded;
        }
        ++frames;
        return {};
    }
};

Result<Summary> readRaw(const std::string& path) {
    Summary s;
    s.kind = "raw DV";
    auto reader = DvStreamReader::open(path);
    if (!reader) return reader.error();
    for (;;) {
        auto frame = (*reader)->next();
        if (!frame) return frame.error();
        if (frame->empty()) break;
        if (auto added = s.add(path, *frame); !added) return added.error();
    }
    return s;
}

#ifdef TAVREL_DV_WITH_AV
std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Result<Summary> readAvi(const std::string& path) {
    Summary s;
    s.kind = "DV AVI";
    AVFormatContext* format = nullptr;
    if (int rc = avformat_open_input(&format, path.c_str(), nullptr, nullptr); rc < 0)
        return Error{path + ": cannot read as AVI: " + avError(rc)};
    struct Closer {
        AVFormatContext*& f;
        ~Closer() { avformat_close_input(&f); }
    } closer{format};
    if (int rc = avformat_find_stream_info(format, nullptr); rc < 0)
        return Error{path + ": cannot read as AVI: " + avError(rc)};
    int video = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id == AV_CODEC_ID_DVVIDEO && video < 0)
            video = static_cast<int>(i);
        if (p->codec_type == AVMEDIA_TYPE_AUDIO && s.audioNote.empty()) {
            s.audioNote = std::to_string(p->sample_rate) + " Hz, " +
                          std::to_string(p->bits_per_coded_sample) + "-bit, " +
                          std::to_string(p->ch_layout.nb_channels) + " channels (" +
                          avcodec_get_name(p->codec_id) + " stream)";
        }
    }
    if (video < 0) return Error{path + ": no DV video stream"};
    AVPacket* packet = av_packet_alloc();
    struct PacketFree {
        AVPacket*& p;
        ~PacketFree() { av_packet_free(&p); }
    } freePacket{packet};
    for (;;) {
        const int rc = av_read_frame(format, packet);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) return Error{path + ": frame " + std::to_string(s.frames) + ": " + avError(rc)};
        if (packet->stream_index == video) {
            auto added = s.add(path, std::span<const std::uint8_t>(
                                         packet->data, static_cast<std::size_t>(packet->size)));
            if (!added) {
                av_packet_unref(packet);
                return added.error();
            }
        }
        av_packet_unref(packet);
    }
    return s;
}
#endif

bool isAvi(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[12] = {};
    in.read(head, sizeof head);
    return in && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "AVI ", 4);
}

}  // namespace

int runInfo(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: tavrel-dv info FILE\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
#ifdef TAVREL_DV_WITH_AV
    av_log_set_level(AV_LOG_ERROR);
    auto summary = isAvi(path) ? readAvi(path) : readRaw(path);
#else
    if (isAvi(path)) return runWithAv(argc, argv);
    auto summary = readRaw(path);
#endif
    if (!summary) {
        std::fprintf(stderr, "tavrel-dv info: %s\n", summary.error().message.c_str());
        return 1;
    }
    const Summary& s = summary.value();
    if (!s.system) {
        std::fprintf(stderr, "tavrel-dv info: %s: no DV frames\n", path.c_str());
        return 1;
    }
    const DvRational rate = frameRate(*s.system);
    std::printf("file:      %s (%s)\n", path.c_str(), s.kind.c_str());
    std::printf("system:    %s, %dx%d, %.2f frames/s\n", systemName(*s.system),
                pictureWidth(*s.system), pictureHeight(*s.system),
                static_cast<double>(rate.num) / rate.den);
    if (!s.audioNote.empty())
        std::printf("audio:     %s\n", s.audioNote.c_str());
    else if (s.audio)
        std::printf("audio:     %d Hz, %d-bit, %d channels\n", s.audio->sampleRate,
                    s.audio->bitsPerSample, s.audio->channels);
    else
        std::printf("audio:     none\n");
    std::printf("frames:    %lld\n", static_cast<long long>(s.frames));
    std::printf("duration:  %.3f s\n", static_cast<double>(s.frames) * rate.den / rate.num);
    if (s.firstTimecode)
        std::printf("timecode:  %s - %s\n", formatTimecode(*s.firstTimecode).c_str(),
                    formatTimecode(*s.lastTimecode).c_str());
    else
        std::printf("timecode:  none\n");
    if (s.firstRecorded)
        std::printf("recorded:  %s - %s\n", formatDateTime(*s.firstRecorded).c_str(),
                    formatDateTime(*s.lastRecorded).c_str());
    else
        std::printf("recorded:  none\n");
    return 0;
}
