/*
 * Tests the simulated DV camera provider and its option parsing. Each test builds a provider from
 * an option string, opens its single device into a sink, and checks what was delivered. On a
 * VirtualClock, frames arrive on the test thread only when the test advances the clock. A
 * LateClock case makes the stream run on its own thread and count the frames it drops. Other cases
 * cover presence schedules, power switching, playback of a DV file read from disk, and rejected
 * option strings.
 */
#include "devices/sim/sim_camera.h"
#include "devices/built_in_pattern.h"
#include "devices/pattern/test_pattern.h"

#include <gtest/gtest.h>

#include "ffmpeg_fixture.h"
#include "file_contents.h"
#include "scratch_folder.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

namespace tavrel::devices {
namespace {

using namespace std::chrono_literals;
using media::DvSystem;

// Records what a stream delivers, checking each frame as it comes.
class RecordingSink : public FrameSink {
  public:
    // Parses each frame and its audio as it arrives. A failed ASSERT returns from this callback
    // only, so later frames are still recorded.
    void onFrame(std::span<const std::uint8_t> frame, Clock::TimePoint time) override {
        threads.insert(std::this_thread::get_id());
        times.push_back(time);
        auto info = media::parseFrame(frame);
        ASSERT_TRUE(info.ok()) << info.error().message;
        infos.push_back(info.value());
        // Sized for the largest frame's stereo audio. Only `*samples` pairs, two interleaved int16
        // values each, are appended.
        std::vector<std::int16_t> pcm(media::kMaxAudioSamplesPerFrame * 2);
        auto samples = media::extractAudio(frame, pcm);
        ASSERT_TRUE(samples.ok());
        audio.insert(audio.end(), pcm.begin(), pcm.begin() + *samples * 2);
        // Lets a test act from inside delivery, for example by closing the stream or waking a
        // waiting thread.
        if (onEach) onEach();
    }
    void onDeviceLost() override {
        threads.insert(std::this_thread::get_id());
        ++lost;
    }

