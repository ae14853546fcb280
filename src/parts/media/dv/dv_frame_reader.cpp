// Reading DV frames: the system and the sanity of their DIF blocks, the packs that say what a
// frame holds (each read by the majority of its copies), the audio, and the frame's own damage.

#include <algorithm>
#include <array>

#include "media/dv/dv_frame.h"
#include "media/dv/dv_layout.h"

namespace tavrel::media {
namespace {

using namespace dif;

// Packs keep each decimal digit in a nibble; callers mask the tens nibble to the bits its field
// uses before passing it, e.g. hours (0x23 >> 4) & 0x3 = 2 and 0x23 & 0xf = 3 give 23.
int bcd(std::uint8_t tens, std::uint8_t units) {
    return tens * 10 + units;
}

// The most frequent of a handful of values (the first seen on a tie), or nullptr for none.
// Packs come in ten or more copies a frame; one damaged copy never outvotes the rest.
template <std::size_t N>
struct Ballot {
    // Only the first N copies offered are kept; add ignores any copy after the array is full.
    std::array<const std::uint8_t*, N> packs{};
    std::array<std::uint32_t, N> keys{};
    std::size_t count = 0;
    void add(const std::uint8_t* pack, std::uint32_t key) {
        if (count < N) packs[count] = pack, keys[count++] = key;
    }
    // Returns the pack behind the key most copies share. A tie goes to the copy seen first because
    // only a strictly larger vote replaces the current best.
    const std::uint8_t* winner() const {
        if (count == 0) return nullptr;
        // Copies mostly agree: one pass settles that.
        std::size_t agree = 0;
        for (std::size_t i = 0; i < count; ++i) agree += keys[i] == keys[0];
        // A strict majority for the first key ends the vote in one linear pass; otherwise every
        // key is counted against all others, which is quadratic but bounded by N.
        if (2 * agree > count) return packs[0];
        const std::uint8_t* best = nullptr;
        std::size_t bestVotes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t votes = 0;
            for (std::size_t j = 0; j < count; ++j) votes += keys[j] == keys[i];
            if (votes > bestVotes) best = packs[i], bestVotes = votes;
        }
        return best;
    }
};

// Bytes 1 to 4 of a pack, big-endian, form its vote key. The pack ID in byte 0 is left out because
// each ballot only ever holds packs of one ID.
std::uint32_t packKey(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[1]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 8 | p[4];
}

// The AAUX source pack as most sequences have it. Its third byte differs between the halves of
// the frame (the channel each carries) and takes no part in the vote.
const std::uint8_t* findAudioSource(std::span<const std::uint8_t> frame, DvSystem system) {
    // One candidate per DIF sequence, read at offset 3 of the first AAUX-carrying audio block of
    // that sequence. Sequences whose pack there has another ID do not vote.
    Ballot<12> ballot;
    for (int seq = 0; seq < difSequences(system); ++seq) {
        const std::uint8_t* p = &frame[audioBlockOffset(seq, aauxFirstBlock(seq)) + 3];
        // The mask clears bits 16 to 23, that is byte 2 of the pack, so both halves of the frame
        // vote as one.
        if (p[0] == kPackAudioSource) ballot.add(p, packKey(p) & 0xff00ffffu);
    }
    return ballot.winner();
}

// Reads rate, quantisation and sample count from the winning source pack. A null pack, such as a
// frame with no source pack in any sequence, gives no audio.
std::optional<DvAudioInfo> audioInfoFrom(const std::uint8_t* as, DvSystem system) {
    if (!as) return std::nullopt;
    // Bits 3 to 5 of byte 4 index kSampleRates and minSamples. Bits 0 to 2 hold the quantisation,
    // where 0 means 16-bit and 1 means 12-bit.
    const int freq = (as[4] >> 3) & 0x07;
    const int quant = as[4] & 0x07;
    const int stype = as[3] & 0x1f;
    // Stereo pairs the source pack announces: 1 (stype 0), 2 (stype 2), 4 (stype 3); the rest
    // carry no audio we can read.
    if (freq > 2 || quant > 1 || stype == 1 || stype > 3) return std::nullopt;
    // The per-frame count is the system and rate's minimum plus the low six bits of byte 1, so one
    // frame can exceed the minimum by at most 63 samples.
    return DvAudioInfo{kSampleRates[freq], 2, quant == 0 ? 16 : 12,
                       minSamples(system, freq) + (as[1] & 0x3f)};
}

// Calls visit with the offset of every pack slot of every sequence. There are 2 subcode blocks of
// 6 slots each, then 3 VAUX blocks of 15 slots each, which makes 57 slots per sequence. The flag
// is true for subcode slots and false for VAUX slots.
template <typename Visit>
void forEachMetaSlot(DvSystem system, Visit&& visit) {
    for (int seq = 0; seq < difSequences(system); ++seq) {
        for (int b = 0; b < 2; ++b)
            for (int k = 0; k < 6; ++k) visit(subcodePackOffset(seq, b, k), true);
        for (int b = 0; b < 3; ++b)
            for (int k = 0; k < 15; ++k) visit(vauxPackOffset(seq, b, k), false);
    }
}

// The subcode and VAUX packs a frame's information is read from, each by the majority of its
// copies.
struct MetaPacks {
    const std::uint8_t* timecode = nullptr;
    const std::uint8_t* date = nullptr;
    const std::uint8_t* time = nullptr;
    const std::uint8_t* videoControl = nullptr;
};

MetaPacks findMetaPacks(std::span<const std::uint8_t> frame, DvSystem system) {
    // Each ballot keeps at most 256 copies of its pack. An NTSC frame has 570 slots and a PAL
    // frame 684, so copies past the 256th of one kind do not vote.
    Ballot<256> timecode, date, time, control;
    forEachMetaSlot(system, [&](std::size_t off, bool) {
        const std::uint8_t* p = &frame[off];
        switch (p[0]) {
            case kPackTimecode:
                // A time code whose four data bytes are all 0xff is treated as empty. The AND of
                // the four equals 0xff only in that case, so such copies are kept out of the vote.
                if ((p[1] & p[2] & p[3] & p[4]) != 0xff) timecode.add(p, packKey(p));
                break;
            case kPackVideoRecDate:
                date.add(p, packKey(p));
                break;
            case kPackVideoRecTime:
                time.add(p, packKey(p));
                break;
            case kPackVideoControl:
                // Only bit 7 of byte 2 forms the key here, so the winner is a copy whose REC START
                // bit matches the majority, whatever its other bytes hold.
                control.add(p, p[2] & 0x80);
                break;
            default:
                break;
        }
    });
    return {timecode.winner(), date.winner(), time.winner(), control.winner()};
}

// REC START is 0 in the source-control packs of a recording's first frames; most copies decide.
bool recordingStartFrom(std::span<const std::uint8_t> frame, DvSystem system,
                        const std::uint8_t* videoControl) {
    // Every source-control pack found votes, one per sequence at offset 3 of the block after the
    // AAUX source block, plus one vote for the winning video control pack. A strict majority of
    // zero bits is needed, e.g. 7 of 13 votes.
    int start = 0, votes = 0;
    for (int seq = 0; seq < difSequences(system); ++seq) {
        const std::uint8_t* p = &frame[audioBlockOffset(seq, aauxFirstBlock(seq) + 1) + 3];
        if (p[0] != kPackAudioControl) continue;
        ++votes;
        start += (p[2] & 0x80) == 0;
    }
    if (videoControl) {
        ++votes;
        start += (videoControl[2] & 0x80) == 0;
    }
    // With no pack of either kind, votes stays 0 and the frame is never a recording start.
    return votes > 0 && 2 * start > votes;
}

std::optional<DvTimecode> timecodeFrom(const std::uint8_t* p) {
    // The same all-0xff test as the ballot, repeated because the pointer may come from a ballot
    // that held no copies.
    if (!p || (p[1] & p[2] & p[3] & p[4]) == 0xff) return std::nullopt;
    DvTimecode tc;
    // Bit 6 of byte 1 marks drop-frame, and the mask 0x3 keeps it out of the frames' tens digit.
    // For example, 0x64 gives drop-frame with frames bcd(2, 4) = 24.
    tc.dropFrame = (p[1] & 0x40) != 0;
    tc.frames = bcd((p[1] >> 4) & 0x3, p[1] & 0xf);
    tc.seconds = bcd((p[2] >> 4) & 0x7, p[2] & 0xf);
    tc.minutes = bcd((p[3] >> 4) & 0x7, p[3] & 0xf);
    tc.hours = bcd((p[4] >> 4) & 0x3, p[4] & 0xf);
    return tc;
}

// Both the date pack and the time pack must have won a vote, or the frame has no recording date.
std::optional<DvDateTime> dateTimeFrom(const std::uint8_t* date, const std::uint8_t* time) {
    if (!date || !time) return std::nullopt;
    DvDateTime dt;
    dt.day = bcd((date[2] >> 4) & 0x3, date[2] & 0xf);
    dt.month = bcd((date[3] >> 4) & 0x1, date[3] & 0xf);
    const int yy = bcd(date[4] >> 4, date[4] & 0xf);
    // A two-digit year pivots at 70, so 69 becomes 2069 and 70 becomes 1970.
    dt.year = yy + (yy < 70 ? 2000 : 1900);
    dt.second = bcd((time[2] >> 4) & 0x7, time[2] & 0xf);
    dt.minute = bcd((time[3] >> 4) & 0x7, time[3] & 0xf);
    dt.hour = bcd((time[4] >> 4) & 0x3, time[4] & 0xf);
    // Fields are masked before they are checked, so this catches zero days or months and digits
    // that overshoot, such as day 0x39, which gives 39.
    if (dt.day < 1 || dt.day > 31 || dt.month < 1 || dt.month > 12 || dt.hour > 23 ||
        dt.minute > 59 || dt.second > 59)
        return std::nullopt;
    return dt;
}

// A block's ID is right when the top three bits of byte 0 give the section the layout puts at that
// position and the top nibble of byte 1 gives the sequence number.
bool blockIdRight(const std::uint8_t* id, int seq, int block) {
    return (id[0] >> 5) == sectionOfBlock(block) && (id[1] >> 4) == seq;
}

// The header block must also sit in sequence 0 and have a zero third ID byte.
bool headerBlockRight(const std::uint8_t* id) {
    return (id[0] >> 5) == kHeader && (id[1] >> 4) == 0 && id[2] == 0;
}

}  // namespace

