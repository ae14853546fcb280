// tavrel-dv merge: passes of one tape (captures of it, on one deck or several) made into one
// file that keeps, of every frame and of every DIF block in it, a copy read without error.

#include "args.h"
#include "avi_output.h"
#include "commands.h"
#include "frame_source.h"
#include "merge_align.h"
#include "merge_blocks.h"
#include "merge_output.h"
#include "output.h"
#include "progress.h"
#include "sidecar.h"

#include <cinttypes>
#include <cstdio>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::media;

namespace {

const OptionDef kOptions[] = {
    {"output", 'o', "OUT", "the merged file: type-2 DV AVI when it ends in .avi, else raw DV"},
    {"report", 0, "FILE", "the report of the merged file (OUT.tavrel.json's form) to FILE too"},
    {"overwrite", 'y', nullptr, "replace OUT if it exists"},
    {"no-overwrite", 'n', nullptr, "leave an existing OUT alone and do nothing (exit 0)"},
};

const CommandHelp kHelp{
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
    "which copies every frame came from; MD5SUMS in its folder gets both sums. Exit\n"
    "status 3: written, but blocks were damaged in every pass or frames were\n"
    "missing from all of them.\n",
    kOptions};

// Passes that go on this long side by side without a frame in common are not one tape.
constexpr double kAloneSeconds = 3;

bool endsWithAvi(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".avi";
}

}  // namespace

