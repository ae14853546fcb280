// The two forms of the `info` report: text for people, JSON for programs. Both say the same.

#include "report.h"

#include <cstdio>

using namespace tavrel::media;

namespace {

// "5-7, 12, 40-41": a sorted list of frame numbers as runs.
std::string runs(const std::vector<std::int64_t>& frames, std::size_t most = 20) {
    std::string text;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        if (shown++ == most) return text + ", ...";
        if (!text.empty()) text += ", ";
        text += std::to_string(frames[i]);
        if (j > i) text += "-" + std::to_string(frames[j]);
        i = j + 1;
    }
    return text;
}

std::string json(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

double durationOf(const Report& r) {
    const DvRational rate = frameRate(*r.system);
    return static_cast<double>(r.frames) * rate.den / rate.num;
}

}  // namespace

void printText(const Report& r) {
    const DvRational rate = frameRate(*r.system);
    std::printf("file:      %s (%s)\n", r.name.c_str(), r.kind.c_str());
    std::printf("system:    %s, %dx%d, %.2f frames/s", systemName(*r.system),
                pictureWidth(*r.system), pictureHeight(*r.system),
                static_cast<double>(rate.num) / rate.den);
    const std::int64_t other = *r.system == DvSystem::Pal ? r.frames - r.palFrames : r.palFrames;
    if (other) std::printf(" (and %lld frames of the other system)", static_cast<long long>(other));
    std::printf("\n");
    if (!r.audioNote.empty())
        std::printf("audio:     %s\n", r.audioNote.c_str());
    else if (r.audio)
        std::printf("audio:     %d Hz, %d-bit, %d channels\n", r.audio->sampleRate,
                    r.audio->bitsPerSample, r.audio->channels);
    else
        std::printf("audio:     none\n");
    std::printf("frames:    %lld\n", static_cast<long long>(r.frames));
    std::printf("duration:  %.3f s\n", durationOf(r));
    if (r.firstTimecode)
        std::printf("timecode:  %s - %s\n", formatTimecode(*r.firstTimecode).c_str(),
                    formatTimecode(*r.lastTimecode).c_str());
    else
        std::printf("timecode:  none\n");
    if (r.firstRecorded)
        std::printf("recorded:  %s - %s\n", formatDateTime(*r.firstRecorded).c_str(),
                    formatDateTime(*r.lastRecorded).c_str());
    else
        std::printf("recorded:  none\n");

    if (r.clean()) {
        std::printf(
            "condition: clean: no recording breaks, dropouts, audio errors, time code "
            "gaps or skipped damage\n");
        return;
    }
    if (r.breaks.empty())
        std::printf("breaks:    none\n");
    else
        std::printf("breaks:    %zu, each a candidate scene boundary:\n", r.breaks.size());
    for (const Report::Break& b : r.breaks)
        std::printf("  frame %lld: %s %s -> %s\n", static_cast<long long>(b.frame),
                    breakKindName(b.what.kind), b.what.from.c_str(), b.what.to.c_str());
    auto damage = [](const char* label, const std::vector<Report::Damage>& list, bool video) {
        if (list.empty()) {
            std::printf("%s none\n", label);
            return;
        }
        long long total = 0;
        for (const auto& d : list)
            total += video ? d.damage.videoErrorBlocks : d.damage.audioErrorSamples;
        std::printf("%s %zu frames, %lld %s:", label, list.size(), total,
                    video ? "DIF blocks marked in error" : "error samples");
        const std::size_t shown = std::min<std::size_t>(list.size(), 20);
        for (std::size_t i = 0; i < shown; ++i)
            std::printf("%s frame %lld (%d)", i ? "," : "", static_cast<long long>(list[i].frame),
                        video ? list[i].damage.videoErrorBlocks : list[i].damage.audioErrorSamples);
        std::printf("%s\n", shown < list.size() ? ", ..." : "");
    };
    damage("dropouts: ", r.videoDropouts, true);
    damage("audio errors:", r.audioErrors, false);
    std::printf("timecode missing: %s\n",
                r.timecodeMissing.empty() ? "none" : ("frames " + runs(r.timecodeMissing)).c_str());
    std::printf("timecode repeated: %s\n", r.timecodeRepeated.empty()
                                               ? "none"
                                               : ("frames " + runs(r.timecodeRepeated)).c_str());
    const std::string skipped = describeSkips(r.skips, r.skipUnit);
    std::printf("skipped:   %s\n", skipped.empty() ? "none" : skipped.substr(8).c_str());
}

