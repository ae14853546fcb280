// tavrel-dv generate: what the simulated camera sends, into a raw DV file.

#include "args.h"
#include "counted.h"
#include "commands.h"
#include "output.h"
#include "progress.h"
#include "devices/camera_provider.h"
#include "system/clock.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tavrel;

// Receives the camera's frames and appends them to the file. A mutex guards its state because
// onFrame and wait may run on different threads.
class FileSink final : public devices::FrameSink {
  public:
    FileSink(std::FILE* file, std::int64_t wanted, Progress& progress)
        : file_(file), wanted_(wanted), progress_(progress) {}
    void onFrame(std::span<const std::uint8_t> frame, Clock::TimePoint) override {
        std::lock_guard lock(mutex_);
        // Frames beyond the number wanted are dropped. After a failed write, nothing more is
        // written.
        if (written_ >= wanted_ || failed_) return;
        // The first recording goes out unchanged. Later frames get a shifted recording date.
        if (recordingFrames > 0 && written_ >= recordingFrames) frame = laterRecording(frame);
        if (std::fwrite(frame.data(), 1, frame.size(), file_) != frame.size() ||
            (realtime && std::fflush(file_) != 0))
            failed_ = errno ? errno : EIO;
        // The count advances even on failure. wait() also returns on failure, so it cannot hang.
        ++written_;
        bytes_ += frame.size();
        progress_.update(bytes_, written_);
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
    // Recordings of this many frames each, one after another as on a tape: the time code runs
    // on, the camcorder's clock jumps `gapSeconds` ahead at each new one. 0: one recording.
    std::int64_t recordingFrames = 0;
    // Not changed in this file, so each recording starts one hour after the one before it.
    std::int64_t gapSeconds = 3600;

  private:
    // Example: with recordingFrames 300 and written_ 650, this is the third recording (650 / 300 =
    // 2), so 2 × 3600 s is added to the frame's date. Frames without a recording date pass through
    // unchanged.
    std::span<const std::uint8_t> laterRecording(std::span<const std::uint8_t> frame) {
        auto info = media::parseFrame(frame);
        if (!info || !info->recorded) return frame;
        // The frame is copied into edited_ before the date is rewritten. The returned span points
        // into edited_ and is written before the next frame replaces it.
        edited_.assign(frame.begin(), frame.end());
        std::tm tm = media::toTm(*info->recorded);
        // -1 lets mktime decide whether daylight saving time applies to the local date.
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm) + (written_ / recordingFrames) * gapSeconds;
        localtime_r(&t, &tm);
        media::writeRecordingDateTime(edited_, media::fromTm(tm));
        return edited_;
    }
    std::vector<std::uint8_t> edited_;
    std::FILE* file_;
    std::int64_t wanted_;
    Progress& progress_;
    std::uint64_t bytes_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    std::int64_t written_ = 0;
    int failed_ = 0;
};

const OptionDef kGenerateOptions[] = {
    {"seconds", 's', "N", "how long (required): at least one frame, at most 86400 (a day)"},
    {"pal", 0, nullptr, "PAL (625/50) instead of NTSC (525/60)"},
    {"realtime", 0, nullptr, "deliver the frames at the camera's pace, for feeding a pipe"},
    {"recordings", 0, "N",
     "N recordings of --seconds each, as a tape holds them: the recording\n"
     "                           date jumps an hour at each (default 1)"},
    {"overwrite", 'y', nullptr, "replace OUT.dv if it exists"},
    {"no-overwrite", 'n', nullptr, "leave an existing OUT.dv alone and do nothing (exit 0)"},
};

const CommandHelp kGenerateHelp{
    "generate", "OUT.dv",
    "The simulated camera's stream as raw DV: a moving test pattern with a clock, a\n"
    "1 kHz tone, time code from zero and the recording date and time of now. OUT.dv\n"
    "may be - for standard output.",
    nullptr, kGenerateOptions};

}  // namespace

