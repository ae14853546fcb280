/*
 * Reads and writes single DV frames. It checks the DIF block IDs that mark where a frame starts
 * and which system it is in. It votes the frame's time code, recording date and time, REC START
 * flag and audio format out of the many copies of their packs. It also moves audio samples between
 * the shuffled byte columns of the audio blocks and interleaved stereo PCM. Every offset comes
 * from the sequence, block and pack slot through the same layout helpers, so readers and writers
 * agree. The readers call detectSystem and check the frame size before touching bytes past the
 * first six blocks; the writers patch a frame in place and leave all other bytes as they were.
 */
#include "media/dv/dv_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tavrel::media {

namespace {

// Section types of the DIF block ID (top three bits of its first byte).
enum Section : std::uint8_t { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4 };

// Pack headers (first byte of a five-byte pack).
constexpr std::uint8_t kPackTimecode = 0x13;
constexpr std::uint8_t kPackAudioSource = 0x50;
constexpr std::uint8_t kPackAudioControl = 0x51;
constexpr std::uint8_t kPackAudioRecDate = 0x52;
constexpr std::uint8_t kPackAudioRecTime = 0x53;
constexpr std::uint8_t kPackVideoControl = 0x61;
constexpr std::uint8_t kPackVideoRecDate = 0x62;
constexpr std::uint8_t kPackVideoRecTime = 0x63;
constexpr std::uint8_t kNoInfo = 0xff;

// Block order inside one DIF sequence: block 0 is the header, 1–2 subcode, 3–5 VAUX, then from
// block 6 one audio block before every fifteen video blocks, so blocks 6, 22, 38 … 134 are the
// nine audio blocks and the rest are video.
constexpr Section sectionOfBlock(int block) {
    if (block == 0) return kHeader;
    if (block < 3) return kSubcode;
    if (block < 6) return kVaux;
    return (block - 6) % 16 == 0 ? kAudio : kVideo;
}

constexpr std::size_t sequenceOffset(int seq) {
    return static_cast<std::size_t>(seq) * kDifSequenceSize;
}
// Audio block `block` (0..8) of a sequence sits after the six header, subcode and VAUX blocks, at
// every sixteenth block from there, matching sectionOfBlock.
constexpr std::size_t audioBlockOffset(int seq, int block) {
    return sequenceOffset(seq) + 6 * kDifBlockSize +
           static_cast<std::size_t>(block) * 16 * kDifBlockSize;
}
// Pack slot k (0..5) of subcode block b (0..1): after the three ID bytes, each SSYB is two ID
// bytes, one reserved byte and a five-byte pack.
constexpr std::size_t subcodePackOffset(int seq, int b, int k) {
    // For seq 0, b 0, k 1 this is kDifBlockSize + 3 + 8 + 3, the block's start plus 14; the last 3
    // skips the SSYB's two ID bytes and reserved byte.
    return sequenceOffset(seq) + (1 + b) * kDifBlockSize + 3 + 8 * k + 3;
}
// Pack slot k (0..14) of VAUX block b (0..2).
constexpr std::size_t vauxPackOffset(int seq, int b, int k) {
    // VAUX packs follow the three ID bytes back to back, five bytes each, with no ID of their own.
    return sequenceOffset(seq) + (3 + b) * kDifBlockSize + 3 + 5 * k;
}

// Where the AAUX packs sit among the nine audio blocks of a sequence: the source pack opens the
// run in block 3 of even sequences and in block 0 of odd ones.
constexpr int aauxFirstBlock(int seq) {
    return seq % 2 == 0 ? 3 : 0;
}

// The fewest samples a frame of each system carries, per sampling-rate code (index as in
// kSampleRates); the source pack adds a six-bit surplus to this, read in audioInfoFrom and written
// in packAudio.
constexpr int minSamples(DvSystem s, int freqCode) {
    constexpr int ntsc[3] = {1580, 1452, 1053};
    constexpr int pal[3] = {1896, 1742, 1264};
    return s == DvSystem::Ntsc ? ntsc[freqCode] : pal[freqCode];
}
// Indexed by the three-bit frequency code of the source pack; codes above 2 are rejected before
// indexing.
constexpr int kSampleRates[3] = {48000, 44100, 32000};

// Nibbles are taken as given, with no check that they are below ten; callers mask the tens to the
// width each field allows.
int bcd(std::uint8_t tens, std::uint8_t units) {
    return tens * 10 + units;
}
// Holds for 0..99 only: the tens go in the high nibble, so 59 becomes 0x59.
std::uint8_t toBcd(int v) {
    return static_cast<std::uint8_t>(((v / 10) << 4) | (v % 10));
}

// Position of audio sample m (within one byte column of the shuffle) for one channel: the DIF
// sequence (within the channel's half of the frame) and the audio block.
struct Shuffle {
    // sampleAt[seq][block]: the first sample of the channel that this block's first byte column
    // holds. Column c then holds sampleAt + c * perColumn.
    std::array<std::array<int, 9>, 6> sampleAt{};
    int perColumn = 0;
};

// Each m is a column position of one channel; the sequence steps by 1 every three m and by 2
// within them, the block runs 0, 3, 6 plus one per 3 * half positions. With half above 4, m = 0,
// 1, 2, 3 give (seq 0, block 0), (seq 2, block 3), (seq 4, block 6), (seq 1, block 0). sampleAt
// holds six sequences, so half must not exceed 6.
Shuffle makeShuffle(DvSystem system) {
    Shuffle s;
    const int half = difSequences(system) / 2;
    s.perColumn = 9 * half;
    for (int m = 0; m < s.perColumn; ++m) {
        const int seq = (m / 3 + 2 * (m % 3)) % half;
        const int block = 3 * (m % 3) + m / (3 * half);
        s.sampleAt[seq][block] = m;
    }
    return s;
}

// Built once on first use; C++ runs the initialisation of function-local statics once even with
// concurrent callers.
const Shuffle& shuffleFor(DvSystem system) {
    static const Shuffle ntsc = makeShuffle(DvSystem::Ntsc);
    static const Shuffle pal = makeShuffle(DvSystem::Pal);
    return system == DvSystem::Ntsc ? ntsc : pal;
}

// 12-bit nonlinear to 16-bit linear: segments of doubling step either side of a linear middle.
std::int16_t expand12(std::uint16_t x) {
    // Codes 0x800 and above are the negative half: they are sign-extended to 16 bits so the
    // segments below serve both signs.
    std::uint16_t sample = x < 0x800 ? x : static_cast<std::uint16_t>(x | 0xf000);
    int shift = (sample & 0xf00) >> 8;
    std::uint16_t result;
    // Values from -512 to 511 have top nibble 0, 1, 0xe or 0xf in 16 bits and pass unchanged.
    if (shift < 0x2 || shift > 0xd) {
        result = sample;
    } else if (shift < 0x8) {
        // Positive segments: 0x300 gives shift 2 and (768 - 512) << 2 = 1024, and 0x200 gives (512
        // - 256) << 1 = 512, carrying on from 0x1ff = 511.
        shift--;
        result = static_cast<std::uint16_t>((sample - 256 * shift) << shift);
    } else {
        // Negative segments mirror the positive ones under bitwise complement: 0xfdff (-513) comes
        // out as -513, the counterpart of 0x200 giving 512, hence the +1 before and -1 after the
        // shift.
        shift = 0xe - shift;
        result = static_cast<std::uint16_t>(((sample + (256 * shift + 1)) << shift) - 1);
    }
    return static_cast<std::int16_t>(result);
}

// 16-bit to the nearest 12-bit code, by search over the monotonic expansion (0x800 is the error
// code and never produced).
std::uint16_t compress12(std::int16_t y) {
    // Every code except 0x800, from -2047 to 2047 in order, expanded once; the search below relies
    // on this table rising with the code.
    static const std::array<std::int16_t, 4095> expanded = [] {
        std::array<std::int16_t, 4095> e{};
        for (int x = -2047; x <= 2047; ++x)
            e[x + 2047] = expand12(static_cast<std::uint16_t>(x & 0xfff));
        return e;
    }();
    // First code whose expansion is not below y; a y past the top maps to the last code, and the
    // next line takes the code below when it lies strictly nearer, so a tie goes to the higher
    // code.
    auto it = std::lower_bound(expanded.begin(), expanded.end(), y);
    if (it == expanded.end()) --it;
    if (it != expanded.begin() && (y - *(it - 1)) < (*it - y)) --it;
    // From table index back to a signed code, stored as 12-bit two's complement: -1 becomes 0xfff.
    const int x = static_cast<int>(it - expanded.begin()) - 2047;
    return static_cast<std::uint16_t>(x & 0xfff);
}

// The most frequent of a handful of values (the first seen on a tie), or nullptr for none.
// Packs come in ten or more copies a frame; one damaged copy never outvotes the rest.
template <std::size_t N>
struct Ballot {
    std::array<const std::uint8_t*, N> packs{};
    std::array<std::uint32_t, N> keys{};
    std::size_t count = 0;
    // Copies past N are dropped without a vote.
    void add(const std::uint8_t* pack, std::uint32_t key) {
        if (count < N) packs[count] = pack, keys[count++] = key;
    }
    const std::uint8_t* winner() const {
        if (count == 0) return nullptr;
        // Copies mostly agree: one pass settles that.
        std::size_t agree = 0;
        for (std::size_t i = 0; i < count; ++i) agree += keys[i] == keys[0];
        // A strict majority for the first key wins at once: with keys A, A, B the count is 2 of 3
        // and A returns without the full count.
        if (2 * agree > count) return packs[0];
        const std::uint8_t* best = nullptr;
        std::size_t bestVotes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t votes = 0;
            for (std::size_t j = 0; j < count; ++j) votes += keys[j] == keys[i];
            // Only a strictly higher count replaces the leader, so on a tie the earliest key
            // stays: keys A, B, B, C give B with 2 votes; A, B gives A.
            if (votes > bestVotes) best = packs[i], bestVotes = votes;
        }
        return best;
    }
};