void printJson(const Report& r) {
    const DvRational rate = frameRate(*r.system);
    std::printf("{\n  \"file\": %s,\n  \"container\": %s,\n", json(r.name).c_str(),
                json(r.kind).c_str());
    std::printf("  \"system\": \"%s\",\n  \"width\": %d,\n  \"height\": %d,\n",
                systemName(*r.system), pictureWidth(*r.system), pictureHeight(*r.system));
    std::printf("  \"frame_rate\": \"%d/%d\",\n", rate.num, rate.den);
    if (r.audio)
        std::printf("  \"audio\": {\"sample_rate\": %d, \"bits\": %d, \"channels\": %d},\n",
                    r.audio->sampleRate, r.audio->bitsPerSample, r.audio->channels);
    else
        std::printf("  \"audio\": null,\n");
    if (!r.audioNote.empty()) std::printf("  \"audio_stream\": %s,\n", json(r.audioNote).c_str());
    std::printf("  \"frames\": %lld,\n  \"duration\": %.3f,\n", static_cast<long long>(r.frames),
                durationOf(r));
    if (r.firstTimecode)
        std::printf("  \"timecode\": {\"first\": \"%s\", \"last\": \"%s\"},\n",
                    formatTimecode(*r.firstTimecode).c_str(),
                    formatTimecode(*r.lastTimecode).c_str());
    else
        std::printf("  \"timecode\": null,\n");
    if (r.firstRecorded)
        std::printf("  \"recorded\": {\"first\": \"%s\", \"last\": \"%s\"},\n",
                    formatDateTime(*r.firstRecorded).c_str(),
                    formatDateTime(*r.lastRecorded).c_str());
    else
        std::printf("  \"recorded\": null,\n");
    std::printf("  \"clean\": %s,\n  \"breaks\": [", r.clean() ? "true" : "false");
    for (std::size_t i = 0; i < r.breaks.size(); ++i)
        std::printf("%s\n    {\"frame\": %lld, \"kind\": \"%s\", \"from\": %s, \"to\": %s}",
                    i ? "," : "", static_cast<long long>(r.breaks[i].frame),
                    breakKindKey(r.breaks[i].what.kind), json(r.breaks[i].what.from).c_str(),
                    json(r.breaks[i].what.to).c_str());
    std::printf("%s],\n", r.breaks.empty() ? "" : "\n  ");
    auto damage = [](const char* key, const std::vector<Report::Damage>& list, bool video) {
        std::printf("  \"%s\": [", key);
        for (std::size_t i = 0; i < list.size(); ++i)
            std::printf("%s{\"frame\": %lld, \"%s\": %d}", i ? ", " : "",
                        static_cast<long long>(list[i].frame), video ? "blocks" : "samples",
                        video ? list[i].damage.videoErrorBlocks : list[i].damage.audioErrorSamples);
        std::printf("],\n");
    };
    damage("video_dropouts", r.videoDropouts, true);
    damage("audio_errors", r.audioErrors, false);
    auto frames = [](const char* key, const std::vector<std::int64_t>& list) {
        std::printf("  \"%s\": [", key);
        for (std::size_t i = 0; i < list.size(); ++i)
            std::printf("%s%lld", i ? ", " : "", static_cast<long long>(list[i]));
        std::printf("],\n");
    };
    frames("timecode_missing", r.timecodeMissing);
    frames("timecode_repeated", r.timecodeRepeated);
    std::uint64_t skippedBytes = 0;
    std::printf("  \"skipped\": [");
    for (std::size_t i = 0; i < r.skips.size(); ++i) {
        skippedBytes += r.skips[i].bytes;
        std::printf("%s{\"before_frame\": %lld, \"offset\": %llu, \"bytes\": %llu}", i ? ", " : "",
                    static_cast<long long>(r.skips[i].beforeFrame),
                    static_cast<unsigned long long>(r.skips[i].offset),
                    static_cast<unsigned long long>(r.skips[i].bytes));
    }
    std::printf("],\n  \"skipped_bytes\": %llu\n}\n",
                static_cast<unsigned long long>(skippedBytes));
}
