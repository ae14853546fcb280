// tavrel-dv merge: passes of one tape (captures of it, on one deck or several) made into one
// file that keeps, of every frame and of every DIF block in it, a copy read without error.

#include "args.h"
#include "avi_output.h"
#include "commands.h"
#include "frame_source.h"
#include "merge_run.h"
#include "output.h"
#include "progress.h"
#include "sidecar.h"

#include <cinttypes>
#include <cstdio>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::media;

namespace {

const OptionDef kMergeOptions[] = {
    {"output", 'o', "OUT", "the merged file: type-2 DV AVI when it ends in .avi, else raw DV"},
    {"report", 0, "FILE",
     "the per-frame record of the merged file (OUT.tavrel.json's form) to FILE too, with every "
     "frame's MD5, and the sums of OUT and its report in MD5SUMS"},
    {"overwrite", 'y', nullptr, "replace OUT if it exists"},
    {"no-overwrite", 'n', nullptr, "leave an existing OUT alone and do nothing (exit 0)"},
};

const CommandHelp kMergeHelp{
    "merge", "PASS... -o OUT",
    "Passes of one tape (raw DV or DV AVI captures of it, on one deck or several)\n"
    "merged into one file: every frame any pass holds, once, in tape order, and of\n"
    "every frame each DIF block from a copy read without error.",
    "The passes are lined up by their frames' content (the picture and sound blocks\n"
    "read without error in both copies), with recording date and time code where\n"
    "the frames carry them: they may start and end at different places, lack\n"
    "frames, hold blank tape and recordings whose time code starts again. Of\n"
    "picture blocks the copy whose status is clean is taken, of sound the one\n"
    "without error samples, of subcode and VAUX what most copies say (else the copy\n"
    "with the most readable packs); where every copy is damaged, the least damaged.\n"
    "Blank tape (a second or more without time code or date) and frames a deck sent\n"
    "twice are left out, as a capture leaves them. Passes that share no frame over\n"
    "three seconds are not one tape: they are refused, and nothing is written.\n"
    "OUT.tavrel.json beside OUT reports the file, with what each pass gave and\n"
    "which copies every frame came from. With --report, every frame's MD5 too, and\n"
    "MD5SUMS in OUT's folder gets the sums of OUT and its report (the digests cost\n"
    "several times what the merge does). Exit status 3: written, but blocks were\n"
    "damaged in every pass or frames were missing from all of them.\n",
    kMergeOptions};

// Compares the last four characters without regard to case: "Tape.AVI" gives true, and "avi" (only
// three characters) gives false.
bool endsWithAvi(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".avi";
}

}  // namespace

