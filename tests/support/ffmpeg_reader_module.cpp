/*
 * Implements, inside the loaded module, the four readers that ffmpeg_reader.cpp calls through the
 * exported table. Each reader registers a CatchErrors for its thread so FFmpeg's error messages
 * land in its result, then opens the file with openInput and picks a stream. probe mirrors ffprobe
 * and counts frames with decodeStep. The audio and picture readers decode through decodeAll, and
 * videoCopy copies packets directly. libav objects are held in unique_ptrs with deleters that call
 * the matching free functions, so every early return releases them.
 */
#include "ffmpeg_reader_module.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tavrel::testsupport {
namespace {

// The messages of the functions below, caught per thread: FFmpeg has one log callback for the
// whole process, and a test may read a file while the program under test decodes on other
// threads. Kept in a table rather than in thread-local variables, which LeakSanitizer's scan of a
// loaded module's threads does not survive.
struct Catcher {
    // `into` receives the formatted lines. printPrefix is av_log_format_line2's state telling
    // whether the next line begins with a prefix.
    std::string* into;
    int printPrefix;
};
// Guards `catchers`, which every thread's log calls consult.
std::mutex catchersLock;
std::map<std::thread::id, Catcher> catchers;

// For a thread with a catcher, messages less severe than error are dropped, and the rest are
// formatted into at most 1023 characters and appended. Other threads go to the default callback,
// called after the lock is released.
void logMessage(void* object, int level, const char* format, va_list arguments) {
    {
        const std::lock_guard lock(catchersLock);
        const auto found = catchers.find(std::this_thread::get_id());
        if (found != catchers.end()) {
            // The low byte holds the level, higher numbers being less severe, so a warning is
            // discarded here rather than passed on.
            if ((level & 0xff) > AV_LOG_ERROR) return;
            char line[1024];
            av_log_format_line2(object, level, format, arguments, line, sizeof line,
                                &found->second.printPrefix);
            *found->second.into += line;
            return;
        }
    }
    av_log_default_callback(object, level, format, arguments);
}

// Set once, as the module loads; the default callback still takes every other thread's messages.
[[maybe_unused]] const bool callbackSet = (av_log_set_callback(logMessage), true);

// Registers its thread's catcher for its lifetime. On destruction it unregisters and echoes what
// was caught to standard error. Copying is deleted because each copy's destructor would erase the
// one shared entry.
class CatchErrors {
  public:
    explicit CatchErrors(std::string& into) : into_(into) {
        const std::lock_guard lock(catchersLock);
        // printPrefix starts at 1 so the first caught line gets its prefix.
        catchers[std::this_thread::get_id()] = {&into, 1};
    }
    ~CatchErrors() {
        {
            const std::lock_guard lock(catchersLock);
            catchers.erase(std::this_thread::get_id());
        }
        if (!into_.empty()) std::cerr << into_ << std::flush;
    }
    CatchErrors(const CatchErrors&) = delete;
    CatchErrors& operator=(const CatchErrors&) = delete;

