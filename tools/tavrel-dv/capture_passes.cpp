/*
 * Reads a tape in several passes and builds the capture's files from the outcome. run captures the
 * whole tape once into a raw DV file in the work folder and groups its damaged and missing frames
 * into stretches. The TapeSeeker reads each stretch again, and mergePasses merges those readings
 * into the file, pass after pass, until nothing is left to mend, a pass yields nothing usable, or
 * the pass count runs out. After each merge origins_ and repaired_ are renumbered to the merged
 * file, so note can tell, frame by frame as the session writes, which pass supplied each frame and
 * block.
 */
#include "capture_passes.h"

#include "counted.h"
#include "merge_run.h"
#include "progress.h"
#include "tape_seek.h"

#include <algorithm>
#include <fstream>

using namespace tavrel;
using namespace tavrel::media;
using namespace tavrel::devices;

namespace {

// Damaged frames closer than this (seconds of tape) are gone back for together: winding to the
// second costs more than playing through the first.
constexpr double kJoinSeconds = 10;

struct Stretch {
    std::int64_t first, last;  // frames of the merged file
};

// What is still to mend in a merged file: its damaged frames and the places frames are missing.
std::vector<Stretch> stretchesOf(const Report& report, double fps) {
    // Each damaged frame is a point, and each gap of missing frames gives the frames on both sides
    // of it (only the one after when the gap opens the file). Once sorted, a point at most join
    // frames past the last stretch's end lengthens that stretch: at 25 fps join is 250, so points
    // 100, 300 and 600 give 100-300 and 600-600.
    std::vector<std::int64_t> frames;
    for (const Report::Damage& d : report.damaged) frames.push_back(d.frame);
    for (const Report::Missing& m : report.missing) {
        if (m.beforeFrame > 0) frames.push_back(m.beforeFrame - 1);
        frames.push_back(m.beforeFrame);
    }
    std::sort(frames.begin(), frames.end());
    const auto join = static_cast<std::int64_t>(kJoinSeconds * fps);
    std::vector<Stretch> stretches;
    for (const std::int64_t f : frames) {
        if (!stretches.empty() && f - stretches.back().last <= join)
            stretches.back().last = std::max(stretches.back().last, f);
        else
            stretches.push_back({f, f});
    }
    return stretches;
}

// The frames of the first pass's files (more than one only where the system changed) in one.
Result<void> joinFiles(const std::vector<CapturedFile>& files, const std::string& into) {
    std::error_code renamed;
    // One file is only renamed. If the rename fails, it is copied the way several are:
    // concatenated in the order given, with each source removed after its turn.
    if (files.size() == 1) std::filesystem::rename(files.front().path, into, renamed);
    if (files.size() == 1 && !renamed) return {};
    std::ofstream out(into, std::ios::binary | std::ios::trunc);
    for (const CapturedFile& f : files) {
        std::ifstream in(f.path, std::ios::binary);
        out << in.rdbuf();
        std::error_code ec;
        std::filesystem::remove(f.path, ec);
    }
    // Stream errors stay set, so this one check covers every write above.
    if (!out.flush()) return Error{"cannot write " + into};
    return {};
}

Result<Report> framesOf(const std::string& path) {
    auto source = TAVREL_TRY(openFrameSource(path));
    Progress progress("reading pass 1 for its damage", source->size());
    return analyse(*source, progress, {.checksums = false, .rows = true});
}

}  // namespace

TapePasses::TapePasses(int passes, std::filesystem::path work)
    : most_(passes), work_(std::move(work)) {}

// Everything in the work folder goes with the object, and a failure to remove it is ignored.
TapePasses::~TapePasses() {
    std::error_code ec;
    std::filesystem::remove_all(work_, ec);
}

