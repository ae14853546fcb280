#pragma once

// The common isochronous packet header (IEC 61883-1) of the packets a DV or HDV device sends,
// read by ourselves: it is where losses show. The kernel and libraw1394 report no lost packet,
// and libiec61883's DV receiver drops every packet that is not a DV one without a word.

#include <cstdint>
#include <optional>
#include <span>

namespace tavrel::devices::firewire {

// FMT of the second CIP quadlet.
inline constexpr int kCipFormatDv = 0x00;
inline constexpr int kCipFormatMpegTs = 0x20;

struct CipPacket {
    std::span<const std::uint8_t> payload;  // the data blocks, the CIP header removed
    int format = kCipFormatDv;
    // Data packets (packets with data blocks) lost between the last one received and this one,
    // counted from the data block counter.
    unsigned lostBefore = 0;
};

class CipReader {
  public:
    // One isochronous packet as received: its CIP header and payload, and the bus cycle it came
    // in (0..7999), which settles how many times the eight-bit block counter went round in a long
    // gap. Nothing for a packet without data blocks (the empty ones that pace the stream) or one
    // that carries no CIP header; the losses such a packet shows are told with the next data
    // packet.
    std::optional<CipPacket> read(std::span<const std::uint8_t> packet, unsigned cycle);
    // The stream broke off (a receiver restarted): the next packet begins afresh.
    void restart() { started_ = false; }

  private:
    bool started_ = false;
    std::uint8_t nextCounter_ = 0;
    unsigned blocksPerPacket_ = 1;
    unsigned lastCycle_ = 0;
    unsigned pendingLost_ = 0;
};

}  // namespace tavrel::devices::firewire
