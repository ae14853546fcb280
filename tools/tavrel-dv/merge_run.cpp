/*
 * Opens a frame source and a MergePass for each input, then asks a PassAligner for the copies of
 * each tape frame in turn, one slot per pass, null where that pass lacks the frame. Each set is
 * merged by mergeCopies, written through MergedOutput, pushed into the recording tracker (whose
 * finished frames go to the report), and noted per pass in the merge section. Passes that each go
 * on alone too long, or that never share a frame, end the run with a refusal before
 * output.finish() is reached. The per-pass counts of frames read, blank and repeats are copied
 * into the report only after the loop.
 */
#include "merge_run.h"

#include "frame_source.h"
#include "merge_align.h"
#include "merge_blocks.h"
#include "merge_output.h"
#include "progress.h"

using namespace tavrel;
using namespace tavrel::media;

namespace {

// Passes that go on this long side by side without a frame in common are not one tape.
constexpr double kAloneSeconds = 3;

}  // namespace

Result<MergeRunResult> mergePasses(const std::vector<std::string>& inputs, const std::string& out,
                                   const MergeRunOptions& options,
                                   const std::function<void(const MergedFrameNote&)>& onFrame) {
    std::vector<std::unique_ptr<FrameSource>> sources;
    std::vector<std::unique_ptr<MergePass>> passes;
    std::vector<MergePass*> lined;
    for (const std::string& in : inputs) {
        // Every input is opened before the output is made, so a file that cannot be opened returns
        // with nothing created.
        sources.push_back(TAVREL_TRY(openFrameSource(in)));
        passes.push_back(
            std::make_unique<MergePass>(*sources.back(), static_cast<int>(passes.size()) + 1));
        lined.push_back(passes.back().get());
    }
    const std::size_t n = passes.size();
    PassAligner aligner(lined);

    MonotonicClock clock;
    MergedOutput output(out, options.avi, clock, options.fileMd5);
    ReportBuilder report(out, options.avi ? "DV AVI" : "raw DV", options.report);
    Report::Merge merge;
    for (const auto& s : sources) {
        Report::Merge::Pass pass;
        pass.name = s->name();
        merge.passes.push_back(pass);
    }
    DvRecordingTracker tracker;
    // Moves every frame the tracker is done with into the report; called after each push and once
    // more after end().
    auto settle = [&] {
        while (auto frame = tracker.pop()) report.add(*frame);
    };
    MergedFrame merged;
    // `alone` counts, per pass, frames it held by itself since the last frame two or more passes
    // shared; `shared` marks a pass that ever shared one.
    std::vector<std::int64_t> alone(n, 0);
    std::vector<bool> shared(n, false);
    std::int64_t frames = 0, otherSystem = 0;
    std::string refusal;
    // Rewritten for every frame; onFrame gets a pointer to it, so the pointer is good only during
    // that call.
    std::vector<std::int64_t> from(n, -1);
    for (;;) {
        const auto copies = TAVREL_TRY(aligner.next());
        if (copies.empty()) break;
        std::size_t held = 0;
        for (const PassFrame* c : copies) held += c != nullptr;

        // Passes of one tape share frames wherever both read it.
        const PassFrame* any = nullptr;
        for (const PassFrame* c : copies) any = any ? any : c;
        const DvRational rate = frameRate(any->info.system);
        // Three seconds in frames, truncated: a rate of 25/1 gives 75.
        const auto aloneLimit = static_cast<std::int64_t>(kAloneSeconds * rate.num / rate.den);
        std::vector<std::size_t> wandering;
        for (std::size_t p = 0; p < n; ++p) {
            if (!copies[p]) continue;
            // A shared frame resets every pass's counter, including those of passes that do not
            // hold it.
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
                      std::to_string(copies[wandering[1]]->index) + " of " + inputs[wandering[1]] +
                      "): not passes of one tape";
            // The refused frame is not merged; the refusal is returned after the loop, before
            // finish().
            break;
        }

        mergeCopies(copies, merged);
        // Picture and sound blocks from other copies leave what the frame says of itself as
        // its base copy has it: it is read again only when header, subcode or VAUX changed.
        Result<DvFrameInfo> info = copies[merged.base]->info;
        if (merged.metadataChanged) info = parseFrame(merged.frame);
        if (!info) return Error{"frame " + std::to_string(frames) + ": " + info.error().message};
        // A frame the AVI file cannot take is dropped before any counter, so `frames` and the
        // merged indexes stay continuous.
        if (!TAVREL_TRY(output.write(merged.frame, *info))) {
            ++otherSystem;
            continue;
        }
        for (std::size_t p = 0; p < n; ++p) {
            from[p] = copies[p] ? copies[p]->index : -1;
            merge.passes[p].framesUsed += copies[p] != nullptr;
            merge.passes[p].blocksTaken += merged.blocksFrom[p];
        }
        merge.sources.push_back(from);
        // Indexes in the merged file's numbering, not any pass's.
        if (merged.repaired) merge.repaired.push_back(frames);
        merge.damagedBlocks += merged.damagedBlocks;
        merge.damagedFrames += merged.damagedBlocks > 0;
        if (onFrame)
            onFrame({.index = frames,
                     .from = &from,
                     .blockFrom = &merged.blockFrom,
                     .damagedBlocks = merged.damagedBlocks,
                     .repaired = merged.repaired,
                     .info = &*info});
        tracker.push(merged.frame, *info);
        settle();
        ++frames;
        if (options.progress) {
            std::uint64_t position = 0;
            for (const auto& s : sources) position += s->position();
            options.progress->update(position, frames);
        }
    }
    if (options.progress) options.progress->finish();
    // Checked only without a refusal; a pass with no frames gets its own error before the shared
    // check would name it.
    for (std::size_t p = 0; p < n && refusal.empty(); ++p)
        if (passes[p]->framesRead() == 0)
            return Error{inputs[p] + ": no DV frames; nothing written"};
    if (refusal.empty())
        for (std::size_t p = 0; p < n; ++p)
            if (!shared[p])
                refusal =
                    inputs[p] + " shares no frame with the other passes: not passes of one tape";
    if (!refusal.empty()) return Error{"refused: " + refusal + "; nothing written"};
    // Reached when every merged frame was left out as another system.
    if (frames == 0) return Error{"no DV frames in the passes"};
    tracker.end();
    settle();
    // Only here, after every check has passed, is the file closed and given its name.
    TAVREL_TRY_VOID(output.finish());

    MergeRunResult result;
    result.report = std::move(report.report());
    for (std::size_t p = 0; p < n; ++p) {
        merge.passes[p].framesRead = passes[p]->framesRead();
        merge.passes[p].blank = passes[p]->blankLeftOut();
        merge.passes[p].repeats = passes[p]->repeatsLeftOut();
    }
    result.report.merge = std::move(merge);
    result.otherSystem = otherSystem;
    result.regular = output.regular();
    result.describe = output.describe();
    result.md5 = output.md5();
    return result;
}
