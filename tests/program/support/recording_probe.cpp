#include "recording_probe.h"

#include <array>
#include <cstdio>
#include <regex>
#include <string>

namespace tavrel::testing {

Probe probe(const std::filesystem::path& file) {
    const std::string command =
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_name,nb_read_frames,nb_frames,sample_rate,duration,height:format=duration "
        "-of "
        "flat '" +
        file.string() + "' 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    std::array<char, 512> chunk;
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        out.append(chunk.data(), n);
    pclose(pipe);
    Probe result;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("stream.0.nb_read_frames=\"(\\d+)\"")))
        result.videoFrames = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("format.duration=\"([0-9.]+)\"")))
        result.duration = std::stod(m[1]);
    result.hasAudio = out.find("codec_name=\"pcm_s16le\"") != std::string::npos;
    if (std::regex_search(out, m, std::regex("stream.0.duration=\"([0-9.]+)\"")))
        result.videoDuration = std::stod(m[1]);
    // The sound's length is its count of sample frames (the stream header's length).
    std::smatch rate;
    if (std::regex_search(out, m, std::regex("stream.1.nb_frames=\"(\\d+)\"")) &&
        std::regex_search(out, rate, std::regex("stream.1.sample_rate=\"(\\d+)\"")))
        result.audioDuration = std::stod(m[1]) / std::stod(rate[1]);
    if (std::regex_search(out, m, std::regex("stream.0.height=(\\d+)")))
        result.height = std::stoi(m[1]);
    return result;
}

}  // namespace tavrel::testing