    // Ids of every thread that called the sink. Tests expect only the test thread on a virtual
    // clock, and exactly one other thread on a real one.
    std::set<std::thread::id> threads;
    std::vector<Clock::TimePoint> times;
    std::vector<media::DvFrameInfo> infos;
    std::vector<std::int16_t> audio;
    std::atomic<int> lost{0};
    std::function<void()> onEach;
};

// Turns a creation failure into a non-fatal expectation and returns nullptr, so each caller
// follows with ASSERT_TRUE on the result.
std::unique_ptr<CameraProvider> provider(std::string_view options, Clock& clock) {
    auto made = makeCameraProvider(options, clock);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message);
    return made.ok() ? std::move(made).value() : nullptr;
}

TEST(SimulatedCamera, TenSecondsOfFramesOnTheVirtualClockWithAdvancingTimecodeDateAndTone) {
    struct Case {
        const char* options;
        DvSystem system;
        std::size_t frames;  // due in the first ten seconds, the first at 0
    };
    // Frames due before ten seconds. For PAL, frame 249 is due at 9.96 s and frame 250 at exactly
    // 10 s, which is excluded. For NTSC, frame 299 is due at about 9.977 s and frame 300 after 10
    // s.
    for (const Case& c : {Case{"sim", DvSystem::Ntsc, 300}, Case{"sim:pal", DvSystem::Pal, 250}}) {
        SCOPED_TRACE(c.options);
        VirtualClock clock(Clock::TimePoint{0}, 1'700'000'000);
        auto camera = provider(c.options, clock);
        ASSERT_TRUE(camera);
        const auto devices = camera->devices();
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].friendlyName, "Microsoft DV Camera and VCR");
        EXPECT_EQ(devices[0].system, c.system);
        RecordingSink sink;
        auto stream = camera->open(devices[0].id, sink);
        ASSERT_TRUE(stream.ok());
        // Stops one nanosecond short of ten seconds, so a frame due exactly at 10 s is not
        // delivered.
        clock.advance(10s - 1ns);

        ASSERT_EQ(sink.infos.size(), c.frames);
        EXPECT_EQ(sink.threads, std::set{std::this_thread::get_id()});
        EXPECT_EQ((*stream)->counters().delivered, c.frames);
        EXPECT_EQ((*stream)->counters().dropped, 0u);
        for (std::size_t i = 0; i < c.frames; ++i) {
            const auto& info = sink.infos[i];
            EXPECT_EQ(info.system, c.system);
            // Frame i must carry the timecode i frames after 00:00:00:00. The drop-frame flag is
            // set only for NTSC.
            EXPECT_EQ(info.timecode,
                      media::advanceTimecode(c.system, {0, 0, 0, 0, c.system == DvSystem::Ntsc},
                                             static_cast<std::int64_t>(i)));
            ASSERT_TRUE(info.recorded && info.audio);
            EXPECT_EQ(info.audio->sampleRate, 48000);
        }
        // The recording date moves on with the frames: ten seconds between the first and last.
        auto seconds = [](const media::DvDateTime& d) {
            return d.hour * 3600 + d.minute * 60 + d.second;
        };
        // Adding 86400 before the modulo keeps the difference positive if the date crosses
        // midnight. The last frame comes under ten seconds after the first, which is nine whole
        // seconds.
        EXPECT_EQ(
            (seconds(*sink.infos.back().recorded) - seconds(*sink.infos.front().recorded) + 86400) %
                86400,
            9);
        // Frames arrive at their own times, not all at once.
        EXPECT_EQ(sink.times[1] - sink.times[0], c.system == DvSystem::Ntsc
                                                     ? Clock::Duration(33'366'666)
                                                     : Clock::Duration(40'000'000));
        // A 1 kHz tone: 48 samples a cycle, the same on both channels, continuous across the loop.
        const auto rate = media::frameRate(c.system);
        // The per-channel sample count the delivered frames span at 48 kHz, doubled for two
        // interleaved channels. The integer division drops any fraction.
        ASSERT_EQ(sink.audio.size(), 2 * (c.frames * 48000 * rate.den / rate.num));
        // Steps over sample pairs. Each left sample must equal the left sample one 1 kHz cycle
        // later (48 pairs, 96 values) and its own right-channel partner. The bound keeps s + 96
        // inside the buffer.
        for (std::size_t s = 0; s + 96 < sink.audio.size(); s += 2) {
            ASSERT_EQ(sink.audio[s], sink.audio[s + 96]) << "sample " << s / 2;
            ASSERT_EQ(sink.audio[s], sink.audio[s + 1]);
        }
    }
}

// The camera carries the encoder's second of pattern, made when the program was built.
TEST(SimulatedCamera, TheBuiltInPatternIsTheEncodersSecondOfPattern) {
    for (const DvSystem system : {DvSystem::Ntsc, DvSystem::Pal}) {
        auto builtIn = builtInTestPattern(system);
        ASSERT_TRUE(builtIn.ok()) << builtIn.error().message;
        // One second of frames for each system: 30 for NTSC, 25 for PAL.
        auto made = makeTestPattern(system, system == DvSystem::Ntsc ? 30 : 25);
        ASSERT_TRUE(made.ok()) << made.error().message;
        EXPECT_TRUE(*builtIn == *made);
    }
}

TEST(SimulatedCamera, ScheduleSwitchesPresenceAndLosesTheStream) {
    VirtualClock clock;
    // The device is present from 0 to 2 s, then from 5 s with no end.
    auto camera = provider("sim:type=vcr,schedule=0-2,5-", clock);
    ASSERT_TRUE(camera);
    std::vector<std::pair<Clock::TimePoint, std::size_t>> changes;
    // Records the clock time and device count at each presence change.
    camera->setChangeListener([&] { changes.push_back({clock.now(), camera->devices().size()}); });
    ASSERT_EQ(camera->devices().size(), 1u);
    EXPECT_EQ(camera->devices()[0].type, DeviceType::Vcr);

    RecordingSink sink;
    auto stream = camera->open("sim0", sink);
    ASSERT_TRUE(stream.ok());
    clock.advance(3s);
    EXPECT_EQ(sink.lost, 1);
    // NTSC frame 59 is due at about 1.969 s; frame 60, at about 2.002 s, comes after the device
    // has gone.
    EXPECT_EQ(sink.infos.size(), 60u);  // frames 0..59 due before 2 s
    EXPECT_TRUE(camera->devices().empty());
    // An absent device cannot be opened.
    EXPECT_FALSE(camera->open("sim0", sink).ok());
    // Destroys the lost stream before the device returns, so the open at the end starts a new one.
    stream->reset();

    clock.advance(3s);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], (std::pair{Clock::TimePoint{2s}, std::size_t{0}}));
    EXPECT_EQ(changes[1], (std::pair{Clock::TimePoint{5s}, std::size_t{1}}));
    EXPECT_TRUE(camera->open("sim0", sink).ok());
}

