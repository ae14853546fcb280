// tavrel-dv info: what a raw DV or type-2 DV AVI file holds, and what happened on the tape.
// Raw DV is read here; an AVI file through libavformat's demuxer, so tavrel-dv hands it on to
// tavrel-dv-av.

#include "args.h"
#include "commands.h"
#include "frame_source.h"
#include "progress.h"
#include "report.h"

#include <cstdio>

using namespace tavrel;

namespace {

// --frames replaces the report with a table; --json prints the report as JSON.
const OptionDef kInfoOptions[] = {
    {"json", 0, nullptr, "print the report as one JSON object (the sidecar's form)"},
    {"frames", 0, "csv|json", "print a table of every frame instead: time code, date, damage, MD5"},
};

const CommandHelp kInfoHelp{
    "info", "FILE",
    "What a raw DV file (- or /dev/stdin for standard input) or a DV AVI file holds:\n"
    "system, audio, frames, duration, time code and recording date; and what happened\n"
    "on the tape.",
    "Beside the summary the report lists, with frame numbers counted from 0:\n"
    "  recording breaks (recording date and time jumps, time code jumps and restarts,\n"
    "    changes of system or audio mode), each a candidate scene boundary;\n"
    "  video dropouts: frames with DIF blocks whose status marks them in error, and\n"
    "    how many;\n"
    "  audio errors: frames with error samples (0x8000 at 16 bits), and how many;\n"
    "  frames whose time code is missing or repeats the one before;\n"
    "  frames missing inside a recording (the time code skips them), with their\n"
    "    places;\n"
    "  frames with DIF block IDs damaged (kept, counted), blank tape, REC START\n"
    "    flags;\n"
    "  bytes skipped because they could not be a whole frame.\n"
    "A file with none of these is reported clean. --json adds the MD5 of every frame,\n"
    "per recording, as the sidecar files of to-avi, split and capture hold them.\n",
    kInfoOptions};

}  // namespace

int runInfo(int argc, char** argv) {
    auto args = Args::parse(kInfoHelp, argc, argv);
    if (!args) return usageError(kInfoHelp, args.error().message);
    if (args->has("help")) return printHelp(kInfoHelp), kExitOk;
    if (args->operands().size() != 1)
        return usageError(kInfoHelp,
                          args->operands().empty() ? "needs a FILE" : "too many operands");
    const std::string path = args->operands()[0];
#ifndef TAVREL_DV_WITH_AV
    // Without libavformat, an AVI file is handed over whole, with the same arguments, to
    // runWithAv. Pipes never reach this path, because isAviFile only examines regular files.
    if (isAviFile(path)) return runWithAv(argc, argv);
#endif
    auto source = openFrameSource(path);
    if (!source) return failure("info", source.error().message);
    // The --frames value is checked only after the source is open, so a bad input is reported
    // before a bad table format.
    const auto table = args->value("frames");
    if (table && *table != "csv" && *table != "json")
        return usageError(kInfoHelp, "--frames: \"" + *table + "\" is neither csv nor json");
    // The total may be unknown for standard input; searching reports the position while bytes
    // between frames are skipped.
    Progress progress("info " + path, (*source)->size());
    (*source)->onSearching([&progress](std::uint64_t at) { progress.searching(at); });
    ReportBuilder::Options options;
    // Per-frame MD5s are needed both for JSON and for either table. Table rows are kept only when
    // --frames is given.
    options.checksums = args->has("json") || table;
    options.rows = table.has_value();
    auto report = analyse(**source, progress, options);
    if (!report) return failure("info", report.error().message);
    // A report with no system found no frame at all. Any skipped bytes are named in the message,
    // to show that the input was read but held no whole frame.
    if (!report->system) {
        const std::string skipped = describeSkips(report->skips, report->skipUnit);
        return failure("info", report->name + ": no DV frames" +
                                   (skipped.empty() ? "" : " (" + skipped + ")"));
    }
    // --frames takes precedence over --json; with neither, the text report is printed.
    if (table)
        std::fputs((*table == "csv" ? framesCsv(*report) : framesJson(*report)).c_str(), stdout);
    else if (args->has("json"))
        std::fputs(toJson(*report).c_str(), stdout);
    else
        printText(*report);
    return kExitOk;
}
