// tavrel-dv decode: DV frames to pictures through the decoder the preview uses; with --bench,
// decoding and colour conversion timed apart instead, for the decoding benchmark.

#include "args.h"
#include "counted.h"
#include "commands.h"
#include "frame_source.h"
#include "output.h"
#include "picture_file.h"
#include "progress.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

using namespace tavrel;
using namespace tavrel::media;

namespace {

// --frame and --timecode exclude each other (checked in runDecode). --rgb only matters with
// --bench.
const OptionDef kDecodeOptions[] = {
    {"size", 0, "SIZE", "full (default), half, quarter or dc"},
    {"frame", 0, "N", "only frame N (counted from 0)"},
    {"timecode", 0, "HH:MM:SS:FF", "only the first frame with this time code"},
    {"bench", 0, nullptr, "write nothing: report the CPU time per frame of decoding"},
    {"rgb", 0, nullptr, "with --bench: time the conversion to RGB as well"},
    {"overwrite", 'y', nullptr, "replace existing picture files"},
    {"no-overwrite", 'n', nullptr, "leave existing picture files alone (and skip those frames)"},
};

const CommandHelp kDecodeHelp{
    "decode", "IN OUT",
    "DV frames (raw DV, - for standard input, or a DV AVI file) decoded to pictures.",
    "OUT names the picture files: .png for PNG, anything else PPM. With a\n"
    "printf-style number in it (frame%06d.png) every frame gets a file named by its\n"
    "number; without one OUT is a single picture, so --frame or --timecode is needed.\n"
    "OUT - writes PPM pictures one after the other on standard output, as image2pipe\n"
    "readers take them.\n",
    kDecodeOptions};

// Uses the calling thread's CPU time, not wall time, so time spent waiting on input or in other
// threads is not counted.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Whether `pattern` holds exactly one integer conversion ("%d", "%06d") and no other "%".
bool isNumberPattern(const std::string& pattern) {
    // Examples: "frame%06d.png" and "a%%b%d" have one conversion and are accepted. "%s", "%-5d"
    // ('-' is not a digit) and "%d%d" (two conversions) are rejected.
    int conversions = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        // Only digits may come between '%' and 'd', so widths and zero padding pass.
        std::size_t j = i + 1;
        while (j < pattern.size() && (std::isdigit(static_cast<unsigned char>(pattern[j])))) ++j;
        if (j >= pattern.size() || pattern[j] != 'd') return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

// Builds the file name for a frame from a pattern that passed isNumberPattern.
std::string nameFor(const std::string& pattern, std::int64_t frame) {
    std::string name(pattern.size() + 32, '\0');
    const std::string wide = [&] {
        std::string w = pattern;
        // Widens the conversion so it takes a long long. For example, "frame%06d.png" becomes
        // "frame%06lld.png", and frame 42 then yields "frame000042.png".
        w.replace(w.find('d', w.find('%')), 1, "lld");
        return w;
    }();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n =
        std::snprintf(name.data(), name.size(), wide.c_str(), static_cast<long long>(frame));
#pragma GCC diagnostic pop
    // snprintf returns the length it wanted; a negative result (an encoding error) leaves an empty
    // name.
    name.resize(static_cast<std::size_t>(std::max(n, 0)));
    return name;
}

std::optional<DvTimecode> parseTimecode(const std::string& text) {
    DvTimecode tc;
    char sep = ':';
    // Each field takes at most two digits. Seconds and frames may be separated by ':', ';' or '.'.
    // For example, "01:02:03;04" gives 1 h 2 min 3 s frame 4. The separator is not kept, so the
    // match in runDecode ignores it.
    if (std::sscanf(text.c_str(), "%2d:%2d:%2d%c%2d", &tc.hours, &tc.minutes, &tc.seconds, &sep,
                    &tc.frames) != 5 ||
        (sep != ':' && sep != ';' && sep != '.') || tc.hours > 23 || tc.minutes > 59 ||
        tc.seconds > 59 || tc.frames > 29)
        return std::nullopt;
    return tc;
}

// Reads the whole source, decoding every frame and, with rgb, converting it too, and sums the CPU
// time of each step separately.
int bench(FrameSource& source, DvDecoder& decoder, bool rgb) {
    double decodeCpu = 0, convertCpu = 0;
    long long frames = 0;
    for (;;) {
        auto frame = source.next();
        if (!frame) return failure("decode", frame.error().message);
        if (frame->empty()) break;
        const double t0 = threadCpuSeconds();
        if (auto decoded = decoder.decode(*frame); !decoded)
            return failure("decode", source.name() + ": frame " + std::to_string(frames) + ": " +
                                         decoded.error().message);
        // t1 ends the decode time and starts the conversion time, so the two sums do not overlap.
        const double t1 = threadCpuSeconds();
        decodeCpu += t1 - t0;
        if (rgb) {
            if (auto picture = decoder.convert(); !picture)
                return failure("decode", picture.error().message);
            convertCpu += threadCpuSeconds() - t1;
        }
        ++frames;
    }
    // With zero frames, the division uses 1 so the report still prints (0 us); the command then
    // fails with "no DV frames".
    const double n = frames ? static_cast<double>(frames) : 1.0;
    std::printf("frames: %lld\ndecode CPU per frame: %.1f us\n", frames, decodeCpu / n * 1e6);
    if (rgb) std::printf("RGB conversion CPU per frame: %.1f us\n", convertCpu / n * 1e6);
    return frames ? kExitOk : failure("decode", source.name() + ": no DV frames");
}

}  // namespace

int runDecode(int argc, char** argv) {
    auto args = Args::parse(kDecodeHelp, argc, argv);
    if (!args) return usageError(kDecodeHelp, args.error().message);
    if (args->has("help")) return printHelp(kDecodeHelp), kExitOk;
    const bool benchOnly = args->has("bench");
    // --bench takes only IN; otherwise IN and OUT are both required.
    const std::size_t want = benchOnly ? 1 : 2;
    if (args->operands().size() != want)
        return usageError(kDecodeHelp,
                          args->operands().size() < want
                              ? (benchOnly ? "needs IN" : "needs IN and OUT (or --bench)")
                              : "too many operands");
    DvDecodeSize size = DvDecodeSize::Full;
    if (auto v = args->value("size")) {
        if (*v == "full")
            size = DvDecodeSize::Full;
        else if (*v == "half")
            size = DvDecodeSize::Half;
        else if (*v == "quarter")
            size = DvDecodeSize::Quarter;
        else if (*v == "dc")
            size = DvDecodeSize::Dc;
        else
            return usageError(kDecodeHelp,
                              "--size: \"" + *v + "\" is not full, half, quarter or dc");
    }
    std::optional<std::int64_t> onlyFrame;
    std::optional<DvTimecode> onlyTimecode;
    if (auto v = args->value("frame")) {
        // Frame numbers from 0 up to INT64_MAX / 2 are accepted.
        auto n = parseInteger("frame", *v, 0, INT64_MAX / 2);
        if (!n) return usageError(kDecodeHelp, n.error().message);
        onlyFrame = *n;
    }
    if (auto v = args->value("timecode")) {
        onlyTimecode = parseTimecode(*v);
        if (!onlyTimecode)
            return usageError(kDecodeHelp, "--timecode: \"" + *v + "\" is not HH:MM:SS:FF");
    }
    if (onlyFrame && onlyTimecode)
        return usageError(kDecodeHelp, "--frame and --timecode: one of them");
    const std::string in = args->operands()[0];

    // The benchmark writes no files, so OUT, --frame, --timecode and the overwrite options are not
    // used here.
    if (benchOnly) {
        auto source = openFrameSource(in);
        if (!source) return failure("decode", source.error().message);
        auto decoder = DvDecoder::create(size);
        if (!decoder) return failure("decode", decoder.error().message);
        return bench(**source, **decoder, args->has("rgb"));
    }
    const std::string out = args->operands()[1];
    const bool toStdout = out == "-";
    // Standard output is never a pattern, even if "-" were to match one.
    const bool numbered = !toStdout && isNumberPattern(out);
    const bool single = onlyFrame || onlyTimecode;
    // A plain file name can hold only one picture, so without a number pattern a single frame must
    // be chosen.
    if (!toStdout && !numbered && !single)
        return usageError(kDecodeHelp, "OUT " + out +
                                           " names one picture: give --frame or --timecode, "
                                           "or a number pattern such as frame%06d.png");
    // A name needs more than the four characters ".png" to count as PNG. "x.png" is PNG; ".png"
    // alone is written as PPM.
    const bool png = !toStdout && out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
    // If both -y and -n are given, -y wins. With neither, existing files are refused.
    const Overwrite overwrite = args->has("overwrite")      ? Overwrite::Allow
                                : args->has("no-overwrite") ? Overwrite::Never
                                                            : Overwrite::Refuse;
    auto source = openFrameSource(in);
    if (!source) return failure("decode", source.error().message);
    auto decoder = DvDecoder::create(size);
    if (!decoder) return failure("decode", decoder.error().message);

    auto pictures = PictureFileWriter::create(png);
    if (!pictures) return failure("decode", pictures.error().message);

    // The total may be unknown (for a pipe); Progress gets it as an optional.
    Progress progress("decode " + in, (*source)->size());

    (*source)->onSearching([&progress](std::uint64_t at) { progress.searching(at); });
    // index starts at -1 so the first frame read is frame 0. It stays -1 if the source holds no
    // frames.
    std::int64_t index = -1, written = 0;
    for (;;) {
        auto frame = (*source)->next();
        if (!frame) return failure("decode", frame.error().message);
        if (frame->empty()) break;
        ++index;
        // Progress counts every frame read, including those skipped by --frame or --timecode.
        progress.update((*source)->position(), index + 1);
        if (onlyFrame && index != *onlyFrame) continue;
        if (onlyTimecode) {
            // Frames whose time code cannot be parsed never match, and all four fields must be
            // equal.
            auto info = parseFrame(*frame);
            if (!info || !info->timecode || info->timecode->hours != onlyTimecode->hours ||
                info->timecode->minutes != onlyTimecode->minutes ||
                info->timecode->seconds != onlyTimecode->seconds ||
                info->timecode->frames != onlyTimecode->frames)
                continue;
        }
        const std::string name = toStdout ? "-" : numbered ? nameFor(out, index) : out;
        if (!toStdout) {
            // Each output name is checked before any decoding, so a frame whose file is skipped
            // costs no decoding.
            auto check = checkOutput(name, {in}, overwrite);
            if (!check) return failure("decode", check.error().message);
            if (*check == OutputCheck::Skip) continue;
        }
        if (auto decoded = (*decoder)->decode(*frame); !decoded)
            return failure("decode", (*source)->name() + ": frame " + std::to_string(index) + ": " +
                                         decoded.error().message);
        auto picture = (*decoder)->convert();
        if (!picture) return failure("decode", picture.error().message);
        // The file is opened only after decoding and conversion succeed, so a bad frame leaves no
        // empty file.
        std::FILE* file = toStdout ? stdout : std::fopen(name.c_str(), "wb");
        if (!file) return failure("decode", "cannot create " + name + ": " + std::strerror(errno));
        auto wrote = (*pictures)->write(file, *picture);
        // The file is closed or flushed before the write result is checked, so it is closed on
        // both paths.
        const bool closed = toStdout ? std::fflush(file) == 0 : std::fclose(file) == 0;
        if (!wrote) return failure("decode", "cannot write " + name + ": " + wrote.error().message);
        if (!closed) return failure("decode", "cannot write " + name + ": " + std::strerror(errno));
        ++written;
        // In single mode the loop stops at the first match, so --timecode takes the first frame
        // with that code.
        if (single) break;
    }
    progress.finish();
    if (index < 0) return failure("decode", (*source)->name() + ": no DV frames");
    // For example, --frame 100 on a 50-frame input fails with "no frame 100 (50 frames)".
    if (single && written == 0)
        return failure("decode", (*source)->name() + ": no frame " +
                                     (onlyFrame ? std::to_string(*onlyFrame)
                                                : "with time code " + *args->value("timecode")) +
                                     " (" + framesText(index + 1) + ")");
    if (auto skipped = describeSkips((*source)->skips(), "bytes"); !skipped.empty())
        warning("decode", (*source)->name() + ": " + skipped);
    // When pictures go to standard output, the count goes to standard error so it does not mix
    // into the picture stream.
    std::fprintf(toStdout ? stderr : stdout, "%s written\n",
                 counted(static_cast<long long>(written), "picture", "pictures").c_str());
    return kExitOk;
}
