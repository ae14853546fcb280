#pragma once

// DV video to pictures through libavcodec, at the four sizes a DV decoder offers: full, half,
// quarter, and the DC coefficients alone (one pixel per 8x8 block).

#include "media/dv/dv_frame.h"
#include "system/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace tavrel::media {

struct FfmpegLibrary;

enum class DvDecodeSize { Full, Half, Quarter, Dc };

struct PictureSize {
    int width;
    int height;
    friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// 720x480, 360x240, 180x120, 88x60 for NTSC; 576, 288, 144, 72 lines for PAL. The DC picture is
// 90 blocks wide; one column each side is left out, as DV decoders have always shown it.
PictureSize decodedSize(DvSystem system, DvDecodeSize size);

// Pixels the GUI draws directly: 32 bits, 0x00RRGGBB in host byte order (Cairo's RGB24).
// `stride` is in bytes and may exceed width * 4.
struct RgbPicture {
    const std::uint32_t* pixels;
    int width;
    int height;
    int stride;
};

// One decoder context reused frame after frame. After the first frame of a size, decoding and
// converting allocate no picture memory: the packet, the decoded planes and the RGB buffer are
// reused. Not thread-safe; one thread decodes.
class DvDecoder {
  public:
    static Result<std::unique_ptr<DvDecoder>> create(DvDecodeSize size = DvDecodeSize::Full);
    ~DvDecoder();
    DvDecoder(const DvDecoder&) = delete;
    DvDecoder& operator=(const DvDecoder&) = delete;

    // libavcodec fixes the reduced resolution when the context opens, so a new size reopens it.
    Result<void> setSize(DvDecodeSize size);
    DvDecodeSize size() const { return size_; }

    // Decodes one whole DV frame into the decoder's YUV picture.
    Result<void> decode(std::span<const std::uint8_t> frame);

    // The last decoded picture as RGB, in a buffer the decoder keeps; valid until the next
    // convert() or setSize(). Kept apart from decode() so that each can be measured and a
    // preview that skips frames need not convert them.
    Result<RgbPicture> convert();
    // The same picture into the caller's buffer, rows packed (stride = width), resized to fit:
    // a picture that leaves the decoder needs no copy of its own.
    Result<PictureSize> convertInto(std::vector<std::uint32_t>& pixels);

  private:
    Result<PictureSize> convertTo(std::uint32_t* pixels, int stride);
    DvDecoder(const FfmpegLibrary& ffmpeg, DvDecodeSize size);
    Result<void> open();
    void close();

    const FfmpegLibrary& ffmpeg_;
    DvDecodeSize size_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* sws_ = nullptr;
    int swsWidth_ = 0, swsHeight_ = 0, swsFormat_ = -1;
    bool decoded_ = false;
    std::vector<std::uint32_t> rgb_;
    std::vector<std::uint8_t> chroma_;  // NTSC's 4:1:1 chroma widened to 4:2:2, both planes
};

}  // namespace tavrel::media
