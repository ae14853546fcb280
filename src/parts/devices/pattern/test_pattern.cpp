/*
 * Builds the pattern frame by frame: draws a picture into a libavcodec frame, encodes it with the
 * DV encoder, copies the packet into one long buffer, then writes a stereo tone into that frame's
 * audio. drawFrame paints bars, a dark strip, a sweeping box and a clock through fillRect and
 * drawText, which follow the 4:1:1 or 4:2:0 chroma layout chosen per system. FFmpeg objects are
 * released by CodecDeleter through the loaded library.
 */
#include "devices/pattern/test_pattern.h"

#include "media/ffmpeg/ffmpeg_library.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace tavrel::devices {

namespace {

using media::DvSystem;

struct Yuv {
    std::uint8_t y, u, v;
};

// 75% colour bars in studio range.
constexpr std::array<Yuv, 7> kBars = {{{180, 128, 128},
                                       {162, 44, 142},
                                       {131, 156, 44},
                                       {112, 72, 58},
                                       {84, 184, 198},
                                       {65, 100, 212},
                                       {35, 212, 114}}};

// 3x5 glyphs for the digits and ':' (index 10), one row per 3-bit value.
constexpr std::array<std::array<std::uint8_t, 5>, 11> kGlyphs = {{{7, 5, 5, 5, 7},
                                                                  {2, 6, 2, 2, 7},
                                                                  {7, 1, 7, 4, 7},
                                                                  {7, 1, 7, 1, 7},
                                                                  {5, 5, 7, 1, 1},
                                                                  {7, 4, 7, 1, 7},
                                                                  {7, 4, 7, 5, 7},
                                                                  {7, 1, 1, 1, 1},
                                                                  {7, 5, 7, 5, 7},
                                                                  {7, 5, 7, 1, 7},
                                                                  {0, 2, 0, 2, 0}}};

// Luma is painted at full resolution, and chroma at the plane's own resolution. 4:1:1 keeps a
// quarter of the width and every row, while 4:2:0 keeps half the width and half the rows (cy = y
// >> 1). The chroma span is rounded outward: in 4:1:1, x0=6 and w=3 cover chroma columns 1 to 2,
// since cx1 = (6+3+3)/4 = 3. Clipping happens only at the right and bottom, so x0 and y0 must lie
// inside the picture.
void fillRect(AVFrame* f, int x0, int y0, int w, int h, Yuv c) {
    const int cw = f->width / (f->format == AV_PIX_FMT_YUV411P ? 4 : 2);
    const int chShift = f->format == AV_PIX_FMT_YUV420P ? 1 : 0;
    const int xs = f->format == AV_PIX_FMT_YUV411P ? 4 : 2;
    for (int y = y0; y < y0 + h && y < f->height; ++y) {
        std::memset(f->data[0] + y * f->linesize[0] + x0, c.y,
                    static_cast<std::size_t>(std::min(w, f->width - x0)));
        const int cy = y >> chShift;
        const int cx0 = x0 / xs, cx1 = std::min(cw, (x0 + w + xs - 1) / xs);
        std::memset(f->data[1] + cy * f->linesize[1] + cx0, c.u,
                    static_cast<std::size_t>(cx1 - cx0));
        std::memset(f->data[2] + cy * f->linesize[2] + cx0, c.v,
                    static_cast<std::size_t>(cx1 - cx0));
    }
}

// Each character is a 3x5 glyph made of scale-by-scale squares, and the next one starts 4*scale to
// the right, leaving one blank column between. Bit 4 of a row is the left column. The text must
// hold only digits and ':'.
void drawText(AVFrame* f, int x, int y, int scale, const char* text) {
    for (; *text; ++text, x += 4 * scale) {
        const int glyph = *text == ':' ? 10 : *text - '0';
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (kGlyphs[glyph][row] & (4 >> col))
                    fillRect(f, x + col * scale, y + row * scale, scale, scale, {235, 128, 128});
    }
}

// Bars are (width+6)/7 wide, rounded up so that seven cover the picture. A 720-wide picture gives
// 103, and fillRect clips the last bar to 102. The box runs from x=0 on the first frame to
// width-64 on the last; max(1, ...) keeps a one-frame pattern from dividing by zero.
void drawFrame(AVFrame* f, int index, int frames, int fps) {
    const int barWidth = (f->width + 6) / 7;
    for (int i = 0; i < 7; ++i) fillRect(f, i * barWidth, 0, barWidth, f->height, kBars[i]);
    // A strip for the clock, and the sweeping box below it.
    fillRect(f, 0, f->height - 120, f->width, 120, {16, 128, 128});
    const int box = 64;
    fillRect(f, (f->width - box) * index / std::max(1, frames - 1), f->height / 2 - box, box, box,
             {235, 128, 128});
    char text[40];
    // Minutes, seconds and frames of the loop's own time: frame 57 at 25 fps reads 00:02:07.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", index / fps / 60 % 60, index / fps % 60,
                  index % fps);
    drawText(f, 120, f->height - 100, 16, text);
}