TEST(SimulatedCamera, SwitchedOnAndOffOnCommand) {
    VirtualClock clock;
    auto made = SimulatedCamera::create(parseSimCameraOptions("off").value(), clock);
    ASSERT_TRUE(made.ok());
    auto& camera = *made.value();
    int changes = 0;
    camera.setChangeListener([&] { ++changes; });
    EXPECT_TRUE(camera.devices().empty());
    camera.setPowered(true);
    // The change notice goes out only when the clock runs what is due; advancing by zero does that
    // without moving time.
    clock.advance(0s);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(camera.devices().size(), 1u);

    RecordingSink sink;
    auto stream = camera.open("sim0", sink);
    ASSERT_TRUE(stream.ok());
    // The receiver may close the stream from within its own callback.
    sink.onEach = [&] {
        // Closes the stream from inside the fifth frame's callback; no frames follow for the rest
        // of the second.
        if (sink.infos.size() == 5) stream->reset();
    };
    clock.advance(1s);
    EXPECT_EQ(sink.infos.size(), 5u);
    camera.setPowered(false);
    clock.advance(0s);
    EXPECT_EQ(changes, 2);
    // The stream was destroyed before power-off, so no loss is reported to the sink.
    EXPECT_EQ(sink.lost, 0);  // closed before the device went away
}

TEST(SimulatedCamera, PlaysTheFramesOfADvFileAsRecorded) {
    const testsupport::ScratchFolder dir;
    const auto file = dir / "clip.dv";
    // 0.4 s of 25 fps PAL DV, about ten frames, with a sine tone as audio.
    ASSERT_TRUE(testsupport::ffmpegFile(
        file,
        "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -ac 2 -t 0.4 "
        "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -f dv"));
    const std::vector<std::uint8_t> bytes = testsupport::readBytes(file);
    // Whole PAL frames in the file. Playback is compared against these frames.
    const std::size_t count = bytes.size() / media::kPalFrameSize;
    ASSERT_GE(count, 5u);

    VirtualClock clock;
    auto camera = provider("sim:type=media,file=" + file.string(), clock);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->devices()[0].system, DvSystem::Pal);
    EXPECT_EQ(camera->devices()[0].type, DeviceType::MediaController);
    struct Collect : FrameSink {
        std::vector<std::vector<std::uint8_t>> frames;
        void onFrame(std::span<const std::uint8_t> f, Clock::TimePoint) override {
            frames.emplace_back(f.begin(), f.end());
        }
        void onDeviceLost() override {}
    } sink;
    auto stream = camera->open("sim0", sink);
    ASSERT_TRUE(stream.ok());
    clock.advance(1s - 1ns);
    // Twenty-five frames fall in the first second, more than the file holds, so frame i must equal
    // file frame i % count as playback loops.
    ASSERT_EQ(sink.frames.size(), 25u);
    for (std::size_t i = 0; i < sink.frames.size(); ++i)
        EXPECT_TRUE(std::equal(sink.frames[i].begin(), sink.frames[i].end(),
                               bytes.begin() + (i % count) * media::kPalFrameSize));
}