Result<DvSystem> detectSystem(std::span<const std::uint8_t> bytes) {
    // Six blocks are needed: the header block, two subcode blocks and three VAUX blocks.
    if (bytes.size() < 6 * kDifBlockSize) return Error{"too short for a DV frame"};
    // A bit error in the header block's own ID leaves the frame's start in place: four of its
    // first six blocks right say where it is; bytes that are not DV get one at most.
    int right = headerBlockRight(bytes.data());
    for (int block = 1; block < 6; ++block)
        right += blockIdRight(&bytes[block * kDifBlockSize], 0, block);
    if (right < 4) return Error{"not DV (no DIF header at the start of the frame)"};
    // Bit 7 of the fourth header byte selects PAL. Bytes that pass the ID vote with a damaged
    // header still get their system from this byte.
    return (bytes[3] & 0x80) ? DvSystem::Pal : DvSystem::Ntsc;
}

bool isFrameStart(std::span<const std::uint8_t> bytes) {
    if (!detectSystem(bytes)) return false;
    // Only whole blocks of the first sequence that the span holds are checked. Because
    // detectSystem demands six blocks, at least five IDs after the header are counted here.
    const int blocks = static_cast<int>(std::min<std::size_t>(bytes.size() / kDifBlockSize, 150));
    int right = 0;
    for (int block = 1; block < blocks; ++block)
        right += blockIdRight(&bytes[block * kDifBlockSize], 0, block);
    // At least half of the blocks after the header must be right. For a full sequence that is 2 *
    // right >= 149, so 75 of the 149 blocks.
    return 2 * right >= blocks - 1;
}

