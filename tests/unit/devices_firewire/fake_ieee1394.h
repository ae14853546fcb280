#pragma once

// Only for the provider's cases that the virtual FireWire bus does not model (firewire_test.cpp
// says which); every other FireWire test runs the real libraries.
//
// A bus of our own making behind firewire::Ieee1394: nodes with configuration ROMs and AV/C
// answers on each port, and recorded events (bus resets, isochronous packets) that each handle
// takes in order from loopIterate, as the libraries would deliver them. As with the real stack, a
// handle's requests fail while it has a bus reset it has not yet handled (its generation is
// stale), and the receive buffer keeps only as many packets as the receiver asked for.

#include "devices/firewire/ieee1394.h"

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <string>
#include <variant>

namespace tavrel::devices::firewire {

struct FakeNode {
    std::uint64_t guid;
    bool avc = true;
    std::optional<std::array<std::uint32_t, 8>> subunits;  // nullopt: SUBUNIT INFO fails
    std::uint32_t signalMode = 0x0c2078'00;                // OUTPUT SIGNAL MODE response
    std::string vendor = "";
    std::string model = "";
    // Answers the unit's other AV/C commands (a deck's transport); unset: OUTPUT SIGNAL MODE's
    // answer to every command.
    std::function<std::uint32_t(std::uint32_t command)> answer = {};
    std::function<std::vector<std::uint32_t>(std::span<const std::uint32_t>)> answerBlock = {};
};

// One SUBUNIT INFO page listing `types` (AV/C subunit types, id 0), the other pages empty.
inline std::array<std::uint32_t, 8> subunitPages(std::vector<int> types) {
    std::array<std::uint32_t, 8> table;
    table.fill(0xffffffff);
    for (std::size_t i = 0; i < types.size(); ++i) {
        const int shift = 24 - 8 * static_cast<int>(i);
        table[0] &= ~(0xffu << shift);
        table[0] |= static_cast<std::uint32_t>(types[i] << 3) << shift;
    }
    return table;
}

class FakeIeee1394 final : public Ieee1394 {
  public:
    struct Port {
        NodeId local = kLocalBus | 0;
        std::map<NodeId, FakeNode> nodes;  // by node id, the local one left out
        int nodeCount() const {
            int count = (local & 0x3f) + 1;
            for (const auto& [id, node] : nodes) count = std::max(count, (id & 0x3f) + 1);
            return count;
        }
    };
    struct Packet {
        std::vector<std::uint8_t> payload;
        unsigned lostBefore = 0;
    };
    struct Connection {
        NodeId output;
        NodeId input;
    };

    std::vector<Port> ports;
    std::set<int> brokenPorts;  // setPort always fails on these
    int setPortCalls = 0;
    std::vector<DeviceNode> nodes;  // what deviceNodes() reports
    int connectChannel = 5;         // what cmpConnect gives, -1 for no connection
    int reconnectChannel = 5;
    std::vector<Connection> connects, reconnects, disconnects;
    std::vector<int> channelsReceived;  // the channel of every isoReceive
    bool exclusiveChannels = false;     // a second receiver on a channel is refused
    int refusedReceivers = 0;           // isoReceives refused: the channel was taken
    int reconnectFailures = 0;          // the next cmpReconnects that fail
    int resetsDuringReads = 0;          // the next readRoms meet a new reset and fail
    bool stack = true;                  // false: no FireWire stack, no handle
    int avcCommands = 0;                // subunitInfo and avcTransaction calls

    struct Handle {
        int port = -1;
        std::deque<std::variant<bool, Packet>>
            events;  // bool: a bus reset; true: the handle breaks
        std::function<void()> reset;
        PacketHandler packet;
        int channel = -1;
        unsigned bufferPackets = 0;
        std::size_t buffered = 0;  // packets waiting in events
        unsigned overflow = 0;     // packets lost since the last one kept
        bool stale() const {
            for (const auto& e : events)
                if (std::holds_alternative<bool>(e)) return true;
            return false;
        }
    };

    // Changes a port's nodes and resets its bus, as plugging or unplugging would.
    void resetBus(int port) {
        for (auto& [id, handle] : handles)
            if (handle->port == port) handle->events.push_back(false);
    }
    // The controller is gone: every handle on the port fails.
    void breakPort(int port) {
        for (auto& [id, handle] : handles)
            if (handle->port == port) handle->events.push_back(true);
    }
    // Isochronous packets on a channel of a port, for every handle receiving it.
    void send(int port, int channel, const std::vector<Packet>& packets) {
        for (auto& [id, handle] : handles)
            if (handle->port == port && handle->channel == channel)
                for (const auto& p : packets) {
                    if (handle->buffered >= handle->bufferPackets) {
                        handle->overflow += 1 + p.lostBefore;
                        continue;
                    }
                    Packet kept = p;
                    kept.lostBefore += handle->overflow;
                    handle->overflow = 0;
                    ++handle->buffered;
                    handle->events.push_back(std::move(kept));
                }
    }
    std::size_t liveHandles() const { return handles.size(); }