// Bytes 1 to 4 of the pack; the header byte is left out since each ballot is filled by one pack
// type only.
std::uint32_t packKey(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[1]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 8 | p[4];
}

// The AAUX source pack as most sequences have it. Its third byte differs between the halves of
// the frame (the channel each carries) and takes no part in the vote.
const std::uint8_t* findAudioSource(std::span<const std::uint8_t> frame, DvSystem system) {
    Ballot<12> ballot;
    for (int seq = 0; seq < difSequences(system); ++seq) {
        const std::uint8_t* p = &frame[audioBlockOffset(seq, aauxFirstBlock(seq)) + 3];
        // One source pack per sequence, in the first AAUX slot; the mask clears bits 16–23, which
        // hold pack byte 2.
        if (p[0] == kPackAudioSource) ballot.add(p, packKey(p) & 0xff00ffffu);
    }
    return ballot.winner();
}

std::optional<DvAudioInfo> audioInfoFrom(const std::uint8_t* as, DvSystem system) {
    if (!as) return std::nullopt;
    // Byte 4 carries the frequency code in bits 3–5 and the quantisation code in bits 0–2; byte 3
    // carries the stereo type in bits 0–4.
    const int freq = (as[4] >> 3) & 0x07;
    const int quant = as[4] & 0x07;
    const int stype = as[3] & 0x1f;
    // Stereo pairs the source pack announces: 1 (stype 0), 2 (stype 2), 4 (stype 3); the rest
    // carry no audio we can read.
    if (freq > 2 || quant > 1 || stype == 1 || stype > 3) return std::nullopt;
    // Samples per channel are the system's minimum for the rate plus the six-bit surplus in byte
    // 1; channels is 2 whatever the stereo type, and quantisation 0 means 16-bit, 1 means 12-bit.
    return DvAudioInfo{kSampleRates[freq], 2, quant == 0 ? 16 : 12,
                       minSamples(system, freq) + (as[1] & 0x3f)};
}