Result<DvSystem> checkFrame(std::span<const std::uint8_t> frame) {
    if (!isFrameStart(frame)) return Error{"not DV (no DIF header at the start of the frame)"};
    const DvSystem system = TAVREL_TRY(detectSystem(frame));
    // The size must match exactly: a longer span is refused as well as a shorter one.
    if (frame.size() != frameSize(system))
        return Error{std::string(systemName(system)) + " frame of " + std::to_string(frame.size()) +
                     " bytes instead of " + std::to_string(frameSize(system))};
    return system;
}

int badBlockIds(std::span<const std::uint8_t> frame, int* first) {
    // Every frame of a stream goes through here: the blocks of a sequence are checked without a
    // branch, and only a sequence that fails is walked again to count its bad blocks.
    static constexpr auto kSections = [] {
        std::array<std::uint8_t, 150> sections{};
        for (int block = 0; block < 150; ++block) sections[block] = sectionOfBlock(block) << 5;
        return sections;
    }();
    // An unrecognised frame reports 0 bad blocks and no first bad block.
    if (first) *first = -1;
    auto system = detectSystem(frame);
    if (!system) return 0;
    // Only whole sequences present in the span are checked, so a short frame's missing tail is not
    // counted as bad.
    const int sequences =
        std::min<int>(difSequences(*system), static_cast<int>(frame.size() / kDifSequenceSize));
    int bad = 0;
    for (int seq = 0; seq < sequences; ++seq) {
        const std::uint8_t* ids = &frame[sequenceOffset(seq)];
        const int wantSeq = seq << 4;
        unsigned wrong = 0;
        for (int block = 0; block < 150; ++block) {
            const std::uint8_t* id = ids + block * kDifBlockSize;
            // Any wrong section or sequence bit in any block of the sequence leaves a bit set in
            // wrong.
            wrong |= ((id[0] ^ kSections[block]) & 0xe0) | ((id[1] ^ wantSeq) & 0xf0);
        }
        if (!wrong) continue;
        for (int block = 0; block < 150; ++block) {
            if (blockIdRight(ids + block * kDifBlockSize, seq, block)) continue;
            // Sequences are walked in order, so the first index recorded is the lowest bad block
            // in the frame.
            if (first && *first < 0) *first = seq * 150 + block;
            ++bad;
        }
    }
    return bad;
}

