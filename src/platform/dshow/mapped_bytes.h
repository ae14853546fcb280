#pragma once
// A byte buffer of whole pages straight from the kernel. Frames held while the disk is slow come
// back to the system as soon as they are written, instead of staying in the allocator's heap and
// in the process's resident memory after the queue has drained.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrel::dshow {

class MappedBytes {
  public:
    MappedBytes() = default;
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    // Holds a copy of `bytes` from now on, in the pages it has when they are enough.
    void assign(std::span<const std::uint8_t> bytes);

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // of the mapping, whole pages
};

}  // namespace tavrel::dshow
