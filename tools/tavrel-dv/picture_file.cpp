/*
 * Writes an RgbPicture to a stdio stream as binary PPM or as PNG. Each 32-bit pixel holds red,
 * green and blue in bits 16–23, 8–15 and 0–7; these are unpacked into a tightly packed RGB24
 * buffer reused between calls. PPM puts a text header before the bytes. PNG goes through a
 * libavcodec encoder kept in Png and rebuilt only when the picture size changes.
 */
#include "picture_file.h"

#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace tavrel;
using namespace tavrel::media;

// Holds the encoder between pictures; the destructor frees all three, and the free calls take null
// pointers.
struct PictureFileWriter::Png {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int width = 0, height = 0;
    ~Png() {
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

Result<std::unique_ptr<PictureFileWriter>> PictureFileWriter::create(bool png) {
    auto writer = std::unique_ptr<PictureFileWriter>(new PictureFileWriter(png));
    if (png) {
        // Fails at creation, before any picture, when libavcodec has no PNG encoder.
        if (!avcodec_find_encoder(AV_CODEC_ID_PNG)) return Error{"no PNG encoder in libavcodec"};
        writer->encoder_ = std::make_unique<Png>();
    }
    return writer;
}

PictureFileWriter::PictureFileWriter(bool png) : png_(png) {}
PictureFileWriter::~PictureFileWriter() = default;

Result<void> PictureFileWriter::write(std::FILE* to, const RgbPicture& p) {
    // Three bytes per pixel with no row padding: 720×576 takes 1,244,160 bytes.
    rgb_.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y) {
        // The stride is in bytes and may be wider than width × 4.
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(p.pixels) +
                                                   static_cast<std::ptrdiff_t>(y) * p.stride);
        std::uint8_t* out = &rgb_[static_cast<std::size_t>(y) * p.width * 3];
        for (int x = 0; x < p.width; ++x) {
            *out++ = static_cast<std::uint8_t>(row[x] >> 16);
            *out++ = static_cast<std::uint8_t>(row[x] >> 8);
            *out++ = static_cast<std::uint8_t>(row[x]);
        }
    }
    const std::uint8_t* data = rgb_.data();
    std::size_t size = rgb_.size();
    std::string header;
    if (!png_) {
        header = "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n";
    } else {
        Png& e = *encoder_;
        // Built on first use and again on a size change; the packet is kept.
        if (!e.context || e.width != p.width || e.height != p.height) {
            avcodec_free_context(&e.context);
            av_frame_free(&e.frame);
            e.context = avcodec_alloc_context3(avcodec_find_encoder(AV_CODEC_ID_PNG));
            e.frame = av_frame_alloc();
            e.packet = e.packet ? e.packet : av_packet_alloc();
            if (!e.context || !e.frame || !e.packet) return Error{"out of memory"};
            e.context->width = p.width;
            e.context->height = p.height;
            e.context->pix_fmt = AV_PIX_FMT_RGB24;
            e.context->time_base = {1, 25};
            if (avcodec_open2(e.context, e.context->codec, nullptr) < 0)
                return Error{"cannot open the PNG encoder"};
            e.width = p.width;
            e.height = p.height;
        }
        e.frame->format = AV_PIX_FMT_RGB24;
        e.frame->width = p.width;
        e.frame->height = p.height;
        e.frame->data[0] = rgb_.data();
        e.frame->linesize[0] = p.width * 3;
        // One frame in, one packet out: each picture is encoded on its own.
        if (avcodec_send_frame(e.context, e.frame) < 0 ||
            avcodec_receive_packet(e.context, e.packet) < 0)
            return Error{"PNG encoding failed"};
        data = e.packet->data;
        size = static_cast<std::size_t>(e.packet->size);
    }
    // Cleared so that a short write that sets no errno reports EIO.
    errno = 0;
    const bool ok = std::fwrite(header.data(), 1, header.size(), to) == header.size() &&
                    std::fwrite(data, 1, size, to) == size;
    // The packet is released after writing, so the next receive can fill it again.
    if (png_) av_packet_unref(encoder_->packet);
    if (!ok) return Error{std::strerror(errno ? errno : EIO)};
    return {};
}