// One deleter serves all three owners, so each object is freed by the same loaded library that
// allocated it.
struct CodecDeleter {
    const media::FfmpegLibrary* ffmpeg;
    void operator()(AVCodecContext* c) const { ffmpeg->avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { ffmpeg->av_frame_free(&f); }
    void operator()(AVPacket* p) const { ffmpeg->av_packet_free(&p); }
};

}  // namespace

Result<std::vector<std::uint8_t>> makeTestPattern(DvSystem system, int frames) {
    const media::FfmpegLibrary& ffmpeg = *TAVREL_TRY(media::FfmpegLibrary::get());
    const AVCodec* codec = ffmpeg.avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) return Error{"libavcodec has no DV video encoder"};
    const CodecDeleter deleter{&ffmpeg};
    std::unique_ptr<AVCodecContext, CodecDeleter> ctx(ffmpeg.avcodec_alloc_context3(codec),
                                                      deleter);
    std::unique_ptr<AVFrame, CodecDeleter> picture(ffmpeg.av_frame_alloc(), deleter);
    std::unique_ptr<AVPacket, CodecDeleter> packet(ffmpeg.av_packet_alloc(), deleter);
    if (!ctx || !picture || !packet) return Error{"out of memory for the test pattern"};
    const media::DvRational rate = media::frameRate(system);
    ctx->width = media::pictureWidth(system);
    ctx->height = media::pictureHeight(system);
    ctx->pix_fmt = system == DvSystem::Ntsc ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
    // The time base is one frame period, so a pts of i means frame i.
    ctx->time_base = {rate.den, rate.num};
    ctx->framerate = {rate.num, rate.den};
    ctx->sample_aspect_ratio = system == DvSystem::Ntsc ? AVRational{10, 11} : AVRational{59, 54};
    if (ffmpeg.avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return Error{"cannot open the DV video encoder"};
    picture->width = ctx->width;
    picture->height = ctx->height;
    picture->format = ctx->pix_fmt;
    if (ffmpeg.av_frame_get_buffer(picture.get(), 0) < 0)
        return Error{"out of memory for the test pattern"};

    const std::size_t size = media::frameSize(system);
    const int fps = system == DvSystem::Ntsc ? 30 : 25;
    // Frame i sits at offset size*i, which holds only because every packet is checked to be
    // exactly frameSize bytes.
    std::vector<std::uint8_t> out(size * static_cast<std::size_t>(frames));
    std::vector<std::int16_t> pcm(media::kMaxAudioSamplesPerFrame * 2);
    std::int64_t sampleIndex = 0;
    for (int i = 0; i < frames; ++i) {
        // Needed every round, because the encoder may still hold a reference to the buffers sent
        // last time.
        if (ffmpeg.av_frame_make_writable(picture.get()) < 0)
            return Error{"out of memory for the test pattern"};
        drawFrame(picture.get(), i, frames, fps);
        picture->pts = i;
        // Each picture must yield its packet at once; an encoder that held frames back would fail
        // here.
        if (ffmpeg.avcodec_send_frame(ctx.get(), picture.get()) < 0 ||
            ffmpeg.avcodec_receive_packet(ctx.get(), packet.get()) < 0)
            return Error{"cannot encode the test pattern"};
        if (static_cast<std::size_t>(packet->size) != size)
            return Error{"the DV encoder made a frame of the wrong size"};
        const std::span<std::uint8_t> frame(&out[size * i], size);
        std::memcpy(frame.data(), packet->data, size);
        ffmpeg.av_packet_unref(packet.get());

        // Samples per frame can vary with the frame's index, so the tone's phase follows the
        // running sampleIndex instead of restarting with each frame.
        const media::DvAudioInfo audio{48000, 2, 16, media::audioSamplesForFrame(system, 48000, i)};
        for (int s = 0; s < audio.samplesInFrame; ++s, ++sampleIndex) {
            // -20 dBFS, the usual line-up level; 48 samples a cycle, so the loop joins seamlessly.
            const double phase =
                2 * std::numbers::pi * static_cast<double>(sampleIndex % 48) / 48.0;
            // 3277 is a tenth of 16-bit full scale, and 48 samples a cycle at 48000 Hz make 1000
            // cycles a second.
            const auto v = static_cast<std::int16_t>(std::lround(3277 * std::sin(phase)));
            pcm[2 * s] = pcm[2 * s + 1] = v;
        }
        // The sound goes into the encoded frame in place, after its video is copied in; pcm holds
        // interleaved left and right pairs.
        if (auto packed = media::packAudio(frame, audio, pcm); !packed) return packed.error();
    }
    return out;
}

}  // namespace tavrel::devices
