#include "media/dv/dv_framer.h"

#include "media/dv/dv_frame.h"

#include <algorithm>
#include <cstring>

namespace tavrel::media {

namespace {

// The header block of a frame's first DIF sequence: section type 0, sequence 0, block 0.
bool looksLikeFrameStart(const std::uint8_t* id) {
    return (id[0] >> 5) == 0 && (id[1] >> 4) == 0 && id[2] == 0;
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
    skipping_ = true;
    start_ += bytes;
    consumed_ += bytes;
    skippedBytes_ += bytes;
}

std::span<const std::uint8_t> DvByteFramer::next() {
    for (;;) {
        const std::size_t available = size_ - start_;
        if (available < 6 * kDifBlockSize) return {};
        const std::uint8_t* at = &buffer_[start_];
        if (!looksLikeFrameStart(at)) {
            skip(1);
            continue;
        }
        auto system = detectSystem({at, available});
        if (!system) {
            skip(1);
            continue;
        }
        const std::size_t size = frameSize(*system);
        if (available < size) return {};
        const std::span<const std::uint8_t> frame(at, size);
        if (!checkFrame(frame)) {
            // A frame cut short runs into the next one: look for that one's header block.
            skip(kDifBlockSize);
            continue;
        }
        skipping_ = false;
        start_ += size;
        consumed_ += size;
        return frame;
    }
}

bool DvByteFramer::finish() {
    const std::size_t left = size_ - start_;
    if (left > 0) {
        if (!skipping_) ++dropped_;
        skippedBytes_ += left;
        consumed_ += left;
    }
    start_ = size_ = 0;
    skipping_ = false;
    return left > 0;
}

}  // namespace tavrel::media
