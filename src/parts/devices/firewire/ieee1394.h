#pragma once

// The few calls of libraw1394, librom1394 and libiec61883 that the IEEE 1394 camera provider
// makes, behind one interface. Each member names the library call it stands for; the real
// implementation is a thin wrapper, with our own AV/C transaction and isochronous receiver
// where the libraries' own misread what devices do. A libraw1394 handle sees the bus as it was
// when it was made (its ports, the nodes it could open, and for a user who may open only the
// device nodes, the node ids and the generation too): a caller makes a new one after every bus
// reset or change of /dev/fw* nodes for the requests it sends. The calls of one handle come from
// one thread at a time.

#include <array>
#include <chrono>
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
// How long the final answer to an AV/C command may follow its INTERIM one: a deck winding its
// tape to the end answers once it is there.
inline constexpr std::chrono::seconds kAvcFinalWait{10};

class Ieee1394 {
  public:
    struct Handle;  // one libraw1394 handle, with the DV receiver made on it

    virtual ~Ieee1394() = default;

    // The /dev/fw* nodes of the firewire-core stack, and whether this process may open them.
    struct DeviceNode {
        std::string path;
        bool accessible = false;
        std::string group;  // the node's group, empty when it has none by name
        // The user is a member of the node's group by the group database, but this login's
        // processes are not: they joined it since they logged in.
        bool groupSinceLogin = false;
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
    // raw1394_iso_shutdown when a receiver is open, then raw1394_destroy_handle.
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
    // raw1394_loop_iterate: handles the events waiting, calling the bus-reset handler or the
    // receiver's packet handler from within. 0, or -1 when the handle broke (controller gone).
    virtual int loopIterate(Handle* handle) = 0;
    // Called from loopIterate when the bus of the handle's port was reset. libraw1394 calls its
    // own handler only for the controller's node, which only root may open; the reset events of
    // every node of the port that the user may open are read here, so that a user allowed only
    // the device's node hears of resets too.
    virtual void setBusResetHandler(Handle* handle, std::function<void()> handler) = 0;

    // rom1394_get_directory with rom1394_get_node_type (which take the PHY id, 0..62), and the
    // bus information block's unique id read with raw1394_read (rom1394_get_guid gives garbage
    // for a read that failed): the node's unique id, whether its configuration ROM names an AV/C
    // unit, and its textual vendor and model descriptors; nullopt when it cannot be read, which
    // is also what a read made with the generation before a bus reset gives.
    struct NodeRom {
        std::uint64_t guid = 0;
        bool avc = false;
        std::string vendor;
        std::string model;
    };
    virtual std::optional<NodeRom> readRom(Handle* handle, NodeId node) = 0;
    // SUBUNIT INFO, pages 0 and 1 (eight entries each in two quadlets, as avc1394_subunit_info
    // asks them): the unit's subunit entries; false on failure.
    virtual bool subunitInfo(Handle* handle, NodeId node, std::array<std::uint32_t, 8>& table) = 0;
    // One AV/C command through FCP (libraw1394's FCP calls): the final response, nullopt when
    // none came. An INTERIM answer is followed by waiting for the final one, as long as
    // kAvcFinalWait, where libavc1394 would send the command again after 200 ms. One transaction
    // at a time goes to a node from the whole process: every handle listening to the FCP
    // response register sees every response.
    virtual std::optional<std::uint32_t> avcTransaction(Handle* handle, NodeId node,
                                                        std::uint32_t command) = 0;
    // The same for a command longer than one quadlet (a deck's time code): the response's
    // quadlets; empty on failure.
    virtual std::vector<std::uint32_t> avcTransactionBlock(
        Handle* handle, NodeId node, std::span<const std::uint32_t> command) = 0;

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

    // raw1394_iso_recv_init and raw1394_iso_recv_start on `channel`, the CIP headers read by
    // CipReader: `packet` receives the payload of each isochronous packet that carries data (the
    // CIP header removed; MPEG-2 transport stream source packets as they come) and the number of
    // data packets lost just before it, counted from the data block counter. Called from
    // loopIterate. The kernel keeps up to `bufferPackets` packets (one a bus cycle, 8000 a second,
    // the empty ones included) while nobody calls loopIterate; older ones are lost beyond that.
    // False when the controller refuses the receiver (another one has the channel); `error` then
    // says why.
    using PacketHandler =
        std::function<void(std::span<const std::uint8_t> payload, unsigned lostBefore)>;
    virtual bool isoReceive(Handle* handle, int channel, unsigned bufferPackets,
                            PacketHandler packet, std::string* error = nullptr) = 0;
    // raw1394_iso_recv_flush: the packets received since the last interrupt are handed on at the
    // next loopIterate, where the kernel would otherwise keep them until more came.
    virtual void isoFlush(Handle* handle) = 0;
    // raw1394_iso_shutdown: stops the receiver made by isoReceive.
    virtual void isoStop(Handle* handle) = 0;
};

// The libraries themselves.
std::unique_ptr<Ieee1394> makeSystemIeee1394();

}  // namespace tavrel::devices::firewire