template <typename Visit>
void forEachMetaSlot(DvSystem system, Visit&& visit) {
    // Every subcode slot of a sequence, then every VAUX slot, sequence by sequence; the flag tells
    // the visitor which kind the offset is.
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
    Ballot<256> timecode, date, time, control;
    forEachMetaSlot(system, [&](std::size_t off, bool) {
        const std::uint8_t* p = &frame[off];
        switch (p[0]) {
            case kPackTimecode:
                // A time code whose four data bytes are all 0xff is an empty pack and gets no
                // vote.
                if ((p[1] & p[2] & p[3] & p[4]) != 0xff) timecode.add(p, packKey(p));
                break;
            case kPackVideoRecDate:
                date.add(p, packKey(p));
                break;
            case kPackVideoRecTime:
                time.add(p, packKey(p));
                break;
            case kPackVideoControl:
                // Video control packs vote on bit 7 of byte 2 alone, the bit recordingStartFrom
                // reads, so copies that differ elsewhere still count together.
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
    int start = 0, votes = 0;
    for (int seq = 0; seq < difSequences(system); ++seq) {
        // The AAUX source-control pack sits in the block after the source pack.
        const std::uint8_t* p = &frame[audioBlockOffset(seq, aauxFirstBlock(seq) + 1) + 3];
        if (p[0] != kPackAudioControl) continue;
        ++votes;
        start += (p[2] & 0x80) == 0;
    }
    if (videoControl) {
        ++votes;
        start += (videoControl[2] & 0x80) == 0;
    }
    // A strict majority of every vote cast: with 13 votes, 7 cleared bits mean REC START and 6 do
    // not; with no control pack at all the answer is false.
    return votes > 0 && 2 * start > votes;
}

std::optional<DvTimecode> timecodeFrom(const std::uint8_t* p) {
    // Same empty-pack rule as the vote, so a null winner and an all-0xff pack both mean no time
    // code.
    if (!p || (p[1] & p[2] & p[3] & p[4]) == 0xff) return std::nullopt;
    DvTimecode tc;
    // Bit 6 of the frames byte is the drop-frame flag, which is why the frames tens keep two bits
    // only.
    tc.dropFrame = (p[1] & 0x40) != 0;
    tc.frames = bcd((p[1] >> 4) & 0x3, p[1] & 0xf);
    tc.seconds = bcd((p[2] >> 4) & 0x7, p[2] & 0xf);
    tc.minutes = bcd((p[3] >> 4) & 0x7, p[3] & 0xf);
    tc.hours = bcd((p[4] >> 4) & 0x3, p[4] & 0xf);
    return tc;
}

std::optional<DvDateTime> dateTimeFrom(const std::uint8_t* date, const std::uint8_t* time) {
    if (!date || !time) return std::nullopt;
    DvDateTime dt;
    dt.day = bcd((date[2] >> 4) & 0x3, date[2] & 0xf);
    dt.month = bcd((date[3] >> 4) & 0x1, date[3] & 0xf);
    const int yy = bcd(date[4] >> 4, date[4] & 0xf);
    // Two-digit years below 70 are the 2000s and the rest the 1900s: 05 gives 2005, 99 gives 1999.
    dt.year = yy + (yy < 70 ? 2000 : 1900);
    dt.second = bcd((time[2] >> 4) & 0x7, time[2] & 0xf);
    dt.minute = bcd((time[3] >> 4) & 0x7, time[3] & 0xf);
    dt.hour = bcd((time[4] >> 4) & 0x3, time[4] & 0xf);
    // Any field out of range empties the whole result, so the caller gets a full date and time or
    // none.
    if (dt.day < 1 || dt.day > 31 || dt.month < 1 || dt.month > 12 || dt.hour > 23 ||
        dt.minute > 59 || dt.second > 59)
        return std::nullopt;
    return dt;
}

bool blockIdRight(const std::uint8_t* id, int seq, int block) {
    // The section type sits in the top three bits of byte 0 and the sequence number in the top
    // nibble of byte 1.
    return (id[0] >> 5) == sectionOfBlock(block) && (id[1] >> 4) == seq;
}

bool headerBlockRight(const std::uint8_t* id) {
    // Byte 2 is the block number, zero for the header.
    return (id[0] >> 5) == kHeader && (id[1] >> 4) == 0 && id[2] == 0;
}

}  // namespace

std::string formatTimecode(const DvTimecode& tc) {
    char text[48];
    // Drop-frame time codes put ';' before the frames, so 1:02:03 frame 4 prints as 01:02:03;04
    // with drop frame and 01:02:03:04 without.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", tc.hours, tc.minutes, tc.seconds,
                  tc.dropFrame ? ';' : ':', tc.frames);
    return text;
}

std::string formatDateTime(const DvDateTime& dt) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day,
                  dt.hour, dt.minute, dt.second);
    return text;
}

