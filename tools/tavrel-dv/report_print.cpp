// The two forms of the `info` report: text for people, JSON for programs. Both say the same.

#include "report.h"
#include "counted.h"

#include <cstdio>
#include <filesystem>

using namespace tavrel::media;

namespace {

// "5-7, 12, 40-41": a sorted list of frame numbers as runs.
std::string runs(const std::vector<std::int64_t>& frames, std::size_t most = 20) {
    std::string text;
    std::size_t shown = 0;
    // Each pass of the loop takes one run: j advances while the next number is one more than the
    // last. So {5,6,7,12,40,41} gives "5-7, 12, 40-41".
    for (std::size_t i = 0; i < frames.size();) {
        std::size_t j = i;
        while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
        // At most `most` runs are written. On reaching the next one, the text ends with ", ..."
        // and the remaining numbers are not scanned, so with 20 the 21st run becomes the ellipsis.
        if (shown++ == most) return text + ", ...";
        if (!text.empty()) text += ", ";
        text += std::to_string(frames[i]);
        if (j > i) text += "-" + std::to_string(frames[j]);
        i = j + 1;
    }
    return text;
}

// A JSON string. Bytes that are not UTF-8 (a file name may hold any) are written as the code
// points of the same value, so that the JSON stays valid whatever the name.
std::string json(const std::string& s) {
    std::string out = "\"";
    auto escape = [&](unsigned c) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x20) {
            escape(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of a well-formed sequence starting here, or 0.
        std::size_t n = c >= 0xc2 && c <= 0xdf   ? 2
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4
                                                 : 0;
        // A sequence cut off by the end of the string is rejected as a whole.
        if (n && i + n <= s.size()) {
            // Every byte after the lead must be a continuation byte of the form 10xxxxxx.
            for (std::size_t k = 1; k < n; ++k)
                if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) n = 0;
            const auto c1 = n ? static_cast<unsigned char>(s[i + 1]) : 0;
            // These second-byte limits reject overlong forms after e0 and f0, UTF-16 surrogates
            // after ed, and code points above U+10FFFF after f4.
            if ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) ||
                (c == 0xf4 && c1 > 0x8f))
                n = 0;
        } else {
            n = 0;
        }
        if (n) {
            out.append(s, i, n);
            i += n;
        } else {
            escape(c);
            ++i;
        }
    }
    return out + "\"";
}

// NTSC frames last 1001/30000 s and PAL frames 1/25 s: 30000 NTSC frames plus 25 PAL frames give
// 1001 + 1 = 1002 s.
double durationOf(const Report& r) {
    const std::int64_t ntsc = r.frames - r.palFrames;
    return static_cast<double>(ntsc) * 1001 / 30000 + static_cast<double>(r.palFrames) / 25;
}

// Gives a quoted value for JSON, or null when absent; dateText does the same for dates.
std::string tcText(const std::optional<DvTimecode>& tc) {
    return tc ? "\"" + formatTimecode(*tc) + "\"" : "null";
}
std::string dateText(const std::optional<DvDateTime>& d) {
    return d ? "\"" + formatDateTime(*d) + "\"" : "null";
}

// The kinds of damage a frame can show, as the reports name them.
std::string damageKinds(const DvFrameDamage& d, const char* separator) {
    // Kinds come in a fixed order joined by separator: a frame with video errors and bad IDs gives
    // "video_error,bad_block_id" with ",".
    std::string kinds;
    auto add = [&](const char* k) { kinds += (kinds.empty() ? "" : separator) + std::string(k); };
    if (d.videoErrorBlocks) add("video_error");
    if (d.audioErrorSamples) add("audio_error");
    if (d.badIdBlocks) add("bad_block_id");
    return kinds;
}

}  // namespace

