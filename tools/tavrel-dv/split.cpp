// tavrel-dv split: one file per recording, cut where the tape says a new one begins, each frame
// copied as it is.

#include "args.h"
#include "counted.h"
#include "commands.h"
#include "frame_source.h"
#include "media/dv/dv_splitter.h"
#include "part_file.h"
#include "progress.h"
#include "sidecar.h"
#include "tracked_frames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

using namespace tavrel;
using namespace tavrel::media;

namespace {

// With neither --size nor --duration, parts are cut at recording breaks.
const OptionDef kSplitOptions[] = {
    {"dir", 0, "DIR", "where the parts go (default: the current folder)"},
    {"size", 0, "SIZE", "parts of at most SIZE bytes (700M, 4G...) instead of at breaks"},
    {"duration", 'd', "SECONDS", "parts of at most SECONDS instead of at breaks"},
    {"breaks", 0, nullptr, "with --size or --duration: at recording breaks as well"},
};

const CommandHelp kSplitHelp{
    "split", "IN",
    "A raw DV or DV AVI file cut into parts at its recording breaks (see info\n"
    "--help), each named by the recording date and time of its first frame:\n"
    "2024-05-01_14-03-59.dv.",
    "Frames are copied, never re-encoded, and every whole frame lands in exactly one\n"
    "part: the parts put together are the input's frames. Raw DV gives raw DV parts,\n"
    "AVI gives type-2 DV AVI parts (audio taken from the frames). A change of system\n"
    "or audio mode always starts a part. A name in use is never overwritten: _2,\n"
    "_3... go before the extension. Frames without a recording date name their part\n"
    "after the input and the first frame's number.\n",
    kSplitOptions};

// Builds the part's path from the first frame's recording date and time, or from the input's stem
// and the frame index when it has none; "-" is named stdin.
std::string partName(const std::filesystem::path& dir, const std::string& input,
                     const DvFrameInfo& info, std::int64_t index, const char* ext) {
    char stem[64];
    if (info.recorded) {
        const DvDateTime& d = *info.recorded;
        std::snprintf(stem, sizeof stem, "%04d-%02d-%02d_%02d-%02d-%02d", d.year, d.month, d.day,
                      d.hour, d.minute, d.second);
    } else {
        const std::string base =
            input == "-" ? "stdin" : std::filesystem::path(input).stem().string();
        // The stem is capped at 40 characters so that it, the underscore and the index fit the
        // 64-byte buffer; the index is zero-padded to six digits.
        std::snprintf(stem, sizeof stem, "%.40s_%06lld", base.c_str(),
                      static_cast<long long>(index));
    }
    return (dir / (std::string(stem) + ext)).string();
}

}  // namespace

