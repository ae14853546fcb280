// The deck through the fake bus: the AV/C commands a capture sends, in order, and the end of the
// tape as the deck, the signal or blank tape tell it.

#include "capture_run.h"
#include "devices/firewire/avc_deck.h"
#include "fake_ieee1394.h"
#include "tape_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tape;
using namespace tavrel::devices;
using namespace tavrel::devices::firewire;
using tavrel::Clock;
using tavrel::VirtualClock;

constexpr int kTape = 4, kCamera = 7;
constexpr NodeId kDeckNode = kLocalBus | 1;

// A deck's transport behind AV/C: what it was told, and what it says it is doing.
struct FakeTransport {
    std::vector<std::string> log;
    std::uint8_t mode = avc::kModeWind, operand = avc::kWindStop;
    int windPolls = 2;  // status answers a rewind takes
    bool tape = true;
    int sinceWind = 0;

    std::uint32_t answer(std::uint32_t command) {
        const auto ctype = command >> 24;
        const auto opcode = static_cast<std::uint8_t>(command >> 8);
        const auto op = static_cast<std::uint8_t>(command);
        if (((command >> 16) & 0xff) != 0x20) return avc::kNotImplemented | (command & 0xffffff);
        if (ctype == 1 && opcode == 0xd0) {
            log.push_back("state?");
            if ((operand == avc::kWindRewind) && ++sinceWind >= windPolls) operand = avc::kWindStop;
            return avc::kStable | 0x200000 | std::uint32_t(mode) << 8 | operand;
        }
        if (!tape) return avc::kRejected | (command & 0xffffff);
        const char* name = opcode == 0xc3           ? (op == avc::kPlayForward ? "play" : "pause")
                           : op == avc::kWindStop   ? "stop"
                           : op == avc::kWindRewind ? "rewind"
                                                    : "ff";
        log.push_back(name);
        mode = opcode;
        operand = op;
        sinceWind = 0;
        return avc::kAccepted | (command & 0xffffff);
    }
    bool playing() const { return mode == avc::kModePlay && operand == avc::kPlayForward; }
    // The tape ran out: the deck stops by itself.
    void reachEnd() { mode = avc::kModeWind, operand = avc::kWindStop; }
};

std::unique_ptr<FakeIeee1394> busWith(FakeTransport& transport, int subunit) {
    auto bus = std::make_unique<FakeIeee1394>();
    bus->ports.resize(1);
    FakeNode node{0x0800460102030405ull, true, subunitPages({subunit})};
    node.answer = [&transport](std::uint32_t c) { return transport.answer(c); };
    node.answerBlock = [](std::span<const std::uint32_t> c) {
        return std::vector<std::uint32_t>{avc::kStable | (c[0] & 0xffffff), 0x15300201};
    };
    bus->ports[0].nodes[kDeckNode] = node;
    return bus;
}

class Deck : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tavrel-deck-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    VirtualClock clock_{Clock::TimePoint{0}, 1'700'000'000};
};

std::vector<std::string> commandsOnly(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (const auto& s : log)
        if (s != "state?") out.push_back(s);
    return out;
}

