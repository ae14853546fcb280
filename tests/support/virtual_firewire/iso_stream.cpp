// The isochronous streams: one packet a cycle from every device that sends, with the CIP header
// of IEC 61883-1; DV (IEC 61883-2) a 480-byte data block in 250 (525-60) or 300 (625-50) packets
// of every frame and CIP-only packets between, HDV (IEC 61883-4) 192-byte source packets; and
// the receive contexts they land in, as a controller's DMA fills them.

#include "bus.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace tavrel::testing::vfw::detail {
namespace {

constexpr std::size_t kDvBlock = 480;
constexpr std::size_t kTsPacket = 188;
constexpr std::uint64_t kTsBitsPerCycleUnit = kTsPacket * 8 * kCyclesPerSecond;

int dvPacketsPerFrame(bool pal) {
    return pal ? 300 : 250;
}

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The six DIF blocks of one packet of `frame`, as a worn stretch of tape reads them this play: a
// video block (section type 4) lost is concealed, its status nibble set and its bytes garbage.
// Drawn from the play, the frame and the block, so that a pass reads the same each time it is
// looked at and the next pass reads it differently.
void wear(const Device& d, std::int64_t frame, std::uint8_t* blocks) {
    const DeviceDescription::Worn& worn = d.description.worn;
    if (frame < worn.first || frame > worn.last || worn.share <= 0) return;
    for (std::size_t b = 0; b < kDvBlock / 80; ++b) {
        std::uint8_t* block = blocks + 80 * b;
        if ((block[0] >> 5) != 4) continue;
        const std::uint64_t where = static_cast<std::uint64_t>(frame) << 16 |
                                    static_cast<std::uint64_t>(block[1] >> 4) << 8 | block[2];
        const std::uint64_t draw = mix(mix(static_cast<std::uint64_t>(d.plays)) ^ where);
        if (static_cast<double>(draw >> 11) * 0x1.0p-53 >= worn.share) continue;
        block[3] = static_cast<std::uint8_t>(0x70 | (block[3] & 0x0f));
        for (std::size_t k = 4; k < 80; ++k) block[k] = static_cast<std::uint8_t>(mix(draw + k));
    }
}

}  // namespace

bool Bus::sending(const Device& d) const {
    if (!d.onBus()) return false;
    if (d.description.kind == DeviceKind::AudioInterface) return false;
    if (d.description.kind == DeviceKind::DvConverter) return d.fed;
    if (d.description.kind != DeviceKind::DvDeck) return true;
    if (d.frameCount() == 0) return false;
    switch (d.transport) {
        case Transport::Playing:
        case Transport::Paused:
            return true;
        case Transport::Stopped:
            return d.sendWhileStopped;
        default:
            return false;
    }
}

bool Bus::listened(int card, int channel) const {
    for (const auto& [fd, client] : clients_)
        if (client->card == card && client->iso && client->iso->running &&
            client->iso->channel == channel && client->iso->type == FW_CDEV_ISO_CONTEXT_RECEIVE)
            return true;
    return false;
}

void Bus::deviceCycle(Device& d) {
    if (d.description.kind == DeviceKind::HdvCamcorder)
        hdvCycle(d);
    else
        dvCycle(d);
}

