// Counts the heap allocations of the steady state, through this binary's own malloc family
// (libavcodec and libswscale resolve theirs to it).

#include "media/decode/dv_decoder.h"

#include <gtest/gtest.h>

#include "ffmpeg_fixture.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> largeAllocations{0};  // of a kilobyte or more: picture or packet memory
[[maybe_unused]] void count(std::size_t n) {
    if (!counting.load(std::memory_order_relaxed)) return;
    ++allocations;
    if (n >= 1024) ++largeAllocations;
}
}  // namespace

// The sanitizers own the allocator in their builds; the count is taken in plain builds only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TAVREL_COUNT_ALLOCATIONS 1
extern "C" {
void* malloc(std::size_t n) {
    count(n);
    return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b) {
    count(a * b);
    return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n) {
    count(n);
    return __libc_realloc(p, n);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
    count(n);
    *p = __libc_memalign(alignment, n);
    return *p ? 0 : ENOMEM;
}
}
#endif

namespace tavrel::media {
namespace {

TEST(DvDecoderAllocation, SteadyStateAllocatesNoPictureMemoryAndConvertNothing) {
#ifndef TAVREL_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocations are not counted under a sanitizer";
#endif
    const std::vector<std::uint8_t> bytes = testsupport::ffmpegBytes(
        "-f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v 8 -c:v dvvideo -pix_fmt "
        "yuv411p -f rawvideo",
        ".dv");
    ASSERT_EQ(bytes.size(), 8 * kNtscFrameSize);

    for (DvDecodeSize size :
         {DvDecodeSize::Full, DvDecodeSize::Half, DvDecodeSize::Quarter, DvDecodeSize::Dc}) {
        auto decoder = DvDecoder::create(size);
        ASSERT_TRUE(decoder.ok());
        auto frame = [&](int i) { return std::span(&bytes[i * kNtscFrameSize], kNtscFrameSize); };
        for (int i = 0; i < 2; ++i) {  // the first frames fill libavcodec's buffer pool
            ASSERT_TRUE((*decoder)->decode(frame(i)).ok());
            ASSERT_TRUE((*decoder)->convert().ok());
        }
        long decodeLarge = 0, convertAll = 0;
        for (int i = 2; i < 8; ++i) {
            largeAllocations = 0;
            counting = true;
            const bool decoded = (*decoder)->decode(frame(i)).ok();
            counting = false;
            decodeLarge += largeAllocations;
            allocations = 0;
            counting = true;
            const bool converted = (*decoder)->convert().ok();
            counting = false;
            convertAll += allocations;
            ASSERT_TRUE(decoded && converted);
        }
        // libavcodec still makes a few small reference records per frame; no buffers.
        EXPECT_EQ(decodeLarge, 0) << static_cast<int>(size);
        EXPECT_EQ(convertAll, 0) << static_cast<int>(size);
    }
}

}  // namespace
}  // namespace tavrel::media
