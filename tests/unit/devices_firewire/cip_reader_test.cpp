// The CIP header read as devices send it: losses told by the data block counter, the long ones
// by the bus cycles that went by, and the format that tells HDV from DV.

#include "devices/firewire/cip_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavrel::devices::firewire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A packet as a DV device sends it (DBS 120 quadlets, one 480-byte block or none), or an HDV one
// (FMT 0x20, DBS 6, eight blocks to each 192-byte source packet).
Bytes packet(std::uint8_t counter, bool data, int format = kCipFormatDv, int sourcePackets = 1) {
    const bool ts = format == kCipFormatMpegTs;
    const std::uint8_t dbs = ts ? 6 : 120;
    Bytes out{0x3f,
              dbs,
              static_cast<std::uint8_t>(ts ? 0xc4 : 0x00),
              counter,
              static_cast<std::uint8_t>(0x80 | format),
              0x00,
              0xff,
              0xff};
    if (data) out.resize(8 + (ts ? 192u * static_cast<unsigned>(sourcePackets) : 480u), 0x47);
    return out;
}

struct Received {
    unsigned cycle;
    Bytes bytes;
};

// What a stream of packets gives: the losses told with each data packet.
std::vector<unsigned> lossesOf(const std::vector<Received>& stream) {
    CipReader reader;
    std::vector<unsigned> losses;
    for (const auto& p : stream)
        if (const auto cip = reader.read(p.bytes, p.cycle)) losses.push_back(cip->lostBefore);
    return losses;
}

TEST(CipReader, CountsLostDataPacketsFromTheBlockCounter) {
    // A DV stream: data packets nearly every cycle, an empty one now and then that carries the
    // counter of the next data packet.
    std::vector<Received> whole, gaps, beyondTheCounter;
    unsigned cycle = 7990;  // the cycle count wraps at 8000
    std::uint8_t counter = 250;
    for (int i = 0; i < 40; ++i) {
        const bool empty = i % 16 == 15;
        const Received p{cycle % 8000, packet(counter, !empty)};
        whole.push_back(p);
        // Five data packets lost after the tenth, one empty packet's loss unseen.
        if (!(i >= 10 && i < 15) && i != 31) gaps.push_back(p);
        ++cycle;
        if (!empty) ++counter;
    }
    // 300 data packets lost: the counter went round once, the cycles tell it.
    beyondTheCounter.push_back({100, packet(7, true)});
    beyondTheCounter.push_back({101 + 320, packet(static_cast<std::uint8_t>(8 + 300), true)});

    EXPECT_EQ(lossesOf(whole), std::vector<unsigned>(38, 0));
    std::vector<unsigned> expected(33, 0);
    expected[10] = 5;
    EXPECT_EQ(lossesOf(gaps), expected);
    EXPECT_EQ(lossesOf(beyondTheCounter), (std::vector<unsigned>{0, 300}));
}

TEST(CipReader, GivesThePayloadAndFormatAndSkipsWhatIsNoData) {
    CipReader reader;
    EXPECT_FALSE(reader.read(packet(0, false), 0)) << "an empty packet";
    EXPECT_FALSE(reader.read(Bytes{1, 2, 3}, 1)) << "shorter than a CIP header";
    const Bytes dv = packet(0, true);
    const auto got = reader.read(dv, 2);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->format, kCipFormatDv);
    EXPECT_EQ(got->payload.size(), 480u);
    EXPECT_EQ(got->payload.data(), dv.data() + 8);

    CipReader hdv;
    const Bytes ts = packet(0, true, kCipFormatMpegTs, 2);
    const auto source = hdv.read(ts, 0);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->format, kCipFormatMpegTs);
    EXPECT_EQ(source->payload.size(), 384u);
    // Sixteen blocks went by: the next packet's counter follows without a loss.
    const auto next = hdv.read(packet(16, true, kCipFormatMpegTs, 1), 1);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->lostBefore, 0u);
}

}  // namespace
}  // namespace tavrel::devices::firewire