void Bus::dvCycle(Device& d) {
    // 250 packets a frame at 30000/1001 frames a second, or 300 at 25, over 8000 cycles.
    const std::uint64_t rate = d.description.pal ? 300 * 25 : 250 * 30000;
    const std::uint64_t cycles = d.description.pal ? kCyclesPerSecond : kCyclesPerSecond * 1001;
    d.pacing += rate;
    const bool data = d.pacing >= cycles;
    if (data) d.pacing -= cycles;
    const int perFrame = dvPacketsPerFrame(d.description.pal);

    if (!sending(d)) {
        // A winding tape moves on by the wind speed every frame's time.
        if (data && ++d.packetInFrame >= perFrame) {
            d.packetInFrame = 0;
            windStep(d);
        }
        return;
    }

    const int channel = static_cast<int>((d.outputPlug >> 16) & 0x3f);
    const bool build = listened(d.description.controller, channel);
    IsoPacket packet;
    packet.card = d.description.controller;
    packet.channel = channel;
    if (build) {
        packet.payload.resize(8 + (data ? kDvBlock : 0));
        const Quadlet sid = static_cast<Quadlet>(phyOf(d.minor)) & 0x3f;
        storeBe(packet.payload.data(), sid << 24 | 0x78u << 16 | d.dbc);
        Quadlet syt = 0xffff;
        if (data && d.packetInFrame == 0)
            syt = static_cast<Quadlet>((cycle_ + 3) % kCyclesPerSecond & 0xf) << 12;
        storeBe(packet.payload.data() + 4,
                0x80000000u | (d.description.pal ? 0x80u : 0x00u) << 16 | syt);
        if (data) {
            const std::int64_t frame =
                d.description.kind == DeviceKind::DvDeck
                    ? std::min(d.position, d.frameCount() - 1)
                    : d.loopFrame % std::max<std::int64_t>(1, d.frameCount());
            const std::size_t at = static_cast<std::size_t>(frame) * d.frameSize() +
                                   static_cast<std::size_t>(d.packetInFrame) * kDvBlock;
            std::memcpy(packet.payload.data() + 8, d.description.stream.data() + at, kDvBlock);
            wear(d, frame, packet.payload.data() + 8);
        }
    }
    if (data) {
        if (d.packetInFrame == 0) ++d.counters.framesStarted;
        ++d.dbc;
        ++d.counters.dataPacketsSent;
        if (++d.packetInFrame == perFrame) {
            d.packetInFrame = 0;
            frameDone(d);
        }
    }
    send(d, packet, build);
}

void Bus::hdvCycle(Device& d) {
    d.pacing += static_cast<std::uint64_t>(d.description.hdvBitRate);
    int count = 0;
    while (d.pacing >= kTsBitsPerCycleUnit && count < 4) {
        d.pacing -= kTsBitsPerCycleUnit;
        ++count;
    }
    const int channel = static_cast<int>((d.outputPlug >> 16) & 0x3f);
    const bool build =
        listened(d.description.controller, channel) && d.description.stream.size() >= kTsPacket;
    IsoPacket packet;
    packet.card = d.description.controller;
    packet.channel = channel;
    if (build) {
        packet.payload.resize(8 + static_cast<std::size_t>(count) * 192);
        const Quadlet sid = static_cast<Quadlet>(phyOf(d.minor)) & 0x3f;
        // DBS 6 quadlets, FN 3 (eight blocks a source packet), SPH
        storeBe(packet.payload.data(), sid << 24 | 6u << 16 | 3u << 14 | 1u << 10 | d.dbc);
        storeBe(packet.payload.data() + 4, 0x80000000u | 0x20u << 24);
        const std::size_t packets = d.description.stream.size() / kTsPacket;
        for (int i = 0; i < count; ++i) {
            std::uint8_t* at = packet.payload.data() + 8 + static_cast<std::size_t>(i) * 192;
            const Quadlet timestamp = static_cast<Quadlet>((cycle_ + 3) % kCyclesPerSecond) << 12;
            storeBe(at, timestamp);
            const std::size_t source = (d.tsOffset + static_cast<std::size_t>(i)) % packets;
            std::memcpy(at + 4, d.description.stream.data() + source * kTsPacket, kTsPacket);
        }
    }
    if (count > 0 && d.description.stream.size() >= kTsPacket) {
        d.tsOffset = (d.tsOffset + static_cast<std::size_t>(count)) %
                     (d.description.stream.size() / kTsPacket);
        d.dbc = static_cast<std::uint8_t>(d.dbc + 8 * count);
        ++d.counters.dataPacketsSent;
    }
    send(d, packet, build);
}