Result<DvSystem> detectSystem(std::span<const std::uint8_t> bytes) {
    // The six blocks are the header, two subcode and three VAUX blocks of sequence 0, all of them
    // needed for the vote below.
    if (bytes.size() < 6 * kDifBlockSize) return Error{"too short for a DV frame"};
    // A bit error in the header block's own ID leaves the frame's start in place: four of its
    // first six blocks right say where it is; bytes that are not DV get one at most.
    int right = headerBlockRight(bytes.data());
    for (int block = 1; block < 6; ++block)
        right += blockIdRight(&bytes[block * kDifBlockSize], 0, block);
    if (right < 4) return Error{"not DV (no DIF header at the start of the frame)"};
    // Bit 7 of byte 3 of the header block is the system flag: set means PAL.
    return (bytes[3] & 0x80) ? DvSystem::Pal : DvSystem::Ntsc;
}

bool isFrameStart(std::span<const std::uint8_t> bytes) {
    if (!detectSystem(bytes)) return false;
    // Only sequence 0 is checked, at most its 150 blocks; a shorter buffer checks the blocks it
    // holds.
    const int blocks = static_cast<int>(std::min<std::size_t>(bytes.size() / kDifBlockSize, 150));
    int right = 0;
    for (int block = 1; block < blocks; ++block)
        right += blockIdRight(&bytes[block * kDifBlockSize], 0, block);
    // Half the blocks after the header, rounded up: of 149 checked, 75 must be right.
    return 2 * right >= blocks - 1;
}

