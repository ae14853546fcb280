// tavrel-dv to-avi IN.dv OUT.avi: raw DV to a type-2 DV AVI file, through the writer the recorder
// uses, as fast as the disk takes it.

#include "args.h"
#include "counted.h"
#include "avi_output.h"
#include "commands.h"
#include "frame_source.h"
#include "output.h"
#include "progress.h"
#include "sidecar.h"
#include "tracked_frames.h"

#include <cinttypes>
#include <cstdio>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::media;

namespace {

// Giving neither option leaves Overwrite::Refuse; giving both is a usage error further down.
const OptionDef kToAviOptions[] = {
    {"overwrite", 'y', nullptr, "replace OUT.avi if it exists"},
    {"no-overwrite", 'n', nullptr, "leave an existing OUT.avi alone and do nothing (exit 0)"},
};

const CommandHelp kToAviHelp{
    "to-avi", "IN.dv OUT.avi",
    "Raw DV (IN may be - for standard input, or a pipe) to a type-2 DV AVI file, the\n"
    "recorder's own writer: OpenDML past 1 GB, readable up to its last second if the\n"
    "run is cut off.",
    "Damaged input is read as a tape deck plays it: bytes that cannot be a whole\n"
    "frame are skipped with a warning, every whole frame is kept, a frame with\n"
    "damaged block IDs too. An AVI file holds one system and one audio rate, the\n"
    "first frame's; frames of another are left out with a warning (split first).\n"
    "OUT.avi is never the input, and is neither standard output nor a pipe: an AVI\n"
    "file needs seeking. OUT.avi.tavrel.json beside it reports its recordings,\n"
    "missing and damaged frames and every frame's MD5; MD5SUMS in its folder gets\n"
    "both files' sums. Exit status 3: written, but frames were missing or damaged.\n",
    kToAviOptions};

}  // namespace

