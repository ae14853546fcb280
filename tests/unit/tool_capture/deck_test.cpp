// The archiving capture from a deck on the virtual FireWire bus, through the real libraries: the
// deck wound and played by AV/C, its tape received through the provider, and the end of the tape
// as the deck, the signal or blank tape tell it.

#include "capture_run.h"
#include "devices/firewire/avc_deck.h"
#include "devices/firewire/firewire_provider.h"
#include "tape_fixture.h"
#include "virtual_clock_pump.h"
#include "virtual_firewire.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace vfw = tavrel::testing::vfw;
using namespace std::chrono_literals;
using namespace tape;
using namespace tavrel::devices;
using tavrel::Clock;
using tavrel::VirtualClock;

// AV/C opcodes the deck counts.
constexpr int kWind = 0xc4, kPlay = 0xc3;

// The concatenated frames become the virtual deck's tape.
std::vector<std::uint8_t> bytesOf(const std::vector<Frame>& frames) {
    std::vector<std::uint8_t> bytes;
    for (const auto& f : frames) bytes.insert(bytes.end(), f.begin(), f.end());
    return bytes;
}

// The deck's stream through the provider, as the tool receives it: the capture waits up to
// 200 ms for a frame, and the test's clock runs while it waits.
class BusInput final : public FrameInput, public FrameSink {
  public:
    explicit BusInput(VirtualClock& clock) : clock_(clock) {}
    // The provider delivers each frame here, and the bytes are copied into a queue that next
    // drains in order.
    void onFrame(std::span<const std::uint8_t> frame, Clock::TimePoint) override {
        waiting_.emplace_back(frame.begin(), frame.end());
    }
    void onDeviceLost() override { lost_ = true; }

    // While nothing is queued and the device is present, the virtual clock is stepped 5 ms at a
    // time, up to 200 ms, so the pump can deliver frames. Afterwards the result is End if the
    // device was lost and the queue is empty, Nothing if the wait timed out, otherwise a frame.
    // current_ keeps the returned frame's bytes alive until the next call. lost is the growth of
    // the stream's drop counter since the last frame, so each drop is counted once.
    tavrel::Result<Got> next(std::span<const std::uint8_t>& frame, std::int64_t& lost) override {
        for (auto waited = 0ms; waiting_.empty() && !lost_ && waited < 200ms; waited += 5ms)
            clock_.advance(5ms);
        if (waiting_.empty()) return lost_ ? Got::End : Got::Nothing;
        current_ = std::move(waiting_.front());
        waiting_.pop_front();
        frame = current_;
        const auto dropped = static_cast<std::int64_t>(stream->counters().dropped);
        lost = dropped - dropped_;
        dropped_ = dropped;
        ++played_;
        return Got::Frame;
    }
    void discard() override { waiting_.clear(); }
    std::int64_t dropped() const override { return dropped_; }
    // This text becomes the run's reason when the input runs dry.
    std::string endReason() const override { return "the signal ended"; }
    int played() const { return played_; }

    std::unique_ptr<CameraStream> stream;

  private:
    VirtualClock& clock_;
    std::deque<Frame> waiting_;
    Frame current_;
    bool lost_ = false;
    std::int64_t dropped_ = 0;
    int played_ = 0;
};

class Deck : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tavrel-deck-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Clearing the shared virtual bus keeps devices added earlier off this test's bus.
        vfw::bus().clear();
    }
    void TearDown() override {
        vfw::bus().clear();
        fs::remove_all(dir_);
    }

    // A deck with `tape`, standing at `position`; what the capture of it made.
    struct Captured {
        RunResult result;
        std::vector<std::int64_t> frames;  // of each file
        vfw::DeviceId deck;
    };
    Captured capture(const std::vector<Frame>& tape, std::int64_t position, RunOptions run,
                     RunHooks hooks = {}, const std::function<bool(int played)>& interrupt = {}) {
        // Winding at speed 10 keeps a rewind short in virtual time.
        vfw::DeviceDescription description = vfw::dvDeck(false, bytesOf(tape));
        description.tapePosition = position;
        description.windSpeed = 10;
        Captured out{};
        out.deck = vfw::bus().add(description);
        FirewireOptions options;
        options.listQuiet = true;
        auto provider =
            FirewireProvider::create(firewire::makeSystemIeee1394(), clock_, {}, options);
        // Advancing past the provider's first listen lets it see the deck before devices() is
        // read.
        clock_.advance(FirewireProvider::kFirstListen + 100ms);
        const auto devices = provider->devices();
        EXPECT_EQ(devices.size(), 1u);
        // Each failure returns early with no file counts, so the caller's expectations fail rather
        // than the test crashing.
        if (devices.empty()) return out;
        // Without a GUID, this opens the one device on the bus.
        auto deck = firewire::AvcDeck::open(firewire::makeSystemIeee1394(), std::nullopt);
        EXPECT_TRUE(deck.ok()) << deck.error().message;
        if (!deck.ok()) return out;
        EXPECT_TRUE((*deck)->hasTransport());
        BusInput input(clock_);
        auto stream = provider->open(devices[0].id, input);
        EXPECT_TRUE(stream.ok()) << stream.error().message;
        if (!stream.ok()) return out;
        input.stream = std::move(stream).value();
        CaptureOptions o;
        o.dir = dir_;
        CaptureSession session(o, clock_);
        // Pauses in the run take 100 ms of virtual time, so they advance the clock the deck runs
        // on.
        hooks.pause = [this] { clock_.advance(100ms); };
        // The hook captures by reference, which holds because it is used only inside runCapture,
        // before this function returns.
        if (interrupt) hooks.interrupted = [&] { return interrupt(input.played()); };
        out.result = runCapture(input, session, deck->get(), run, hooks);
        for (const auto& f : session.files()) {
            EXPECT_TRUE(f.closed);
            out.frames.push_back(f.frames);
        }
        // Members are destroyed in reverse declaration order, with stream last. Resetting it here
        // closes the stream before the queue it fills is gone.
        input.stream.reset();
        return out;
    }

    fs::path dir_;
    VirtualClock clock_{Clock::TimePoint{0}, 1'700'000'000};
    // Declared after clock_, the pump is built once the clock exists.
    vfw::VirtualClockPump pump_{clock_};
};