int runMerge(int argc, char** argv) {
    auto args = Args::parse(kHelp, argc, argv);
    if (!args) return usageError(kHelp, args.error().message);
    if (args->has("help")) return printHelp(kHelp), kExitOk;
    const std::vector<std::string>& inputs = args->operands();
    if (inputs.size() < 2)
        return usageError(kHelp, inputs.empty() ? "needs the passes" : "needs two passes or more");
    const auto out = args->value("output");
    if (!out) return usageError(kHelp, "needs -o OUT");
    if (args->has("overwrite") && args->has("no-overwrite"))
        return usageError(kHelp, "-y and -n say opposite things");
    for (const std::string& in : inputs)
        if (in == "-") return usageError(kHelp, "a pass is a file: - (standard input) cannot be");
#ifndef TAVREL_DV_WITH_AV
    for (const std::string& in : inputs)
        if (isAviFile(in)) return runWithAv(argc, argv);
#endif
    if (*out == "-") return failure("merge", "OUT cannot be standard output: give a file name");
    const bool avi = endsWithAvi(*out);
    if (struct stat st{}; avi && ::stat(out->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return failure("merge", *out +
                                    ": an AVI file cannot go into a pipe or device: its "
                                    "headers and index are written last, by seeking back");
    const Overwrite overwrite = args->has("overwrite")      ? Overwrite::Allow
                                : args->has("no-overwrite") ? Overwrite::Never
                                                            : Overwrite::Refuse;
    auto check = checkOutput(*out, inputs, overwrite);
    if (!check) return failure("merge", check.error().message);
    if (*check == OutputCheck::Skip) {
        std::printf("%s: exists, left as it is\n", out->c_str());
        return kExitOk;
    }

    std::vector<std::unique_ptr<FrameSource>> sources;
    std::vector<std::unique_ptr<MergePass>> passes;
    std::vector<MergePass*> lined;
    std::uint64_t totalBytes = 0;
    for (const std::string& in : inputs) {
        auto source = openFrameSource(in);
        if (!source) return failure("merge", source.error().message);
        totalBytes += (*source)->size().value_or(0);
        sources.push_back(std::move(source).value());
        passes.push_back(
            std::make_unique<MergePass>(*sources.back(), static_cast<int>(passes.size()) + 1));
        lined.push_back(passes.back().get());
    }
    const std::size_t n = passes.size();
    PassAligner aligner(lined);

    MonotonicClock clock;
    MergedOutput output(*out, avi, clock);
    ReportBuilder report(*out, avi ? "DV AVI" : "raw DV", {.checksums = true, .rows = false});
    Report::Merge merge;
    for (const auto& s : sources) {
        Report::Merge::Pass pass;
        pass.name = s->name();
        merge.passes.push_back(pass);
    }
    DvRecordingTracker tracker;
    auto settle = [&] {
        while (auto frame = tracker.pop()) report.add(*frame);
    };
    Progress progress("merge " + *out, totalBytes);
    MergedFrame merged;
    std::vector<std::int64_t> alone(n, 0);
    std::vector<bool> shared(n, false);
    std::int64_t frames = 0, otherSystem = 0;
    std::string refusal;
    for (;;) {
        auto copies = aligner.next();
        if (!copies) return failure("merge", copies.error().message);
        if (copies->empty()) break;
        std::size_t held = 0;
        for (const PassFrame* c : *copies) held += c != nullptr;

        // Passes of one tape share frames wherever both read it.
        const PassFrame* any = nullptr;
        for (const PassFrame* c : *copies) any = any ? any : c;
        const DvRational rate = frameRate(any->info.system);
        const auto aloneLimit = static_cast<std::int64_t>(kAloneSeconds * rate.num / rate.den);
        std::vector<std::size_t> wandering;
        for (std::size_t p = 0; p < n; ++p) {
            if (!(*copies)[p]) continue;
            if (held > 1) {
                shared[p] = true;
                std::fill(alone.begin(), alone.end(), 0);
            } else if (++alone[p] > aloneLimit) {
                for (std::size_t q = 0; q < n; ++q)
                    if (q != p && alone[q] > aloneLimit) wandering = {q, p};
            }
        }
        if (!wandering.empty()) {
            refusal = inputs[wandering[0]] + " and " + inputs[wandering[1]] +
                      " have no frame in common over " + std::to_string(aloneLimit) +
                      " frames of each (up to frame " +
                      std::to_string((*copies)[wandering[1]]->index) + " of " +
                      inputs[wandering[1]] + "): not passes of one tape";
            break;
        }

        mergeCopies(*copies, merged);
        auto info = parseFrame(merged.bytes);
        if (!info)
            return failure("merge",
                           "frame " + std::to_string(frames) + ": " + info.error().message);
        auto written = output.write(merged.bytes, *info);
        if (!written) return failure("merge", written.error().message);
        if (!*written) {
            ++otherSystem;
            continue;
        }
        std::vector<std::int64_t> from(n, -1);
        for (std::size_t p = 0; p < n; ++p) {
            if (!(*copies)[p]) continue;
            from[p] = (*copies)[p]->index;
            ++merge.passes[p].framesUsed;
        }
        for (std::size_t p = 0; p < n; ++p) merge.passes[p].blocksTaken += merged.blocksFrom[p];
        merge.sources.push_back(std::move(from));
        if (merged.repaired) merge.repaired.push_back(frames);
        merge.damagedBlocks += merged.damagedBlocks;
        merge.damagedFrames += merged.damagedBlocks > 0;
        tracker.push(merged.bytes, *info);
        settle();
        ++frames;
        std::uint64_t position = 0;
        for (const auto& s : sources) position += s->position();
        progress.update(position, frames);
    }
    progress.finish();
    for (std::size_t p = 0; p < n && refusal.empty(); ++p)
        if (passes[p]->framesRead() == 0)
            return failure("merge", inputs[p] + ": no DV frames; nothing written");
    if (refusal.empty())
        for (std::size_t p = 0; p < n; ++p)
            if (!shared[p])
                refusal =
                    inputs[p] + " shares no frame with the other passes: not passes of one tape";
    if (!refusal.empty()) return failure("merge", "refused: " + refusal + "; nothing written");
    if (frames == 0) return failure("merge", "no DV frames in the passes");
    tracker.end();
    settle();
    if (auto finished = output.finish(); !finished)
        return failure("merge", finished.error().message);

    Report& r = report.report();
    for (std::size_t p = 0; p < n; ++p) {
        merge.passes[p].framesRead = passes[p]->framesRead();
        merge.passes[p].blank = passes[p]->blankLeftOut();
        merge.passes[p].repeats = passes[p]->repeatsLeftOut();
    }
    r.merge = std::move(merge);
    const Report::Merge& m = *r.merge;
    if (output.regular())
        if (auto sidecar = writeSidecar(*out, r); !sidecar)
            return failure("merge", sidecar.error().message);
    if (const auto file = args->value("report"))
        if (auto written = writeTextFile(*file, toJson(r)); !written)
            return failure("merge", written.error().message);

    const DvRational rate = frameRate(*r.system);
    std::printf("%s: %" PRId64 " frames (%.2f s, %s) from %zu passes\n", out->c_str(), r.frames,
                static_cast<double>(r.frames) * rate.den / rate.num, systemName(*r.system), n);
    for (std::size_t p = 0; p < n; ++p) {
        const Report::Merge::Pass& pass = m.passes[p];
        std::printf("  pass %zu, %s: %" PRId64 " frames, %" PRId64 " of them used, %" PRId64
                    " blocks taken",
                    p + 1, pass.name.c_str(), pass.framesRead, pass.framesUsed, pass.blocksTaken);
        if (pass.blank) std::printf(", %" PRId64 " blank left out", pass.blank);
        if (pass.repeats) std::printf(", %" PRId64 " repeated left out", pass.repeats);
        std::printf("\n");
    }
    auto count = [](std::int64_t k, const char* one, const char* many) {
        return std::to_string(k) + " " + (k == 1 ? one : many);
    };
    std::printf("%s repaired, %s damaged in every pass (in %s), %s missing from every pass\n",
                count(static_cast<std::int64_t>(m.repaired.size()), "frame", "frames").c_str(),
                count(m.damagedBlocks, "block", "blocks").c_str(),
                count(m.damagedFrames, "frame", "frames").c_str(),
                count(r.missingFrames(), "frame", "frames").c_str());
    std::fflush(stdout);
    if (otherSystem > 0)
        warning("merge", std::to_string(otherSystem) + " frames of another system than " +
                             output.describe() + " left out (raw DV keeps them)");
    return m.damagedBlocks > 0 || r.missingFrames() > 0 || otherSystem > 0 ? kExitLossy : kExitOk;
}
