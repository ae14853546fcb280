#include "merge_blocks.h"

#include <cstring>

using namespace tavrel::media;

namespace {

// Packs a subcode or VAUX block holds that say something (a pack of 0xff bytes is an empty
// slot, or one the tape lost).
int readablePacks(const std::uint8_t* block, DifBlockKind kind) {
    int n = 0;
    if (kind == DifBlockKind::Subcode)
        for (int k = 0; k < 6; ++k) n += block[3 + 8 * k + 3] != 0xff;
    if (kind == DifBlockKind::Vaux)
        for (int k = 0; k < 15; ++k) n += block[3 + 5 * k] != 0xff;
    return n;
}

}  // namespace

void mergeCopies(const std::vector<const PassFrame*>& copies, MergedFrame& out) {
    const std::size_t n = copies.size();
    std::size_t base = n;
    for (std::size_t p = 0; p < n; ++p)
        if (copies[p] && (base == n || copies[p]->damagedBlocks < copies[base]->damagedBlocks))
            base = p;
    const PassFrame& b = *copies[base];
    out.base = base;
    out.metadataChanged = false;
    // Copied only once a block comes from elsewhere: most frames of most merges are one copy's.
    bool copied = false;
    out.blocksFrom.assign(n, 0);
    out.blockFrom.resize(b.bytes.size() / kDifBlockSize);
    out.damagedBlocks = 0;
    std::size_t held = 0;
    for (const PassFrame* c : copies) held += c != nullptr;

    const std::size_t blocks = b.bytes.size() / kDifBlockSize;
    auto block = [&](std::size_t p, std::size_t i) { return &copies[p]->bytes[i * kDifBlockSize]; };
    for (std::size_t i = 0; i < blocks; ++i) {
        std::size_t from = base;
        const DifBlockKind kind = difBlockKind(static_cast<int>(i % 150));
        if (held > 1 && (kind == DifBlockKind::Video || kind == DifBlockKind::Audio)) {
            // Picture and sound: the copy read without error, else the one with the fewest
            // error samples.
            for (std::size_t p = 0; p < n && b.damage[i]; ++p)
                if (copies[p] && copies[p]->damage[i] < copies[from]->damage[i]) from = p;
        } else if (held > 1) {
            // Header, subcode and VAUX: what most copies with a right block ID say; without a
            // majority, the copy with the most readable packs.
            std::size_t candidates = 0, bestVotes = 0;
            for (std::size_t p = 0; p < n; ++p)
                candidates += copies[p] && copies[p]->damage[i] != kBadBlockDamage;
            for (std::size_t p = 0; p < n; ++p) {
                if (!copies[p] || copies[p]->damage[i] == kBadBlockDamage) continue;
                std::size_t votes = 0;
                for (std::size_t q = 0; q < n; ++q)
                    votes += copies[q] && copies[q]->damage[i] != kBadBlockDamage &&
                             !std::memcmp(block(p, i), block(q, i), kDifBlockSize);
                if (votes > bestVotes || (votes == bestVotes && p == base)) {
                    bestVotes = votes;
                    from = p;
                }
            }
            if (candidates > 0 && 2 * bestVotes <= candidates) {
                int most = -1;
                for (std::size_t p = 0; p < n; ++p) {
                    if (!copies[p] || copies[p]->damage[i] == kBadBlockDamage) continue;
                    const int readable = readablePacks(block(p, i), kind);
                    if (readable > most || (readable == most && p == base)) {
                        most = readable;
                        from = p;
                    }
                }
            }
        }
        if (from != base) {
            if (!copied) out.bytes.assign(b.bytes.begin(), b.bytes.end());
            copied = true;
            std::memcpy(&out.bytes[i * kDifBlockSize], block(from, i), kDifBlockSize);
            out.metadataChanged |= kind != DifBlockKind::Video;
        }
        ++out.blocksFrom[from];
        out.blockFrom[i] = static_cast<std::uint8_t>(from);
        out.damagedBlocks += copies[from]->damage[i] != 0;
    }
    out.repaired = out.damagedBlocks < b.damagedBlocks;
    out.frame = copied ? std::span<const std::uint8_t>(out.bytes) : std::span(b.bytes);
}
