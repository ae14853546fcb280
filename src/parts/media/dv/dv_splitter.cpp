/*
 * Decides frame by frame whether a frame opens a new part, counting the current part's bytes and
 * frames. The first reason that applies wins, checked in this order: start, break, size, frame
 * count.
 */
#include "media/dv/dv_splitter.h"

namespace tavrel::media {

DvSplitter::Decision DvSplitter::feed(const std::vector<DvBreak>& breaks, std::size_t bytes,
                                      std::uint64_t sizeWith) {
    Decision decision;
    if (!started_) {
        decision.newPart = true;
        decision.why = "start";
    }
    for (const DvBreak& b : breaks) {
        const bool forced = b.kind == DvBreakKind::System || b.kind == DvBreakKind::AudioMode;
        // Once a reason is set, later breaks are skipped; breaks that are not forced count only
        // when atRecordingBreaks is set.
        if (decision.newPart || !(forced || options_.atRecordingBreaks)) continue;
        decision.newPart = true;
        decision.why = breakKindName(b.kind);
        if (!b.from.empty()) decision.why += " " + b.from + " -> " + b.to;
    }
    const std::uint64_t after = sizeWith ? sizeWith : partBytes_ + bytes;
    // partBytes_ > 0 keeps a frame larger than maxBytes from being split off from a part that is
    // still empty.
    if (!decision.newPart && options_.maxBytes && partBytes_ > 0 && after > options_.maxBytes) {
        decision.newPart = true;
        decision.why = "size";
    }
    if (!decision.newPart && options_.maxFrames && partFrames_ >= options_.maxFrames) {
        decision.newPart = true;
        decision.why = "duration";
    }
    if (decision.newPart) partBytes_ = 0, partFrames_ = 0;
    started_ = true;
    partBytes_ += bytes;
    ++partFrames_;
    return decision;
}

}  // namespace tavrel::media
