// Frames digested side by side give the digests OpenSSL gives them one at a time, whatever the
// length's place against MD5's 64-byte blocks and however many lanes are taken.

#include "md5.h"
#include "md5_lanes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Md5Lanes, SameDigestsAsOneAtATime) {
    std::mt19937 random(25);
    // Empty; short of the length field's room, just at it, past it; whole blocks; NTSC and PAL
    // frames.
    for (const std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 128u, 120000u, 144000u}) {
        for (const std::size_t count : {std::size_t{1}, std::size_t{5}, kMd5Lanes}) {
            std::vector<std::vector<std::uint8_t>> messages(count,
                                                            std::vector<std::uint8_t>(length));
            for (auto& m : messages)
                for (auto& byte : m) byte = static_cast<std::uint8_t>(random());
            std::vector<const std::uint8_t*> pointers;
            for (const auto& m : messages) pointers.push_back(m.data());
            std::vector<Md5Digest> digests(count);
            md5Lanes(pointers, length, digests);
            for (std::size_t i = 0; i < count; ++i)
                EXPECT_EQ(md5Hex(digests[i]), Md5::of(messages[i]))
                    << length << " bytes, lane " << i << " of " << count;
        }
    }
}

}  // namespace
