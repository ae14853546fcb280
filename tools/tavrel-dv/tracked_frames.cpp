/*
 * Feeds the source's frames, parsed, to the recording tracker and returns what the tracker has
 * decided; when the source ends, the tracker is ended and drained before the empty result comes.
 */
#include "tracked_frames.h"

using namespace tavrel;
using namespace tavrel::media;

Result<std::optional<DvTrackedFrame>> TrackedFrames::next() {
    for (;;) {
        if (auto ready = tracker_.pop()) return ready;
        if (ended_) return std::optional<DvTrackedFrame>{};
        const auto frame = TAVREL_TRY(source_.next());
        if (frame.empty()) {
            tracker_.end();
            ended_ = true;
            continue;
        }
        auto info = parseFrame(frame);
        if (!info)
            return Error{source_.name() + ": frame " + std::to_string(source_.framesRead() - 1) +
                         ": " + info.error().message};
        // Only the skips not counted yet are summed: the bytes passed over just before this frame.
        std::uint64_t skipped = 0;
        for (; skipsSeen_ < source_.skips().size(); ++skipsSeen_)
            skipped += source_.skips()[skipsSeen_].bytes;
        tracker_.push(frame, *info, skipped);
    }
}
