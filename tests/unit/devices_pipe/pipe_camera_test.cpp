#include "devices/pipe/pipe_camera.h"

#include "devices/built_in_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrel::devices {
namespace {

using namespace std::chrono_literals;
using media::DvByteFramer;
using media::DvSystem;
using Bytes = std::vector<std::uint8_t>;

// The first four NTSC frames of the test pattern.
const Bytes& frames() {
    static const Bytes made = [] {
        auto pattern = builtInTestPattern(DvSystem::Ntsc);
        EXPECT_TRUE(pattern.ok());
        if (!pattern) return Bytes{};
        pattern->resize(4 * media::kNtscFrameSize);
        return std::move(pattern).value();
    }();
    return made;
}
std::span<const std::uint8_t> frame(int i) {
    return {frames().data() + i * media::kNtscFrameSize, media::kNtscFrameSize};
}

class Sink : public FrameSink {
  public:
    void onFrame(std::span<const std::uint8_t> f, Clock::TimePoint time) override {
        std::lock_guard lock(mutex);
        received.emplace_back(f.begin(), f.end());
        times.push_back(time);
        changed.notify_all();
    }
    void onDeviceLost() override {
        std::lock_guard lock(mutex);
        ++lost;
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> received;
    std::vector<Clock::TimePoint> times;
    int lost = 0;
};

TEST(DvByteFramer, CutsFramesOutOfAnyChunkingAndSkipsWhatIsNotDv) {
    const Bytes garbage(1000, 0x55);
    Bytes truncated(frame(1).begin(), frame(1).begin() + 50'000);
    struct Case {
        const char* name;
        std::vector<Bytes> parts;   // appended in this order
        std::vector<int> expected;  // frames that come out whole
        std::uint64_t dropped;
        bool partialAtEnd;
    };
    auto bytes = [](int i) { return Bytes(frame(i).begin(), frame(i).end()); };
    Bytes odd(frames().begin(), frames().begin() + 3 * media::kNtscFrameSize + 777);
    const Case cases[] = {
        {"whole frames", {bytes(0), bytes(1)}, {0, 1}, 0, false},
        {"odd chunks with a partial frame left", {odd}, {0, 1, 2}, 1, true},
        {"garbage before and between", {garbage, bytes(0), garbage, bytes(2)}, {0, 2}, 2, false},
        {"a frame cut short, then a whole one", {bytes(0), truncated, bytes(3)}, {0, 3}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DvByteFramer framer;
        std::vector<Bytes> out;
        for (const Bytes& part : c.parts) {
            // Feed in uneven slices, as a pipe delivers them.
            for (std::size_t at = 0; at < part.size(); at += 4099) {
                framer.append({part.data() + at, std::min<std::size_t>(4099, part.size() - at)});
                for (auto f = framer.next(); !f.empty(); f = framer.next())
                    out.emplace_back(f.begin(), f.end());
            }
        }
        EXPECT_EQ(framer.finish(), c.partialAtEnd);
        ASSERT_EQ(out.size(), c.expected.size());
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], bytes(c.expected[i]));
        EXPECT_EQ(framer.dropped(), c.dropped);
    }
}

class PipeCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("tavrel-pipe-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        path = dir / "dv";
    }
    void TearDown() override {
        if (writer >= 0) ::close(writer);
        std::filesystem::remove_all(dir);
    }
    // A writer on the pipe, with room for several frames so that writes never block.
    void openWriter() {
        writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_GT(::fcntl(writer, F_SETPIPE_SZ, 1 << 20), 0);
    }
    void write(std::span<const std::uint8_t> bytes) {
        ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWriter() {
        ::close(writer);
        writer = -1;
    }

    std::filesystem::path dir;
    std::filesystem::path path;
    int writer = -1;
};

TEST_F(PipeCameraTest, PresentWhileTheWriterDeliversLostWhenItStallsOrCloses) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    VirtualClock clock;
    auto made = makeCameraProvider("pipe:" + path.string(), clock);
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto& camera = *made.value();
    int changes = 0;
    camera.setChangeListener([&] { ++changes; });
    clock.advance(10ms);
    EXPECT_TRUE(camera.devices().empty());
    openWriter();

