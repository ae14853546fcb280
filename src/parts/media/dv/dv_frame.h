#pragma once

// One DV frame (IEC 61834 / SMPTE 314M, 25 Mbit/s): its system, audio, time code and recording
// date, audio extraction and packing, and a reader of raw DV streams frame by frame.
//
// A frame is a run of DIF sequences of 150 DIF blocks of 80 bytes: 10 sequences for 525/60
// (NTSC) and 12 for 625/50 (PAL). Each sequence holds a header block, two subcode blocks, three
// VAUX blocks, and nine audio blocks each followed by fifteen video blocks.

#include "system/result.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrel::media {

enum class DvSystem { Ntsc, Pal };

struct DvRational {
    int num;
    int den;
};

inline constexpr std::size_t kDifBlockSize = 80;
inline constexpr std::size_t kDifSequenceSize = 150 * kDifBlockSize;  // 12000 bytes
inline constexpr std::size_t kNtscFrameSize = 10 * kDifSequenceSize;  // 120000 bytes
inline constexpr std::size_t kPalFrameSize = 12 * kDifSequenceSize;   // 144000 bytes
inline constexpr std::size_t kMaxFrameSize = kPalFrameSize;

constexpr int difSequences(DvSystem s) {
    return s == DvSystem::Ntsc ? 10 : 12;
}
constexpr std::size_t frameSize(DvSystem s) {
    return s == DvSystem::Ntsc ? kNtscFrameSize : kPalFrameSize;
}
constexpr DvRational frameRate(DvSystem s) {
    return s == DvSystem::Ntsc ? DvRational{30000, 1001} : DvRational{25, 1};
}
constexpr int pictureWidth(DvSystem) {
    return 720;
}
constexpr int pictureHeight(DvSystem s) {
    return s == DvSystem::Ntsc ? 480 : 576;
}
constexpr const char* systemName(DvSystem s) {
    return s == DvSystem::Ntsc ? "NTSC" : "PAL";
}

// The audio of one frame as its AAUX source pack describes it. Only the first stereo pair is
// extracted: 12-bit recordings may carry a second pair (CH3/CH4) in the second half of the frame,
// which FFmpeg presents as a second stream and leaves out of a plain `ffmpeg -i IN.dv` extraction.
struct DvAudioInfo {
    int sampleRate;      // 48000, 44100 or 32000
    int channels;        // 2
    int bitsPerSample;   // 16 (linear) or 12 (nonlinear, as many camcorders record at 32 kHz)
    int samplesInFrame;  // per channel
};

// The most samples per channel one frame can hold (PAL at 48 kHz), for sizing buffers.
inline constexpr int kMaxAudioSamplesPerFrame = 1944;

struct DvTimecode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    bool dropFrame = false;
    friend bool operator==(const DvTimecode&, const DvTimecode&) = default;
};

// Local date and time of the recording, as the camcorder's clock had it.
struct DvDateTime {
    int year = 2000;  // four digits
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const DvDateTime&, const DvDateTime&) = default;
};

// The same in the C library's calendar form (no daylight-saving flag set), and back.
std::tm toTm(const DvDateTime& d);
DvDateTime fromTm(const std::tm& tm);

struct DvFrameInfo {
    DvSystem system;
    std::optional<DvAudioInfo> audio;    // absent when the frame carries no audio
    std::optional<DvTimecode> timecode;  // absent when the subcode has none
    std::optional<DvDateTime> recorded;  // absent when neither subcode nor VAUX has one
    // The REC START flag of the source-control packs: the first frames of a recording.
    bool recordingStart = false;
};

// "HH:MM:SS:FF" (";" before the frames when drop-frame), and "YYYY-MM-DD HH:MM:SS".
std::string formatTimecode(const DvTimecode& tc);
std::string formatDateTime(const DvDateTime& dt);

// The system of a frame from the header block of its first DIF sequence, or an error when the
// bytes do not start like a DV frame: four of its first six blocks (the header block and the
// subcode and VAUX blocks after it) must have the IDs of a frame's start.
Result<DvSystem> detectSystem(std::span<const std::uint8_t> bytes);

// Whether a frame starts at `bytes`: its header block right and most blocks of its first DIF
// sequence (as many of them as `bytes` holds) where the layout puts them. Bit errors in a few
// block IDs leave a frame start a frame start; bytes that are not DV never pass.
bool isFrameStart(std::span<const std::uint8_t> bytes);

// The system of a whole frame: a frame start of its system's length. Block IDs damaged further
// on do not refuse it (badBlockIds counts them).
Result<DvSystem> checkFrame(std::span<const std::uint8_t> frame);

