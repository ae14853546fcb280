/*
 * Reads a recording through testsupport::ffprobe with frames counted, treating the first stream as
 * the video and the second as the sound by position alone. Each field is turned into a number only
 * when it is written in plain digits, so N/A, negative values and missing fields leave the -1
 * defaults in Probe.
 */
#include "recording_probe.h"

#include "ffmpeg_reader.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace tavrel::testing {

namespace {

// A value ffprobe printed, when it is a number: not N/A, not negative.
std::optional<double> number(const testsupport::Fields& fields, const std::string& key,
                             bool decimals) {
    const auto found = fields.find(key);
    // An empty value, N/A or a minus sign fails the digit test; a dot passes only when decimals is
    // set, so 12.5 is read as a duration but not as a count.
    if (found == fields.end() || found->second.empty() ||
        !std::all_of(found->second.begin(), found->second.end(), [&](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) || (decimals && c == '.');
        }))
        return std::nullopt;
    return std::stod(found->second);
}

}  // namespace

Probe probe(const std::filesystem::path& file) {
    const auto probed = testsupport::ffprobe(file, {.countFrames = true});
    const testsupport::Fields none;
    // A missing stream is read from an empty field set, so all its values stay unset.
    const auto& video = probed.streams.size() > 0 ? probed.streams[0] : none;
    const auto& audio = probed.streams.size() > 1 ? probed.streams[1] : none;
    Probe result;
    if (const auto frames = number(video, "nb_read_frames", false))
        result.videoFrames = static_cast<int>(*frames);
    if (const auto seconds = number(probed.format, "duration", true)) result.duration = *seconds;
    // Any stream with 16-bit little-endian PCM counts as sound, wherever it stands among the
    // streams.
    result.hasAudio = std::any_of(probed.streams.begin(), probed.streams.end(),
                                  [](const auto& s) { return s.at("codec_name") == "pcm_s16le"; });
    if (const auto seconds = number(video, "duration", true)) result.videoDuration = *seconds;
    // The sound's length is its count of sample frames (the stream header's length).
    const auto samples = number(audio, "nb_frames", false);
    const auto rate = number(audio, "sample_rate", false);
    // With both known the length is samples over rate: 96000 sample frames at 48000 per second
    // give 2 seconds.
    if (samples && rate) result.audioDuration = *samples / *rate;
    if (const auto height = number(video, "height", false))
        result.height = static_cast<int>(*height);
    return result;
}

}  // namespace tavrel::testing