    // Half a frame is not yet a device.
    write(frame(0).first(60'000));
    clock.advance(10ms);
    EXPECT_TRUE(camera.devices().empty());
    write(frame(0).subspan(60'000));
    clock.advance(10ms);
    const auto devices = camera.devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "pipe:" + path.string());
    EXPECT_EQ(devices[0].friendlyName, "Microsoft DV Camera and VCR");
    EXPECT_EQ(devices[0].system, DvSystem::Ntsc);
    EXPECT_EQ(changes, 1);

    Sink sink;
    auto stream = camera.open(devices[0].id, sink);
    ASSERT_TRUE(stream.ok());
    const Clock::TimePoint written = clock.now();
    write(frame(1));
    write(frame(2));
    clock.advance(5ms);
    // The first stream also gets the frame that announced the camera, with its own time.
    ASSERT_EQ(sink.received.size(), 3u);
    EXPECT_EQ(sink.received[0], Bytes(frame(0).begin(), frame(0).end()));
    EXPECT_EQ(sink.received[2], Bytes(frame(2).begin(), frame(2).end()));
    EXPECT_LT(sink.times[0], written);
    EXPECT_LE(sink.times[1] - written, PipeCamera::kVirtualTick);

    // The writer keeps the pipe open but stops: lost just after a second without a frame.
    clock.advance(995ms);
    EXPECT_EQ(sink.lost, 0);
    EXPECT_EQ(camera.devices().size(), 1u);
    clock.advance(10ms);
    EXPECT_EQ(sink.lost, 1);
    EXPECT_TRUE(camera.devices().empty());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ((*stream)->counters().delivered, 3u);

    // It comes back with the next frame; a stream of the old presence hears nothing more.
    write(frame(3));
    clock.advance(10ms);
    ASSERT_EQ(camera.devices().size(), 1u);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(sink.received.size(), 3u);

    // Closing the pipe in the middle of a frame: lost at once, the frame dropped.
    Sink second;
    auto again = camera.open(devices[0].id, second);
    ASSERT_TRUE(again.ok());
    write(frame(0).first(1000));
    closeWriter();
    clock.advance(10ms);
    EXPECT_EQ(second.received.size(), 1u) << "the frame that brought the camera back";
    EXPECT_EQ(second.lost, 1);
    EXPECT_EQ((*again)->counters().dropped, 1u);
    EXPECT_TRUE(camera.devices().empty());

    // A new writer brings it back.
    openWriter();
    write(frame(1));
    clock.advance(10ms);
    EXPECT_EQ(camera.devices().size(), 1u);
}

// A last frame with a damaged block ID is held until the bytes after it show whether another
// frame starts inside it; when the writer closes or stalls, nothing more will come, and the frame
// is delivered, not dropped.
TEST_F(PipeCameraTest, ADamagedLastFrameIsDeliveredWhenTheWriterClosesOrStalls) {
    Bytes damaged(frame(1).begin(), frame(1).end());
    damaged[50 * 80 + 1] ^= 0x10;  // the ID of block 50
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    VirtualClock clock;
    auto made = makeCameraProvider("pipe:" + path.string(), clock);
    ASSERT_TRUE(made.ok()) << made.error().message;
    auto& camera = *made.value();
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "closed" : "stalled");
        clock.advance(10ms);  // the camera opens the pipe
        openWriter();
        write(frame(0));
        clock.advance(10ms);
        const auto devices = camera.devices();
        ASSERT_EQ(devices.size(), 1u);
        Sink sink;
        auto stream = camera.open(devices[0].id, sink);
        ASSERT_TRUE(stream.ok());
        write(damaged);
        clock.advance(10ms);
        if (close)
            closeWriter();
        else
            clock.advance(1s);
        clock.advance(10ms);
        ASSERT_EQ(sink.lost, 1);
        ASSERT_EQ(sink.received.size(), 2u);
        EXPECT_EQ(sink.received[1], damaged);
        EXPECT_EQ((*stream)->counters().dropped, 0u);
        if (!close) closeWriter();
        clock.advance(10ms);
    }
}

// Only a stream opened soon after the arrival is the one the arrival started: one opened later
// begins with the frames of its own moment.
TEST_F(PipeCameraTest, AStreamOpenedLongAfterTheArrivalGetsNothingHeld) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    VirtualClock clock;
    auto made = PipeCamera::create(path, clock);
    ASSERT_TRUE(made.ok());
    auto& camera = *made.value();
    clock.advance(10ms);
    openWriter();
    for (int i = 0; i < 15; ++i) {
        write(frame(i % 4));
        clock.advance(100ms);
    }
    ASSERT_EQ(camera.devices().size(), 1u);
    Sink sink;
    auto stream = camera.open(camera.devices()[0].id, sink);
    ASSERT_TRUE(stream.ok());
    write(frame(3));
    clock.advance(10ms);
    ASSERT_EQ(sink.received.size(), 1u);
    EXPECT_EQ(sink.received[0], Bytes(frame(3).begin(), frame(3).end()));
}

TEST_F(PipeCameraTest, AFileIsPlayedAtTheFrameRateAndLostAtItsEnd) {
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 3; ++i)
            out.write(reinterpret_cast<const char*>(frames().data()), frames().size());
    }
    VirtualClock clock;
    auto made = PipeCamera::create(path, clock);
    ASSERT_TRUE(made.ok());
    auto& camera = *made.value();
    clock.advance(1ms);
    ASSERT_EQ(camera.devices().size(), 1u);
    Sink sink;
    auto stream = camera.open(camera.devices()[0].id, sink);
    ASSERT_TRUE(stream.ok());
    clock.advance(300ms);
    // Frames are due every 1001/30000 s from the first (at 0, held for the stream): nine more by
    // 301 ms.
    EXPECT_EQ(sink.received.size(), 10u);
    clock.advance(1s);
    EXPECT_EQ(sink.received.size(), 12u);  // every frame of the file
    EXPECT_EQ(sink.lost, 1);
    EXPECT_TRUE(camera.devices().empty());
}