Result<DvSystem> checkFrame(std::span<const std::uint8_t> frame) {
    if (!isFrameStart(frame)) return Error{"not DV (no DIF header at the start of the frame)"};
    const DvSystem system = TAVREL_TRY(detectSystem(frame));
    // Only the exact size of the system passes; a truncated or overlong buffer is an error naming
    // both sizes.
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
    // first stays -1 when no block is wrong or the bytes are not DV.
    if (first) *first = -1;
    auto system = detectSystem(frame);
    if (!system) return 0;
    // A short frame has only its complete sequences checked.
    const int sequences =
        std::min<int>(difSequences(*system), static_cast<int>(frame.size() / kDifSequenceSize));
    int bad = 0;
    for (int seq = 0; seq < sequences; ++seq) {
        const std::uint8_t* ids = &frame[sequenceOffset(seq)];
        const int wantSeq = seq << 4;
        unsigned wrong = 0;
        for (int block = 0; block < 150; ++block) {
            const std::uint8_t* id = ids + block * kDifBlockSize;
            // XOR leaves bits only where the ID differs from the expected section and sequence,
            // the masks keep just those fields, and OR gathers any difference over the sequence.
            wrong |= ((id[0] ^ kSections[block]) & 0xe0) | ((id[1] ^ wantSeq) & 0xf0);
        }
        if (!wrong) continue;
        for (int block = 0; block < 150; ++block) {
            if (blockIdRight(ids + block * kDifBlockSize, seq, block)) continue;
            // first gets the block's index in the frame, sequence times 150 plus block.
            if (first && *first < 0) *first = seq * 150 + block;
            ++bad;
        }
    }
    return bad;
}

Result<DvFrameInfo> parseFrame(std::span<const std::uint8_t> frame) {
    // checkFrame requires the exact size, so every offset below lies inside the frame.
    const DvSystem system = TAVREL_TRY(checkFrame(frame));
    DvFrameInfo info{system, audioInfoFrom(findAudioSource(frame, system), system), std::nullopt,
                     std::nullopt};
    const MetaPacks packs = findMetaPacks(frame, system);
    info.timecode = timecodeFrom(packs.timecode);
    info.recorded = dateTimeFrom(packs.date, packs.time);
    // Read after the meta vote, since the winning video control pack counts as one vote.
    info.recordingStart = recordingStartFrom(frame, system, packs.videoControl);
    return info;
}

std::optional<DvAudioInfo> audioInfo(std::span<const std::uint8_t> frame) {
    const auto system = detectSystem(frame);
    // Lighter than parseFrame: only the DIF header and at least the system's frame size are
    // required.
    if (!system || frame.size() < frameSize(system.value())) return std::nullopt;
    return audioInfoFrom(findAudioSource(frame, system.value()), system.value());
}