RunResult TapePasses::run(FrameInput& input, TapeDeck& deck, CaptureSession& session,
                          const RunOptions& options, const RunHooks& hooks, Clock& clock,
                          const std::function<void(const CaptureSession&)>& show) {
    RunResult result;
    std::error_code ec;
    std::filesystem::create_directories(work_, ec);
    if (ec) {
        result.error = "cannot make " + work_.string() + ": " + ec.message();
        return result;
    }

    // The first pass: the tape as a capture of one pass reads it, into one raw DV file.
    CaptureOptions first;
    first.format = PartFile::Format::RawDv;
    first.dir = work_;
    // Files are not split at recording breaks and get no sidecars, since they only feed the merge
    // and joinFiles makes them one file anyway.
    first.pattern = *NamePattern::parse("pass-1_{n}");
    first.atRecordingBreaks = false;
    first.sidecars = false;
    std::string current = (work_ / "pass-1.dv").string();
    {
        CaptureSession pass(first, clock);
        RunHooks firstHooks = hooks;
        firstHooks.progress = [&] { show(pass); };
        result = runCapture(input, pass, &deck, options, firstHooks);
        Pass p;
        p.framesRead = pass.framesWritten();
        p.damagedRead = pass.framesDamaged();
        p.missingRead = pass.framesLost();
        p.damagedAfter = p.damagedRead;
        p.missingAfter = p.missingRead;
        passes_.push_back(p);
        // With no file there is nothing to merge or write, and the session is left untouched.
        if (pass.files().empty()) return result;
        if (auto joined = joinFiles(pass.files(), current); !joined && result.error.empty())
            result.error = joined.error().message;
    }

    // The passes after it: back to each stretch still damaged, read again, merged.
    if (result.error.empty() && !result.interrupted) {
        auto frames = framesOf(current);
        if (!frames) {
            result.error = frames.error().message;
        } else {
            Report report = std::move(frames).value();
            const DvRational rate = frameRate(report.system.value_or(DvSystem::Ntsc));
            const double fps = static_cast<double>(rate.num) / rate.den;
            TapeSeeker seeker(input, deck, hooks, report.system.value_or(DvSystem::Ntsc));
            // The seeker takes the rows and a frame position in the current file. After each merge
            // it gets the merged file's rows and the deck's place renumbered into it.
            seeker.setFrames(report.rows, report.frames);
            for (int number = 2; number <= most_ && !result.interrupted; ++number) {
                // The stretches are drawn from the newest report, so each pass only goes back for
                // what the merges before it left.
                const std::vector<Stretch> stretches = stretchesOf(report, fps);
                if (stretches.empty()) break;
                hooks.say(
                    "pass " + std::to_string(number) + ": going back for " +
                    counted(static_cast<long long>(stretches.size()), "stretch", "stretches"));
                Pass p;
                p.stretches = static_cast<std::int64_t>(stretches.size());
                std::vector<std::string> inputs = {current};
                for (std::size_t s = 0; s < stretches.size() && !hooks.interrupted(); ++s) {
                    const std::string path = (work_ / ("pass-" + std::to_string(number) + "-" +
                                                       std::to_string(s + 1) + ".dv"))
                                                 .string();
                    auto read = seeker.readStretch(stretches[s].first, stretches[s].last, path);
                    if (!read) {
                        result.error = read.error().message;
                        break;
                    }
                    // Only a stretch file that got frames joins the inputs, after current at index
                    // 0. A stretch the deck could not find counts in notFound.
                    p.notFound += !read->found;
                    p.framesRead += read->frames;
                    p.damagedRead += read->damaged;
                    if (read->frames > 0) inputs.push_back(path);
                }
                if (hooks.interrupted()) result.interrupted = true;
                seeker.stop();
                // The deck's stopping place in current's frames. The merge below maps it to
                // standing: the last merged frame taken from current at or before it, or -1 if
                // there is none.
                const std::int64_t stood = seeker.position();
                std::int64_t standing = -1;
                // No stretch gave a frame, so there is nothing to merge, and the passes end with
                // the counts of the one before.
                if (inputs.size() < 2) {
                    p.note = "the deck could not be brought back to the stretches";
                    p.damagedAfter = passes_.back().damagedAfter;
                    p.missingAfter = passes_.back().missingAfter;
                    passes_.push_back(p);
                    break;
                }

                // Merged into what the passes before made; what each frame owes to which pass
                // is carried over to the new file's frame numbers.
                const std::string merged =
                    (work_ / ("merged-" + std::to_string(number) + ".dv")).string();
                std::map<std::int64_t, Origin> origins;
                std::set<std::int64_t> repaired;
                const auto pass = static_cast<std::uint8_t>(number - 1);
                MergeRunOptions mergeOptions;
                mergeOptions.report = {.checksums = false, .rows = true};
                auto made =
                    mergePasses(inputs, merged, mergeOptions, [&](const MergedFrameNote& n) {
                        // from[0] is the frame's index in current, and each later entry is its
                        // index in one stretch file, negative where that input lacked it.
                        const std::int64_t base = (*n.from)[0];
                        if (base >= 0 && base <= stood) standing = n.index;
                        bool again = false;
                        for (std::size_t k = 1; k < n.from->size(); ++k) again |= (*n.from)[k] >= 0;
                        const auto old = base >= 0 ? origins_.find(base) : origins_.end();
                        // Mended means the merge repaired the frame or current lacked it (base <
                        // 0: a stretch brought a missing frame). A frame mended by an earlier pass
                        // stays in repaired under its new number.
                        const bool mended = n.repaired || base < 0;
                        p.repaired += mended;
                        if (mended || (base >= 0 && repaired_.count(base)))
                            repaired.insert(n.index);
                        // A frame untouched by this pass keeps its earlier origin under its new
                        // number, and a frame of pass 1 alone stays out of the map.
                        if (!again) {
                            if (old != origins_.end()) origins[n.index] = old->second;
                            return;
                        }
                        Origin o;
                        // held adds this pass's bit to the passes that held the frame before: in
                        // pass 3 (bit 2), a frame of pass 1 alone gets 1 | 4 = 5.
                        o.held = (old != origins_.end() ? old->second.held
                                  : base >= 0           ? 1u
                                                        : 0u) |
                                 1u << pass;
                        o.blocks.resize(n.blockFrom->size());
                        // A block taken from a stretch file belongs to this pass. Any other block
                        // keeps the earlier origin's pass, or 0 (the first pass) when there is no
                        // origin.
                        for (std::size_t b = 0; b < o.blocks.size(); ++b)
                            o.blocks[b] = (*n.blockFrom)[b] != 0  ? pass
                                          : old != origins_.end() ? old->second.blocks[b]
                                                                  : std::uint8_t{0};
                        origins[n.index] = std::move(o);
                    });
                if (!made) {
                    // Stretches the deck read somewhere else than asked: the merge refuses them,
                    // and the passes before stand.
                    p.note = made.error().message;
                    p.repaired = 0;
                    p.damagedAfter = passes_.back().damagedAfter;
                    p.missingAfter = passes_.back().missingAfter;
                    passes_.push_back(p);
                    break;
                }
                // The merged report and the renumbered maps replace the old ones before the
                // stretch files and the old current are deleted.
                report = std::move(made->report);
                p.damagedAfter = static_cast<std::int64_t>(report.damaged.size());
                p.missingAfter = report.missingFrames();
                passes_.push_back(p);
                origins_ = std::move(origins);
                repaired_ = std::move(repaired);
                for (const std::string& used : inputs) std::filesystem::remove(used, ec);
                current = merged;
                seeker.setFrames(report.rows, standing);
            }
            seeker.stop();
        }
    }

    // The files, from the merged frames, as a capture of one pass makes them.
    auto source = openFrameSource(current);
    // current is the last merge that worked, or pass 1 alone, so an interrupt or a failed pass
    // still leaves files of what was read. Throughout, only the first error is kept.
    if (!source) {
        if (result.error.empty()) result.error = source.error().message;
        return result;
    }
    for (;;) {
        auto frame = (*source)->next();
        if (!frame) {
            if (result.error.empty()) result.error = frame.error().message;
            break;
        }
        if (frame->empty()) break;
        if (auto fed = session.feed(*frame); !fed) {
            if (result.error.empty()) result.error = fed.error().message;
            break;
        }
        show(session);
    }
    // The session is finished even after a read or feed error.
    if (auto closed = session.finish(); !closed && result.error.empty())
        result.error = closed.error().message;
    return result;
}