// Resident memory in KiB from the VmRSS line of /proc/self/status, or -1 if that line is absent.
// std::stol skips leading spaces and stops at the unit.
long residentKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A file larger than the memory there is for it plays all the same: it is read as it plays.
TEST(SimulatedCamera, AFileIsReadAsItPlaysNotHeldInMemory) {
    const testsupport::ScratchFolder dir;
    const auto file = dir / "long.dv";
    auto pattern = builtInTestPattern(DvSystem::Ntsc);
    ASSERT_TRUE(pattern.ok());
    {
        std::ofstream out(file, std::ios::binary);
        // The file is 34 copies of the 30-frame NTSC pattern.
        for (int i = 0; i < 34; ++i)  // 1020 frames, 122 MB
            out.write(reinterpret_cast<const char*>(pattern->data()),
                      static_cast<std::streamsize>(pattern->size()));
    }
    const long before = residentKib();
    VirtualClock clock;
    auto camera = provider("sim:file=" + file.string(), clock);
    ASSERT_TRUE(camera);
    struct Count : FrameSink {
        int frames = 0;
        bool sameAsPattern = true;
        const std::vector<std::uint8_t>* pattern = nullptr;
        void onFrame(std::span<const std::uint8_t> f, Clock::TimePoint) override {
            // Since the file repeats the pattern, frame n must match pattern frame n % 30.
            const std::size_t at = (static_cast<std::size_t>(frames) % 30) * media::kNtscFrameSize;
            // Once false, stays false; the check is short-circuited after the first mismatch.
            sameAsPattern = sameAsPattern && std::equal(f.begin(), f.end(), pattern->begin() + at);
            ++frames;
        }
        void onDeviceLost() override {}
    } sink;
    sink.pattern = &pattern.value();
    auto stream = camera->open("sim0", sink);
    ASSERT_TRUE(stream.ok());
    // Two NTSC seconds: frame 59 is due at about 1.969 s and frame 60 after 2 s, so 60 frames.
    clock.advance(2s);
    EXPECT_EQ(sink.frames, 60);
    EXPECT_TRUE(sink.sameAsPattern);
    // Resident memory may grow by less than 20 MiB while playing, far below the file's size.
    EXPECT_LT(residentKib() - before, 20 * 1024) << "the file's 122 MB are not held";
    stream->reset();
}

// A clock that is never on time: every wait returns `late` after the deadline. The stream then
// runs on its own thread, as on a real clock, and counts the frames it could not deliver.
class LateClock final : public Clock {
  public:
    explicit LateClock(Duration late) : late_(late) {}
    TimePoint now() const override { return now_.load(); }
    std::int64_t wallTime() const override { return 1'700'000'000; }
    void waitUntil(std::unique_lock<std::mutex>&, std::condition_variable&,
                   TimePoint deadline) override {
        // Ignores the lock and condition variable and jumps time to `late` past the deadline.
        // `std::max` keeps time from moving backwards.
        now_ = std::max(now_.load(), deadline + late_);
    }
    // Sleeps land exactly on their deadline, unlike waits.
    void sleepUntil(TimePoint deadline) override { now_ = std::max(now_.load(), deadline); }
    // Alarms are never run; the id is always 0.
    AlarmId setAlarm(TimePoint, std::function<void()>) override { return 0; }
    void cancelAlarm(AlarmId) override {}
    bool isVirtual() const override { return false; }

  private:
    Duration late_;
    std::atomic<TimePoint> now_{TimePoint{0}};
};

// A receiver that wakes late gets the frames of the moment it missed, up to the second that
// a device's receive buffer holds; older ones are lost.
TEST(SimulatedCamera,
     OnARealClockFramesComeOnTheProvidersThreadAndOnlyThoseOlderThanASecondAreLost) {
    struct Case {
        std::chrono::milliseconds late;
        std::uint64_t lostPerWait;  // PAL frames of 40 ms
    };
    // At 100 ms late no frame is older than a second, so none is lost. At 1500 ms the frames that
    // come due per wait are split into 26 kept and 12 lost.
    for (const Case& c : {Case{100ms, 0}, Case{1500ms, 12}}) {
        SCOPED_TRACE(c.late.count());
        LateClock clock(c.late);
        auto camera = provider("sim:pal", clock);
        ASSERT_TRUE(camera);
        std::mutex mutex;
        std::condition_variable enough;
        RecordingSink sink;
        // Notifies under the mutex, so the waiting test cannot miss a wake-up between checking its
        // predicate and sleeping.
        sink.onEach = [&] {
            std::lock_guard lock(mutex);
            enough.notify_all();
        };
        auto stream = camera->open("sim0", sink);
        ASSERT_TRUE(stream.ok());
        {
            std::unique_lock lock(mutex);
            // Waits until the stream's own counter reports at least 100 delivered frames.
            enough.wait(lock, [&] { return (*stream)->counters().delivered >= 100; });
        }
        const auto counters = (*stream)->counters();
        // Stops the stream before the thread checks, so the sink is no longer written while the
        // test reads it.
        stream->reset();
        EXPECT_EQ(sink.threads.count(std::this_thread::get_id()), 0u);
        EXPECT_EQ(sink.threads.size(), 1u);
        // Each wait wakes `late` after a frame's time, with the frames since then waiting.
        const std::uint64_t keptPerWait = c.lostPerWait == 0 ? 1 : 26;
        // The number of waits the delivered frames imply.
        const std::uint64_t waits = counters.delivered / keptPerWait;
        // The bounds allow for a partial wait at either end of the run.
        EXPECT_GE(counters.dropped + c.lostPerWait, c.lostPerWait * waits);
        EXPECT_LE(counters.dropped, c.lostPerWait * (waits + 1));
    }
}

TEST(CameraProviders, NoneHasNoDevices) {
    VirtualClock clock;
    auto none = provider("none", clock);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->devices().empty());
    RecordingSink sink;
    // The "none" provider refuses any device id.
    EXPECT_FALSE(none->open("sim0", sink).ok());
}