Result<DvFrameInfo> parseFrame(std::span<const std::uint8_t> frame) {
    // The vote helpers below index the frame without bounds checks; checkFrame guarantees the full
    // size first.
    const DvSystem system = TAVREL_TRY(checkFrame(frame));
    DvFrameInfo info{system, audioInfoFrom(findAudioSource(frame, system), system), std::nullopt,
                     std::nullopt};
    const MetaPacks packs = findMetaPacks(frame, system);
    info.timecode = timecodeFrom(packs.timecode);
    info.recorded = dateTimeFrom(packs.date, packs.time);
    info.recordingStart = recordingStartFrom(frame, system, packs.videoControl);
    return info;
}

std::optional<DvAudioInfo> audioInfo(std::span<const std::uint8_t> frame) {
    const auto system = detectSystem(frame);
    // Only the header and the size are checked, not the block IDs, so a damaged frame still
    // reports its audio.
    if (!system || frame.size() < frameSize(system.value())) return std::nullopt;
    return audioInfoFrom(findAudioSource(frame, system.value()), system.value());
}

Result<int> extractAudio(std::span<const std::uint8_t> frame, std::span<std::int16_t> out) {
    const DvSystem system = TAVREL_TRY(detectSystem(frame));
    if (frame.size() < frameSize(system)) return Error{"short DV frame"};
    const auto info = audioInfoFrom(findAudioSource(frame, system), system);
    if (!info) return 0;
    const int samples = info->samplesInFrame;
    // Two channels are always written: a 16-bit frame fills both, and a 12-bit frame fills the
    // first pair only.
    if (out.size() < static_cast<std::size_t>(samples) * 2) return Error{"audio buffer too small"};

    const Shuffle& sh = shuffleFor(system);
    const int half = difSequences(system) / 2;
    // Column c of a block holds sample first + c * perColumn; the columns past the frame's count
    // are padding, so each block's loop stops at its last real sample.
    auto columns = [&](int first, int most) {
        // The count is the ceiling of (samples - first) / perColumn, clamped to the block's
        // columns. A block whose first sample is at or past the frame's count writes nothing.
        return std::clamp((samples - first + sh.perColumn - 1) / sh.perColumn, 0, most);
    };
    std::int16_t* const pcm = out.data();
    // Consecutive columns are perColumn samples apart in time, and each sample takes two
    // interleaved values.
    const std::ptrdiff_t stride = 2 * sh.perColumn;
    if (info->bitsPerSample == 16) {
        for (int seq = 0; seq < 2 * half; ++seq) {
            // At 16 bits, the first half of the sequences carries channel 0 and the second half
            // channel 1. Both halves use the same shuffle row, seq % half.
            const int channel = seq / half;
            for (int block = 0; block < 9; ++block) {
                const std::uint8_t* data = &frame[audioBlockOffset(seq, block) + 8];
                const int first = sh.sampleAt[seq % half][block];
                std::int16_t* to = pcm + 2 * first + channel;
                const int cols = columns(first, 36);
                for (int col = 0; col < cols; ++col, to += stride) {
                    // Each sample is two bytes, big-endian, from byte 8 of the block onward; 36
                    // columns fill 72 bytes.
                    const auto v =
                        static_cast<std::uint16_t>(data[2 * col] << 8 | data[2 * col + 1]);
                    *to = static_cast<std::int16_t>(v == 0x8000 ? 0 : v);
                }
            }
        }
    } else {
        // The first stereo pair fills the first half of the sequences, three bytes per two samples.
        for (int seq = 0; seq < half; ++seq) {
            for (int block = 0; block < 9; ++block) {
                const std::uint8_t* data = &frame[audioBlockOffset(seq, block) + 8];
                const int first = sh.sampleAt[seq][block];
                std::int16_t* to = pcm + 2 * first;
                const int cols = columns(first, 24);
                for (int col = 0; col < cols; ++col, to += stride) {
                    const std::uint8_t* t = data + 3 * col;
                    // Three bytes hold two 12-bit values: the first byte plus the high nibble of
                    // the third, and the second byte plus the low nibble. For example, 0x12 0x34
                    // 0x56 gives 0x125 and 0x346.
                    const std::uint16_t l = static_cast<std::uint16_t>(t[0] << 4 | t[2] >> 4);
                    const std::uint16_t r = static_cast<std::uint16_t>(t[1] << 4 | (t[2] & 0xf));
                    to[0] = l == 0x800 ? 0 : expand12(l);
                    to[1] = r == 0x800 ? 0 : expand12(r);
                }
            }
        }
    }
    return samples;
}