void printText(const Report& r) {
    // r.system is dereferenced here, so the report must hold a first frame's system; the rate,
    // size and name all follow that system.
    const DvRational rate = frameRate(*r.system);
    std::printf("file:      %s (%s)\n", r.name.c_str(), r.kind.c_str());
    std::printf("system:    %s, %dx%d, %.2f frames/s", systemName(*r.system),
                pictureWidth(*r.system), pictureHeight(*r.system),
                static_cast<double>(rate.num) / rate.den);
    // other counts the frames of the system the first frame is not: for PAL the NTSC frames, for
    // NTSC the PAL ones.
    const std::int64_t other = *r.system == DvSystem::Pal ? r.frames - r.palFrames : r.palFrames;
    if (other) std::printf(" (and %s of the other system)", framesText(other).c_str());
    std::printf("\n");
    // A note on the audio stream takes the place of the format read from the frames.
    if (!r.audioNote.empty())
        std::printf("audio:     %s\n", r.audioNote.c_str());
    else if (r.audio)
        std::printf("audio:     %d Hz, %d-bit, %s\n", r.audio->sampleRate, r.audio->bitsPerSample,
                    counted(r.audio->channels, "channel", "channels").c_str());
    else
        std::printf("audio:     none\n");
    std::printf("frames:    %lld\n", static_cast<long long>(r.frames));
    std::printf("duration:  %.3f s\n", durationOf(r));
    // ReportBuilder::add sets lastTimecode whenever it sets firstTimecode, so both are present
    // here; the same holds for the dates below.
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

    // The number of recordings is printed when there are several or the report is clean; a single
    // recording with problems leaves the line out.
    if (r.recordings.size() > 1 || r.clean()) std::printf("recordings: %zu\n", r.recordings.size());
    // A clean report stops after the summary, since every list below would be empty.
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
    // Each break's from and to values are printed only when from is non-empty.
    for (const Report::Break& b : r.breaks)
        std::printf("  frame %lld: %s%s\n", static_cast<long long>(b.frame),
                    breakKindName(b.what.kind),
                    b.what.from.empty() ? "" : (" " + b.what.from + " -> " + b.what.to).c_str());
    // A frame with several kinds of damage goes into each matching list.
    std::vector<Report::Damage> videoDropouts, audioErrors, badIds;
    for (const Report::Damage& d : r.damaged) {
        if (d.damage.videoErrorBlocks) videoDropouts.push_back(d);
        if (d.damage.audioErrorSamples) audioErrors.push_back(d);
        if (d.damage.badIdBlocks) badIds.push_back(d);
    }
    // Totals either the video error blocks or the audio error samples across the list. It then
    // names up to 20 frames with their own counts, ending with ", ..." when more were left out.
    auto damage = [](const char* label, const std::vector<Report::Damage>& list, bool video) {
        if (list.empty()) {
            std::printf("%s none\n", label);
            return;
        }
        long long total = 0;
        for (const auto& d : list)
            total += video ? d.damage.videoErrorBlocks : d.damage.audioErrorSamples;
        std::printf(
            "%s %s, %s:", label, framesText(static_cast<long long>(list.size())).c_str(),
            video
                ? counted(total, "DIF block marked in error", "DIF blocks marked in error").c_str()
                : counted(total, "error sample", "error samples").c_str());
        const std::size_t shown = std::min<std::size_t>(list.size(), 20);
        for (std::size_t i = 0; i < shown; ++i)
            std::printf("%s frame %lld (%d)", i ? "," : "", static_cast<long long>(list[i].frame),
                        video ? list[i].damage.videoErrorBlocks : list[i].damage.audioErrorSamples);
        std::printf("%s\n", shown < list.size() ? ", ..." : "");
    };
    damage("dropouts: ", videoDropouts, true);
    damage("audio errors:", audioErrors, false);
    // Bad block IDs get a line only when there are any, and each frame shows its count with its
    // first bad block.
    if (!badIds.empty()) {
        long long total = 0;
        for (const auto& d : badIds) total += d.damage.badIdBlocks;
        std::printf("bad block IDs: %s, %s, kept:",
                    framesText(static_cast<long long>(badIds.size())).c_str(),
                    counted(total, "DIF block", "DIF blocks").c_str());
        const std::size_t shown = std::min<std::size_t>(badIds.size(), 20);
        for (std::size_t i = 0; i < shown; ++i)
            std::printf("%s frame %lld (%d from block %d)", i ? "," : "",
                        static_cast<long long>(badIds[i].frame), badIds[i].damage.badIdBlocks,
                        badIds[i].damage.firstBadIdBlock);
        std::printf("%s\n", shown < badIds.size() ? ", ..." : "");
    }
    if (r.missing.empty()) {
        std::printf("missing:   none\n");
    } else {
        // The total counts every gap, while at most 20 gaps are listed, each as its length and the
        // frame it comes before.
        std::printf("missing:   %s:", framesText(r.missingFrames()).c_str());
        const std::size_t shown = std::min<std::size_t>(r.missing.size(), 20);
        for (std::size_t i = 0; i < shown; ++i)
            std::printf("%s %lld before frame %lld", i ? "," : "",
                        static_cast<long long>(r.missing[i].frames),
                        static_cast<long long>(r.missing[i].beforeFrame));
        std::printf("%s\n", shown < r.missing.size() ? ", ..." : "");
    }
    // The blank tape and REC START lines appear only when non-empty; the two time code lines
    // always appear, saying none when empty.
    if (!r.blank.empty()) std::printf("blank tape: frames %s\n", runs(r.blank).c_str());
    if (!r.recStart.empty()) std::printf("REC START: frames %s\n", runs(r.recStart).c_str());
    std::printf("timecode missing: %s\n",
                r.timecodeMissing.empty() ? "none" : ("frames " + runs(r.timecodeMissing)).c_str());
    std::printf("timecode repeated: %s\n", r.timecodeRepeated.empty()
                                               ? "none"
                                               : ("frames " + runs(r.timecodeRepeated)).c_str());
    const std::string skipped = describeSkips(r.skips, r.skipUnit);
    std::printf("skipped:   %s\n", skipped.empty() ? "none" : skipped.substr(8).c_str());
}

