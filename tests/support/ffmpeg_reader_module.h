#pragma once

// The functions of ffmpeg_reader.h as the module that holds them hands them over. They live in a
// module of their own, loaded at the first call, because loading libavformat and libavcodec with
// their libraries costs a tenth of a second of processor time, and most test processes never
// read a file with them.

#include "ffmpeg_reader.h"

namespace tavrel::testsupport {

struct ReaderFunctions {
    ProbeResult (*ffprobe)(const std::filesystem::path& file, ProbeOptions options);
    Extracted (*ffmpegAudioS16le)(const std::filesystem::path& file, AudioMap map);
    Extracted (*ffmpegVideoCopy)(const std::filesystem::path& file);
    Extracted (*ffmpegFirstPictureBgr0)(const std::filesystem::path& file, int lowres);
};

}  // namespace tavrel::testsupport

// The module's one exported name.
extern "C" const tavrel::testsupport::ReaderFunctions tavrel_ffmpeg_reader_functions;