Result<int> extractAudio(std::span<const std::uint8_t> frame, std::span<std::int16_t> out) {
    const DvSystem system = TAVREL_TRY(detectSystem(frame));
    if (frame.size() < frameSize(system)) return Error{"short DV frame"};
    const auto info = audioInfoFrom(findAudioSource(frame, system), system);
    // A frame without a readable source pack gives zero samples and leaves out untouched.
    if (!info) return 0;
    const int samples = info->samplesInFrame;
    // out holds interleaved stereo, left then right per sample, so it needs two entries per
    // sample.
    if (out.size() < static_cast<std::size_t>(samples) * 2) return Error{"audio buffer too small"};

    const Shuffle& sh = shuffleFor(system);
    const int half = difSequences(system) / 2;
    // Column c of a block holds sample first + c * perColumn; the columns past the frame's count
    // are padding, so each block's loop stops at its last real sample.
    auto columns = [&](int first, int most) {
        // Rounded-up count of the columns below samples, clamped to the block's capacity: with
        // perColumn 45 and 1600 samples, first 44 gives (1600 - 44 + 44) / 45 = 35 columns, the
        // last holding sample 44 + 34 * 45 = 1574.
        return std::clamp((samples - first + sh.perColumn - 1) / sh.perColumn, 0, most);
    };
    std::int16_t* const pcm = out.data();
    const std::ptrdiff_t stride = 2 * sh.perColumn;
    if (info->bitsPerSample == 16) {
        for (int seq = 0; seq < 2 * half; ++seq) {
            // 16-bit audio puts the left channel in the first half of the sequences and the right
            // in the second.
            const int channel = seq / half;
            for (int block = 0; block < 9; ++block) {
                const std::uint8_t* data = &frame[audioBlockOffset(seq, block) + 8];
                const int first = sh.sampleAt[seq % half][block];
                // Each next column's sample lies perColumn samples further on, which is 2 *
                // perColumn entries in the interleaved buffer.
                std::int16_t* to = pcm + 2 * first + channel;
                const int cols = columns(first, 36);
                for (int col = 0; col < cols; ++col, to += stride) {
                    // Big-endian; 0x8000 marks a sample lost on tape and becomes silence.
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
                    // t[0] and t[1] hold the top eight bits of left and right, and t[2] holds
                    // their low nibbles, left in the high one.
                    const std::uint16_t l = static_cast<std::uint16_t>(t[0] << 4 | t[2] >> 4);
                    const std::uint16_t r = static_cast<std::uint16_t>(t[1] << 4 | (t[2] & 0xf));
                    // 0x800 is the 12-bit lost-sample code and becomes silence, as 0x8000 does at
                    // 16 bits.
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
    if (sound) *sound = false;
    const DvSystem system = TAVREL_TRY(detectSystem(frame));
    if (frame.size() < frameSize(system)) return Error{"short DV frame"};
    const auto info = audioInfoFrom(findAudioSource(frame, system), system);
    // Only 12-bit audio has a second pair; 16-bit or unreadable audio gives 0, and sound stays
    // false.
    if (!info || info->bitsPerSample != 12) return 0;
    const int samples = info->samplesInFrame;
    if (out.size() < static_cast<std::size_t>(samples) * 2) return Error{"audio buffer too small"};
    const Shuffle& sh = shuffleFor(system);
    const int half = difSequences(system) / 2;
    bool heard = false;
    for (int seq = half; seq < 2 * half; ++seq) {
        for (int block = 0; block < 9; ++block) {
            const std::uint8_t* data = &frame[audioBlockOffset(seq, block) + 8];
            // The second half uses the same shuffle as the first, indexed from its own first
            // sequence.
            const int first = sh.sampleAt[seq - half][block];
            std::int16_t* to = out.data() + 2 * first;
            const int cols = std::clamp((samples - first + sh.perColumn - 1) / sh.perColumn, 0, 24);
            for (int col = 0; col < cols; ++col, to += 2 * sh.perColumn) {
                const std::uint8_t* t = data + 3 * col;
                const std::uint16_t l = static_cast<std::uint16_t>(t[0] << 4 | t[2] >> 4);
                const std::uint16_t r = static_cast<std::uint16_t>(t[1] << 4 | (t[2] & 0xf));
                to[0] = l == 0x800 ? 0 : expand12(l);
                to[1] = r == 0x800 ? 0 : expand12(r);
                // sound reports whether the second pair holds anything but silence; lost samples
                // count as silence.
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
    // A non-DV or short frame reports no damage at all.
    if (!detected || frame.size() < frameSize(detected.value())) return damage;
    const DvSystem system = detected.value();
    const int sequences = difSequences(system);
    // Bad IDs are counted over the whole frame, audio and video blocks alike.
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
    // 16-bit audio fills every sequence, 12-bit only the first half where the first pair lives, so
    // lost samples of a second pair are not counted.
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
                    // A lost sample is 0x8000 at 16 bits; at 12 bits it is 0x800, a top byte of
                    // 0x80 with a zero low nibble, checked for left and right separately.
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
    std::fill(out.begin(), out.end(), std::uint16_t{0});
    const auto detected = detectSystem(frame);
    if (!detected || frame.size() < frameSize(detected.value())) return;
    const DvSystem system = detected.value();
    const int sequences = difSequences(system);
    // Too small an out is left all zero, as for a non-DV frame.
    if (out.size() < static_cast<std::size_t>(sequences) * 150) return;
    for (int seq = 0; seq < sequences; ++seq) {
        for (int block = 0; block < 150; ++block) {
            const std::uint8_t* b = &frame[sequenceOffset(seq) + block * kDifBlockSize];
            std::uint16_t& damage = out[seq * 150 + block];
            // A block with a wrong ID gets kBadBlockDamage whatever it holds; a video block with a
            // nonzero status nibble gets 1.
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
            // Audio block number `block` is block 6 + 16 * block of its sequence, as
            // sectionOfBlock lays them out.
            std::uint16_t& damage = out[seq * 150 + 6 + 16 * block];
            // A bad ID outranks the count of lost samples.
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
            // Any other audio block gets its count of lost samples, zero when all were received.
            damage = static_cast<std::uint16_t>(errors);
        }
    }
}

int audioSamplesForFrame(DvSystem system, int sampleRate, std::int64_t index) {
    const DvRational rate = frameRate(system);
    // Samples up to frame n, rounded down; taking the difference keeps rounding from adding up
    // over frames. At a rate of 25/1 and 48000 Hz every frame gets 1920.
    auto until = [&](std::int64_t n) { return n * sampleRate * rate.den / rate.num; };
    return static_cast<int>(until(index + 1) - until(index));
}

Result<void> packAudio(std::span<std::uint8_t> frame, const DvAudioInfo& info,
                       std::span<const std::int16_t> pcm,
                       std::span<const std::int16_t> secondPair) {
    const DvSystem system = TAVREL_TRY(detectSystem(frame));
    if (frame.size() < frameSize(system)) return Error{"short DV frame"};
    const int freq = info.sampleRate == 48000   ? 0
                     : info.sampleRate == 44100 ? 1
                     : info.sampleRate == 32000 ? 2
                                                : -1;
    if (freq < 0) return Error{"unsupported DV sampling rate " + std::to_string(info.sampleRate)};
    if (info.channels != 2) return Error{"DV audio is packed as stereo"};
    if (info.bitsPerSample != 16 && info.bitsPerSample != 12)
        return Error{"unsupported DV sample size " + std::to_string(info.bitsPerSample)};
    if (info.bitsPerSample == 12 && freq != 2) return Error{"12-bit DV audio is 32 kHz only"};
    // The surplus over the minimum has six bits in the source pack, hence the range 0..63 checked
    // below.
    const int extra = info.samplesInFrame - minSamples(system, freq);
    // 36 two-byte or 24 three-byte columns per block, nine blocks per sequence, over half the
    // sequences, since each half carries one channel or one pair.
    const int capacity = (info.bitsPerSample == 16 ? 36 : 24) * 9 * difSequences(system) / 2;
    if (extra < 0 || extra > 0x3f || info.samplesInFrame > capacity)
        return Error{std::to_string(info.samplesInFrame) + " samples do not fit a DV frame"};
    if (pcm.size() < static_cast<std::size_t>(info.samplesInFrame) * 2 ||
        (!secondPair.empty() &&
         secondPair.size() < static_cast<std::size_t>(info.samplesInFrame) * 2))
        return Error{"too few samples"};

    const int sequences = difSequences(system);
    const int half = sequences / 2;
    const Shuffle& sh = shuffleFor(system);
    const int samples = info.samplesInFrame;
    auto sampleAt = [&](int sample, int channel) -> std::int16_t {
        // Samples past the frame's count fill the padding columns with silence.
        return sample < samples ? pcm[2 * sample + channel] : std::int16_t{0};
    };
    auto secondAt = [&](int sample, int channel) -> std::int16_t {
        // An empty second pair writes silence into the second half of the sequences.
        return sample < samples && !secondPair.empty() ? secondPair[2 * sample + channel]
                                                       : std::int16_t{0};
    };
    for (int seq = 0; seq < sequences; ++seq) {
        const bool secondHalf = seq >= half;
        for (int block = 0; block < 9; ++block) {
            std::uint8_t* b = &frame[audioBlockOffset(seq, block)];
            // Slot is the block's place from the first AAUX block; only slots 0 and 1 are written
            // here, and other blocks keep their packs, such as the date and time
            // writeRecordingDateTime puts in slots 2 and 3.
            const int slot = block - aauxFirstBlock(seq);
            std::uint8_t* pack = b + 3;
            if (slot == 0) {
                pack[0] = kPackAudioSource;
                // The surplus goes in the low six bits, where audioInfoFrom reads it back.
                pack[1] = static_cast<std::uint8_t>(0xc0 | extra);
                // Byte 2 tells the halves apart; findAudioSource masks it out of its vote so both
                // halves still agree.
                pack[2] = secondHalf ? 0x01 : 0x00;
                pack[3] = static_cast<std::uint8_t>(0xc0 | (system == DvSystem::Pal ? 0x20 : 0));
                pack[4] = static_cast<std::uint8_t>(0x80 | freq << 3 |
                                                    (info.bitsPerSample == 12 ? 1 : 0));
            } else if (slot == 1) {
                pack[0] = kPackAudioControl;
                pack[1] = 0x1c;  // copy free, digital input, compression unknown
                // recordingStartFrom reads bit 7 set as no REC START, so these control packs vote
                // against a recording start.
                pack[2] = 0xcf;  // not a start or end of recording; original
                pack[3] = static_cast<std::uint8_t>(0x80 | (system == DvSystem::Pal ? 0x20 : 0x78));
                pack[4] = 0xff;
            }
            std::uint8_t* data = b + 8;
            const int first = sh.sampleAt[seq % half][block];
            if (info.bitsPerSample == 16) {
                const int channel = secondHalf ? 1 : 0;
                for (int col = 0; col < 36; ++col) {
                    std::int16_t v = sampleAt(first + col * sh.perColumn, channel);
                    // Nudged to -32767 so a real sample is never read back as lost and silenced.
                    if (v == INT16_MIN) v = INT16_MIN + 1;  // 0x8000 marks a missing sample
                    data[2 * col] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
                    data[2 * col + 1] = static_cast<std::uint8_t>(v & 0xff);
                }
            } else {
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

void writeTimecode(std::span<std::uint8_t> frame, const DvTimecode& tc) {
    const auto system = detectSystem(frame);
    if (!system || frame.size() < frameSize(system.value())) return;
    // Drop frame goes in bit 6 of the frames byte, where timecodeFrom reads it.
    const std::uint8_t pack[5] = {
        kPackTimecode, static_cast<std::uint8_t>((tc.dropFrame ? 0x40 : 0) | toBcd(tc.frames)),
        toBcd(tc.seconds), toBcd(tc.minutes), toBcd(tc.hours)};
    // Slots 0 and 3 of every subcode block; the rest carry the recording date and time.
    for (int seq = 0; seq < difSequences(system.value()); ++seq)
        for (int b = 0; b < 2; ++b)
            for (int k : {0, 3}) std::memcpy(&frame[subcodePackOffset(seq, b, k)], pack, 5);
}

void writeRecordingDateTime(std::span<std::uint8_t> frame, const DvDateTime& dt) {
    const auto system = detectSystem(frame);
    if (!system || frame.size() < frameSize(system.value())) return;
    // The top bits that dateTimeFrom masks off are filled with ones; the year keeps two digits,
    // which dateTimeFrom maps back correctly only for 1970 to 2069.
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
        // The AAUX date and time follow the source and source-control packs, two and three blocks
        // after the first AAUX block.
        const int first = aauxFirstBlock(seq);
        std::memcpy(&frame[audioBlockOffset(seq, first + 2) + 3], aDate.data(), 5);
        std::memcpy(&frame[audioBlockOffset(seq, first + 3) + 3], aTime.data(), 5);
    }
}

DvTimecode advanceTimecode(DvSystem system, const DvTimecode& start, std::int64_t frames) {
    // Drop frame counts only for NTSC; a PAL start with the flag set comes back without it.
    const bool drop = system == DvSystem::Ntsc && start.dropFrame;
    const std::int64_t fps = system == DvSystem::Ntsc ? 30 : 25;
    const std::int64_t minutes = start.hours * 60 + start.minutes;
    // Nominal frame count since midnight, as if no frame numbers were skipped.
    std::int64_t n = (minutes * 60 + start.seconds) * fps + start.frames;
    // Two numbers are skipped in each minute not divisible by ten: 00:01:00;02 is 1802 nominal,
    // minus 2, so frame 1800.
    if (drop) n -= 2 * (minutes - minutes / 10);
    // A drop-frame day is 144 blocks of ten minutes of 17982 frames each; otherwise it is 24 hours
    // at 25 or 30 frames a second.
    const std::int64_t day = drop ? 24 * 6 * 17982 : 24 * 3600 * fps;
    // Wraps into one day both ways: in a PAL day of 2160000 frames, going back 1 from 00:00:00:00
    // gives 2159999, which is 23:59:59:24.
    n = ((n + frames) % day + day) % day;
    if (drop) {
        // Frame numbers 0 and 1 of every minute but each tenth are skipped.
        const std::int64_t tens = n / 17982, rest = n % 17982;
        // Back to nominal numbering: each full ten minutes adds 18 skipped numbers, and within
        // them each minute after the first adds 2 once its first two real frames are passed. Frame
        // 1800 has rest 1800 and gets 2, giving 1802, 00:01:00;02; frame 1799 stays 00:00:59;29.
        n += 18 * tens + (rest > 1 ? 2 * ((rest - 2) / 1798) : 0);
    }
    DvTimecode tc;
    tc.dropFrame = drop;
    tc.frames = static_cast<int>(n % fps);
    tc.seconds = static_cast<int>(n / fps % 60);
    tc.minutes = static_cast<int>(n / fps / 60 % 60);
    tc.hours = static_cast<int>(n / fps / 3600 % 24);
    return tc;
}

std::tm toTm(const DvDateTime& d) {
    // Value-initialised, so tm_isdst and the other fields start at zero; the fields are copied as
    // they stand, with no normalisation.
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    return tm;
}

DvDateTime fromTm(const std::tm& tm) {
    // The reverse field copy, with no range check.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace tavrel::media
