#include "media/decode/dv_decoder.h"

#include "media/ffmpeg/ffmpeg_library.h"

#include <cstring>

namespace tavrel::media {

namespace {

int lowres(DvDecodeSize size) {
    switch (size) {
        case DvDecodeSize::Full:
            return 0;
        case DvDecodeSize::Half:
            return 1;
        case DvDecodeSize::Quarter:
            return 2;
        case DvDecodeSize::Dc:
            return 3;
    }
    return 0;
}

// swscale fills the unused byte with 0xff; a picture promises 0x00RRGGBB. Four pixels a step,
// which the compiler turns into one vector operation.
void clearUnusedBytes(std::uint32_t* pixels, std::size_t count) {
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        pixels[i] &= 0x00ffffffu;
        pixels[i + 1] &= 0x00ffffffu;
        pixels[i + 2] &= 0x00ffffffu;
        pixels[i + 3] &= 0x00ffffffu;
    }
    for (; i < count; ++i) pixels[i] &= 0x00ffffffu;
}

// One row of 4:1:1 chroma (a sample for every four pixels, in their middle) to 4:2:2 (one for
// every two): each new sample weighs the old one it lies in three to one against its neighbour.
void widenChroma(const std::uint8_t* in, int samples, std::uint8_t* out) {
    out[0] = in[0];
    for (int j = 0; j + 1 < samples; ++j) {
        const int here = in[j], next = in[j + 1];
        out[2 * j + 1] = static_cast<std::uint8_t>((3 * here + next + 2) >> 2);
        out[2 * j + 2] = static_cast<std::uint8_t>((here + 3 * next + 2) >> 2);
    }
    out[2 * samples - 1] = in[samples - 1];
}

// swscale's vector code converts whole blocks of pixels (16 now): a row whose width is a
// multiple of 8 runs on past its right edge to the end of its last block, and a row with no
// room for its last block is left short. Its rows of RGB are made long enough for the blocks;
// a packed picture has room for twice that past its last row.
int rgbStride(int width) {
    return (width * 4 + 63) & ~63;
}
constexpr std::size_t kPastLastRow = 32;  // pixels

std::string avError(const FfmpegLibrary& ffmpeg, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg.av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

PictureSize decodedSize(DvSystem system, DvDecodeSize size) {
    const int shift = lowres(size);
    const int width = size == DvDecodeSize::Dc ? 88 : pictureWidth(system) >> shift;
    return {width, pictureHeight(system) >> shift};
}

Result<std::unique_ptr<DvDecoder>> DvDecoder::create(DvDecodeSize size) {
    const FfmpegLibrary& ffmpeg = *TAVREL_TRY(FfmpegLibrary::get());
    std::unique_ptr<DvDecoder> decoder(new DvDecoder(ffmpeg, size));
    if (auto opened = decoder->open(); !opened) return opened.error();
    return decoder;
}

DvDecoder::DvDecoder(const FfmpegLibrary& ffmpeg, DvDecodeSize size)
    : ffmpeg_(ffmpeg), size_(size) {}

DvDecoder::~DvDecoder() {
    close();
    ffmpeg_.av_packet_free(&packet_);
    ffmpeg_.av_frame_free(&frame_);
    ffmpeg_.sws_freeContext(sws_);
}

Result<void> DvDecoder::open() {
    const AVCodec* codec = ffmpeg_.avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) return Error{"libavcodec has no DV video decoder"};
    context_ = ffmpeg_.avcodec_alloc_context3(codec);
    if (!packet_) packet_ = ffmpeg_.av_packet_alloc();
    if (!frame_) frame_ = ffmpeg_.av_frame_alloc();
    if (!context_ || !packet_ || !frame_) return Error{"out of memory for the DV decoder"};
    context_->lowres = lowres(size_);
    context_->thread_count = 1;
    if (int rc = ffmpeg_.avcodec_open2(context_, codec, nullptr); rc < 0)
        return Error{"cannot open the DV decoder: " + avError(ffmpeg_, rc)};
    // The packet owns one buffer of the largest frame, refilled for every frame; the decoder
    // drops its reference before the next one is written.
    if (!packet_->buf) {
        if (int rc = ffmpeg_.av_new_packet(packet_, static_cast<int>(kMaxFrameSize)); rc < 0)
            return Error{"out of memory for the DV decoder: " + avError(ffmpeg_, rc)};
    }
    decoded_ = false;
    return {};
}

void DvDecoder::close() {
    ffmpeg_.avcodec_free_context(&context_);
}

Result<void> DvDecoder::setSize(DvDecodeSize size) {
    if (size == size_ && context_) return {};
    close();
    size_ = size;
    return open();
}

Result<void> DvDecoder::decode(std::span<const std::uint8_t> frame) {
    if (!context_) return Error{"the DV decoder is not open"};
    if (frame.size() > kMaxFrameSize) return Error{"not a DV frame: too large"};
    std::memcpy(packet_->data, frame.data(), frame.size());
    packet_->size = static_cast<int>(frame.size());
    decoded_ = false;
    if (int rc = ffmpeg_.avcodec_send_packet(context_, packet_); rc < 0)
        return Error{"cannot decode the DV frame: " + avError(ffmpeg_, rc)};
    if (int rc = ffmpeg_.avcodec_receive_frame(context_, frame_); rc < 0)
        return Error{"cannot decode the DV frame: " + avError(ffmpeg_, rc)};
    decoded_ = true;
    return {};
}

Result<RgbPicture> DvDecoder::convert() {
    if (!decoded_) return Error{"no decoded DV frame to convert"};
    // Cairo takes any stride that is a multiple of 4.
    const int stride = rgbStride(frame_->width);
    const std::size_t words = static_cast<std::size_t>(stride / 4) * frame_->height;
    if (rgb_.size() < words) rgb_.resize(words);
    const PictureSize size = TAVREL_TRY(convertTo(rgb_.data(), stride));
    if (size_ == DvDecodeSize::Dc)
        return RgbPicture{rgb_.data() + 1, size.width, size.height, stride};
    return RgbPicture{rgb_.data(), size.width, size.height, stride};
}

Result<PictureSize> DvDecoder::convertInto(std::vector<std::uint32_t>& pixels) {
    if (!decoded_) return Error{"no decoded DV frame to convert"};
    const int width = frame_->width, height = frame_->height;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    if (width % 8 == 0) {
        // Each row's overrun lands on the next row, written after it; the last row's on room
        // let go at once (the vector keeps its capacity, so nothing is allocated again).
        pixels.resize(count + kPastLastRow);
        auto size = convertTo(pixels.data(), width * 4);
        pixels.resize(count);
        return size;
    }
    // Rows swscale would leave short, and the DC picture (its outer columns left out), are
    // converted into the decoder's buffer and copied.
    const RgbPicture picture = TAVREL_TRY(convert());
    pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(&pixels[static_cast<std::size_t>(y) * picture.width],
                    reinterpret_cast<const std::uint8_t*>(picture.pixels) +
                        static_cast<std::ptrdiff_t>(y) * picture.stride,
                    static_cast<std::size_t>(picture.width) * 4);
    return PictureSize{picture.width, picture.height};
}

// The decoded picture's width and height as shown (the DC picture's outer columns included in
// the buffer at `pixels`, left out of the size).
Result<PictureSize> DvDecoder::convertTo(std::uint32_t* pixels, int stride) {
    const int width = frame_->width, height = frame_->height;
    const std::uint8_t* planes[4] = {frame_->data[0], frame_->data[1], frame_->data[2], nullptr};
    int linesizes[4] = {frame_->linesize[0], frame_->linesize[1], frame_->linesize[2], 0};
    int format = frame_->format;
    // swscale converts 4:2:2 to RGB with vector code of its own but takes NTSC's 4:1:1 through
    // its general scaler, at three times the cost: the chroma is widened here first. The DC
    // picture, whose 90 columns end in part of a chroma sample, is small enough to be left to
    // the general scaler.
    if (format == AV_PIX_FMT_YUV411P && width % 4 == 0) {
        // Rows aligned as libavcodec aligns its own: swscale's vector code reads whole blocks.
        const int row = (width / 2 + 63) & ~63;
        const std::size_t plane = static_cast<std::size_t>(row) * height;
        if (chroma_.size() < 2 * plane) chroma_.resize(2 * plane);
        for (int p = 1; p <= 2; ++p) {
            std::uint8_t* out = chroma_.data() + (p - 1) * plane;
            for (int y = 0; y < height; ++y)
                widenChroma(frame_->data[p] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[p],
                            width / 4, out + static_cast<std::size_t>(y) * row);
            planes[p] = out;
            linesizes[p] = row;
        }
        format = AV_PIX_FMT_YUV422P;
    }
    // sws_getCachedContext would rebuild the context on every call for DV's formats (it compares
    // against settings the context adjusts for itself), so the context is kept per picture shape.
    if (!sws_ || swsWidth_ != width || swsHeight_ != height || swsFormat_ != format) {
        ffmpeg_.sws_freeContext(sws_);
        sws_ =
            ffmpeg_.sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, height,
                                   AV_PIX_FMT_0RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws_) return Error{"cannot convert the DV picture to RGB"};
        swsWidth_ = width;
        swsHeight_ = height;
        swsFormat_ = format;
    }
    std::uint8_t* dst[4] = {reinterpret_cast<std::uint8_t*>(pixels), nullptr, nullptr, nullptr};
    int dstStride[4] = {stride, 0, 0, 0};
    ffmpeg_.sws_scale(sws_, planes, linesizes, 0, height, dst, dstStride);
    if (stride == width * 4) {
        clearUnusedBytes(pixels, static_cast<std::size_t>(width) * height);
    } else {
        for (int y = 0; y < height; ++y)
            clearUnusedBytes(pixels + static_cast<std::size_t>(y) * (stride / 4),
                             static_cast<std::size_t>(width));
    }
    if (size_ == DvDecodeSize::Dc) return PictureSize{width - 2, height};
    return PictureSize{width, height};
}

}  // namespace tavrel::media
