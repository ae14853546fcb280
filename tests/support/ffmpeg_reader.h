#pragma once

// A file as FFmpeg's command-line tools read it, read in this process: the same demuxers
// (libavformat) and decoders (libavcodec) that ffprobe and ffmpeg run, so that they stay a judge
// of our files apart from our own code, without the cost of starting those programs (each start
// loads some two hundred shared libraries). Each function answers what one command prints, with
// the values spelt as the command spells them.
//
// The messages FFmpeg logs at level error and worse while a function runs on a thread are kept
// in its result and also written to standard error, as `-v error` would; other threads' messages
// go on to FFmpeg's default logging.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavrel::testsupport {

using Fields = std::map<std::string, std::string>;

struct ProbeOptions {
    bool countPackets = false;  // -count_packets
    bool countFrames = false;   // -count_frames
    bool showPackets = false;   // -show_packets
};

// What `ffprobe -v error [-count_packets] [-count_frames] [-show_packets] -show_entries
// stream=...:format=... FILE` prints.
struct ProbeResult {
    bool ok = false;     // ffprobe's exit status would be 0
    std::string errors;  // its messages at level error and worse
    // format_name, duration, and each tag as "TAG:name".
    Fields format;
    // In the file's order: index, codec_type, codec_name, codec_tag_string, width and height
    // (video), sample_rate and channels (audio), r_frame_rate, duration, nb_frames (the stream
    // header's count), nb_read_packets (packets demuxed) and nb_read_frames (frames decoded).
    std::vector<Fields> streams;
    // With showPackets, each packet of every stream as read: stream_index, pts, pos.
    std::vector<Fields> packets;

    // The stream that `-select_streams SPECIFIER` picks ("v:0", "a:0", "v", "a" or an index);
    // empty when there is none, as ffprobe then prints nothing.
    Fields stream(const std::string& specifier) const;
};

ProbeResult ffprobe(const std::filesystem::path& file, ProbeOptions options = {});

struct Extracted {
    bool ok = false;     // ffmpeg's exit status would be 0
    std::string errors;  // its messages at level error and worse
    std::vector<std::uint8_t> bytes;
};

// Which audio streams ffmpeg takes: without -map, the one it chooses (the most channels, among
// streams that had packets while probing, the default stream first); with `-map 0:a`, all.
enum class AudioMap { Chosen, All };

// `ffmpeg -i FILE [-map 0:a] -f s16le -`: the sound decoded, as interleaved signed 16-bit
// little-endian samples. Several streams mapped would be interleaved by ffmpeg's muxer; such a
// file is refused here.
Extracted ffmpegAudioS16le(const std::filesystem::path& file, AudioMap map);

// `ffmpeg -i FILE -map 0:v -c copy -f rawvideo -`: the bytes of the video stream's packets one
// after another. A file of several video streams is refused.
Extracted ffmpegVideoCopy(const std::filesystem::path& file);

// `ffmpeg -lowres LOWRES -i FILE -frames:v 1 -pix_fmt bgr0 -f rawvideo -`: the first picture
// decoded at 1/2^LOWRES of its size, converted by swscale as ffmpeg's automatic scale filter
// converts it, its rows packed.
Extracted ffmpegFirstPictureBgr0(const std::filesystem::path& file, int lowres);

}  // namespace tavrel::testsupport
