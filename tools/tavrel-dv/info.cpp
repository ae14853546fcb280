// tavrel-dv info: what a raw DV or type-2 DV AVI file holds, and what happened on the tape.
// Raw DV is read here; an AVI file through libavformat's demuxer, so tavrel-dv hands it on to
// tavrel-dv-av.

#include "args.h"
#include "commands.h"
#include "frame_source.h"
#include "progress.h"
#include "report.h"

using namespace tavrel;

namespace {

const OptionDef kOptions[] = {
    {"json", 0, nullptr, "print the report as one JSON object"},
};

const CommandHelp kHelp{
    "info", "FILE",
    "What a raw DV file (- or /dev/stdin for standard input) or a DV AVI file holds: system,\n"
    "audio, frames, duration, time code and recording date; and what happened on the tape.",
    "Beside the summary the report lists, with frame numbers counted from 0:\n"
    "  recording breaks (recording date and time jumps, time code jumps and restarts, changes of\n"
    "    system or audio mode), each a candidate scene boundary;\n"
    "  video dropouts: frames with DIF blocks whose status marks them in error, and how many;\n"
    "  audio errors: frames with error samples (0x8000 at 16 bits), and how many;\n"
    "  frames whose time code is missing or repeats the one before;\n"
    "  bytes skipped because they could not be a whole frame.\n"
    "A file with none of these is reported clean.\n",
    kOptions};

}  // namespace

int runInfo(int argc, char** argv) {
    auto args = Args::parse(kHelp, argc, argv);
    if (!args) return usageError(kHelp, args.error().message);
    if (args->has("help")) return printHelp(kHelp), kExitOk;
    if (args->operands().size() != 1)
        return usageError(kHelp, args->operands().empty() ? "needs a FILE" : "too many operands");
    const std::string path = args->operands()[0];
#ifndef TAVREL_DV_WITH_AV
    if (isAviFile(path)) return runWithAv(argc, argv);
#endif
    auto source = openFrameSource(path);
    if (!source) return failure("info", source.error().message);
    Progress progress("info " + path, (*source)->size());
    auto report = analyse(**source, progress);
    if (!report) return failure("info", report.error().message);
    if (!report->system) {
        const std::string skipped = describeSkips(report->skips, report->skipUnit);
        return failure("info", report->name + ": no DV frames" +
                                   (skipped.empty() ? "" : " (" + skipped + ")"));
    }
    if (args->has("json"))
        printJson(*report);
    else
        printText(*report);
    return kExitOk;
}