std::string toJson(const Report& r) {
    std::string o;
    char buf[512];
    // Scalar fields are formatted through the 512-byte buffer. Names, notes and checksums are
    // appended directly, and those that can hold any bytes pass through json() first.
    auto put = [&](const char* format, auto... args) {
        std::snprintf(buf, sizeof buf, format, args...);
        o += buf;
    };
    const DvRational rate = frameRate(*r.system);
    // The container key carries the report's kind.
    o += "{\n  \"file\": " + json(r.name) + ",\n  \"container\": " + json(r.kind) + ",\n";
    put("  \"system\": \"%s\",\n  \"width\": %d,\n  \"height\": %d,\n", systemName(*r.system),
        pictureWidth(*r.system), pictureHeight(*r.system));
    put("  \"frame_rate\": \"%d/%d\",\n", rate.num, rate.den);
    if (r.audio)
        put("  \"audio\": {\"sample_rate\": %d, \"bits\": %d, \"channels\": %d},\n",
            r.audio->sampleRate, r.audio->bitsPerSample, r.audio->channels);
    else
        o += "  \"audio\": null,\n";
    if (!r.audioNote.empty()) o += "  \"audio_stream\": " + json(r.audioNote) + ",\n";
    // Only the file name of the second pair's path goes into the JSON, not its directories.
    if (!r.secondPair.empty())
        o += "  \"audio_channels_3_4\": " +
             json(std::filesystem::path(r.secondPair).filename().string()) + ",\n";
    put("  \"frames\": %lld,\n  \"duration\": %.3f,\n", static_cast<long long>(r.frames),
        durationOf(r));
    if (r.firstTimecode)
        o += "  \"timecode\": {\"first\": " + tcText(r.firstTimecode) +
             ", \"last\": " + tcText(r.lastTimecode) + "},\n";
    else
        o += "  \"timecode\": null,\n";
    if (r.firstRecorded)
        o += "  \"recorded\": {\"first\": " + dateText(r.firstRecorded) +
             ", \"last\": " + dateText(r.lastRecorded) + "},\n";
    else
        o += "  \"recorded\": null,\n";
    // damaged_frames counts frames with any damage, not blocks or samples.
    put("  \"clean\": %s,\n  \"missing_frames\": %lld,\n  \"damaged_frames\": %zu,\n",
        r.clean() ? "true" : "false", static_cast<long long>(r.missingFrames()), r.damaged.size());
    o += "  \"breaks\": [";
    for (std::size_t i = 0; i < r.breaks.size(); ++i) {
        put("%s\n    {\"frame\": %lld, \"kind\": \"%s\"", i ? "," : "",
            static_cast<long long>(r.breaks[i].frame), breakKindKey(r.breaks[i].what.kind));
        if (!r.breaks[i].what.from.empty())
            o += ", \"from\": " + json(r.breaks[i].what.from) +
                 ", \"to\": " + json(r.breaks[i].what.to);
        o += "}";
    }
    // An empty array closes on the line it opened; a non-empty one ends on its own line. The same
    // pattern repeats below.
    o += r.breaks.empty() ? "],\n" : "\n  ],\n";
    o += "  \"recordings\": [";
    for (std::size_t i = 0; i < r.recordings.size(); ++i) {
        const Report::Recording& rec = r.recordings[i];
        put("%s\n    {\"first_frame\": %lld, \"frames\": %lld, \"missing\": %lld, \"damaged\": "
            "%lld,\n",
            i ? "," : "", static_cast<long long>(rec.firstFrame),
            static_cast<long long>(rec.frames), static_cast<long long>(rec.missing),
            static_cast<long long>(rec.damaged));
        o += "     \"timecode\": {\"start\": " + tcText(rec.firstTimecode) +
             ", \"end\": " + tcText(rec.lastTimecode) + "},\n";
        o += "     \"recorded\": {\"start\": " + dateText(rec.firstRecorded) +
             ", \"end\": " + dateText(rec.lastRecorded) + "}";
        if (!rec.frameMd5.empty()) {
            o += ",\n     \"frame_md5\": [";
            for (std::size_t k = 0; k < rec.frameMd5.size(); ++k)
                o += (k ? (k % 4 ? ", \"" : ",\n       \"") : "\"") + rec.frameMd5[k] + "\"";
            o += "]";
        }
        o += "}";
    }
    o += r.recordings.empty() ? "],\n" : "\n  ],\n";
    o += "  \"missing\": [";
    for (std::size_t i = 0; i < r.missing.size(); ++i)
        put("%s{\"before_frame\": %lld, \"frames\": %lld, \"filled\": %lld}", i ? ", " : "",
            static_cast<long long>(r.missing[i].beforeFrame),
            static_cast<long long>(r.missing[i].frames),
            static_cast<long long>(r.missing[i].filled));
    o += "],\n  \"damaged\": [";
    for (std::size_t i = 0; i < r.damaged.size(); ++i) {
        const DvFrameDamage& d = r.damaged[i].damage;
        // The kinds are joined with commas into one string, beside the raw counts of each kind.
        put("%s\n    {\"frame\": %lld, \"kinds\": \"%s\", \"video_error_blocks\": %d, "
            "\"audio_error_samples\": %d, \"bad_id_blocks\": %d, \"first_bad_id_block\": %d}",
            i ? "," : "", static_cast<long long>(r.damaged[i].frame), damageKinds(d, ",").c_str(),
            d.videoErrorBlocks, d.audioErrorSamples, d.badIdBlocks, d.firstBadIdBlock);
    }
    o += r.damaged.empty() ? "],\n" : "\n  ],\n";
    // Both lists are filtered from damaged. A frame appears in video_dropouts only with video
    // error blocks and in audio_errors only with error samples, each entry holding just that
    // count.
    auto damage = [&](const char* key, bool video) {
        o += "  \"" + std::string(key) + "\": [";
        bool any = false;
        for (const Report::Damage& d : r.damaged) {
            const int n = video ? d.damage.videoErrorBlocks : d.damage.audioErrorSamples;
            if (!n) continue;
            put("%s{\"frame\": %lld, \"%s\": %d}", any ? ", " : "", static_cast<long long>(d.frame),
                video ? "blocks" : "samples", n);
            any = true;
        }
        o += "],\n";
    };
    damage("video_dropouts", true);
    damage("audio_errors", false);
    auto frames = [&](const char* key, const std::vector<std::int64_t>& list) {
        o += "  \"" + std::string(key) + "\": [";
        for (std::size_t i = 0; i < list.size(); ++i)
            put("%s%lld", i ? ", " : "", static_cast<long long>(list[i]));
        o += "],\n";
    };
    frames("timecode_missing", r.timecodeMissing);
    frames("timecode_repeated", r.timecodeRepeated);
    frames("rec_start", r.recStart);
    frames("blank", r.blank);
    // The merge object is written only when the report holds one. frames_missing_from_every_pass
    // reuses the report's own missing total.
    if (r.merge) {
        const Report::Merge& m = *r.merge;
        o += "  \"merge\": {\"passes\": [";
        for (std::size_t i = 0; i < m.passes.size(); ++i) {
            const Report::Merge::Pass& p = m.passes[i];
            o += std::string(i ? "," : "") + "\n      {\"file\": " + json(p.name);
            put(", \"frames\": %lld, \"frames_used\": %lld, \"blank_left_out\": %lld, "
                "\"repeats_left_out\": %lld, \"blocks_taken\": %lld}",
                static_cast<long long>(p.framesRead), static_cast<long long>(p.framesUsed),
                static_cast<long long>(p.blank), static_cast<long long>(p.repeats),
                static_cast<long long>(p.blocksTaken));
        }
        put("],\n    \"frames_repaired\": %zu, \"blocks_damaged_in_every_pass\": %lld, "
            "\"frames_damaged_in_every_pass\": %lld, \"frames_missing_from_every_pass\": %lld,\n",
            m.repaired.size(), static_cast<long long>(m.damagedBlocks),
            static_cast<long long>(m.damagedFrames), static_cast<long long>(r.missingFrames()));
        o += "    \"repaired\": [";
        for (std::size_t i = 0; i < m.repaired.size(); ++i)
            put("%s%lld", i ? ", " : "", static_cast<long long>(m.repaired[i]));
        o += "],\n    \"sources\": [";
        for (std::size_t i = 0; i < m.sources.size(); ++i) {
            // Source rows go eight to a line; each row holds one frame number per pass, with -1
            // where that pass has no copy.
            o += i ? (i % 8 ? ", [" : ",\n      [") : "[";
            for (std::size_t k = 0; k < m.sources[i].size(); ++k)
                put("%s%lld", k ? ", " : "", static_cast<long long>(m.sources[i][k]));
            o += "]";
        }
        o += "]},\n";
    }
    // skipped_bytes totals the length of every skip, including one marked at_end.
    std::uint64_t skippedBytes = 0;
    o += "  \"skipped\": [";
    for (std::size_t i = 0; i < r.skips.size(); ++i) {
        skippedBytes += r.skips[i].bytes;
        put("%s{\"before_frame\": %lld, \"offset\": %llu, \"bytes\": %llu%s}", i ? ", " : "",
            static_cast<long long>(r.skips[i].beforeFrame),
            static_cast<unsigned long long>(r.skips[i].offset),
            static_cast<unsigned long long>(r.skips[i].bytes),
            r.skips[i].tail ? ", \"at_end\": true" : "");
    }
    put("],\n  \"skipped_bytes\": %llu\n}\n", static_cast<unsigned long long>(skippedBytes));
    return o;
}

