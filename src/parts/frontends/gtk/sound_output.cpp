/*
 * Plays interleaved 16-bit sound through a PulseAudio simple stream on a thread of its own. play()
 * appends each block to a short buffer shared under the mutex and wakes the thread; run() takes
 * the whole buffer, writes it with the lock released, and connects again whenever the format
 * changes or a write fails. After a failed connection, blocks are only counted as dropped until
 * kRetrySeconds of them have passed, and then a connection is tried again.
 */
#include "frontends/gtk/sound_output.h"

#include "tavrel_build.h"

#if TAVREL_WITH_PULSE_BUILT
#include <pulse/error.h>
#include <pulse/simple.h>
#endif

#include <algorithm>
#include <memory>

namespace tavrel::ui::gtk {
namespace {

// A fifth of a second of sound at most waits for the server: the picture must not lag behind.
constexpr int kBufferMillis = 200;
// After a failed connection, this much dropped sound (in seconds of it) passes before the next
// try, so that a server started later is found without trying at every block of samples.
constexpr int kRetrySeconds = 10;

#if TAVREL_WITH_PULSE_BUILT
struct SimpleDeleter {
    void operator()(pa_simple* stream) const { pa_simple_free(stream); }
};
using Stream = std::unique_ptr<pa_simple, SimpleDeleter>;

// A stream to the server, or null and why not.
Stream connect(int rate, int channels, std::string& problem) {
    pa_sample_spec format{};
    format.format = PA_SAMPLE_S16NE;
    format.rate = static_cast<std::uint32_t>(rate);
    format.channels = static_cast<std::uint8_t>(channels);
    // Two bytes per sample, so 48000 Hz stereo gives 192000 bytes a second and a target length of
    // 19200 bytes, a tenth of a second; -1 leaves the other sizes to the server.
    const auto bytesPerSecond = static_cast<std::uint32_t>(rate * channels * 2);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = bytesPerSecond / 10;
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    Stream stream(pa_simple_new(nullptr, "Tavrel", PA_STREAM_PLAYBACK, nullptr, "Preview", &format,
                                nullptr, &attributes, &error));
    if (!stream) problem = std::string("no sound server (") + pa_strerror(error) + ")";
    return stream;
}

bool write(pa_simple* stream, const std::vector<std::int16_t>& samples) {
    int error = 0;
    return pa_simple_write(stream, samples.data(), samples.size() * sizeof(std::int16_t), &error) ==
           0;
}
#else
// Built without PulseAudio: no server is ever found.
struct NoServer {};
using Stream = std::unique_ptr<NoServer>;

Stream connect(int, int, std::string& problem) {
    problem = "this tavrel was built without PulseAudio";
    return nullptr;
}

bool write(NoServer*, const std::vector<std::int16_t>&) {
    return false;
}
#endif

}  // namespace

// thread_ is the last member declared, so report_, the mutex and the flags are built before run()
// starts.
SoundOutput::SoundOutput(std::function<void(const std::string&)> report)
    : report_(std::move(report)), thread_([this] { run(); }) {}

// stop_ is set under the lock so the wait in run() cannot miss it; join then waits out any write
// in progress.
SoundOutput::~SoundOutput() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void SoundOutput::play(const std::int16_t* samples, std::size_t frames, int sampleRate,
                       int channels) {
    if (!samples || frames == 0 || sampleRate <= 0 || channels <= 0 || channels > 8) return;
    {
        std::lock_guard lock(mutex_);
        // Samples of the old format are thrown away, and a new format may try a server at once
        // even after a failure.
        if (sampleRate != rate_ || channels != channels_) {
            rate_ = sampleRate;
            channels_ = channels;
            formatChanged_ = true;
            noServer_ = false;
            buffer_.clear();
        }
        if (noServer_) {
            dropped_ += frames;
            droppedSinceFailure_ += frames;
            // At 48000 Hz the next try comes after 480000 dropped frames.
            if (droppedSinceFailure_ < static_cast<std::uint64_t>(rate_) * kRetrySeconds) return;
            noServer_ = false;
            formatChanged_ = true;
        }
        // Frames first, then samples: 48000 Hz stereo holds 9600 frames, 19200 samples. Capacity
        // and every insert are multiples of the channel count, so the buffer holds whole frames
        // only.
        const std::size_t capacity = static_cast<std::size_t>(rate_) * kBufferMillis / 1000 *
                                     static_cast<std::size_t>(channels_);
        const std::size_t room = capacity > buffer_.size() ? capacity - buffer_.size() : 0;
        const std::size_t wanted = frames * static_cast<std::size_t>(channels);
        const std::size_t taken = std::min(room, wanted);
        buffer_.insert(buffer_.end(), samples, samples + taken);
        // With room for 1000 samples and 4000 stereo samples offered, 1000 are kept and 1500
        // frames counted as dropped.
        dropped_ += (wanted - taken) / static_cast<std::size_t>(channels);
    }
    wake_.notify_one();
}

std::string SoundOutput::state() const {
    std::lock_guard lock(mutex_);
    if (noServer_) return "no server";
    if (playing_)
        return "playing " + std::to_string(rate_) + " Hz " + std::to_string(channels_) + " ch";
    return "idle";
}

std::uint64_t SoundOutput::droppedFrames() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void SoundOutput::run() {
    Stream stream;
    std::vector<std::int16_t> chunk;
    std::unique_lock lock(mutex_);
    for (;;) {
        // While no server is known, play() returns before filling the buffer, so the thread sleeps
        // until a retry or stop.
        wake_.wait(lock, [this] { return stop_ || (!buffer_.empty() && !noServer_); });
        if (stop_) break;
        if (formatChanged_ || !stream) {
            formatChanged_ = false;
            const int rate = rate_;
            const int channels = channels_;
            // Connecting may block, so the lock is let go with the format copied; play() may
            // change the format meanwhile, which the check after relocking catches and connects
            // once more.
            lock.unlock();
            stream.reset();
            std::string problem;
            Stream fresh = connect(rate, channels, problem);
            if (!fresh && !reported_ && report_) {
                // Once: the server may come later, and is then found without a word.
                reported_ = true;
                report_("live sound: " + problem + "; the preview plays without sound");
            }
            lock.lock();
            if (!fresh) {
                noServer_ = true;
                playing_ = false;
                droppedSinceFailure_ = 0;
                // max keeps the division from being by zero.
                dropped_ += buffer_.size() / static_cast<std::size_t>(std::max(channels_, 1));
                buffer_.clear();
                continue;
            }
            stream = std::move(fresh);
            playing_ = true;
            if (formatChanged_) continue;
        }
        // The whole buffer is taken and written unlocked, so play() never waits on the server.
        chunk.assign(buffer_.begin(), buffer_.end());
        buffer_.clear();
        lock.unlock();
        const bool written = write(stream.get(), chunk);
        lock.lock();
        if (!written) {
            // The server went away; the next samples try to find one again.
            stream.reset();
            playing_ = false;
            // Setting formatChanged_ makes the next round connect afresh.
            formatChanged_ = true;
        }
    }
}

}  // namespace tavrel::ui::gtk