Result<int> extractSecondPair(std::span<const std::uint8_t> frame, std::span<std::int16_t> out,
                              bool* sound) {
    // The flag is cleared first, so on an early return it reads as no sound.
    if (sound) *sound = false;
    const DvSystem system = TAVREL_TRY(detectSystem(frame));
    if (frame.size() < frameSize(system)) return Error{"short DV frame"};
    const auto info = audioInfoFrom(findAudioSource(frame, system), system);
    if (!info || info->bitsPerSample != 12) return 0;
    const int samples = info->samplesInFrame;
    if (out.size() < static_cast<std::size_t>(samples) * 2) return Error{"audio buffer too small"};
    const Shuffle& sh = shuffleFor(system);
    const int half = difSequences(system) / 2;
    bool heard = false;
    // The second pair is read from sequences half to 2*half, using the shuffle rows of the first
    // half.
    for (int seq = half; seq < 2 * half; ++seq) {
        for (int block = 0; block < 9; ++block) {
            const std::uint8_t* data = &frame[audioBlockOffset(seq, block) + 8];
            const int first = sh.sampleAt[seq - half][block];
            std::int16_t* to = out.data() + 2 * first;
            const int cols = std::clamp((samples - first + sh.perColumn - 1) / sh.perColumn, 0, 24);
            for (int col = 0; col < cols; ++col, to += 2 * sh.perColumn) {
                const std::uint8_t* t = data + 3 * col;
                const std::uint16_t l = static_cast<std::uint16_t>(t[0] << 4 | t[2] >> 4);
                const std::uint16_t r = static_cast<std::uint16_t>(t[1] << 4 | (t[2] & 0xf));
                to[0] = l == 0x800 ? 0 : expand12(l);
                to[1] = r == 0x800 ? 0 : expand12(r);
                // A sample counts as sound only when it is not zero, and an error code was already
                // replaced by zero.
                heard = heard || to[0] != 0 || to[1] != 0;
            }
        }
    }
    if (sound) *sound = heard;
    return samples;
}