void TapePasses::note(std::int64_t fed, std::int64_t inFile, std::span<const std::uint8_t> frame,
                      Report::Merge& merge) const {
    // The first call makes one entry per recorded pass, named pass 1, pass 2 and so on, each with
    // its framesRead. Later calls add to those entries.
    if (merge.passes.empty()) {
        for (std::size_t p = 0; p < passes_.size(); ++p) {
            Report::Merge::Pass pass;
            pass.name = "pass " + std::to_string(p + 1);
            pass.framesRead = passes_[p].framesRead;
            merge.passes.push_back(pass);
        }
    }
    const auto origin = origins_.find(fed);
    const std::uint32_t held = origin != origins_.end() ? origin->second.held : 1u;
    const std::size_t blocks = frame.size() / kDifBlockSize;
    for (std::size_t p = 0; p < merge.passes.size(); ++p)
        merge.passes[p].framesUsed += (held >> p) & 1u;
    if (origin == origins_.end()) {
        merge.passes[0].blocksTaken += static_cast<std::int64_t>(blocks);
    } else {
        for (const std::uint8_t p : origin->second.blocks)
            if (p < merge.passes.size()) ++merge.passes[p].blocksTaken;
    }
    if (repaired_.count(fed)) merge.repaired.push_back(inFile);
    std::vector<std::uint16_t> damage(blocks);
    // Damage is counted on the frame as written. The frame counts once as damaged, and adds as
    // many blocks as inspectBlocks marks nonzero.
    inspectBlocks(frame, damage);
    const auto damaged =
        std::count_if(damage.begin(), damage.end(), [](std::uint16_t d) { return d != 0; });
    merge.damagedBlocks += damaged;
    merge.damagedFrames += damaged > 0;
}