  private:
    std::string& into_;
};

// Zero-filled, so the text is empty if av_strerror writes nothing.
std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

void addError(std::string& errors, const std::string& line) {
    errors += line + "\n";
}

// The libav free functions take a pointer to the pointer; each deleter passes the address of its
// own parameter.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;
using Decoder = std::unique_ptr<AVCodecContext, CodecCloser>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

enum class Tool { Ffprobe, Ffmpeg };

// Opens FILE as both tools do: its format probed, then its streams' parameters found by reading
// and decoding the first packets, with the decoder options given on the command line. ffprobe
// gives up when those are not found; ffmpeg only when the file has no stream at all.
Format openInput(const std::filesystem::path& file, Tool tool, std::string& errors,
                 const char* decoderOption = nullptr, const char* decoderValue = nullptr) {
    AVFormatContext* opened = nullptr;
    if (const int r = avformat_open_input(&opened, file.c_str(), nullptr, nullptr); r < 0) {
        addError(errors, file.string() + ": " + errorText(r));
        return nullptr;
    }
    Format format(opened);
    // avformat_find_stream_info takes one option dictionary per stream, so each stream gets a copy
    // of the same decoder option. All of them are freed afterwards, used or not.
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    if (decoderOption)
        for (auto& o : options) av_dict_set(&o, decoderOption, decoderValue, 0);
    // A file with no streams passes null instead of indexing an empty vector.
    const int r = avformat_find_stream_info(format.get(), options.empty() ? nullptr : &options[0]);
    for (auto& o : options) av_dict_free(&o);
    if (r < 0) {
        addError(errors, file.string() + ": could not find codec parameters: " + errorText(r));
        // ffmpeg goes on with a message when stream parameters are missing but streams exist.
        if (tool == Tool::Ffprobe || format->nb_streams == 0) return nullptr;
    }
    return format;
}

Decoder openDecoder(AVStream* stream, std::string& errors, const char* option = nullptr,
                    const char* value = nullptr) {
    // No decoder is not an error here; probe then tells this case from a decoder that failed to
    // open.
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    Decoder decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return nullptr;
    // Gives the decoder the stream's time base for the packet timestamps it receives.
    decoder->pkt_timebase = stream->time_base;
    AVDictionary* options = nullptr;
    if (option) av_dict_set(&options, option, value, 0);
    const int r = avcodec_open2(decoder.get(), codec, &options);
    av_dict_free(&options);
    if (r < 0) {
        addError(errors, "could not open the decoder of stream " + std::to_string(stream->index) +
                             ": " + errorText(r));
        return nullptr;
    }
    return decoder;
}

// Output past 127 characters is truncated; the attribute lets the compiler check the format
// against its arguments.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
    char text[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// ffprobe's spelling of a time: seconds with six decimals, or N/A when unknown.
std::string seconds(std::int64_t ts, AVRational timeBase) {
    // A timestamp of 90000 in a 1/90000 time base reads "1.000000".
    if (ts == AV_NOPTS_VALUE) return "N/A";
    return formatted("%f", static_cast<double>(ts) * av_q2d(timeBase));
}

// A count of zero also reads N/A, as with ffprobe.
std::string countOrNa(std::uint64_t n) {
    return n ? std::to_string(n) : std::string("N/A");
}

// One step of ffprobe's frame counting: the packet sent once, then one frame taken. More than
// zero while there may be more to take; an error ends the packet.
int decodeStep(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame, bool& packetNew,
               std::uint64_t& frames) {
    int r = 0;
    bool gotFrame = false;
    if (packetNew) {
        r = avcodec_send_packet(decoder, packet);
        // The decoder wants a frame taken first; packetNew stays true so the next step sends the
        // packet again.
        if (r == AVERROR(EAGAIN)) {
            r = 0;
        } else if (r >= 0 || r == AVERROR_EOF) {
            r = 0;
            packetNew = false;
        }
    }
    if (r >= 0) {
        r = avcodec_receive_frame(decoder, frame);
        if (r >= 0)
            gotFrame = true;
        else if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            r = 0;
    }
    // Any other send or receive error ends the calling loop, because the loop continues only while
    // the result is above zero.
    if (r < 0) return r;
    if (gotFrame) {
        ++frames;
        av_frame_unref(frame);
    }
    // A packet yielding two frames: step 1 sends it and takes a frame (1), step 2 takes the second
    // (1), step 3 gets EAGAIN with the packet sent (0).
    return gotFrame || packetNew;
}

// The one stream of TYPE, as ffmpeg maps 0:v or 0:a; -1 with a message when there is none, or
// more than these functions read.
int onlyStream(AVFormatContext* format, AVMediaType type, const char* specifier,
               std::string& errors) {
    int found = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type != type) continue;
        // A second stream of the type makes the call fail rather than pick one.
        if (found >= 0) {
            addError(errors, std::string("more than one stream matches ") + specifier +
                                 ", which is not read here");
            return -1;
        }
        found = static_cast<int>(i);
    }
    if (found < 0)
        addError(errors, std::string("Stream map '") + specifier + "' matches no streams.");
    return found;
}

