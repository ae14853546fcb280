#include "media/dv/dv_framer.h"

#include "media/dv/dv_frame.h"

#include <algorithm>
#include <cstring>

namespace tavrel::media {

namespace {

// The cheap first look at a byte: the ID of the header block of a frame's first DIF sequence,
// or, when a bit error hit that, of the subcode block after it. `at` holds two blocks.
bool looksLikeFrameStart(const std::uint8_t* at) {
    const std::uint8_t* subcode = at + kDifBlockSize;
    return ((at[0] >> 5) == 0 && (at[1] >> 4) == 0 && at[2] == 0) ||
           ((subcode[0] >> 5) == 1 && (subcode[1] >> 4) == 0 && subcode[2] == 0);
}

}  // namespace

void DvByteFramer::compact() {
    if (start_ == 0) return;
    std::memmove(buffer_.data(), buffer_.data() + start_, size_ - start_);
    size_ -= start_;
    start_ = 0;
}

std::span<std::uint8_t> DvByteFramer::prepare(std::size_t most) {
    // Moving the pending bytes down costs at most a frame; doing it only when half the buffer is
    // spent keeps that rare.
    if (start_ > 0 && (start_ * 2 >= size_ || size_ + most > buffer_.size())) compact();
    if (size_ + most > buffer_.size()) buffer_.resize(std::max(size_ + most, 2 * buffer_.size()));
    return {buffer_.data() + size_, most};
}

void DvByteFramer::commit(std::size_t bytes) {
    size_ += std::min(bytes, buffer_.size() - size_);
}

void DvByteFramer::append(std::span<const std::uint8_t> bytes) {
    auto room = prepare(bytes.size());
    std::copy(bytes.begin(), bytes.end(), room.begin());
    commit(bytes.size());
}

void DvByteFramer::skip(std::size_t bytes) {
    if (!skipping_) ++dropped_;
    if (pendingSkip_ == 0) pendingSkipStart_ = consumed_;
    skipping_ = true;
    start_ += bytes;
    consumed_ += bytes;
    skippedBytes_ += bytes;
    pendingSkip_ += bytes;
}

std::span<const std::uint8_t> DvByteFramer::next() {
    for (;;) {
        const std::size_t available = size_ - start_;
        // A frame start is judged on its whole first sequence, unless the stream ends sooner.
        if (available < (ended_ ? 6 * kDifBlockSize : kDifSequenceSize)) return {};
        const std::uint8_t* at = &buffer_[start_];
        if (!looksLikeFrameStart(at) ||
            !isFrameStart({at, std::min(available, kDifSequenceSize)})) {
            skip(1);
            continue;
        }
        const std::size_t size = frameSize((at[3] & 0x80) ? DvSystem::Pal : DvSystem::Ntsc);
        if (available < size) return {};
        const std::span<const std::uint8_t> frame(at, size);
        if (const int bad = badBlockIds(frame); bad > 0) {
            // Damaged IDs inside are damage; another frame starting inside means this one was
            // cut short. That is decided on the next frame's first sequence too, whatever the
            // reads were.
            if (!ended_ && available < size + kDifSequenceSize) return {};
            const std::size_t seen = std::min(available, size + kDifSequenceSize);
            std::size_t inner = 0;
            for (std::size_t off = 1; off < size && off + 6 * kDifBlockSize <= seen && !inner;
                 ++off)
                if (looksLikeFrameStart(at + off) &&
                    isFrameStart({at + off, std::min(seen - off, kDifSequenceSize)}))
                    inner = off;
            if (inner) {
                skip(inner);
                continue;
            }
            // Most IDs wrong and no frame after it in sight: bytes came in or went out in the
            // middle; whatever this was, its blocks are not where a frame's are.
            if (2 * static_cast<std::size_t>(bad) > size / kDifBlockSize) {
                skip(1);
                continue;
            }
        }
        skipping_ = false;
        skippedBeforeFrame_ = pendingSkip_;
        skipStartBeforeFrame_ = pendingSkipStart_;
        pendingSkip_ = 0;
        start_ += size;
        consumed_ += size;
        return frame;
    }
}

bool DvByteFramer::finish() {
    const std::size_t left = size_ - start_;
    tailWasFrame_ = left >= 6 * kDifBlockSize && isFrameStart({&buffer_[start_], left});
    tailBytes_ = pendingSkip_ + left;
    if (left > 0) {
        if (!skipping_) ++dropped_;
        if (pendingSkip_ == 0) pendingSkipStart_ = consumed_;
        skippedBytes_ += left;
        consumed_ += left;
        pendingSkip_ += left;
    }
    start_ = size_ = 0;
    skipping_ = false;
    ended_ = false;
    return left > 0;
}

}  // namespace tavrel::media
