#include "merge_pass.h"

#include "media/dv/dv_breaks.h"

#include <cstdlib>
#include <cstring>

using namespace tavrel;
using namespace tavrel::media;

namespace {

// Blocks read without error in both copies that must agree before two frames count as one:
// enough that a picture's unchanging background cannot pass for a frame on its own.
constexpr int kEnoughBlocks = 40;
// How far a guessed time code may be from a frame's own: frames lost around a stretch without
// time code shift the guess; picture and sound that repeat on the tape (a still, a test pattern)
// must not pair frames a second or more apart.
constexpr std::int64_t kGuessSlack = 12;

}  // namespace

bool sameTapeFrame(const PassFrame& a, const PassFrame& b) {
    if (a.bytes.size() != b.bytes.size()) return false;
    if (a.tc && b.tc) {
        const std::int64_t apart = std::llabs(*a.tc - *b.tc);
        if (a.tcGuessed || b.tcGuessed ? apart > kGuessSlack : apart != 0) return false;
    }
    if (a.recorded && b.recorded && *a.recorded != *b.recorded) return false;
    int agree = 0;
    const std::size_t blocks = a.bytes.size() / kDifBlockSize;
    for (std::size_t i = 0; i < blocks; ++i) {
        const DifBlockKind kind = difBlockKind(static_cast<int>(i % 150));
        if (kind != DifBlockKind::Video && kind != DifBlockKind::Audio) continue;
        if (a.damage[i] || b.damage[i]) continue;
        if (std::memcmp(&a.bytes[i * kDifBlockSize], &b.bytes[i * kDifBlockSize], kDifBlockSize))
            return false;
        ++agree;
    }
    if (agree >= kEnoughBlocks) return true;
    return a.tc && b.tc && !a.tcGuessed && !b.tcGuessed && a.recorded && b.recorded;
}

int tapeOrder(const PassFrame& a, const PassFrame& b) {
    if (a.recorded && b.recorded && *a.recorded != *b.recorded)
        return *a.recorded < *b.recorded ? -1 : 1;
    if (a.tc && b.tc && *a.tc != *b.tc) return *a.tc < *b.tc ? -1 : 1;
    return 0;
}

Result<void> MergePass::fill(std::size_t frames) {
    while (!ended_ && window_.size() < frames + unsettled_) {
        if (!TAVREL_TRY(readOne())) {
            ended_ = true;
            // A short stretch without subcode at the very end is frames, not blank tape.
            unsettled_ = 0;
        }
    }
    return {};
}

void MergePass::pop() {
    if (window_.empty()) return;
    if (popped_) spare_.push_back(std::move(popped_->bytes));
    popped_ = std::move(window_.front());
    window_.pop_front();
}

const PassFrame* MergePass::previous() const {
    if (!window_.empty()) return &window_.back();
    return popped_ ? &*popped_ : nullptr;
}

Result<bool> MergePass::readOne() {
    const auto bytes = TAVREL_TRY(source_.next());
    if (bytes.empty()) return false;
    auto info = parseFrame(bytes);
    if (!info)
        return Error{source_.name() + ": frame " + std::to_string(source_.framesRead() - 1) + ": " +
                     info.error().message};
    PassFrame f;
    if (!spare_.empty()) {
        f.bytes = std::move(spare_.back());
        spare_.pop_back();
    }
    f.bytes.assign(bytes.begin(), bytes.end());
    f.info = *info;
    f.index = read_++;
    f.damage.resize(bytes.size() / kDifBlockSize);
    inspectBlocks(bytes, f.damage);
    for (const std::uint16_t d : f.damage) f.damagedBlocks += d != 0;
    if (info->recorded) f.recorded = dateTimeSeconds(*info->recorded);
    if (info->timecode) {
        f.tc = timecodeFrames(info->system, *info->timecode);
        // The frames before it that had none, back to the last that had one, guess from here
        // when that one is further.
        for (auto it = window_.rbegin(); it != window_.rend() && (!it->tc || it->tcGuessed); ++it) {
            const std::int64_t apart = f.index - it->index;
            if (!it->tc || (lastTc_ && it->index - lastTcIndex_ > apart)) {
                it->tc = *f.tc - apart;
                it->tcGuessed = true;
            }
        }
        lastTc_ = f.tc;
        lastTcIndex_ = f.index;
    } else if (lastTc_) {
        f.tc = *lastTc_ + (f.index - lastTcIndex_);
        f.tcGuessed = true;
    }

    // A deck that could not read on sends the frame before again: the same time code, date and
    // picture is the tape's one frame, kept once.
    if (const PassFrame* before = previous(); before && info->timecode && before->tc &&
                                              !before->tcGuessed && *before->tc == *f.tc &&
                                              sameTapeFrame(*before, f)) {
        ++repeats_;
        spare_.push_back(std::move(f.bytes));
        return true;
    }

    const bool unrecorded = !info->timecode && !info->recorded;
    if (!unrecorded) {
        inBlank_ = false;
        unsettled_ = 0;
    } else if (inBlank_) {
        ++blank_;
        spare_.push_back(std::move(f.bytes));
        return true;
    }
    window_.push_back(std::move(f));
    if (unrecorded && ++unsettled_ >= (info->system == DvSystem::Ntsc ? 30u : 25u)) {
        // A second without time code or date: blank tape, not frames of the recording.
        for (; unsettled_ > 0; --unsettled_) {
            spare_.push_back(std::move(window_.back().bytes));
            window_.pop_back();
            ++blank_;
        }
        inBlank_ = true;
    }
    return true;
}