// The audio stream ffmpeg takes when no -map says: the most channels, a stream that had packets
// while the file was probed before one that had none, and the default stream before the others;
// the first of equals.
int chosenAudio(AVFormatContext* format, std::string& errors) {
    int chosen = -1;
    long best = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // A stream that had packets outweighs any default flag, which in turn outweighs the
        // channel count. A mono stream with packets scores 100000001 and beats a default stereo
        // stream without packets at 5000002. The strict comparison keeps the first of equal
        // scores.
        const long score = stream->codecpar->ch_layout.nb_channels +
                           100000000L * !!(stream->event_flags & AVSTREAM_EVENT_FLAG_NEW_PACKETS) +
                           5000000L * !!(stream->disposition & AV_DISPOSITION_DEFAULT);
        if (score > best) {
            best = score;
            chosen = static_cast<int>(i);
        }
    }
    if (chosen < 0) addError(errors, "Output file #0 does not contain any stream");
    return chosen;
}

// Decodes every packet of STREAM as ffmpeg does, handing each frame to USE: a packet the decoder
// refuses is an error message and the next packet, not the end.
template <typename Use>
bool decodeAll(AVFormatContext* format, int stream, AVCodecContext* decoder, std::string& errors,
               Use&& use) {
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    // Sends one packet, or null to flush, and takes every frame it yields. It returns false only
    // when `use` asks to stop. A send or receive error adds a message and returns true, so reading
    // goes on.
    const auto drain = [&](const AVPacket* sent) {
        const int r = avcodec_send_packet(decoder, sent);
        if (r < 0 && r != AVERROR_EOF) {
            addError(errors, "Error while decoding stream #0:" + std::to_string(stream) + ": " +
                                 errorText(r));
            return true;
        }
        for (;;) {
            const int got = avcodec_receive_frame(decoder, frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) {
                addError(errors, "Error while decoding stream #0:" + std::to_string(stream) + ": " +
                                     errorText(got));
                return true;
            }
            const bool more = use(frame.get());
            av_frame_unref(frame.get());
            if (!more) return false;
        }
    };
    while (av_read_frame(format, packet.get()) >= 0) {
        // Packets of other streams are skipped without decoding.
        const bool more = packet->stream_index != stream || drain(packet.get());
        av_packet_unref(packet.get());
        if (!more) return false;
    }
    // The null packet flushes out frames the decoder still holds. Callers here ignore the result.
    return drain(nullptr);
}