// Sixteen megabytes of something else before the DV: looked through a little at a time (about
// three seconds), said once to be no DV, and the camera appears where the DV begins.
TEST_F(PipeCameraTest, InputThatIsNotDvIsSaidOnceAndLookedThroughAtAPace) {
    constexpr std::size_t kNoise = std::size_t{16} << 20;
    {
        std::ofstream out(path, std::ios::binary);
        const std::vector<char> noise(kNoise, '\x5a');
        out.write(noise.data(), static_cast<std::streamsize>(noise.size()));
        for (int i = 0; i < 3; ++i)
            out.write(reinterpret_cast<const char*>(frames().data()), frames().size());
    }
    VirtualClock clock;
    std::vector<std::string> notices;
    auto made =
        PipeCamera::create(path, clock, [&](const std::string& text) { notices.push_back(text); });
    ASSERT_TRUE(made.ok());
    auto& camera = *made.value();
    std::optional<Clock::TimePoint> presentAt;
    camera.setChangeListener([&] {
        if (!presentAt && !camera.devices().empty()) presentAt = clock.now();
    });
    clock.advance(6s);
    ASSERT_TRUE(presentAt);
    const auto pace = std::chrono::duration<double>(PipeCamera::kScanPause).count() *
                      static_cast<double>(kNoise) / PipeCamera::kScanBudget;
    EXPECT_GT(std::chrono::duration<double>(*presentAt - Clock::TimePoint{}).count(), 0.8 * pace);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(path.string() + " is not DV"), std::string::npos) << notices[0];
}

TEST_F(PipeCameraTest, MissingPathIsWaitedForAndADirectoryRefused) {
    VirtualClock clock;
    auto waiting = PipeCamera::create(path, clock);
    ASSERT_TRUE(waiting.ok());
    clock.advance(1s);
    EXPECT_TRUE((*waiting)->devices().empty());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    clock.advance(1s);
    openWriter();
    write(frame(0));
    clock.advance(10ms);
    EXPECT_EQ((*waiting)->devices().size(), 1u);

    auto refused = PipeCamera::create(dir, clock);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find(dir.string()), std::string::npos);
}

// On a real clock the pipe is read by a thread of the camera's, and frames reach the sink there
// as the writer delivers them.
TEST_F(PipeCameraTest, RealClockReadsOnItsOwnThread) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Before the camera and its clock, so that they outlive the listener's last call on the
    // clock's thread (the loss at the writer's end may come as the test ends).
    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
    MonotonicClock clock;
    auto made = PipeCamera::create(path, clock);
    ASSERT_TRUE(made.ok());
    auto& camera = *made.value();
    camera.setChangeListener([&] {
        std::lock_guard lock(mutex);
        ++changes;
        changed.notify_all();
    });
    // The writer's open waits for the camera's reader, as with any FIFO.
    writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    write(frame(0));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return changes == 1; }));
    }
    Sink sink;
    auto stream = camera.open(camera.devices().at(0).id, sink);
    ASSERT_TRUE(stream.ok());
    std::thread feeder([&] {
        for (int i = 1; i < 4; ++i) write(frame(i));
        closeWriter();
    });
    feeder.join();
    std::unique_lock lock(sink.mutex);
    ASSERT_TRUE(sink.changed.wait_for(lock, 30s, [&] { return sink.lost == 1; }));
    // Each frame once, in order. The announcing frame goes only to a stream opened within a
    // second of the arrival, which a loaded machine may miss on a real clock.
    std::vector<int> order;
    for (const auto& received : sink.received) {
        int number = -1;
        for (int i = 0; i < 4; ++i)
            if (std::ranges::equal(received, frame(i))) number = i;
        order.push_back(number);
    }
    if (order.size() == 3) order.insert(order.begin(), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace tavrel::devices