// Checks the command line and refuses at once what cannot work: stdin passes, stdout output, or an
// AVI output that is not a regular file. It then settles overwriting and runs mergePasses.
// Afterwards it writes the sidecar and the optional report, prints per-pass figures and picks the
// exit status.
int runMerge(int argc, char** argv) {
    auto args = Args::parse(kMergeHelp, argc, argv);
    if (!args) return usageError(kMergeHelp, args.error().message);
    // The comma operator prints the help, then returns kExitOk.
    if (args->has("help")) return printHelp(kMergeHelp), kExitOk;
    const std::vector<std::string>& inputs = args->operands();
    // At least two passes are required, and the message tells no passes apart from a single one.
    if (inputs.size() < 2)
        return usageError(kMergeHelp,
                          inputs.empty() ? "needs the passes" : "needs two passes or more");
    const auto out = args->value("output");
    if (!out) return usageError(kMergeHelp, "needs -o OUT");
    if (args->has("overwrite") && args->has("no-overwrite"))
        return usageError(kMergeHelp, "-y and -n say opposite things");
    // Checked before anything is read or created, so this usage error writes nothing.
    for (const std::string& in : inputs)
        if (in == "-")
            return usageError(kMergeHelp, "a pass is a file: - (standard input) cannot be");
#ifndef TAVREL_DV_WITH_AV
    // In the build without FFmpeg, any AVI pass hands the merge command line, as given, to
    // runWithAv.
    for (const std::string& in : inputs)
        if (isAviFile(in)) return runWithAv(argc, argv);
#endif
    if (*out == "-") return failure("merge", "OUT cannot be standard output: give a file name");
    const bool avi = endsWithAvi(*out);
    // Applies only to AVI output; the stat only tells whether OUT exists as something other than a
    // regular file, so a missing OUT passes.
    if (struct stat st{}; avi && ::stat(out->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return failure("merge", *out +
                                    ": an AVI file cannot go into a pipe or device: its "
                                    "headers and index are written last, by seeking back");
    // -y allows replacing, -n turns an existing OUT into a quiet skip, and neither option leaves
    // Refuse.
    const Overwrite overwrite = args->has("overwrite")      ? Overwrite::Allow
                                : args->has("no-overwrite") ? Overwrite::Never
                                                            : Overwrite::Refuse;
    auto check = checkOutput(*out, inputs, overwrite);
    if (!check) return failure("merge", check.error().message);
    // Skip means OUT exists and is left as it is: exit 0 with nothing written.
    if (*check == OutputCheck::Skip) {
        std::printf("%s: exists, left as it is\n", out->c_str());
        return kExitOk;
    }

    // The progress total is the sum of the sizes of passes that are regular files; any other pass
    // adds nothing.
    std::uint64_t totalBytes = 0;
    for (const std::string& in : inputs)
        if (struct stat st{}; ::stat(in.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            totalBytes += static_cast<std::uint64_t>(st.st_size);
    Progress progress("merge " + *out, totalBytes);
    MergeRunOptions options;
    options.avi = avi;
    options.progress = &progress;
    // The per-frame record asked for: with the frames' MD5s, and the files' sums in MD5SUMS.
    // Without it the merge costs about what reading the passes does; the digests would cost
    // several times that.
    const bool record = args->has("report");
    // Both the per-frame MD5s and the MD5 of OUT follow --report.
    options.report.checksums = record;
    options.fileMd5 = record;
    // Writes OUT and returns the report; the sidecar and the --report file are written only after
    // this succeeds.
    auto merged = mergePasses(inputs, *out, options);
    if (!merged) return failure("merge", merged.error().message);
    Report& r = merged->report;
    const Report::Merge& m = *r.merge;
    const std::size_t n = inputs.size();
    // OUT.tavrel.json is written beside OUT only when merged->regular is set; with --report it
    // also carries the manifest and OUT's MD5.
    if (merged->regular)
        if (auto sidecar = writeSidecar(*out, r, {.manifest = record, .fileMd5 = merged->md5});
            !sidecar)
            return failure("merge", sidecar.error().message);
    // The same report, as JSON, goes to the --report file.
    if (const auto file = args->value("report"))
        if (auto written = writeTextFile(*file, toJson(r)); !written)
            return failure("merge", written.error().message);

    const DvRational rate = frameRate(*r.system);
    // Seconds are frames * den / num: at a rate of 30000/1001, 300 frames print as 10.01 s.
    std::printf("%s: %" PRId64 " frames (%.2f s, %s) from %zu passes\n", out->c_str(), r.frames,
                static_cast<double>(r.frames) * rate.den / rate.num, systemName(*r.system), n);
    for (std::size_t p = 0; p < n; ++p) {
        const Report::Merge::Pass& pass = m.passes[p];
        std::printf("  pass %zu, %s: %" PRId64 " frames, %" PRId64 " of them used, %" PRId64
                    " blocks taken",
                    p + 1, pass.name.c_str(), pass.framesRead, pass.framesUsed, pass.blocksTaken);
        // The blank and repeated counts are shown only when they are nonzero.
        if (pass.blank) std::printf(", %" PRId64 " blank left out", pass.blank);
        if (pass.repeats) std::printf(", %" PRId64 " repeated left out", pass.repeats);
        std::printf("\n");
    }
    // Joins a number and a noun, singular only for exactly one: 1 frame, 0 frames, 2 frames.
    auto count = [](std::int64_t k, const char* one, const char* many) {
        return std::to_string(k) + " " + (k == 1 ? one : many);
    };
    // The first count is the size of m.repaired; the others come from the merge section and the
    // report.
    std::printf("%s repaired, %s damaged in every pass (in %s), %s missing from every pass\n",
                count(static_cast<std::int64_t>(m.repaired.size()), "frame", "frames").c_str(),
                count(m.damagedBlocks, "block", "blocks").c_str(),
                count(m.damagedFrames, "frame", "frames").c_str(),
                count(r.missingFrames(), "frame", "frames").c_str());
    // Flushed so the summary comes out before any warning that follows.
    std::fflush(stdout);
    // otherSystem counts frames left out for being of another system; a nonzero count also makes
    // the exit status lossy.
    if (merged->otherSystem > 0)
        warning("merge", std::to_string(merged->otherSystem) + " frames of another system than " +
                             merged->describe + " left out (raw DV keeps them)");
    // Returns kExitLossy when any block stayed damaged, any frame is missing from every pass, or
    // frames of another system were left out; otherwise kExitOk.
    return m.damagedBlocks > 0 || r.missingFrames() > 0 || merged->otherSystem > 0 ? kExitLossy
                                                                                   : kExitOk;
}