int runSplit(int argc, char** argv) {
    auto args = Args::parse(kSplitHelp, argc, argv);
    if (!args) return usageError(kSplitHelp, args.error().message);
    if (args->has("help")) return printHelp(kSplitHelp), kExitOk;
    if (args->operands().size() != 1)
        return usageError(kSplitHelp, args->operands().empty() ? "needs IN" : "too many operands");
    const std::string in = args->operands()[0];
    DvSplitter::Options options;
    double maxSeconds = 0;
    if (auto v = args->value("size")) {
        auto size = parseFileSizeLimit("size", *v);
        if (!size) return usageError(kSplitHelp, size.error().message);
        options.maxBytes = *size;
    }
    if (auto v = args->value("duration")) {
        auto seconds = parseNumber("duration", *v, 0.001, 1e7);
        if (!seconds) return usageError(kSplitHelp, seconds.error().message);
        maxSeconds = *seconds;
    }
    // Breaks are used when asked for, or when no limit is given; a limit alone turns them off.
    options.atRecordingBreaks = args->has("breaks") || (!options.maxBytes && maxSeconds == 0);
    const std::filesystem::path dir = args->value("dir").value_or(".");
#ifndef TAVREL_DV_WITH_AV
    // AVI input is handed with the same arguments to runWithAv.
    if (isAviFile(in)) return runWithAv(argc, argv);
#endif
    std::error_code ec;
    // The output folder must already exist; it is not created.
    if (!std::filesystem::is_directory(dir, ec))
        return failure("split", dir.string() + ": not a folder");
    auto source = openFrameSource(in);
    if (!source) return failure("split", source.error().message);
    // Any source kind other than raw DV is treated as AVI, and its parts are written as AVI.
    const bool avi = (*source)->kind() != std::string("raw DV");

    MonotonicClock clock;
    Progress progress("split " + in, (*source)->size());
    (*source)->onSearching([&progress](std::uint64_t at) { progress.searching(at); });
    // Created at the first frame, since a --duration limit needs that frame's rate.
    std::optional<DvSplitter> splitter;
    std::unique_ptr<PartFile> part;
    std::optional<ReportBuilder> report;
    std::string partPath, why;
    std::int64_t index = 0, partFirst = 0, parts = 0;
    bool lossy = false;
    // Closes the current part, trims its report to the frames actually written, writes its sidecar
    // when it holds any frames and prints its range; a close error is returned before a sidecar
    // error.
    auto finishPart = [&]() -> Result<void> {
        if (!part) return {};
        auto closed = part->close();
        // After a failed write (a full disk) the part holds fewer frames than it was given.
        const std::int64_t inFile = part->frames();
        report->keepFirst(inFile);
        report->report().secondPair = part->companion();
        part.reset();
        lossy = lossy || report->report().lossy();
        // A part that ends up empty gets no sidecar or manifest lines.
        auto written = inFile > 0 ? writeSidecar(partPath, report->report()) : Result<void>{};
        // The range runs from partFirst to partFirst + inFile - 1, as input frame numbers.
        std::printf("%s: frames %lld-%lld (%s), %s%s\n", partPath.c_str(),
                    static_cast<long long>(partFirst),
                    static_cast<long long>(partFirst + inFile - 1), framesText(inFile).c_str(),
                    why.c_str(), closed ? "" : "; not all written");
        if (!report->report().secondPair.empty())
            std::printf("%s: channels 3 and 4 of the tape\n", report->report().secondPair.c_str());
        if (!closed) return closed;
        return written;
    };
    TrackedFrames frames(**source);
    for (;; ++index) {
        auto tracked = frames.next();
        if (!tracked) return failure("split", tracked.error().message);
        if (!*tracked) break;
        const DvTrackedFrame& frame = **tracked;
        if (!splitter) {
            const DvRational rate = frameRate(frame.info.system);
            if (maxSeconds > 0)
                options.maxFrames = std::max<std::int64_t>(
                    1, static_cast<std::int64_t>(maxSeconds * rate.num / rate.den + 1e-9));
            splitter.emplace(options);
        }
        // The splitter sees the frame's breaks, its size and what the open part would weigh with
        // it (0 when no part is open) to decide whether a new part starts.
        const auto decision = splitter->feed(frame.verdict.breaks, frame.bytes.size(),
                                             part ? part->sizeWith(frame.bytes.size(), 1) : 0);
        if (decision.newPart) {
            // The old part is finished before the next is created, so its report still belongs to
            // it.
            if (auto done = finishPart(); !done) return failure("split", done.error().message);
            const auto format = avi ? PartFile::Format::Avi : PartFile::Format::RawDv;
            auto made =
                PartFile::create(format, partName(dir, in, frame.info, index, extensionOf(format)),
                                 frame.info, clock);
            if (!made) return failure("split", made.error().message);
            part = std::move(made).value();
            partPath = part->path();
            partFirst = index;
            why = decision.why == "start" ? "from the start" : "after " + withArticle(decision.why);
            report.emplace(partPath, avi ? "DV AVI" : "raw DV",
                           ReportBuilder::Options{.checksums = true, .rows = false});
            ++parts;
        }
        // On a failed write, what was written is still finished and reported; its own error is
        // dropped in favour of the write's.
        if (auto wrote = part->write(frame.bytes); !wrote) {
            (void)finishPart();
            return failure("split", wrote.error().message);
        }
        report->add(frame);
        progress.update((*source)->position(), index + 1);
    }
    progress.finish();
    if (auto done = finishPart(); !done) return failure("split", done.error().message);
    // No part means no frame was found at all.
    if (parts == 0) {
        const std::string skipped = describeSkips((*source)->skips(), "bytes");
        return failure("split", (*source)->name() + ": no DV frames" +
                                    (skipped.empty() ? "" : " (" + skipped + ")"));
    }
    if (auto skipped = describeSkips((*source)->skips(), "bytes"); !skipped.empty()) {
        warning("split", (*source)->name() + ": " + skipped + "; every whole frame is kept");
    }
    // A frame cut short at the end of the input is left out, so the run ends as lossy.
    if ((*source)->lastFrameCutShort()) {
        warning("split", (*source)->name() + ": the last frame is cut short, left out");
        lossy = true;
    }
    return lossy ? kExitLossy : kExitOk;
}
