#pragma once
// What ffprobe reads in a recording: its frames counted one by one, its length, its sound.

#include <filesystem>

namespace tavrel::testing {

struct Probe {
    int videoFrames = -1;  // -1: ffprobe found no video stream
    double duration = -1;
    bool hasAudio = false;
    double videoDuration = -1;  // of each stream, from its own header
    double audioDuration = -1;
    int height = -1;
};

Probe probe(const std::filesystem::path& file);

}  // namespace tavrel::testing
