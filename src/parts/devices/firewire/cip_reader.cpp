#include "devices/firewire/cip_reader.h"

#include <cmath>

namespace tavrel::devices::firewire {

namespace {

constexpr unsigned kCyclesPerSecond = 8000;

std::uint32_t quadlet(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | at[3];
}

}  // namespace

std::optional<CipPacket> CipReader::read(std::span<const std::uint8_t> packet, unsigned cycle) {
    if (packet.size() < 8) return std::nullopt;
    const std::uint32_t q0 = quadlet(packet.data());
    const std::uint32_t q1 = quadlet(packet.data() + 4);
    // Two-quadlet CIP headers only: EOH 0 in the first quadlet, 1 in the second.
    if ((q0 >> 30) != 0 || (q1 >> 30) != 2) return std::nullopt;
    const unsigned dbs = (q0 >> 16) & 0xff;  // quadlets per data block
    const auto counter = static_cast<std::uint8_t>(q0 & 0xff);
    const int format = static_cast<int>((q1 >> 24) & 0x3f);
    const std::size_t payloadBytes = packet.size() - 8;
    const unsigned blocks = dbs ? static_cast<unsigned>(payloadBytes / (dbs * 4u)) : 0;

    const unsigned cyclesSince = (cycle + kCyclesPerSecond - lastCycle_) % kCyclesPerSecond;
    if (started_) {
        const unsigned missingBlocks = static_cast<std::uint8_t>(counter - nextCounter_);
        if (missingBlocks > 0) {
            // The counter counts blocks modulo 256; a gap longer than that is told by the bus
            // cycles that went by, nearly every one of which carries data in a DV stream.
            const double byCycles =
                cyclesSince > 1 ? (cyclesSince - 1) * 15.0 / 16.0 / blocksPerPacket_ : 0.0;
            unsigned lostPackets = missingBlocks / blocksPerPacket_;
            const double rounds = std::round((byCycles - lostPackets) * blocksPerPacket_ / 256.0);
            if (rounds > 0) lostPackets += static_cast<unsigned>(rounds) * 256 / blocksPerPacket_;
            pendingLost_ += lostPackets;
        }
    }
    started_ = true;
    lastCycle_ = cycle;
    nextCounter_ = static_cast<std::uint8_t>(counter + blocks);
    if (blocks == 0) return std::nullopt;
    blocksPerPacket_ = blocks;
    CipPacket out;
    out.payload = packet.subspan(8, static_cast<std::size_t>(blocks) * dbs * 4u);
    out.format = format;
    out.lostBefore = pendingLost_;
    pendingLost_ = 0;
    return out;
}

}  // namespace tavrel::devices::firewire