ProbeResult probe(const std::filesystem::path& file, ProbeOptions options) {
    ProbeResult result;
    CatchErrors catching(result.errors);
    const Format format = openInput(file, Tool::Ffprobe, result.errors);
    if (!format) return result;
    // Streams found while reading are not ffprobe's to count: it sizes its tables once.
    const unsigned count = format->nb_streams;
    std::vector<Decoder> decoders;
    for (unsigned i = 0; i < count; ++i) {
        decoders.push_back(openDecoder(format->streams[i], result.errors));
        // A stream whose codec has no decoder keeps a null entry and no frame count. A decoder
        // that exists but will not open ends the probe with `ok` false.
        if (!decoders.back() && avcodec_find_decoder(format->streams[i]->codecpar->codec_id))
            return result;
    }

    std::vector<std::uint64_t> packets(count), frames(count);
    if (options.countPackets || options.countFrames || options.showPackets) {
        Packet packet(av_packet_alloc());
        Frame frame(av_frame_alloc());
        while (av_read_frame(format.get(), packet.get()) == 0) {
            const auto index = static_cast<unsigned>(packet->stream_index);
            if (index < count) {
                // Showing packets also counts them.
                if (options.countPackets || options.showPackets) ++packets[index];
                if (options.showPackets)
                    result.packets.push_back(
                        {{"stream_index", std::to_string(index)},
                         {"pts",
                          packet->pts == AV_NOPTS_VALUE ? "N/A" : std::to_string(packet->pts)},
                         {"pos", packet->pos == -1 ? "N/A" : std::to_string(packet->pos)}});
                // Each packet is decoded to the end: decodeStep repeats until it reports nothing
                // more or an error.
                if (options.countFrames && decoders[index]) {
                    bool packetNew = true;
                    while (decodeStep(decoders[index].get(), packet.get(), frame.get(), packetNew,
                                      frames[index]) > 0) {
                    }
                }
            }
            av_packet_unref(packet.get());
        }
        // After the last read, `packet` is unreferenced, with no data and zero size, so sending it
        // flushes each decoder of its remaining frames.
        if (options.countFrames) {
            for (unsigned i = 0; i < count; ++i) {
                if (!decoders[i]) continue;
                bool packetNew = true;
                while (decodeStep(decoders[i].get(), packet.get(), frame.get(), packetNew,
                                  frames[i]) > 0) {
                }
            }
        }
    }

    result.format["format_name"] = format->iformat->name;
    result.format["duration"] = seconds(format->duration, AV_TIME_BASE_Q);
    const AVDictionaryEntry* tag = nullptr;
    // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so every tag is listed in
    // turn.
    while ((tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        result.format[std::string("TAG:") + tag->key] = tag->value;

    for (unsigned i = 0; i < count; ++i) {
        const AVStream* stream = format->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        Fields fields;
        fields["index"] = std::to_string(i);
        const char* type = av_get_media_type_string(par->codec_type);
        fields["codec_type"] = type ? type : "unknown";
        const AVCodecDescriptor* descriptor = avcodec_descriptor_get(par->codec_id);
        fields["codec_name"] = descriptor ? descriptor->name : "unknown";
        char tagText[AV_FOURCC_MAX_STRING_SIZE] = {};
        fields["codec_tag_string"] = av_fourcc_make_string(tagText, par->codec_tag);
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            fields["width"] = std::to_string(par->width);
            fields["height"] = std::to_string(par->height);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            fields["sample_rate"] = std::to_string(par->sample_rate);
            fields["channels"] = std::to_string(par->ch_layout.nb_channels);
        }
        fields["r_frame_rate"] =
            formatted("%d/%d", stream->r_frame_rate.num, stream->r_frame_rate.den);
        fields["duration"] = seconds(stream->duration, stream->time_base);
        fields["nb_frames"] = countOrNa(static_cast<std::uint64_t>(stream->nb_frames));
        fields["nb_read_frames"] = countOrNa(frames[i]);
        fields["nb_read_packets"] = countOrNa(packets[i]);
        result.streams.push_back(std::move(fields));
    }
    // `ok` is set only here, once every stream's fields are filled.
    result.ok = true;
    return result;
}

Extracted audioS16le(const std::filesystem::path& file, AudioMap map) {
    Extracted result;
    CatchErrors catching(result.errors);
    const Format format = openInput(file, Tool::Ffmpeg, result.errors);
    if (!format) return result;
    // With All, exactly one audio stream must exist; otherwise the stream is picked by the
    // ffmpeg-like score.
    const int index = map == AudioMap::All
                          ? onlyStream(format.get(), AVMEDIA_TYPE_AUDIO, "0:a", result.errors)
                          : chosenAudio(format.get(), result.errors);
    if (index < 0) return result;
    const Decoder decoder = openDecoder(format->streams[index], result.errors);
    if (!decoder) return result;

    // ffmpeg's filters convert the decoder's samples to what the encoder takes, signed 16-bit;
    // the rate and channels stay those of the first frame. A sound that changes either midway
    // would need its resampling too, which these tests have no use for: refused.
    std::unique_ptr<SwrContext, SwrFreer> converter;
    // A rate of 0 marks that no frame has come yet; the first frame fixes the rate and channel
    // layout for the rest.
    int rate = 0;
    AVChannelLayout layout{};
    bool refused = false;
    decodeAll(format.get(), index, decoder.get(), result.errors, [&](const AVFrame* frame) {
        if (rate == 0) {
            rate = frame->sample_rate;
            av_channel_layout_copy(&layout, &frame->ch_layout);
        } else if (frame->sample_rate != rate ||
                   av_channel_layout_compare(&layout, &frame->ch_layout) != 0) {
            addError(result.errors, "the sound changes its rate or channels, not read here");
            refused = true;
            return false;
        }
        // Signed 16-bit output is two bytes per sample per channel: 1920 stereo samples make 7680
        // bytes.
        const auto bytes =
            static_cast<std::size_t>(frame->nb_samples) * frame->ch_layout.nb_channels * 2;
        // Interleaved S16 is already the output layout; planar S16 is a different format and goes
        // through the converter.
        if (frame->format == AV_SAMPLE_FMT_S16) {
            result.bytes.insert(result.bytes.end(), frame->extended_data[0],
                                frame->extended_data[0] + bytes);
            return true;
        }
        // Built from the first frame needing conversion. Input and output share rate and layout,
        // so only the sample format and interleaving change.
        if (!converter) {
            SwrContext* made = nullptr;
            if (swr_alloc_set_opts2(&made, &layout, AV_SAMPLE_FMT_S16, rate, &layout,
                                    static_cast<AVSampleFormat>(frame->format), rate, 0,
                                    nullptr) < 0 ||
                swr_init(made) < 0) {
                swr_free(&made);
                addError(result.errors, "no conversion to signed 16-bit samples");
                refused = true;
                return false;
            }
            converter.reset(made);
        }
        const std::size_t at = result.bytes.size();
        result.bytes.resize(at + bytes);
        std::uint8_t* out = result.bytes.data() + at;
        const int converted =
            swr_convert(converter.get(), &out, frame->nb_samples,
                        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
        // Keeps only what swr_convert wrote; a negative result keeps nothing.
        result.bytes.resize(at + static_cast<std::size_t>(std::max(converted, 0)) *
                                     frame->ch_layout.nb_channels * 2);
        return true;
    });
    av_channel_layout_uninit(&layout);
    // Decoding errors stay in `errors` without clearing `ok`; only a refusal does.
    result.ok = !refused;
    return result;
}

Extracted videoCopy(const std::filesystem::path& file) {
    Extracted result;
    CatchErrors catching(result.errors);
    const Format format = openInput(file, Tool::Ffmpeg, result.errors);
    if (!format) return result;
    const int index = onlyStream(format.get(), AVMEDIA_TYPE_VIDEO, "0:v", result.errors);
    if (index < 0) return result;
    // ffmpeg shifts the input's timestamps to start at 0, and copies from the first key frame
    // that is not before that start.
    const AVStream* stream = format->streams[index];
    // A start_time of 1000000 in AV_TIME_BASE units with a 1/25 stream time base becomes 25.
    const std::int64_t start =
        format->start_time == AV_NOPTS_VALUE
            ? 0
            : av_rescale_q(format->start_time, AV_TIME_BASE_Q, stream->time_base);
    Packet packet(av_packet_alloc());
    bool started = false;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            // Once a key frame at or after the start is found, every later packet of the stream is
            // copied, key frame or not. A packet without pts can start the copy.
            if (!started)
                started = (packet->flags & AV_PKT_FLAG_KEY) &&
                          (packet->pts == AV_NOPTS_VALUE || packet->pts >= start);
            if (started)
                result.bytes.insert(result.bytes.end(), packet->data, packet->data + packet->size);
        }
        av_packet_unref(packet.get());
    }
    // `ok` is true even when no packet qualified and `bytes` is empty.
    result.ok = true;
    return result;
}

