// tavrel-dv to-avi IN.dv OUT.avi: raw DV to a type-2 DV AVI file, through the writer the recorder
// uses, as fast as the disk takes it.

#include "args.h"
#include "avi_output.h"
#include "commands.h"
#include "frame_source.h"
#include "output.h"
#include "progress.h"

#include <cinttypes>
#include <cstdio>

using namespace tavrel;
using namespace tavrel::media;

namespace {

const OptionDef kOptions[] = {
    {"overwrite", 'y', nullptr, "replace OUT.avi if it exists"},
    {"no-overwrite", 'n', nullptr, "leave an existing OUT.avi alone and do nothing (exit 0)"},
};

const CommandHelp kHelp{
    "to-avi", "IN.dv OUT.avi",
    "Raw DV (IN may be - for standard input, or a pipe) to a type-2 DV AVI file, the recorder's\n"
    "own writer: OpenDML past 1 GB, readable up to its last second if the run is cut off.",
    "Damaged input is read as a tape deck plays it: bytes that cannot be a whole frame are\n"
    "skipped with a warning, every whole frame is kept. An AVI file holds one system and one\n"
    "audio rate, the first frame's; frames of another are left out with a warning (split first).\n"
    "OUT.avi is never the input, and is not standard output: an AVI file needs seeking.\n",
    kOptions};

}  // namespace

int runToAvi(int argc, char** argv) {
    auto args = Args::parse(kHelp, argc, argv);
    if (!args) return usageError(kHelp, args.error().message);
    if (args->has("help")) return printHelp(kHelp), kExitOk;
    if (args->operands().size() != 2)
        return usageError(
            kHelp, args->operands().size() < 2 ? "needs IN.dv and OUT.avi" : "too many operands");
    if (args->has("overwrite") && args->has("no-overwrite"))
        return usageError(kHelp, "-y and -n say opposite things");
    const std::string in = args->operands()[0];
    const std::string out = args->operands()[1];
    if (out == "-")
        return failure("to-avi",
                       "an AVI file cannot go to standard output: its headers and index are "
                       "written last, by seeking back; give a file name");
    const Overwrite overwrite = args->has("overwrite")      ? Overwrite::Allow
                                : args->has("no-overwrite") ? Overwrite::Never
                                                            : Overwrite::Refuse;
    auto check = checkOutput(out, {in}, overwrite);
    if (!check) return failure("to-avi", check.error().message);
    if (*check == OutputCheck::Skip) {
        std::printf("%s: exists, left as it is\n", out.c_str());
        return kExitOk;
    }
    if (isAviFile(in))
        return failure("to-avi", in + " is an AVI file already; to-avi reads raw DV");

    MonotonicClock clock;
    const Clock::TimePoint started = clock.now();
    auto source = RawDvSource::open(in);
    if (!source) return failure("to-avi", source.error().message);
    if (auto avi = (*source)->looksLikeAvi(); !avi || *avi)
        return failure("to-avi",
                       avi ? (*source)->name() + ": an AVI file, not raw DV" : avi.error().message);

    Progress progress("to-avi " + out, (*source)->size());
    std::unique_ptr<DvAviOutput> output;
    std::string error;
    std::int64_t otherSystem = 0, firstLeftOut = -1;
    for (;;) {
        auto frame = (*source)->next();
        if (!frame) {
            error = frame.error().message;
            break;
        }
        if (frame->empty()) break;
        if (!output) {
            auto info = parseFrame(*frame);
            if (!info) {
                error = (*source)->name() + ": frame 0: " + info.error().message;
                break;
            }
            // A conversion can be run again: a kill still leaves every frame up to the last
            // second, and the kernel writes the file back on its own time, as after cp.
            auto created =
                DvAviOutput::create(out, *info, clock, DvAviOutput::Durability::ProcessKill);
            if (!created) return failure("to-avi", created.error().message);
            output = std::move(created).value();
        }
        auto fit = output->write(*frame);
        if (!fit) {
            error = fit.error().message;
            break;
        }
        if (*fit == DvAviOutput::Fit::OtherSystem) {
            ++otherSystem;
            if (firstLeftOut < 0) firstLeftOut = (*source)->framesRead() - 1;
        }
        progress.update((*source)->position(), (*source)->framesRead());
    }
    progress.finish();
    if (!output) {
        if (!error.empty()) return failure("to-avi", error);
        return failure("to-avi",
                       (*source)->name() + ": no DV frames" +
                           ((*source)->skips().empty()
                                ? std::string()
                                : " (" + describeSkips((*source)->skips(), "bytes") + ")"));
    }

    const auto closed = output->close();
    if (error.empty() && !closed) error = closed.error().message;
    const std::int64_t frames = output->frames();
    const double seconds = std::chrono::duration<double>(clock.now() - started).count();
    const DvRational rate = frameRate(output->system());
    const double duration = static_cast<double>(frames) * rate.den / rate.num;
    std::printf("%s: %" PRId64 " frames (%.2f s of %s) written in %.2f s, %.0f frames/s\n",
                out.c_str(), frames, duration, output->describe().c_str(), seconds,
                seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
    std::fflush(stdout);
    if (!error.empty()) return failure("to-avi", error);
    if (auto skipped = describeSkips((*source)->skips(), "bytes"); !skipped.empty())
        warning("to-avi", (*source)->name() + ": " + skipped + "; every whole frame is kept");
    if (otherSystem > 0)
        warning("to-avi", (*source)->name() + ": " + std::to_string(otherSystem) +
                              " frames from frame " + std::to_string(firstLeftOut) +
                              " on left out: another system than the file's " + output->describe() +
                              " (tavrel-dv split cuts the input where it changes)");
    return kExitOk;
}