int runGenerate(int argc, char** argv) {
    auto args = Args::parse(kGenerateHelp, argc, argv);
    if (!args) return usageError(kGenerateHelp, args.error().message);
    if (args->has("help")) return printHelp(kGenerateHelp), kExitOk;
    if (args->operands().size() != 1)
        return usageError(kGenerateHelp,
                          args->operands().empty() ? "needs OUT.dv" : "too many operands");
    if (!args->has("seconds")) return usageError(kGenerateHelp, "needs --seconds N");
    if (args->has("overwrite") && args->has("no-overwrite"))
        return usageError(kGenerateHelp, "-y and -n say opposite things");
    const std::string out = args->operands()[0];
    const bool pal = args->has("pal"), realtime = args->has("realtime");
    auto parsed = parseNumber("seconds", *args->value("seconds"), 0, 86400);
    if (!parsed) return usageError(kGenerateHelp, parsed.error().message);
    const double seconds = *parsed;
    const media::DvRational rate =
        media::frameRate(pal ? media::DvSystem::Pal : media::DvSystem::Ntsc);
    // The 1e-9 keeps an exact whole number of frames from rounding up through float error. At 25
    // frames per second, 2 s gives 50 frames and 0.1 s gives ceil(2.5) = 3. Only 0 s gives fewer
    // than one frame.
    const auto perRecording =
        static_cast<std::int64_t>(std::ceil(seconds * rate.num / rate.den - 1e-9));
    std::int64_t recordings = 1;
    if (auto v = args->value("recordings")) {
        auto n = parseInteger("recordings", *v, 1, 1000);
        if (!n) return usageError(kGenerateHelp, n.error().message);
        recordings = *n;
    }
    // Computed before perRecording is checked; it is used only if that check passes.
    const std::int64_t frames = perRecording * recordings;
    if (perRecording < 1)
        return usageError(kGenerateHelp,
                          "--seconds: " + *args->value("seconds") + " is less than one frame (" +
                              std::to_string(static_cast<double>(rate.den) / rate.num) + " s)");
    // Standard output is never checked for overwriting.
    if (out != "-") {
        const Overwrite overwrite = args->has("overwrite")      ? Overwrite::Allow
                                    : args->has("no-overwrite") ? Overwrite::Never
                                                                : Overwrite::Refuse;
        auto check = checkOutput(out, {}, overwrite);
        if (!check) return failure("generate", check.error().message);
        if (*check == OutputCheck::Skip) {
            std::printf("%s: exists, left as it is\n", out.c_str());
            return kExitOk;
        }
    }

    // On a virtual clock the camera's frames come as fast as they can be written; --realtime
    // paces them as a camera would, for feeding a pipe.
    VirtualClock virtualClock(Clock::TimePoint{0}, static_cast<std::int64_t>(std::time(nullptr)));
    MonotonicClock realClock;
    // With --realtime the real clock paces the camera. Otherwise the virtual clock, starting at
    // time point 0, moves only when advanced below.
    Clock& clock = realtime ? static_cast<Clock&>(realClock) : virtualClock;
    auto provider = devices::makeCameraProvider(pal ? "sim:pal" : "sim", clock);
    if (!provider) {
        return failure("generate", provider.error().message);
    }
    // Uses the first device the provider lists.
    const auto device = (*provider)->devices().at(0);

    std::FILE* file = out == "-" ? stdout : std::fopen(out.c_str(), "wb");
    if (!file) {
        return failure("generate", "cannot create " + out + ": " + std::strerror(errno));
    }
    // A 1 MiB fully buffered stream. The buffer is static so it stays valid for as long as the
    // FILE uses it, until fclose or exit.
    static char buffer[1 << 20];
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);
    Progress progress("generate " + out, std::nullopt);
    FileSink sink(file, frames, progress);
    sink.realtime = realtime;
    if (recordings > 1) sink.recordingFrames = perRecording;
    {
        auto stream = (*provider)->open(device.id, sink);
        if (!stream) {
            return failure("generate", stream.error().message);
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
    progress.finish();
    // errno is cleared so that a close failure which sets no errno is reported as EIO.
    errno = 0;
    const bool closed = out == "-" ? std::fflush(file) == 0 : std::fclose(file) == 0;
    // A write failure inside the sink takes precedence over a close failure.
    const int failed = sink.failed() ? sink.failed() : closed ? 0 : (errno ? errno : EIO);
    if (failed) {
        return failure("generate", "cannot write " + out + ": " + std::strerror(failed));
    }
    // The duration comes from the frames actually written. When the stream goes to standard
    // output, the summary goes to standard error.
    std::fprintf(out == "-" ? stderr : stdout, "%s: %s, %s, %.3f s\n", out.c_str(),
                 framesText(static_cast<long long>(sink.written())).c_str(),
                 media::systemName(device.system),
                 static_cast<double>(sink.written()) * rate.den / rate.num);
    return 0;
}