    std::vector<DeviceNode> deviceNodes() override { return nodes; }
    bool nodeEvents = false;    // the system tells of /dev/fw* changes
    bool nodesChanged = false;  // one such change waits to be taken
    int nodeEventsFd() override { return nodeEvents ? 1000 : -1; }
    bool takeNodeEvents() override { return std::exchange(nodesChanged, false); }
    Ieee1394::Handle* newHandle() override {
        if (!stack) return nullptr;
        auto handle = std::make_unique<Handle>();
        auto* key = reinterpret_cast<Ieee1394::Handle*>(handle.get());
        handles[key] = std::move(handle);
        return key;
    }
    void destroyHandle(Ieee1394::Handle* h) override { handles.erase(h); }
    int portCount(Ieee1394::Handle*) override { return static_cast<int>(ports.size()); }
    int setPort(Ieee1394::Handle* h, int port) override {
        ++setPortCalls;
        if (port >= static_cast<int>(ports.size()) || brokenPorts.contains(port)) return -1;
        get(h).port = port;
        return 0;
    }
    int nodeCount(Ieee1394::Handle* h) override { return ports[get(h).port].nodeCount(); }
    NodeId localId(Ieee1394::Handle* h) override { return ports[get(h).port].local; }
    int fd(Ieee1394::Handle*) override { return -1; }
    bool pending(Ieee1394::Handle* h) override { return !get(h).events.empty(); }
    int loopIterate(Ieee1394::Handle* h) override {
        Handle& handle = get(h);
        auto event = std::move(handle.events.front());
        handle.events.pop_front();
        if (auto* broken = std::get_if<bool>(&event)) {
            if (*broken) return -1;
            if (handle.reset) handle.reset();
        } else {
            --handle.buffered;
            const auto& p = std::get<Packet>(event);
            if (handle.packet) handle.packet(p.payload, p.lostBefore);
        }
        return 0;
    }
    void setBusResetHandler(Ieee1394::Handle* h, std::function<void()> handler) override {
        get(h).reset = std::move(handler);
    }
    std::optional<NodeRom> readRom(Ieee1394::Handle* h, NodeId node) override {
        if (resetsDuringReads > 0) {
            --resetsDuringReads;
            resetBus(get(h).port);
            return std::nullopt;
        }
        const FakeNode* n = find(h, node);
        if (!n || get(h).stale()) return std::nullopt;
        return NodeRom{n->guid, n->avc, n->vendor, n->model};
    }
    bool subunitInfo(Ieee1394::Handle* h, NodeId node,
                     std::array<std::uint32_t, 8>& table) override {
        ++avcCommands;
        const FakeNode* n = find(h, node);
        if (!n || !n->subunits || get(h).stale()) return false;
        table = *n->subunits;
        return true;
    }
    std::optional<std::uint32_t> avcTransaction(Ieee1394::Handle* h, NodeId node,
                                                std::uint32_t command) override {
        ++avcCommands;
        const FakeNode* n = find(h, node);
        if (!n || get(h).stale()) return std::nullopt;
        return n->answer ? n->answer(command) : n->signalMode;
    }
    std::vector<std::uint32_t> avcTransactionBlock(
        Ieee1394::Handle* h, NodeId node, std::span<const std::uint32_t> command) override {
        ++avcCommands;
        const FakeNode* n = find(h, node);
        if (!n || !n->answerBlock || get(h).stale()) return {};
        return n->answerBlock(command);
    }
    int cmpConnect(Ieee1394::Handle* h, NodeId output, int* oplug, NodeId input, int* iplug,
                   int*) override {
        connects.push_back({output, input});
        if (get(h).stale() || !find(h, output)) return -1;
        if (connectChannel >= 0) *oplug = *iplug = 0;
        return connectChannel;
    }
    int cmpReconnect(Ieee1394::Handle* h, NodeId output, int*, NodeId input, int*, int*,
                     int) override {
        reconnects.push_back({output, input});
        if (get(h).stale() || !find(h, output)) return -1;
        if (reconnectFailures > 0) {
            --reconnectFailures;
            return -1;
        }
        return reconnectChannel;
    }
    int cmpDisconnect(Ieee1394::Handle*, NodeId output, int, NodeId input, int, int, int) override {
        disconnects.push_back({output, input});
        return 0;
    }
    bool isoReceive(Ieee1394::Handle* h, int channel, unsigned bufferPackets, PacketHandler packet,
                    std::string* error) override {
        // The controller gives a channel to one receiver at a time (where the test wants it: the
        // fake gives every connection the same channel).
        for (const auto& [key, other] : handles)
            if (exclusiveChannels && key != h && other->port == get(h).port &&
                other->channel == channel) {
                if (error) *error = "another receiver has the channel";
                ++refusedReceivers;
                return false;
            }
        get(h).channel = channel;
        get(h).bufferPackets = bufferPackets;
        get(h).packet = std::move(packet);
        channelsReceived.push_back(channel);
        return true;
    }
    void isoStop(Ieee1394::Handle* h) override {
        get(h).channel = -1;
        get(h).packet = nullptr;
    }

  private:
    Handle& get(Ieee1394::Handle* h) { return *handles.at(h); }
    const FakeNode* find(Ieee1394::Handle* h, NodeId node) {
        auto& port = ports[get(h).port];
        auto it = port.nodes.find(node);
        return it == port.nodes.end() ? nullptr : &it->second;
    }
    std::map<Ieee1394::Handle*, std::unique_ptr<Handle>> handles;
};

}  // namespace tavrel::devices::firewire
