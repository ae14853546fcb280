// Lining up passes of one tape.
//
// Every pass is the tape's frames in tape order with some left out: it started late or ended
// early, the deck lost frames, a stretch read as blank tape (left out when the pass is read).
// So the tape, as far as the passes hold it, is a merge of the passes that keeps each one's
// order, in which the copies of one tape frame become one frame. The aligner builds it one
// frame at a time, and only ever from the first frame not yet taken of each pass (its head):
// a frame of a pass is given once, after the frames before it in that pass, and never before
// them. Nothing can be repeated, reordered or made up, and the merge ends when every pass has
// given its last frame. What is left to decide is which heads are copies of one tape frame and
// which head comes first; a wrong decision costs a repair, never the order.
//
// Which frames are one: sameTapeFrame (merge_pass.h), by their content. The DIF blocks of
// picture and sound that both read without error must be the same bytes, and enough of them;
// time code and recording date, where both frames carry them, must agree. Content is what makes
// this hold where time code is missing, repeated or restarts (the frames differ although their
// time code says otherwise), and time code keeps a picture that repeats on the tape from pairing
// frames a second apart. Where a pass lacks time code for a while, its frames carry a time code
// guessed from their neighbours in that pass, good to a few frames.
//
// Which head comes first: each head is looked for among the next kWindow frames of every other
// pass. Found there at place k > 0, the k frames before it in that pass are tape frames this
// pass lacks, and come first. Found at place 0, the two heads are one frame. Each pass is read
// kWindow frames ahead, so the memory a merge takes does not grow with the tape. Where two heads
// are not found in each other's window (a pass that starts much later, frames only one pass
// holds), the recording date and time code order them, time code guessed where missing; when
// those cannot tell either, the pass given first comes first. Where the heads' claims cross
// (a picture that repeats), the nearer one holds. The chosen head is given with every other
// head that is the same tape frame.

#include "merge_align.h"

using namespace tavrel;

namespace {

// Where `frame` is among the frames the merge may take of `pass`, or -1.
int placeIn(const PassFrame& frame, const MergePass& pass) {
    const std::size_t n = std::min(pass.ready(), PassAligner::kWindow);
    for (std::size_t k = 0; k < n; ++k)
        if (sameTapeFrame(frame, pass.window()[k])) return static_cast<int>(k);
    return -1;
}

}  // namespace

Result<std::vector<const PassFrame*>> PassAligner::next() {
    for (std::size_t i = 0; i < taken_.size(); ++i)
        if (taken_[i]) passes_[i]->pop();
    const std::size_t n = passes_.size();
    taken_.assign(n, false);
    for (MergePass* p : passes_) TAVREL_TRY_VOID(p->fill(kWindow));

    std::vector<std::size_t> heads;
    for (std::size_t i = 0; i < n; ++i)
        if (passes_[i]->ready() > 0) heads.push_back(i);
    if (heads.empty()) return std::vector<const PassFrame*>{};

    // at[i][j]: where the head of pass i is in pass j's window.
    std::vector<std::vector<int>> at(n, std::vector<int>(n, -1));
    for (const std::size_t i : heads)
        for (const std::size_t j : heads)
            if (i != j && at[j][i] != 0)
                at[i][j] = placeIn(passes_[i]->window().front(), *passes_[j]);
            else if (i != j)
                at[i][j] = 0;

    // Whether the head of pass j comes before the head of pass i.
    auto before = [&](std::size_t j, std::size_t i) {
        const int iInJ = at[i][j], jInI = at[j][i];
        if (iInJ == 0 || jInI == 0) return false;
        if (iInJ > 0 && jInI > 0) return iInJ < jInI;
        if (iInJ > 0) return true;
        if (jInI > 0) return false;
        const int order = tapeOrder(passes_[j]->window().front(), passes_[i]->window().front());
        return order < 0 || (order == 0 && j < i);
    };
    std::size_t first = heads.front();
    bool found = false;
    for (const std::size_t i : heads) {
        bool preceded = false;
        for (const std::size_t j : heads) preceded = preceded || (j != i && before(j, i));
        if (!preceded) {
            first = i;
            found = true;
            break;
        }
    }
    // Claims that go round in a circle (pictures repeating within the window): by date and
    // time code, then the order the passes were given.
    if (!found)
        for (const std::size_t i : heads)
            if (tapeOrder(passes_[i]->window().front(), passes_[first]->window().front()) < 0)
                first = i;

    std::vector<const PassFrame*> copies(n, nullptr);
    for (const std::size_t i : heads) {
        if (i != first && at[first][i] != 0) continue;
        copies[i] = &passes_[i]->window().front();
        taken_[i] = true;
    }
    return copies;
}
