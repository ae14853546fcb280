/*
 * Computes MD5 for up to kMd5Lanes messages of one shared length at the same time, with each
 * 32-bit lane of a vector type carrying one message's state. md5Lanes loads MD5's starting words
 * into every lane and runs compress over the whole 64-byte blocks, reading them straight from the
 * messages. It then builds each lane's padded tail in a local buffer and compresses that too, so
 * one chain covers both. Finally it copies each lane's four words out as that lane's digest.
 */
#include "md5_lanes.h"

#include <bit>
#include <cstring>

// Message words and the 64-bit length are copied with memcpy, which gives MD5's little-endian
// order only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "MD5's words are read as the host's");

namespace {

using Lanes = std::uint32_t __attribute__((vector_size(kMd5Lanes * sizeof(std::uint32_t))));

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// word[w][lane]: row w holds chaining word w of all lanes, so a single memcpy moves a row into or
// out of a Lanes value.
struct State {
    alignas(64) std::uint32_t word[4][kMd5Lanes];
};

// The loader picks a clone through a resolver that runs before ThreadSanitizer's runtime is up,
// which crashes the process: a build under it has the portable code only.
#if defined(__SANITIZE_THREAD__)
#define TAVREL_VECTOR_CLONES
#else
#define TAVREL_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

// `blocks` blocks of 64 bytes, each lane from its own pointer on. Built for the widest vector
// unit the processor has, chosen when the program loads.
TAVREL_VECTOR_CLONES void compress(State& state, const std::uint8_t* const* lanes,
                                   std::size_t blocks) {
    Lanes a, b, c, d;
    std::memcpy(&a, state.word[0], sizeof a);
    std::memcpy(&b, state.word[1], sizeof b);
    std::memcpy(&c, state.word[2], sizeof c);
    std::memcpy(&d, state.word[3], sizeof d);
    for (std::size_t n = 0; n < blocks; ++n) {
        // The block's words turned lane-wise: word j of every lane side by side.
        alignas(64) std::uint32_t words[16][kMd5Lanes];
        for (std::size_t lane = 0; lane < kMd5Lanes; ++lane) {
            // Block n of a lane starts 64*n bytes past that lane's pointer, and word j is bytes 4j
            // to 4j+3 of the block.
            const std::uint8_t* p = lanes[lane] + 64 * n;
            for (std::size_t j = 0; j < 16; ++j) std::memcpy(&words[j][lane], p + 4 * j, 4);
        }
        Lanes m[16];
        std::memcpy(m, words, sizeof m);
        // Kept for the feed-forward that adds them back after the 64 steps.
        const Lanes a0 = a, b0 = b, c0 = c, d0 = d;
#pragma GCC unroll 64
        for (int i = 0; i < 64; ++i) {
            Lanes f;
            int g;
            if (i < 16) {
                // Forms of MD5's round functions that need one operation fewer; this one equals (b
                // & c) | (~b & d).
                f = d ^ (b & (c ^ d));
                g = i;
            } else if (i < 32) {
                f = c ^ (d & (b ^ c));
                // Round two reads the words in a different order: for example, step 17 reads word
                // (5*17+1)%16 = 6.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const int s = kShift[i / 16][i % 4];
            const Lanes sum = a + f + kSine[i] + m[g];
            a = d;
            d = c;
            c = b;
            // Rotates left by s; since s runs from 4 to 23, neither shift reaches 32.
            b = b + ((sum << s) | (sum >> (32 - s)));
        }
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    std::memcpy(state.word[0], &a, sizeof a);
    std::memcpy(state.word[1], &b, sizeof b);
    std::memcpy(state.word[2], &c, sizeof c);
    std::memcpy(state.word[3], &d, sizeof d);
}

}  // namespace

void md5Lanes(std::span<const std::uint8_t* const> messages, std::size_t length,
              std::span<Md5Digest> digests) {
    const std::size_t count = messages.size();
    // With no messages, digests is left untouched.
    if (count == 0) return;
    State state;
    constexpr std::uint32_t kStart[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (std::size_t w = 0; w < 4; ++w)
        for (std::size_t lane = 0; lane < kMd5Lanes; ++lane) state.word[w][lane] = kStart[w];
    // Lanes without a message of their own repeat the first; their digests are not read.
    const std::uint8_t* lanes[kMd5Lanes];
    for (std::size_t lane = 0; lane < kMd5Lanes; ++lane)
        lanes[lane] = messages[lane < count ? lane : 0];
    compress(state, lanes, length / 64);

    // The bytes past the last whole block, then 0x80, zeros and the length in bits.
    const std::size_t rest = length % 64;
    // The 0x80 byte and the 8-byte length need rest + 9 bytes, so a rest of up to 55 fits one
    // block and more needs two. For length 100, rest is 36 and one tail block follows the single
    // whole block. For length 60, rest is 60 and the length lands at bytes 120 to 127.
    const std::size_t tailBlocks = rest < 56 ? 1 : 2;
    // Zeroed so the padding between 0x80 and the length is all zeros.
    alignas(64) std::uint8_t tail[kMd5Lanes][128] = {};
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
    for (std::size_t lane = 0; lane < count; ++lane) {
        if (rest > 0) std::memcpy(tail[lane], messages[lane] + (length - rest), rest);
        tail[lane][rest] = 0x80;
        std::memcpy(tail[lane] + 64 * tailBlocks - 8, &bits, 8);
    }
    for (std::size_t lane = 0; lane < kMd5Lanes; ++lane)
        lanes[lane] = tail[lane < count ? lane : 0];
    // The state carries on from the whole blocks, so the tail blocks finish the same chain.
    compress(state, lanes, tailBlocks);

    // Each chaining word goes out little-endian, giving four digest bytes per word.
    for (std::size_t lane = 0; lane < count; ++lane)
        for (std::size_t w = 0; w < 4; ++w)
            std::memcpy(digests[lane].data() + 4 * w, &state.word[w][lane], 4);
}

// Writes the high nibble first, two characters per byte: 0x3a gives "3a".
std::string md5Hex(const Md5Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(2 * digest.size(), '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0xf];
    }
    return text;
}
