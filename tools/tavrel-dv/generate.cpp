// tavrel-dv generate: what the simulated camera sends, into a raw DV file.

#include "commands.h"
#include "devices/camera_provider.h"
#include "system/clock.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

using namespace tavrel;

class FileSink final : public devices::FrameSink {
  public:
    FileSink(std::FILE* file, std::int64_t wanted) : file_(file), wanted_(wanted) {}
    void onFrame(std::span<const std::uint8_t> frame, Clock::TimePoint) override {
        std::lock_guard lock(mutex_);
        if (written_ >= wanted_ || failed_) return;
        if (std::fwrite(frame.data(), 1, frame.size(), file_) != frame.size() ||
            (realtime && std::fflush(file_) != 0))
            failed_ = errno ? errno : EIO;
        ++written_;
        done_.notify_all();
    }
    void onDeviceLost() override {}

    // Waits until every frame is written (real clock) or the writing failed.
    void wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return written_ >= wanted_ || failed_; });
    }
    int failed() const { return failed_; }
    std::int64_t written() const { return written_; }
    bool realtime = false;

  private:
    std::FILE* file_;
    std::int64_t wanted_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::int64_t written_ = 0;
    int failed_ = 0;
};

}  // namespace

int runGenerate(int argc, char** argv) {
    std::string out;
    double seconds = -1;
    bool pal = false, realtime = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            char* end = nullptr;
            seconds = std::strtod(argv[++i], &end);
            if (*end || !(seconds > 0) || !std::isfinite(seconds)) seconds = -1;
        } else if (arg == "--pal") {
            pal = true;
        } else if (arg == "--realtime") {
            realtime = true;
        } else if (out.empty() && (arg == "-" || arg[0] != '-')) {
            out = arg;
        } else {
            std::fprintf(stderr, "tavrel-dv generate: unexpected argument \"%s\"\n", arg.c_str());
            return 2;
        }
    }
    if (out.empty() || seconds <= 0) {
        std::fputs("usage: tavrel-dv generate OUT.dv --seconds N [--pal] [--realtime]\n", stderr);
        return 2;
    }

    // On a virtual clock the camera's frames come as fast as they can be written; --realtime
    // paces them as a camera would, for feeding a pipe.
    VirtualClock virtualClock(Clock::TimePoint{0}, static_cast<std::int64_t>(std::time(nullptr)));
    MonotonicClock realClock;
    Clock& clock = realtime ? static_cast<Clock&>(realClock) : virtualClock;
    auto provider = devices::makeCameraProvider(pal ? "sim:pal" : "sim", clock);
    if (!provider) {
        std::fprintf(stderr, "tavrel-dv generate: %s\n", provider.error().message.c_str());
        return 1;
    }
    const auto device = (*provider)->devices().at(0);
    const media::DvRational rate = media::frameRate(device.system);
    const auto frames = static_cast<std::int64_t>(std::ceil(seconds * rate.num / rate.den - 1e-9));

    std::FILE* file = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "tavrel-dv generate: cannot create %s: %s\n", out.c_str(),
                     std::strerror(errno));
        return 1;
    }
    static char buffer[1 << 20];
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    FileSink sink(file, frames);
    sink.realtime = realtime;
    {
        auto stream = (*provider)->open(device.id, sink);
        if (!stream) {
            std::fprintf(stderr, "tavrel-dv generate: %s\n", stream.error().message.c_str());
            return 1;
        }
        if (realtime) {
            sink.wait();
        } else {
            // Frame n is due at n frame periods; stop just after the last one wanted.
            const auto last =
                std::chrono::nanoseconds((frames - 1) * rate.den * 1'000'000'000LL / rate.num);
            virtualClock.advanceTo(Clock::TimePoint{last});
        }
    }
    errno = 0;
    const bool closed = out == "-" ? std::fflush(file) == 0 : std::fclose(file) == 0;
    const int failed = sink.failed() ? sink.failed() : closed ? 0 : (errno ? errno : EIO);
    if (failed) {
        std::fprintf(stderr, "tavrel-dv generate: cannot write %s: %s\n", out.c_str(),
                     std::strerror(failed));
        return 1;
    }
    std::fprintf(out == "-" ? stderr : stdout, "%s: %lld frames, %s, %.3f s\n", out.c_str(),
                 static_cast<long long>(sink.written()), media::systemName(device.system),
                 static_cast<double>(sink.written()) * rate.den / rate.num);
    return 0;
}