TEST_F(Deck, ArchivingRewindsPlaysAndStopsAtTheEndOfTheTape) {
    struct Case {
        const char* name;
        bool rewind;
        std::function<std::vector<Frame>()> tape;
        bool deckStopsAtEnd;  // else the tape runs on blank past its end
        std::string why;
        std::vector<std::int64_t> frames;
    };
    const Case cases[] = {
        {"the deck stops at the end",
         true,
         [] {
             auto t = record({40, {2024, 5, 1, 14, 3, 10}, {0, 0, 0, 0, true}});
             append(t, record({30, {2024, 5, 1, 15, 0, 0}, {0, 0, 2, 0, true}}));
             return t;
         },
         true,
         "the deck stopped at the end of the tape",
         {40, 30}},
        {"blank tape after the last recording",
         false,
         [] {
             auto t = record({40, {2024, 5, 1, 14, 3, 10}, {0, 0, 0, 0, true}});
             append(t, blank(90));
             return t;
         },
         false,
         "blank tape for 60 frames",
         {40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTransport transport;
        auto deck = AvcDeck::open(busWith(transport, kTape), std::nullopt);
        ASSERT_TRUE(deck.ok()) << deck.error().message;
        EXPECT_TRUE((*deck)->hasTransport());
        TapeInput input(c.tape());
        input.flowing = [&] { return transport.playing(); };
        input.endsWithEnd = false;
        input.atEnd = [&] {
            if (c.deckStopsAtEnd) transport.reachEnd();
        };
        CaptureOptions o;
        o.dir = dir_;
        CaptureSession session(o, clock_);
        RunOptions run;
        run.rewind = c.rewind;
        run.untilEnd = true;
        run.blankSeconds = 2;
        run.statePollFrames = 10;
        const RunResult result = runCapture(input, session, deck->get(), run, RunHooks{});
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.why, c.why);
        std::vector<std::string> expected = {"play", "stop"};
        if (c.rewind) expected.insert(expected.begin(), "rewind");
        EXPECT_EQ(commandsOnly(transport.log), expected);
        if (c.rewind) {
            // Play only once the deck said it had finished winding.
            const auto play = std::find(transport.log.begin(), transport.log.end(), "play");
            EXPECT_EQ(std::count(transport.log.begin(), play, "state?"), transport.windPolls);
        }
        std::vector<std::int64_t> frames;
        for (const auto& f : session.files()) frames.push_back(f.frames);
        EXPECT_EQ(frames, c.frames);
        EXPECT_FALSE(transport.playing());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
}

TEST_F(Deck, TheSignalEndingOrCtrlCEndsTheCaptureAndStopsTheDeck) {
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "Ctrl+C" : "signal ends");
        FakeTransport transport;
        auto deck = AvcDeck::open(busWith(transport, kTape), std::nullopt);
        ASSERT_TRUE(deck.ok());
        TapeInput input(record({50, {2024, 5, 1, 14, 3, 10}, {0, 0, 0, 0, true}}));
        CaptureOptions o;
        o.dir = dir_;
        CaptureSession session(o, clock_);
        RunHooks hooks;
        hooks.interrupted = [&] { return interrupt && input.played() >= 20; };
        const RunResult result = runCapture(input, session, deck->get(), RunOptions{}, hooks);
        EXPECT_EQ(result.why, interrupt ? "interrupted" : "the end of the test tape");
        EXPECT_EQ(result.interrupted, interrupt);
        EXPECT_EQ(commandsOnly(transport.log), (std::vector<std::string>{"play", "stop"}));
        ASSERT_EQ(session.files().size(), 1u);
        EXPECT_TRUE(session.files()[0].closed);
        EXPECT_EQ(session.files()[0].frames, interrupt ? 20 : 50);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
}

TEST_F(Deck, TransportCommandsAndWhatTheDeckSays) {
    FakeTransport transport;
    auto deck = AvcDeck::open(busWith(transport, kTape), 0x0800460102030405ull);
    ASSERT_TRUE(deck.ok());
    EXPECT_EQ((*deck)->type(), DeviceType::Vcr);
    struct Step {
        tavrel::Result<void> (TapeDeck::*command)();
        TransportState state;
    };
    const Step steps[] = {
        {&TapeDeck::rewind, TransportState::Rewinding},
        {&TapeDeck::fastForward, TransportState::FastForwarding},
        {&TapeDeck::play, TransportState::Playing},
        {&TapeDeck::pause, TransportState::Paused},
        {&TapeDeck::stop, TransportState::Stopped},
    };
    transport.windPolls = 100;
    for (const Step& s : steps) {
        ASSERT_TRUE(((**deck).*(s.command))().ok());
        EXPECT_EQ(*(*deck)->state(), s.state) << transport.log.back();
    }
    EXPECT_EQ(commandsOnly(transport.log),
              (std::vector<std::string>{"rewind", "ff", "play", "pause", "stop"}));
    const auto tc = (*deck)->timecode();
    ASSERT_TRUE(tc);
    EXPECT_EQ(formatTimecode(*tc), "01:02:30:15");

    transport.tape = false;
    const auto refused = (*deck)->play();
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("refused"), std::string::npos);

    EXPECT_FALSE(AvcDeck::open(busWith(transport, kTape), 0x1234ull).ok());
}

TEST_F(Deck, ACamcorderInCameraModeHasNoTransport) {
    FakeTransport transport;
    auto deck = AvcDeck::open(busWith(transport, kCamera), std::nullopt);
    ASSERT_TRUE(deck.ok());
    EXPECT_EQ((*deck)->type(), DeviceType::Camera);
    EXPECT_FALSE((*deck)->hasTransport());
    EXPECT_FALSE((*deck)->play().ok());
    EXPECT_TRUE(transport.log.empty());
}

}  // namespace