TEST_F(Deck, ArchivingRewindsPlaysAndStopsAtTheEndOfTheTape) {
    struct Case {
        const char* name;
        bool rewind;
        std::vector<Frame> tape;
        std::int64_t position;
        std::string why;
        std::vector<std::int64_t> frames;
    };
    auto twoRecordings = record({40, {2024, 5, 1, 14, 3, 10}, {0, 0, 0, 0, true}});
    append(twoRecordings, record({30, {2024, 5, 1, 15, 0, 0}, {0, 0, 2, 0, true}}));
    auto thenBlank = record({40, {2024, 5, 1, 14, 3, 10}, {0, 0, 0, 0, true}});
    append(thenBlank, blank(90));
    const Case cases[] = {
        // Wound back from its middle: the whole tape, from its first frame to its last.
        {"the deck stops at the end",
         true,
         twoRecordings,
         50,
         "the deck stopped at the end of the tape",
         {40, 30}},
        {"blank tape after the last recording",
         false,
         thenBlank,
         0,
         "blank tape for 60 frames",
         {40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case calls SetUp and TearDown itself, for a fresh directory and an empty bus.
        SetUp();
        RunOptions run;
        run.rewind = c.rewind;
        run.untilEnd = true;
        run.blankSeconds = 2;
        run.statePollFrames = 10;
        const Captured got = capture(c.tape, c.position, run);
        EXPECT_EQ(got.result.error, "");
        EXPECT_EQ(got.result.why, c.why);
        EXPECT_EQ(got.frames, c.frames);
        // Wound once (when asked), played once, stopped once.
        auto commands = vfw::bus().counters(got.deck).avcCommands;
        EXPECT_EQ(commands[kWind], c.rewind ? 2 : 1);
        EXPECT_EQ(commands[kPlay], 1);
        EXPECT_EQ(vfw::bus().transportState(got.deck), vfw::Transport::Stopped);
        TearDown();
    }
}

TEST_F(Deck, TheSignalEndingOrCtrlCEndsTheCaptureAndStopsTheDeck) {
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "Ctrl+C" : "signal ends");
        SetUp();
        const Captured got =
            capture(record({50, {2024, 5, 1, 14, 3, 10}, {0, 0, 0, 0, true}}), 0, RunOptions{},
                    RunHooks{}, [&](int played) { return interrupt && played >= 20; });
        EXPECT_EQ(got.result.why, interrupt ? "interrupted" : "the signal ended");
        EXPECT_EQ(got.result.interrupted, interrupt);
        EXPECT_EQ(got.frames, std::vector<std::int64_t>{interrupt ? 20 : 50});
        auto commands = vfw::bus().counters(got.deck).avcCommands;
        EXPECT_EQ(commands[kPlay], 1);
        EXPECT_EQ(commands[kWind], 1);
        EXPECT_EQ(vfw::bus().transportState(got.deck), vfw::Transport::Stopped);
        TearDown();
    }
}

TEST_F(Deck, TheTimeCodeIsWhereTheTapeStandsAndADeckIsFoundByItsGuid) {
    // 625-50: 25 frames a second; two minutes, three seconds and seven frames in.
    auto description = vfw::dvDeck(true, vfw::syntheticDvFrames(true, 4000));
    // 123 seconds of 25 frames plus 7 puts the deck at frame 3082.
    description.tapePosition = (2 * 60 + 3) * 25 + 7;
    description.guid = 0x0800460102030405ull;
    vfw::bus().add(description);
    clock_.advance(100ms);
    auto opened = firewire::AvcDeck::open(firewire::makeSystemIeee1394(), 0x0800460102030405ull);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ((*opened)->type(), DeviceType::Vcr);
    const auto tc = (*opened)->timecode();
    ASSERT_TRUE(tc);
    EXPECT_EQ(tavrel::media::formatTimecode(*tc), "00:02:03:07");
    const auto other = firewire::AvcDeck::open(firewire::makeSystemIeee1394(), 0x1234ull);
    ASSERT_FALSE(other.ok());
    // The error shows the requested GUID as 16 hex digits.
    EXPECT_NE(other.error().message.find("0000000000001234"), std::string::npos);
}

TEST_F(Deck, ACamcorderInCameraModeHasNoTransport) {
    const vfw::DeviceId camcorder = vfw::bus().add(vfw::dvCamcorder());
    clock_.advance(100ms);
    auto deck = firewire::AvcDeck::open(firewire::makeSystemIeee1394(), std::nullopt);
    ASSERT_TRUE(deck.ok()) << deck.error().message;
    EXPECT_EQ((*deck)->type(), DeviceType::Camera);
    EXPECT_FALSE((*deck)->hasTransport());
    // A device without a transport refuses play itself: the bus counters show that no play command
    // was sent.
    EXPECT_FALSE((*deck)->play().ok());
    EXPECT_EQ(vfw::bus().counters(camcorder).avcCommands.count(kPlay), 0u);
}

}  // namespace