// Rows are numbered by position. An absent time code or date leaves its field empty, blank and
// rec_start print as 0 or 1, and md5 stays empty unless checksums were on.
std::string framesCsv(const Report& r) {
    std::string o =
        "frame,timecode,recorded,missing_before,blank,rec_start,video_error_blocks,"
        "audio_error_samples,bad_id_blocks,md5\n";
    char buf[256];
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const Report::Row& row = r.rows[i];
        std::snprintf(buf, sizeof buf, "%zu,%s,%s,%lld,%d,%d,%d,%d,%d,%s\n", i,
                      row.timecode ? formatTimecode(*row.timecode).c_str() : "",
                      row.recorded ? formatDateTime(*row.recorded).c_str() : "",
                      static_cast<long long>(row.missingBefore), row.blank, row.recStart,
                      row.damage.videoErrorBlocks, row.damage.audioErrorSamples,
                      row.damage.badIdBlocks, row.md5.c_str());
        o += buf;
    }
    return o;
}

// Has the same columns as framesCsv, but an absent time code or date becomes null and the booleans
// become true or false.
std::string framesJson(const Report& r) {
    std::string o = "[";
    char buf[512];
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const Report::Row& row = r.rows[i];
        std::snprintf(buf, sizeof buf,
                      "%s\n  {\"frame\": %zu, \"timecode\": %s, \"recorded\": %s, "
                      "\"missing_before\": %lld, \"blank\": %s, \"rec_start\": %s, "
                      "\"video_error_blocks\": %d, \"audio_error_samples\": %d, "
                      "\"bad_id_blocks\": %d, \"md5\": \"%s\"}",
                      i ? "," : "", i, tcText(row.timecode).c_str(), dateText(row.recorded).c_str(),
                      static_cast<long long>(row.missingBefore), row.blank ? "true" : "false",
                      row.recStart ? "true" : "false", row.damage.videoErrorBlocks,
                      row.damage.audioErrorSamples, row.damage.badIdBlocks, row.md5.c_str());
        o += buf;
    }
    return o + (r.rows.empty() ? "]\n" : "\n]\n");
}