TEST(CameraProviders, OptionStrings) {
    struct Good {
        const char* text;
        DvSystem system;
        DeviceType type;
        std::vector<std::pair<double, double>> schedule;
        bool off;
        const char* file;
    };
    // The parsed upper bound of an interval written with no end, such as "1.5-".
    const double open = std::numeric_limits<double>::infinity();
    const Good good[] = {
        {"", DvSystem::Ntsc, DeviceType::Camera, {}, false, ""},
        {"pal,type=vcr,file=x.dv,schedule=0-10,20-30",
         DvSystem::Pal,
         DeviceType::Vcr,
         {{0, 10}, {20, 30}},
         false,
         "x.dv"},
        {"schedule=1.5-,ntsc,type=unknown,off",
         DvSystem::Ntsc,
         DeviceType::Unknown,
         {{1.5, open}},
         true,
         ""},
        {"type=media,schedule=0-1,2-3,4-",
         DvSystem::Ntsc,
         DeviceType::MediaController,
         {{0, 1}, {2, 3}, {4, open}},
         false,
         ""},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(g.text);
        auto parsed = parseSimCameraOptions(g.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(parsed->system, g.system);
        EXPECT_EQ(parsed->type, g.type);
        EXPECT_EQ(parsed->startOff, g.off);
        EXPECT_EQ(parsed->file, g.file);
        std::vector<std::pair<double, double>> schedule;
        for (const auto& i : parsed->schedule) schedule.push_back({i.from, i.to});
        EXPECT_EQ(schedule, g.schedule);
    }
    // Rejected: an unknown system or type, a reversed interval, overlapping intervals, a
    // non-number, an empty file name, an interval without its key, out-of-range bounds, and nan or
    // inf. Every error message must mention "option".
    for (const char* bad :
         {"secam", "type=tv", "schedule=5-2", "schedule=0-10,5-20", "schedule=x", "file=", "0-10",
          "schedule=1e300-", "schedule=0-1e300", "schedule=nan-", "schedule=inf-"}) {
        SCOPED_TRACE(bad);
        auto parsed = parseSimCameraOptions(bad);
        ASSERT_FALSE(parsed.ok());
        EXPECT_NE(parsed.error().message.find("option"), std::string::npos);
    }
    VirtualClock clock;
    auto unknown = makeCameraProvider("usb", clock);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().message.find("usb"), std::string::npos);
    // The option parses, but a file that cannot be opened makes creation fail.
    EXPECT_FALSE(makeCameraProvider("sim:file=/nonexistent/x.dv", clock).ok());
}

}  // namespace
}  // namespace tavrel::devices
