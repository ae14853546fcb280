/*
 * Keeps the bytes last assigned in an anonymous private mapping of whole pages. It remaps only
 * when a copy outgrows the mapping, and unmaps in the destructor.
 */
#include "dshow/mapped_bytes.h"

#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace tavrel::dshow {

MappedBytes::~MappedBytes() {
    if (data_) ::munmap(data_, capacity_);
}

void MappedBytes::assign(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > capacity_) {
        // The fields are cleared before mapping again, so a failed mmap leaves an empty buffer
        // that the destructor does not unmap.
        if (data_) ::munmap(data_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = 0;
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages: with 4096-byte pages, 5000 bytes map 8192, and later copies of
        // up to 8192 bytes reuse those pages.
        const std::size_t wanted = (bytes.size() + page - 1) / page * page;
        void* mapped =
            ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(mapped);
        capacity_ = wanted;
    }
    // An empty span may carry a null pointer while data_ is null too, so memcpy is skipped.
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
}

}  // namespace tavrel::dshow
