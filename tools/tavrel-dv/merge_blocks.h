#pragma once

// One frame made of the copies the passes hold of it, DIF block by DIF block: of picture and
// sound a copy read without error, of the subcode and VAUX (time code, date, camera data) what
// most copies say.

#include "merge_pass.h"

#include <span>
#include <vector>

struct MergedFrame {
    // The merged frame: the best copy's own bytes where every block was taken from it (valid
    // as long as the copy), else `bytes`, that copy with the blocks the others gave.
    std::span<const std::uint8_t> frame;
    std::vector<std::uint8_t> bytes;
    std::size_t base = 0;  // the pass of the copy the frame was made from
    // Blocks other than picture taken from another copy: what the frame says of itself (time
    // code, date, system, the sound's packs) is to be read again, not taken from the base copy.
    bool metadataChanged = false;
    std::vector<std::int64_t> blocksFrom;  // per pass, the blocks taken from its copy
    std::vector<std::uint8_t> blockFrom;   // per block, the pass its copy came from
    int damagedBlocks = 0;                 // damaged in every copy
    // Fewer damaged blocks than the best single copy: the merge mended it.
    bool repaired = false;
};

// `copies`: per pass its copy or null, at least one copy.
void mergeCopies(const std::vector<const PassFrame*>& copies, MergedFrame& out);