// DIF blocks of a whole frame whose ID is not the one the layout puts there: bit errors on the
// tape or the link. `first`, when given, receives the index of the first (0-based, counted over
// the whole frame), -1 without any.
int badBlockIds(std::span<const std::uint8_t> frame, int* first = nullptr);

// Reads one whole frame (its size must be that of its system). Packs are read by the majority of
// their copies, so that one damaged copy changes nothing.
Result<DvFrameInfo> parseFrame(std::span<const std::uint8_t> frame);

// The frame's audio as interleaved 16-bit PCM, exactly as FFmpeg's DV demuxer gives it (12-bit
// samples expanded the same way, the error code 0x8000 read as silence). `out` must hold
// samplesInFrame * channels values (kMaxAudioSamplesPerFrame * 2 always suffices). Returns the
// samples per channel written: 0 when the frame has no audio.
Result<int> extractAudio(std::span<const std::uint8_t> frame, std::span<std::int16_t> out);

// The second stereo pair (CH3/CH4) of a 12-bit frame, from the second half of its sequences, in
// extractAudio's form. Returns the samples per channel written: 0 when the frame has no second
// pair (no audio, or 16-bit). `sound` tells whether any of them was other than silence or the
// error code: a frame recorded with two channels carries one of those in the second half.
Result<int> extractSecondPair(std::span<const std::uint8_t> frame, std::span<std::int16_t> out,
                              bool* sound = nullptr);

// The frame's audio as its AAUX source pack describes it, without checking the rest of the
// frame: the cheap question asked of every frame of a recording. Absent without audio.
std::optional<DvAudioInfo> audioInfo(std::span<const std::uint8_t> frame);

// What a frame says of its own damage. A player conceals both; an archivist wants to know.
struct DvFrameDamage {
    // Video DIF blocks whose status says the tape or link lost them (replaced or concealed).
    int videoErrorBlocks = 0;
    // Audio samples holding the error code (0x8000 at 16 bits, 0x800 at 12), of both channels.
    int audioErrorSamples = 0;
    // DIF blocks whose ID is wrong (badBlockIds), and the first of them.
    int badIdBlocks = 0;
    int firstBadIdBlock = -1;
    bool any() const { return videoErrorBlocks || audioErrorSamples || badIdBlocks; }
};
// `frame` must be whole (checkFrame).
DvFrameDamage inspectDamage(std::span<const std::uint8_t> frame);

// What a DIF block carries, by its place in its sequence (0..149).
enum class DifBlockKind { Header, Subcode, Vaux, Audio, Video };
constexpr DifBlockKind difBlockKind(int blockInSequence) {
    if (blockInSequence == 0) return DifBlockKind::Header;
    if (blockInSequence < 3) return DifBlockKind::Subcode;
    if (blockInSequence < 6) return DifBlockKind::Vaux;
    return (blockInSequence - 6) % 16 == 0 ? DifBlockKind::Audio : DifBlockKind::Video;
}

// The damage of every DIF block of a whole frame, block seq * 150 + b at index seq * 150 + b:
// 0 for a block read as recorded; a video block whose status marks it in error 1; an audio
// block the error samples it holds (of the frame's samples, not the padding); a block whose ID
// is wrong kBadBlockDamage, whatever it carries. Header, subcode and VAUX blocks say nothing
// more of their own damage. `out` must hold a block per block of the frame.
inline constexpr std::uint16_t kBadBlockDamage = 0xffff;
void inspectBlocks(std::span<const std::uint8_t> frame, std::span<std::uint16_t> out);

// The samples per channel that frame number `index` of a recording carries at `sampleRate`, so
// that a run of frames holds exactly the samples of its duration.
int audioSamplesForFrame(DvSystem system, int sampleRate, std::int64_t index);

// Writes `pcm` (interleaved stereo, info.samplesInFrame per channel) into the audio blocks of
// `frame` together with the AAUX source and source-control packs. 12-bit packing compresses
// each sample the way camcorders do; the second pair, when 12-bit, is `secondPair` (the same
// layout as `pcm`), or silence when that is empty.
Result<void> packAudio(std::span<std::uint8_t> frame, const DvAudioInfo& info,
                       std::span<const std::int16_t> pcm,
                       std::span<const std::int16_t> secondPair = {});

// Write the time code into every subcode pack slot of the frame kept for it, and the recording
// date and time into the subcode and VAUX slots kept for them.
void writeTimecode(std::span<std::uint8_t> frame, const DvTimecode& tc);
void writeRecordingDateTime(std::span<std::uint8_t> frame, const DvDateTime& dt);

// The time code `frames` frames after `start`, counting in the system's frame rate (NTSC time
// code drop-frame when `start` is).
DvTimecode advanceTimecode(DvSystem system, const DvTimecode& start, std::int64_t frames);

}  // namespace tavrel::media
