#pragma once

// One frame made of the copies the passes hold of it, DIF block by DIF block: of picture and
// sound a copy read without error, of the subcode and VAUX (time code, date, camera data) what
// most copies say.

#include "merge_pass.h"

#include <vector>

struct MergedFrame {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> blocksFrom;  // per pass, the blocks taken from its copy
    std::vector<std::uint8_t> blockFrom;   // per block, the pass its copy came from
    int damagedBlocks = 0;                 // damaged in every copy
    // Fewer damaged blocks than the best single copy: the merge mended it.
    bool repaired = false;
};

// `copies`: per pass its copy or null, at least one copy.
void mergeCopies(const std::vector<const PassFrame*>& copies, MergedFrame& out);
