#pragma once

// The few functions of FFmpeg's codec and scaling libraries that the DV decoder and the test
// pattern use, loaded at the first call for them. A recorder fed by a FireWire or pipe camera,
// headless, never decodes a picture, and loading libavcodec with everything it links costs
// more than the rest of the program's start.

#include "system/result.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tavrel::media {

#define TAVREL_FFMPEG_FUNCTIONS(X)     \
    X(avutil, av_frame_alloc)          \
    X(avutil, av_frame_free)           \
    X(avutil, av_frame_get_buffer)     \
    X(avutil, av_frame_make_writable)  \
    X(avutil, av_strerror)             \
    X(avcodec, avcodec_find_decoder)   \
    X(avcodec, avcodec_find_encoder)   \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, avcodec_free_context)   \
    X(avcodec, avcodec_open2)          \
    X(avcodec, avcodec_send_packet)    \
    X(avcodec, avcodec_receive_frame)  \
    X(avcodec, avcodec_send_frame)     \
    X(avcodec, avcodec_receive_packet) \
    X(avcodec, av_packet_alloc)        \
    X(avcodec, av_packet_free)         \
    X(avcodec, av_packet_unref)        \
    X(avcodec, av_new_packet)          \
    X(swscale, sws_getContext)         \
    X(swscale, sws_freeContext)        \
    X(swscale, sws_scale)

// Each function under its own name: `ffmpeg.avcodec_open2(...)` reads as the call it stands for.
struct FfmpegLibrary {
#define TAVREL_FFMPEG_MEMBER(from, name) decltype(&::name) name = nullptr;
    TAVREL_FFMPEG_FUNCTIONS(TAVREL_FFMPEG_MEMBER)
#undef TAVREL_FFMPEG_MEMBER

    // The libraries of the major versions the program was built against, loaded once; the
    // error names the library that could not be loaded.
    static Result<const FfmpegLibrary*> get();
};

}  // namespace tavrel::media