DvFrameDamage inspectDamage(std::span<const std::uint8_t> frame) {
    DvFrameDamage damage;
    const auto detected = detectSystem(frame);
    // A frame that cannot be recognised, or is short, reports no damage at all rather than an
    // error.
    if (!detected || frame.size() < frameSize(detected.value())) return damage;
    const DvSystem system = detected.value();
    const int sequences = difSequences(system);
    // Wrong IDs are counted but do not stop the status check, which looks at every video block
    // whatever its ID says.
    damage.badIdBlocks = badBlockIds(frame, &damage.firstBadIdBlock);
    // The status nibble leads byte 3 of every video block; zero is a block received as recorded.
    for (int seq = 0; seq < sequences; ++seq)
        for (int block = 6; block < 150; ++block)
            if (sectionOfBlock(block) == kVideo &&
                (frame[sequenceOffset(seq) + block * kDifBlockSize + 3] >> 4) != 0)
                ++damage.videoErrorBlocks;

    const auto info = audioInfoFrom(findAudioSource(frame, system), system);
    if (!info) return damage;
    const Shuffle& sh = shuffleFor(system);
    const int half = sequences / 2;
    const bool wide = info->bitsPerSample == 16;
    // Only the columns that hold the frame's samples: the rest is padding, whatever it holds.
    for (int seq = 0; seq < (wide ? sequences : half); ++seq) {
        for (int block = 0; block < 9; ++block) {
            const std::uint8_t* data = &frame[audioBlockOffset(seq, block) + 8];
            const int first = sh.sampleAt[seq % half][block];
            const int cols =
                std::clamp((info->samplesInFrame - first + sh.perColumn - 1) / sh.perColumn, 0,
                           wide ? 36 : 24);
            for (int col = 0; col < cols; ++col) {
                if (wide) {
                    // The 16-bit error code is the byte pair 0x80 0x00. At 12 bits, 0x800 means a
                    // data byte of 0x80 with a zero nibble in the shared third byte.
                    damage.audioErrorSamples += data[2 * col] == 0x80 && data[2 * col + 1] == 0;
                } else {
                    const std::uint8_t* t = data + 3 * col;
                    damage.audioErrorSamples += t[0] == 0x80 && (t[2] >> 4) == 0;
                    damage.audioErrorSamples += t[1] == 0x80 && (t[2] & 0xf) == 0;
                }
            }
        }
    }
    return damage;
}

void inspectBlocks(std::span<const std::uint8_t> frame, std::span<std::uint16_t> out) {
    // The output is zeroed first, so a frame that is unrecognised or short, or an output that is
    // too small, leaves every block marked undamaged.
    std::fill(out.begin(), out.end(), std::uint16_t{0});
    const auto detected = detectSystem(frame);
    if (!detected || frame.size() < frameSize(detected.value())) return;
    const DvSystem system = detected.value();
    const int sequences = difSequences(system);
    if (out.size() < static_cast<std::size_t>(sequences) * 150) return;
    for (int seq = 0; seq < sequences; ++seq) {
        for (int block = 0; block < 150; ++block) {
            const std::uint8_t* b = &frame[sequenceOffset(seq) + block * kDifBlockSize];
            std::uint16_t& damage = out[seq * 150 + block];
            // A wrong ID takes precedence; a video block is marked by its status only when its ID
            // is right.
            if (!blockIdRight(b, seq, block))
                damage = kBadBlockDamage;
            else if (sectionOfBlock(block) == kVideo && (b[3] >> 4) != 0)
                damage = 1;
        }
    }
    const auto info = audioInfoFrom(findAudioSource(frame, system), system);
    if (!info) return;
    const Shuffle& sh = shuffleFor(system);
    const int half = sequences / 2;
    const bool wide = info->bitsPerSample == 16;
    for (int seq = 0; seq < (wide ? sequences : half); ++seq) {
        for (int block = 0; block < 9; ++block) {
            // Audio block k of a sequence sits at position 6 + 16 * k, the positions difBlockKind
            // calls Audio.
            std::uint16_t& damage = out[seq * 150 + 6 + 16 * block];
            // A block already marked as having a wrong ID keeps that mark instead of an
            // error-sample count.
            if (damage == kBadBlockDamage) continue;
            const std::uint8_t* data = &frame[audioBlockOffset(seq, block) + 8];
            const int first = sh.sampleAt[seq % half][block];
            const int cols =
                std::clamp((info->samplesInFrame - first + sh.perColumn - 1) / sh.perColumn, 0,
                           wide ? 36 : 24);
            int errors = 0;
            for (int col = 0; col < cols; ++col) {
                if (wide) {
                    errors += data[2 * col] == 0x80 && data[2 * col + 1] == 0;
                } else {
                    const std::uint8_t* t = data + 3 * col;
                    errors += t[0] == 0x80 && (t[2] >> 4) == 0;
                    errors += t[1] == 0x80 && (t[2] & 0xf) == 0;
                }
            }
            // The count replaces the 0 set above. At 36 two-byte or 24 three-byte columns, it
            // cannot exceed 48, well within 16 bits.
            damage = static_cast<std::uint16_t>(errors);
        }
    }
}

}  // namespace tavrel::media