int runToAvi(int argc, char** argv) {
    auto args = Args::parse(kToAviHelp, argc, argv);
    if (!args) return usageError(kToAviHelp, args.error().message);
    if (args->has("help")) return printHelp(kToAviHelp), kExitOk;
    if (args->operands().size() != 2)
        return usageError(kToAviHelp, args->operands().size() < 2 ? "needs IN.dv and OUT.avi"
                                                                  : "too many operands");
    if (args->has("overwrite") && args->has("no-overwrite"))
        return usageError(kToAviHelp, "-y and -n say opposite things");
    const std::string in = args->operands()[0];
    const std::string out = args->operands()[1];
    // Caught by name before stat, since "-" is not a path to look at.
    if (out == "-")
        return failure("to-avi",
                       "an AVI file cannot go to standard output: its headers and index are "
                       "written last, by seeking back; give a file name");
    // A path that does not exist, or is a regular file or a folder, passes on to checkOutput; only
    // something else that exists, such as a pipe or device, is refused here.
    if (struct stat st{};
        ::stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return failure("to-avi", out +
                                     ": not a regular file; an AVI file cannot go into a pipe or "
                                     "device: its headers and index are written last, by seeking "
                                     "back; give a file name");
    const Overwrite overwrite = args->has("overwrite")      ? Overwrite::Allow
                                : args->has("no-overwrite") ? Overwrite::Never
                                                            : Overwrite::Refuse;
    auto check = checkOutput(out, {in}, overwrite);
    if (!check) return failure("to-avi", check.error().message);
    // Under -n an existing OUT.avi ends the run at once with exit status 0, before the input is
    // even opened.
    if (*check == OutputCheck::Skip) {
        std::printf("%s: exists, left as it is\n", out.c_str());
        return kExitOk;
    }
    // Checked here before opening, then again by content once open.
    if (isAviFile(in))
        return failure("to-avi", in + " is an AVI file already; to-avi reads raw DV");

    MonotonicClock clock;
    // Taken before the source is opened, so the time printed at the end includes opening it.
    const Clock::TimePoint started = clock.now();
    auto source = RawDvSource::open(in);
    if (!source) return failure("to-avi", source.error().message);
    // looksLikeAvi gives a Result<bool>: an error and a true value both end the run, and the
    // message shows which of the two it was.
    if (auto avi = (*source)->looksLikeAvi(); !avi || *avi)
        return failure("to-avi",
                       avi ? (*source)->name() + ": an AVI file, not raw DV" : avi.error().message);

    Progress progress("to-avi " + out, (*source)->size());

    (*source)->onSearching([&progress](std::uint64_t at) { progress.searching(at); });
    std::unique_ptr<DvAviOutput> output;
    std::string error;
    // otherSystem counts the frames the writer turned away; firstLeftOut keeps the first such
    // frame's index, -1 while there is none.
    std::int64_t otherSystem = 0, firstLeftOut = -1;
    ReportBuilder report(out, "DV AVI", {.checksums = true, .rows = false});
    TrackedFrames tracked(**source);
    // A read or write error only breaks the loop, with its message kept, so the file is still
    // closed and its report written for what it holds.
    for (;;) {
        auto next = tracked.next();
        if (!next) {
            error = next.error().message;
            break;
        }
        if (!*next) break;
        const DvTrackedFrame& frame = **next;
        // Created from the first frame, so that frame's system and audio rate are the file's, and
        // no file is made when the input holds no frame.
        if (!output) {
            // A conversion can be run again: a kill still leaves every frame up to the last
            // second, and the kernel writes the file back on its own time, as after cp.
            auto created =
                DvAviOutput::create(out, frame.info, clock, DvAviOutput::Durability::ProcessKill);
            if (!created) return failure("to-avi", created.error().message);
            output = std::move(created).value();
        }
        auto fit = output->write(frame.bytes);
        if (!fit) {
            error = fit.error().message;
            break;
        }
        // Frames turned away are kept out of the report, so it lists only what the file holds.
        if (*fit == DvAviOutput::Fit::OtherSystem) {
            ++otherSystem;
            if (firstLeftOut < 0) firstLeftOut = frame.index;
        } else {
            report.add(frame);
        }
        progress.update((*source)->position(), (*source)->framesRead());
    }
    progress.finish();
    // No output means no frame came at all: a read error is told first, otherwise the input had no
    // frames, with its skipped bytes if there were any.
    if (!output) {
        if (!error.empty()) return failure("to-avi", error);
        return failure("to-avi",
                       (*source)->name() + ": no DV frames" +
                           ((*source)->skips().empty()
                                ? std::string()
                                : " (" + describeSkips((*source)->skips(), "bytes") + ")"));
    }

    // Closed even after an error, so the frames already written stay readable; a closing error is
    // kept only when no earlier one was.
    const auto closed = output->close();
    if (error.empty() && !closed) error = closed.error().message;
    const std::int64_t frames = output->frames();
    const double seconds = std::chrono::duration<double>(clock.now() - started).count();
    const DvRational rate = frameRate(output->system());
    // Frames times den over num: with a rate of 25/1, 250 frames give 250 × 1 / 25 = 10 s.
    const double duration = static_cast<double>(frames) * rate.den / rate.num;
    std::printf("%s: %s (%.2f s of %s) written in %.2f s, %.0f frames/s\n", out.c_str(),
                framesText(frames).c_str(), duration, output->describe().c_str(), seconds,
                seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
    if (!output->secondPair().empty())
        std::printf("%s: channels 3 and 4 of the tape\n", output->secondPair().c_str());
    std::fflush(stdout);
    // After a failed write (a full disk) the file holds fewer frames than were taken: its
    // report, if there is room for it, tells what it holds.
    report.keepFirst(frames);
    Report& r = report.report();
    r.skips = (*source)->skips();
    r.secondPair = output->secondPair();
    // A file with no frames gets no sidecar; the empty Result counts as success.
    auto written = frames > 0 ? writeSidecar(out, r) : tavrel::Result<void>{};
    // The write error comes before the sidecar's, and the warnings below are given only when both
    // succeeded.
    if (!error.empty()) return failure("to-avi", error);
    if (!written) return failure("to-avi", written.error().message);
    if (r.missingFrames() > 0)
        warning("to-avi", framesText(r.missingFrames()) + " missing in " +
                              counted(static_cast<long long>(r.missing.size()), "place", "places") +
                              " (see " + out + kSidecarSuffix + ")");
    if (!r.damaged.empty())
        warning("to-avi", framesText(static_cast<long long>(r.damaged.size())) +
                              " damaged, kept as they came (see " + out + kSidecarSuffix + ")");
    if (auto skipped = describeSkips((*source)->skips(), "bytes"); !skipped.empty())
        warning("to-avi", (*source)->name() + ": " + skipped + "; every whole frame is kept");
    if ((*source)->lastFrameCutShort())
        warning("to-avi", (*source)->name() + ": the last frame is cut short, left out");
    if (otherSystem > 0)
        warning("to-avi", (*source)->name() + ": " + framesText(otherSystem) + " from frame " +
                              std::to_string(firstLeftOut) +
                              " on left out: another system than the file's " + output->describe() +
                              " (tavrel-dv split cuts the input where it changes)");
    // Any loss ends in kExitLossy: frames missing or damaged, frames of another system left out,
    // or a last frame cut short; the file is written all the same.
    return r.lossy() || otherSystem > 0 || (*source)->lastFrameCutShort() ? kExitLossy : kExitOk;
}