Extracted firstPictureBgr0(const std::filesystem::path& file, int lowres) {
    Extracted result;
    CatchErrors catching(result.errors);
    const std::string lowresText = std::to_string(lowres);
    // lowres also goes to the decoders that probe the file, and not only to the decoder opened
    // below.
    const Format format =
        openInput(file, Tool::Ffmpeg, result.errors, "lowres", lowresText.c_str());
    if (!format) return result;
    const int index = onlyStream(format.get(), AVMEDIA_TYPE_VIDEO, "0:v", result.errors);
    if (index < 0) return result;
    const Decoder decoder =
        openDecoder(format->streams[index], result.errors, "lowres", lowresText.c_str());
    if (!decoder) return result;
    Frame picture(av_frame_alloc());
    // Keeps a reference to the first decoded frame and stops decoding there.
    decodeAll(format.get(), index, decoder.get(), result.errors, [&](const AVFrame* frame) {
        av_frame_ref(picture.get(), frame);
        return false;
    });
    // No frame was referenced, so the picture has no data.
    if (!picture->data[0]) {
        addError(result.errors, "no picture decoded");
        return result;
    }

    // ffmpeg's scale filter, inserted to convert the decoder's pictures to bgr0, with the
    // options ffmpeg and the filter give swscale: bicubic, as many threads as the filter graph
    // (one more than the processors), MPEG-2's chroma position for 4:2:0, and the picture's own
    // colour matrix and range.
    Frame out(av_frame_alloc());
    out->format = AV_PIX_FMT_BGR0;
    out->width = picture->width;
    out->height = picture->height;
    // A decoder already giving bgr0 is copied without swscale.
    if (picture->format == AV_PIX_FMT_BGR0) {
        av_frame_ref(out.get(), picture.get());
    } else {
        std::unique_ptr<SwsContext, SwsFreer> scaler(sws_alloc_context());
        SwsContext* s = scaler.get();
        av_opt_set_int(s, "srcw", picture->width, 0);
        av_opt_set_int(s, "srch", picture->height, 0);
        av_opt_set_int(s, "src_format", picture->format, 0);
        av_opt_set_int(s, "dstw", out->width, 0);
        av_opt_set_int(s, "dsth", out->height, 0);
        av_opt_set_int(s, "dst_format", out->format, 0);
        av_opt_set(s, "sws_flags", "bicubic", 0);
        const int cpus = av_cpu_count();
        // Four processors give five threads; the count is capped at 16, and one processor gives
        // one.
        av_opt_set_int(s, "threads", cpus > 1 ? std::min(cpus + 1, 16) : 1, 0);
        av_opt_set_int(s, "src_h_chr_pos", -513, 0);
        // Only yuv420p gets a different vertical source chroma position.
        av_opt_set_int(s, "src_v_chr_pos", picture->format == AV_PIX_FMT_YUV420P ? 128 : -513, 0);
        av_opt_set_int(s, "dst_h_chr_pos", -513, 0);
        av_opt_set_int(s, "dst_v_chr_pos", -513, 0);
        if (sws_init_context(s, nullptr, nullptr) < 0) {
            addError(result.errors, "no conversion to bgr0");
            return result;
        }
        int* inverse = nullptr;
        int* table = nullptr;
        int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
        sws_getColorspaceDetails(s, &inverse, &inFull, &table, &outFull, &brightness, &contrast,
                                 &saturation);
        int space = picture->colorspace;
        // Any colorspace outside the accepted set falls back to BT470BG's coefficients, used both
        // for input and output.
        if (space < 1 || space > 10 || space == 8) space = AVCOL_SPC_BT470BG;
        const int* coefficients = sws_getCoefficients(space);
        // An unspecified range keeps swscale's default for the input.
        if (picture->color_range != AVCOL_RANGE_UNSPECIFIED)
            inFull = picture->color_range == AVCOL_RANGE_JPEG;
        sws_setColorspaceDetails(s, coefficients, inFull, coefficients, outFull, brightness,
                                 contrast, saturation);
        // The output buffer is allocated only now, after width, height and format are set.
        if (av_frame_get_buffer(out.get(), 0) < 0 ||
            sws_scale_frame(s, out.get(), picture.get()) < 0) {
            addError(result.errors, "the conversion to bgr0 failed");
            return result;
        }
    }
    // Alignment 1 packs the rows: 720x576 gives 720 * 576 * 4 = 1658880 bytes.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_BGR0, out->width, out->height, 1);
    result.bytes.resize(static_cast<std::size_t>(size));
    av_image_copy_to_buffer(result.bytes.data(), size, out->data, out->linesize, AV_PIX_FMT_BGR0,
                            out->width, out->height, 1);
    result.ok = true;
    return result;
}

}  // namespace
}  // namespace tavrel::testsupport

// Exported with C linkage so dlsym finds this exact name. The initialisers follow ReaderFunctions'
// member order, which must pair probe with ffprobe, audioS16le with ffmpegAudioS16le, videoCopy
// with ffmpegVideoCopy and firstPictureBgr0 with ffmpegFirstPictureBgr0.
extern "C" const tavrel::testsupport::ReaderFunctions tavrel_ffmpeg_reader_functions = {
    tavrel::testsupport::probe, tavrel::testsupport::audioS16le, tavrel::testsupport::videoCopy,
    tavrel::testsupport::firstPictureBgr0};
