// Writing into DV frames: the audio with its AAUX packs, the time code, and the recording's
// date and time in every slot kept for them.

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "media/dv/dv_frame.h"
#include "media/dv/dv_layout.h"

namespace tavrel::media {
namespace {

using namespace dif;

// Packs a two-digit decimal value into binary-coded decimal, tens in the high nibble and units in
// the low one, so 59 gives 0x59; the callers here pass clock, calendar and frame-count fields,
// which are expected to stay within 0..99.
std::uint8_t toBcd(int v) {
    return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

// 16-bit to the nearest 12-bit code, by search over the monotonic expansion (0x800 is the error
// code and never produced).
std::uint16_t compress12(std::int16_t y) {
    // Holds every 12-bit code from -2047 to 2047 expanded to 16 bits, indexed by code + 2047 and
    // built once on the first call; expand12 is monotonic, so the table is sorted, which the
    // lower_bound search below relies on.
    static const std::array<std::int16_t, 4095> expanded = [] {
        std::array<std::int16_t, 4095> e{};
        // Masking with 0xfff turns a negative x into its 12-bit two's-complement code, so -1
        // becomes 0xfff.
        for (int x = -2047; x <= 2047; ++x)
            e[x + 2047] = expand12(static_cast<std::uint16_t>(x & 0xfff));
        return e;
    }();
    auto it = std::lower_bound(expanded.begin(), expanded.end(), y);
    // A y above the largest expanded value maps to the last entry.
    if (it == expanded.end()) --it;
    // Takes the lower neighbour only when it is strictly closer, so ties go to the upper one; for
    // example, with neighbours 100 and 104 and y = 101, the difference 1 is less than 3, so 100
    // wins.
    if (it != expanded.begin() && (y - *(it - 1)) < (*it - y)) --it;
    // Turns the table index back into a signed code and masks it to 12 bits; index 0 gives -2047,
    // which is code 0x801.
    const int x = static_cast<int>(it - expanded.begin()) - 2047;
    return static_cast<std::uint16_t>(x & 0xfff);
}

}  // namespace

// Each frame's count is the difference between the floored running totals at the start of the next
// frame and of this one, so the fractional samples never drift. For example, at 48000 Hz and
// 30000/1001 frames per second, until gives 0, 1601, 3203 and 4804, so the frames get 1601, 1602
// and 1601 samples.
int audioSamplesForFrame(DvSystem system, int sampleRate, std::int64_t index) {
    const DvRational rate = frameRate(system);
    auto until = [&](std::int64_t n) { return n * sampleRate * rate.den / rate.num; };
    return static_cast<int>(until(index + 1) - until(index));
}

// Fills every audio block of a frame whose layout is already present (the system is read from the
// frame itself) with the AAUX source and control packs and the shuffled samples. Every check runs
// before any byte is written, so a failure leaves the frame untouched. pcm holds interleaved
// stereo pairs; secondPair is read only on the 12-bit path, in the second half of the sequences.
Result<void> packAudio(std::span<std::uint8_t> frame, const DvAudioInfo& info,
                       std::span<const std::int16_t> pcm,
                       std::span<const std::int16_t> secondPair) {
    const DvSystem system = TAVREL_TRY(detectSystem(frame));
    if (frame.size() < frameSize(system)) return Error{"short DV frame"};
    // Maps the rate to its source-pack code, in the same order as kSampleRates; any other rate
    // gives -1.
    const int freq = info.sampleRate == 48000   ? 0
                     : info.sampleRate == 44100 ? 1
                     : info.sampleRate == 32000 ? 2
                                                : -1;
    if (freq < 0) return Error{"unsupported DV sampling rate " + std::to_string(info.sampleRate)};
    if (info.channels != 2) return Error{"DV audio is packed as stereo"};
    if (info.bitsPerSample != 16 && info.bitsPerSample != 12)
        return Error{"unsupported DV sample size " + std::to_string(info.bitsPerSample)};
    if (info.bitsPerSample == 12 && freq != 2) return Error{"12-bit DV audio is 32 kHz only"};
    // extra is the number of samples above minSamples, and the source pack stores it in six bits,
    // hence the 0..0x3f range.
    const int extra = info.samplesInFrame - minSamples(system, freq);
    // Each channel (or each pair, for 12-bit audio) gets half the sequences, with nine blocks each
    // holding 36 or 24 columns; with 12 sequences and 16 bits that is 36 * 9 * 6 = 1944.
    const int capacity = (info.bitsPerSample == 16 ? 36 : 24) * 9 * difSequences(system) / 2;
    if (extra < 0 || extra > 0x3f || info.samplesInFrame > capacity)
        return Error{std::to_string(info.samplesInFrame) + " samples do not fit a DV frame"};
    // Each buffer must hold samplesInFrame interleaved pairs; an empty secondPair is accepted and
    // reads as silence.
    if (pcm.size() < static_cast<std::size_t>(info.samplesInFrame) * 2 ||
        (!secondPair.empty() &&
         secondPair.size() < static_cast<std::size_t>(info.samplesInFrame) * 2))
        return Error{"too few samples"};

    const int sequences = difSequences(system);
    const int half = sequences / 2;
    const Shuffle& sh = shuffleFor(system);
    const int samples = info.samplesInFrame;
    // The shuffle visits positions up to its full capacity, and any position past samplesInFrame
    // is written as silence.
    auto sampleAt = [&](int sample, int channel) -> std::int16_t {
        return sample < samples ? pcm[2 * sample + channel] : std::int16_t{0};
    };
    auto secondAt = [&](int sample, int channel) -> std::int16_t {
        return sample < samples && !secondPair.empty() ? secondPair[2 * sample + channel]
                                                       : std::int16_t{0};
    };
    for (int seq = 0; seq < sequences; ++seq) {
        const bool secondHalf = seq >= half;
        for (int block = 0; block < 9; ++block) {
            std::uint8_t* b = &frame[audioBlockOffset(seq, block)];
            // slot counts blocks from the one holding the source pack; only slots 0 and 1 are
            // written here, while writeRecordingDateTime fills slots 2 and 3.
            const int slot = block - aauxFirstBlock(seq);
            // Each pack sits after the block's three ID bytes, and the samples start after its
            // five bytes, at offset 8.
            std::uint8_t* pack = b + 3;
            if (slot == 0) {
                pack[0] = kPackAudioSource;
                // extra goes into the low six bits, which is why it was bounded to 0x3f above.
                pack[1] = static_cast<std::uint8_t>(0xc0 | extra);
                // This byte is the only one of the source pack that tells the two halves of the
                // sequences apart.
                pack[2] = secondHalf ? 0x01 : 0x00;
                pack[3] = static_cast<std::uint8_t>(0xc0 | (system == DvSystem::Pal ? 0x20 : 0));
                // The rate code goes in from bit 3 upward, and bit 0 is set for 12-bit samples;
                // 12-bit audio at 32 kHz gives 0x80 | 0x10 | 1 = 0x91.
                pack[4] = static_cast<std::uint8_t>(0x80 | freq << 3 |
                                                    (info.bitsPerSample == 12 ? 1 : 0));
            } else if (slot == 1) {
                pack[0] = kPackAudioControl;
                pack[1] = 0x1c;  // copy free, digital input, compression unknown
                pack[2] = 0xcf;  // not a start or end of recording; original
                pack[3] = static_cast<std::uint8_t>(0x80 | (system == DvSystem::Pal ? 0x20 : 0x78));
                pack[4] = 0xff;
            }
            std::uint8_t* data = b + 8;
            // Both halves use the same shuffle, hence seq % half; column col then carries sample
            // first + col * perColumn.
            const int first = sh.sampleAt[seq % half][block];
            if (info.bitsPerSample == 16) {
                // With 16 bits, each half carries one channel as 36 big-endian samples; -2
                // (0xfffe) is written as 0xff, 0xfe.
                const int channel = secondHalf ? 1 : 0;
                for (int col = 0; col < 36; ++col) {
                    std::int16_t v = sampleAt(first + col * sh.perColumn, channel);
                    if (v == INT16_MIN) v = INT16_MIN + 1;  // 0x8000 marks a missing sample
                    data[2 * col] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
                    data[2 * col + 1] = static_cast<std::uint8_t>(v & 0xff);
                }
            } else {
                // With 12 bits, each column holds the left and right codes of one pair in three
                // bytes: the high eight bits of each, then both low nibbles; l = 0x123 and r =
                // 0x456 give 0x12, 0x45, 0x36.
                for (int col = 0; col < 24; ++col) {
                    const int sample = first + col * sh.perColumn;
                    const std::uint16_t l =
                        compress12(secondHalf ? secondAt(sample, 0) : sampleAt(sample, 0));
                    const std::uint16_t r =
                        compress12(secondHalf ? secondAt(sample, 1) : sampleAt(sample, 1));
                    data[3 * col] = static_cast<std::uint8_t>(l >> 4);
                    data[3 * col + 1] = static_cast<std::uint8_t>(r >> 4);
                    data[3 * col + 2] = static_cast<std::uint8_t>((l & 0xf) << 4 | (r & 0xf));
                }
            }
        }
    }
    return {};
}

// Writes one timecode pack with frames, seconds, minutes and hours in BCD, adding 0x40 to the
// frames byte for drop-frame. A frame whose system cannot be read, or that is too short, is left
// as it is. For example, 01:02:03 at frame 4 gives 0x13, 0x04, 0x03, 0x02, 0x01.
void writeTimecode(std::span<std::uint8_t> frame, const DvTimecode& tc) {
    const auto system = detectSystem(frame);
    if (!system || frame.size() < frameSize(system.value())) return;
    const std::uint8_t pack[5] = {
        kPackTimecode, static_cast<std::uint8_t>((tc.dropFrame ? 0x40 : 0) | toBcd(tc.frames)),
        toBcd(tc.seconds), toBcd(tc.minutes), toBcd(tc.hours)};
    // Slots 0 and 3 of every subcode block; the rest carry the recording date and time.
    for (int seq = 0; seq < difSequences(system.value()); ++seq)
        for (int b = 0; b < 2; ++b)
            for (int k : {0, 3}) std::memcpy(&frame[subcodePackOffset(seq, b, k)], pack, 5);
}

// Writes the recording date and time into subcode slots 1, 2, 4 and 5, into VAUX slots 2, 3, 11
// and 12, and into the AAUX slots after the packs that packAudio writes. A frame whose system
// cannot be read, or that is too short, is left as it is.
void writeRecordingDateTime(std::span<std::uint8_t> frame, const DvDateTime& dt) {
    const auto system = detectSystem(frame);
    if (!system || frame.size() < frameSize(system.value())) return;
    // Only the last two digits of the year are kept (year % 100); the day and month bytes carry
    // fixed high bits on top of their BCD digits.
    auto datePack = [&](std::uint8_t type) {
        return std::array<std::uint8_t, 5>{
            type, 0xff, static_cast<std::uint8_t>(0xc0 | toBcd(dt.day)),
            static_cast<std::uint8_t>(0xe0 | toBcd(dt.month)), toBcd(dt.year % 100)};
    };
    auto timePack = [&](std::uint8_t type) {
        return std::array<std::uint8_t, 5>{type, 0xff,
                                           static_cast<std::uint8_t>(0x80 | toBcd(dt.second)),
                                           static_cast<std::uint8_t>(0x80 | toBcd(dt.minute)),
                                           static_cast<std::uint8_t>(0xc0 | toBcd(dt.hour))};
    };
    // The video packs go into subcode and VAUX slots, and the audio packs only into the AAUX
    // blocks.
    const auto vDate = datePack(kPackVideoRecDate), vTime = timePack(kPackVideoRecTime);
    const auto aDate = datePack(kPackAudioRecDate), aTime = timePack(kPackAudioRecTime);
    for (int seq = 0; seq < difSequences(system.value()); ++seq) {
        for (int b = 0; b < 2; ++b) {
            std::memcpy(&frame[subcodePackOffset(seq, b, 1)], vDate.data(), 5);
            std::memcpy(&frame[subcodePackOffset(seq, b, 2)], vTime.data(), 5);
            std::memcpy(&frame[subcodePackOffset(seq, b, 4)], vDate.data(), 5);
            std::memcpy(&frame[subcodePackOffset(seq, b, 5)], vTime.data(), 5);
        }
        // VAUX slots 2, 3 and 11, 12 follow the source and source-control packs.
        for (int b = 0; b < 3; ++b) {
            for (int k : {2, 11}) {
                std::memcpy(&frame[vauxPackOffset(seq, b, k)], vDate.data(), 5);
                std::memcpy(&frame[vauxPackOffset(seq, b, k + 1)], vTime.data(), 5);
            }
        }
        // The date and time packs sit two and three blocks after the source pack's block, at the
        // same offset 3: blocks 5 and 6 in even sequences, and blocks 2 and 3 in odd ones.
        const int first = aauxFirstBlock(seq);
        std::memcpy(&frame[audioBlockOffset(seq, first + 2) + 3], aDate.data(), 5);
        std::memcpy(&frame[audioBlockOffset(seq, first + 3) + 3], aTime.data(), 5);
    }
}

}  // namespace tavrel::media
