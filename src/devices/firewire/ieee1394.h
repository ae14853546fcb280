#pragma once

// The few calls of libraw1394, libavc1394 (with its rom1394) and libiec61883 that the IEEE 1394
// camera provider makes, behind one interface, so that its logic can be driven by a fake.
// Each member names the library call it stands for; the real implementation is a thin wrapper.
// The calls of one handle come from one thread at a time.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrel::devices::firewire {

using NodeId = std::uint16_t;  // bus 0x3ff (local bus) in the high bits, the PHY id below

inline constexpr NodeId kLocalBus = 0xffc0;
// The channel DV devices transmit on by default when nobody has set up a connection.
inline constexpr int kBroadcastChannel = 63;

class Ieee1394 {
  public:
    struct Handle;  // one libraw1394 handle, with the DV receiver made on it

    virtual ~Ieee1394() = default;

    // The /dev/fw* nodes of the firewire-core stack, and whether this process may open them.
    struct DeviceNode {
        std::string path;
        bool accessible = false;
        std::string group;  // the node's group, empty when it has none by name
    };
    virtual std::vector<DeviceNode> deviceNodes() = 0;
    // A descriptor that becomes readable when a /dev/fw* node is made, removed or has its
    // permissions changed (udev does all three as controllers and devices come and go): udev's
    // monitor where libudev and a running udev are there, else inotify on /dev (see
    // node_events.h); -1 when the system offers no such notice. takeNodeEvents() reads what is
    // there without waiting and says whether any of it was about a FireWire node.
    virtual int nodeEventsFd() = 0;
    virtual bool takeNodeEvents() = 0;

    // raw1394_new_handle; null when the stack is not there.
    virtual Handle* newHandle() = 0;
    // iec61883_dv_close when a receiver is open, then raw1394_destroy_handle.
    virtual void destroyHandle(Handle* handle) = 0;
    // raw1394_get_port_info: the number of ports (controllers), -1 on failure.
    virtual int portCount(Handle* handle) = 0;
    // raw1394_set_port: 0, or -1 on failure.
    virtual int setPort(Handle* handle, int port) = 0;
    // raw1394_get_nodecount and raw1394_get_local_id.
    virtual int nodeCount(Handle* handle) = 0;
    virtual NodeId localId(Handle* handle) = 0;
    // raw1394_get_fd, for waiting; and whether an event waits there (poll with no timeout).
    virtual int fd(Handle* handle) = 0;
    virtual bool pending(Handle* handle) = 0;
    // raw1394_loop_iterate: handles one event, calling the bus-reset handler or the DV
    // receiver's packet handler from within. 0, or -1 when the handle broke (controller gone).
    virtual int loopIterate(Handle* handle) = 0;
    // raw1394_set_bus_reset_handler; the handler is called from loopIterate after the handle's
    // generation is brought up to date. With a handler set, the handle is told of every reset.
    virtual void setBusResetHandler(Handle* handle, std::function<void()> handler) = 0;

    // rom1394_get_guid and rom1394_get_directory with rom1394_get_node_type: the node's unique
    // id, whether its configuration ROM names an AV/C unit, and its textual vendor and model
    // descriptors; nullopt when it cannot be read, which is also what a read made with the
    // generation before a bus reset gives until the reset has been handled.
    struct NodeRom {
        std::uint64_t guid = 0;
        bool avc = false;
        std::string vendor;
        std::string model;
    };
    virtual std::optional<NodeRom> readRom(Handle* handle, NodeId node) = 0;
    // avc1394_subunit_info: the eight pages of the unit's SUBUNIT INFO; false on failure.
    virtual bool subunitInfo(Handle* handle, NodeId node, std::array<std::uint32_t, 8>& table) = 0;
    // avc1394_transaction of one command quadlet: the response quadlet, 0 on failure.
    virtual std::uint32_t avcTransaction(Handle* handle, NodeId node, std::uint32_t command) = 0;
    // avc1394_transaction_block: the response quadlets of a command longer than one (a deck's
    // time code); empty on failure.
    virtual std::vector<std::uint32_t> avcTransactionBlock(Handle*, NodeId,
                                                           std::span<const std::uint32_t>) {
        return {};
    }

    // iec61883_cmp_connect: the channel of the connection from `output` to `input`, -1 when
    // none could be made.
    virtual int cmpConnect(Handle* handle, NodeId output, int* oplug, NodeId input, int* iplug,
                           int* bandwidth) = 0;
    // iec61883_cmp_reconnect after a bus reset: the channel, -1 on failure.
    virtual int cmpReconnect(Handle* handle, NodeId output, int* oplug, NodeId input, int* iplug,
                             int* bandwidth, int channel) = 0;
    // iec61883_cmp_disconnect.
    virtual int cmpDisconnect(Handle* handle, NodeId output, int oplug, NodeId input, int iplug,
                              int channel, int bandwidth) = 0;

    // iec61883_dv_recv_init, iec61883_dv_set_buffers(`bufferPackets`) and iec61883_dv_recv_start
    // on `channel`: `packet` receives the payload of each isochronous packet that carries data
    // (the CIP header removed) and the number of packets lost just before it. Called from
    // loopIterate. The kernel keeps up to `bufferPackets` packets (one a bus cycle, 8000 a second,
    // the empty ones included) while nobody calls loopIterate; older ones are lost beyond that.
    using PacketHandler =
        std::function<void(std::span<const std::uint8_t> payload, unsigned lostBefore)>;
    virtual bool dvReceive(Handle* handle, int channel, unsigned bufferPackets,
                           PacketHandler packet) = 0;
    // iec61883_dv_close: stops the receiver made by dvReceive.
    virtual void dvStop(Handle* handle) = 0;
};

// The libraries themselves.
std::unique_ptr<Ieee1394> makeSystemIeee1394();

}  // namespace tavrel::devices::firewire
