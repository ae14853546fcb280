#pragma once
// The preview's sound, played through the desktop's sound server (PulseAudio, or PipeWire
// speaking its protocol). Callers hand samples over and return at once; a thread of its own
// waits on the server. Without a server, sound is dropped.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::ui::gtk {

class SoundOutput {
  public:
    // `report` is told once, on the sound thread, when the preview's sound cannot be played.
    explicit SoundOutput(std::function<void(const std::string&)> report = {});
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Any thread. Interleaved 16-bit samples; what does not fit into the short buffer is
    // dropped rather than waited for.
    void play(const std::int16_t* samples, std::size_t frames, int sampleRate, int channels);

    // "no server", "playing 48000 Hz 2 ch", or "idle".
    std::string state() const;
    std::uint64_t droppedFrames() const;

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::int16_t> buffer_;  // interleaved, oldest first
    int rate_ = 0;
    int channels_ = 0;
    bool formatChanged_ = false;
    bool noServer_ = false;
    std::uint64_t droppedSinceFailure_ = 0;
    std::uint64_t dropped_ = 0;
    bool playing_ = false;
    bool stop_ = false;
    std::function<void(const std::string&)> report_;
    bool reported_ = false;
    std::thread thread_;
};

}  // namespace tavrel::ui::gtk