void Bus::send(Device& d, const IsoPacket& packet, bool built) {
    ++d.counters.packetsSent;
    if (d.loseNext > 0) {
        --d.loseNext;
        ++d.counters.packetsLost;
        return;
    }
    if (built) deliver(packet);
}

void Bus::frameDone(Device& d) {
    if (d.description.kind != DeviceKind::DvDeck) {
        d.loopFrame = (d.loopFrame + 1) % std::max<std::int64_t>(1, d.frameCount());
        return;
    }
    if (d.transport != Transport::Playing) return;
    if (++d.position >= d.frameCount()) {
        d.position = d.frameCount();
        d.transport = Transport::Stopped;
        d.endOfTape = true;
    }
}

void Bus::windStep(Device& d) {
    if (d.description.kind != DeviceKind::DvDeck) return;
    if (d.transport == Transport::FastForward) {
        d.position += d.description.windSpeed;
        if (d.position >= d.frameCount()) {
            d.position = d.frameCount();
            d.transport = Transport::Stopped;
            d.endOfTape = true;
        }
    } else if (d.transport == Transport::Rewinding) {
        d.position -= d.description.windSpeed;
        d.endOfTape = false;
        if (d.position <= 0) {
            d.position = 0;
            d.transport = Transport::Stopped;
        }
    }
}

// A packet reaches every receive context on its channel: into the next queued buffer slot (none
// queued: the packet is lost, as the DMA program has run out), its header and time stamp into
// the context's header list, and an event when the slot asked for an interrupt or the list fills
// a page.
void Bus::deliver(const IsoPacket& packet) {
    const std::uint32_t stamp = static_cast<std::uint32_t>((cycle_ / kCyclesPerSecond) & 7) << 13 |
                                static_cast<std::uint32_t>(cycle_ % kCyclesPerSecond);
    const Quadlet cycle15 = static_cast<Quadlet>((cycle_ / kCyclesPerSecond) & 3) << 13 |
                            static_cast<Quadlet>(cycle_ % kCyclesPerSecond);
    for (auto& [fd, client] : clients_) {
        if (!client->iso || client->gone || client->card != packet.card) continue;
        IsoContext& context = *client->iso;
        if (context.type != FW_CDEV_ISO_CONTEXT_RECEIVE || !context.running ||
            context.channel != packet.channel || !(context.tags & (1u << packet.tag)))
            continue;
        if (context.startCycle >= 0) {
            if (static_cast<Quadlet>(context.startCycle) != cycle15) continue;
            context.startCycle = -1;
        }
        if (context.slots.empty() || client->buffer == nullptr) continue;
        const IsoSlot slot = context.slots.front();
        context.slots.pop_front();
        const std::size_t length = std::min<std::size_t>(packet.payload.size(), slot.payloadLength);
        std::memcpy(client->buffer + slot.offset, packet.payload.data(), length);
        const Quadlet header = static_cast<Quadlet>(packet.payload.size()) << 16 |
                               static_cast<Quadlet>(packet.tag) << 14 |
                               static_cast<Quadlet>(packet.channel) << 8 | 0xau << 4 |
                               static_cast<Quadlet>(packet.sy);
        context.headers.push_back(htonl(header));
        if (context.headerSize > 4) context.headers.push_back(htonl(stamp));
        for (std::uint32_t extra = 8; extra < context.headerSize; extra += 4) {
            std::uint8_t q[4] = {0, 0, 0, 0};
            const std::size_t from = extra - 8;
            for (std::size_t k = 0; k < 4 && from + k < packet.payload.size(); ++k)
                q[k] = packet.payload[from + k];
            Quadlet raw;
            std::memcpy(&raw, q, 4);
            context.headers.push_back(raw);
        }
        context.lastTimestamp = stamp;
        if (slot.interrupt || (context.headers.size() * 4 + context.headerSize > 4096))
            flushIso(*client, context);
    }
}

}  // namespace tavrel::testing::vfw::detail
