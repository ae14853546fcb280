/*
 * Writes channels 3 and 4 of each DV frame to a 16-bit stereo 32 kHz WAV file, making the file
 * only once a frame's pair carries sound. Until then add() only counts the samples owed as
 * silence; the first frame with sound creates the file, writes a provisional header and that
 * silence, then appends its own samples. Every write goes to an offset computed from samples_, and
 * ends_ records the running sample total after each frame. close() uses ends_ to drop the sound of
 * frames the video lost, truncates the file and rewrites the header with the final sizes.
 */
#include "second_pair_wav.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::media;

namespace {

// Sample rate in the header, and the rate used to size the silence of frames without samples.
constexpr int kRate = 32000;
constexpr std::size_t kHeader = 44;
// Most frames whose end positions ends_ keeps for cutting back in close().
constexpr std::size_t kHistory = 4096;

// Stores v little-endian, as every multi-byte WAV header field is.
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> header(std::uint64_t dataBytes) {
    std::vector<std::uint8_t> h(kHeader);
    // The clamp keeps data + 36 within 32 bits; the header is rewritten with the real size in
    // close(), so 0 is passed at creation.
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(dataBytes, 0xffffffd3u));
    std::memcpy(h.data(), "RIFF", 4);
    put32(&h[4], data + 36);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);
    // Two-byte fields set only in their low byte; the high bytes stay zero from the vector's
    // construction.
    h[20] = 1;  // PCM
    h[22] = 2;  // channels
    put32(&h[24], kRate);
    // Byte rate: 32000 frames per second times 4 bytes each gives 128000.
    put32(&h[28], kRate * 4);
    h[32] = 4;   // bytes per sample frame
    h[34] = 16;  // bits
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data);
    return h;
}

// Writes every byte at a fixed offset, looping on partial writes and retrying EINTR; a write of
// zero bytes is reported as ENOSPC, so errno is always set on failure.
bool writeAt(int fd, const void* bytes, std::size_t size, off_t at) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        at += n;
    }
    return true;
}

}  // namespace

// Finishes an open file with the sound of every frame added, cutting nothing.
SecondPairWav::~SecondPairWav() {
    if (fd_ >= 0) (void)close(frames_);
}

Result<void> SecondPairWav::fail(const char* what) {
    // errno is saved before the string building below, which could change it.
    const int error = errno;
    return Error{std::string("cannot ") + what + " " + path_ + ": " + std::strerror(error)};
}

// Samples are stereo pairs of 4 bytes; the offset follows from samples_ alone, e.g. after 1000
// samples the next write lands at 44 + 4000 = 4044.
Result<void> SecondPairWav::append(const std::int16_t* pcm, std::size_t samples) {
    if (!writeAt(fd_, pcm, samples * 4, static_cast<off_t>(kHeader + samples_ * 4)))
        return fail("write");
    samples_ += samples;
    return {};
}

Result<void> SecondPairWav::add(std::span<const std::uint8_t> frame, DvSystem system) {
    bool sound = false;
    // A frame without pair samples gets silence of the length its system and frame index call for,
    // computed before frames_ is incremented.
    int samples = TAVREL_TRY(extractSecondPair(frame, pcm_, &sound));
    if (samples == 0) {
        samples = audioSamplesForFrame(system, kRate, frames_);
        std::fill_n(pcm_.begin(), 2 * samples, std::int16_t{0});
    }
    ++frames_;
    // No file yet and no sound: only the silence owed is counted.
    if (fd_ < 0 && !sound) {
        silentSamples_ += static_cast<std::uint64_t>(samples);
    } else {
        if (fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd_ < 0) return fail("create");
            const auto h = header(0);
            if (!writeAt(fd_, h.data(), h.size(), 0)) return fail("write");
            // The silence of the frames before, so that the sound lines up with the pictures.
            const std::vector<std::int16_t> silence(2 * 4096);
            // The owed silence is written in chunks of at most 4096 samples, the size of the
            // silence buffer.
            for (std::uint64_t left = silentSamples_; left > 0;) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 4096));
                TAVREL_TRY_VOID(append(silence.data(), n));
                left -= n;
            }
        }
        TAVREL_TRY_VOID(append(pcm_.data(), static_cast<std::size_t>(samples)));
    }
    // Before the file exists the frame's end is the silence count; after, samples_ includes that
    // silence, so the values stay continuous.
    ends_.push_back(fd_ < 0 ? silentSamples_ : samples_);
    if (ends_.size() > kHistory) ends_.pop_front();
    return {};
}

// The end of frame frames-1 sits cut places before the newest entry: 100 frames added and frames =
// 97 give cut 3 and ends_[96].
Result<void> SecondPairWav::close(std::int64_t frames) {
    if (fd_ < 0) return {};
    // The sound of the frames the video file lost goes with them.
    const std::int64_t cut = frames_ - frames;
    if (cut > 0 && static_cast<std::size_t>(cut) < ends_.size())
        samples_ = std::min(samples_, ends_[ends_.size() - 1 - static_cast<std::size_t>(cut)]);
    else if (cut > 0 && frames <= 0)
        samples_ = 0;
    // Truncating to the kept length and only then rewriting the header makes the header's sizes
    // match the file.
    const auto h = header(samples_ * 4);
    const bool ok = ::ftruncate(fd_, static_cast<off_t>(kHeader + samples_ * 4)) == 0 &&
                    writeAt(fd_, h.data(), h.size(), 0);
    auto result = ok ? Result<void>{} : fail("write");
    // A close error is reported only when no earlier error was.
    if (::close(fd_) != 0 && result) result = fail("write");
    fd_ = -1;
    // closed_ keeps made() returning the path after fd_ is reset.
    closed_ = true;
    return result;
}
