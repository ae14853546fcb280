// firewire::Ieee1394 over the real libraries.

#include "devices/firewire/firewire_provider.h"
#include "devices/firewire/ieee1394.h"
#include "devices/firewire/node_events.h"

#include <libavc1394/avc1394.h>
#include <libavc1394/rom1394.h>
#include <libiec61883/iec61883.h>
#include <libraw1394/raw1394.h>

#include <algorithm>
#include <filesystem>
#include <grp.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::devices::firewire {

// Pairs one libraw1394 handle with the DV receiver made on it (null while none is open), the
// packet callback that onDvPacket forwards to and the callback that onBusReset runs. newHandle
// allocates and registers it, and destroyHandle is where it is unregistered and deleted.
struct Ieee1394::Handle {
    raw1394handle_t raw = nullptr;
    iec61883_dv_t dv = nullptr;
    PacketHandler packet;
    std::function<void()> reset;
};

namespace {

// libiec61883 keeps its own pointer in the handle's user data, so the bus-reset handler finds
// our handle here instead.
std::mutex registryMutex;
// Maps each live raw handle to its Handle, because libraw1394 calls onBusReset with only the raw
// handle. newHandle adds an entry and destroyHandle removes it before the raw handle is destroyed,
// so a lookup never finds a deleted Handle.
std::map<raw1394handle_t, Ieee1394::Handle*> registry;

// Updates the generation before running the callback, so any ROM or AV/C read the callback makes
// uses the new one. The registry lock is dropped before the callback runs, so the callback may
// make or destroy handles without locking registryMutex twice. The return is always 0.
int onBusReset(raw1394handle_t raw, unsigned int generation) {
    raw1394_update_generation(raw, generation);
    Ieee1394::Handle* handle = nullptr;
    {
        std::lock_guard lock(registryMutex);
        if (auto it = registry.find(raw); it != registry.end()) handle = it->second;
    }
    if (handle && handle->reset) handle->reset();
    return 0;
}

// `context` is the Handle that dvReceive passed to iec61883_dv_recv_init. Packets with no payload
// are not forwarded, and the library's dropped count becomes lostBefore.
int onDvPacket(unsigned char* data, int length, unsigned int dropped, void* context) {
    auto* handle = static_cast<Ieee1394::Handle*>(context);
    if (handle->packet && length > 0)
        handle->packet({data, static_cast<std::size_t>(length)}, dropped);
    return 0;
}

// Uses the reentrant getgrgid_r with a 4096-byte buffer. The result is empty when the lookup fails
// (including a buffer too small for the entry) or when no group has that id.
std::string groupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->gr_name;
}

class SystemIeee1394 final : public Ieee1394 {
  public:
    SystemIeee1394() : nodeEvents_(openNodeEvents()) {}

    // A null nodeEvents_ means openNodeEvents found no source of notice, so the descriptor is -1
    // and there are never events.
    int nodeEventsFd() override { return nodeEvents_ ? nodeEvents_->fd() : -1; }
    bool takeNodeEvents() override { return nodeEvents_ && nodeEvents_->take(); }

    // An unreadable /dev gives an empty list, because the error_code overload throws no exception.
    // `accessible` needs both read and write permission. `group` stays empty when stat fails.
    // Sorting by path keeps the order the same from call to call, whatever order the directory
    // lists.
    std::vector<DeviceNode> deviceNodes() override {
        std::vector<DeviceNode> nodes;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
            if (!isDeviceNodeName(entry.path().filename().string())) continue;
            DeviceNode node;
            node.path = entry.path().string();
            node.accessible = ::access(node.path.c_str(), R_OK | W_OK) == 0;
            struct stat st {};
            if (::stat(node.path.c_str(), &st) == 0) node.group = groupName(st.st_gid);
            nodes.push_back(std::move(node));
        }
        std::sort(nodes.begin(), nodes.end(),
                  [](const DeviceNode& a, const DeviceNode& b) { return a.path < b.path; });
        return nodes;
    }

  private:
    std::unique_ptr<NodeEvents> nodeEvents_;

  public:
    Handle* newHandle() override {
        // Without firewire-core, libraw1394 still gives a handle, with no port: the stack is
        // looked for first, so that the user is told it is missing.
        if (!firewireStackPresent()) return nullptr;
        raw1394handle_t raw = raw1394_new_handle();
        if (!raw) return nullptr;
        // The Handle is registered before it is returned, so a reset that arrives on its first
        // loopIterate already finds it.
        auto* handle = new Handle{raw, nullptr, {}, {}};
        std::lock_guard lock(registryMutex);
        registry[raw] = handle;
        return handle;
    }

    // The order matters: the receiver is closed while the raw handle still exists, then the
    // registry entry is removed, then the raw handle is destroyed and the Handle is freed.
    void destroyHandle(Handle* handle) override {
        if (!handle) return;
        dvStop(handle);
        {
            std::lock_guard lock(registryMutex);
            registry.erase(handle->raw);
        }
        raw1394_destroy_handle(handle->raw);
        delete handle;
    }

    int portCount(Handle* handle) override {
        // Asks for at most 16 entries; the return value is the port count that libraw1394 reports,
        // or -1.
        raw1394_portinfo ports[16];
        return raw1394_get_port_info(handle->raw, ports, 16);
    }
    int setPort(Handle* handle, int port) override { return raw1394_set_port(handle->raw, port); }
    int nodeCount(Handle* handle) override { return raw1394_get_nodecount(handle->raw); }
    NodeId localId(Handle* handle) override { return raw1394_get_local_id(handle->raw); }
    int fd(Handle* handle) override { return raw1394_get_fd(handle->raw); }
    bool pending(Handle* handle) override {
        // A zero timeout makes this a check, not a wait. A poll error counts as nothing pending.
        pollfd p{raw1394_get_fd(handle->raw), POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    int loopIterate(Handle* handle) override { return raw1394_loop_iterate(handle->raw); }

    // Calling this again replaces the callback. Notification is switched on so that every reset
    // reaches this handle's onBusReset.
    void setBusResetHandler(Handle* handle, std::function<void()> handler) override {
        handle->reset = std::move(handler);
        raw1394_busreset_notify(handle->raw, RAW1394_NOTIFY_ON);
        raw1394_set_bus_reset_handler(handle->raw, onBusReset);
    }

    std::optional<NodeRom> readRom(Handle* handle, NodeId node) override {
        rom1394_directory directory{};
        // A failed directory read gives nullopt; this is also what a stale generation gives before
        // its reset is handled.
        if (rom1394_get_directory(handle->raw, node, &directory) < 0) return std::nullopt;
        NodeRom rom;
        rom.avc = rom1394_get_node_type(&directory) == ROM1394_NODE_TYPE_AVC;
        // The first textual leaf is the vendor's, the next the model's, where the ROM has them.
        const int leafs = directory.textual_leafs ? directory.nr_textual_leafs : 0;
        // A null leaf array counts as no leaves, and a null leaf pointer leaves its string empty.
        if (leafs > 0 && directory.textual_leafs[0]) rom.vendor = directory.textual_leafs[0];
        if (leafs > 1 && directory.textual_leafs[1]) rom.model = directory.textual_leafs[1];
        // The strings are already copied into `rom`, so the library's directory can be freed
        // before the GUID is read.
        rom1394_free_directory(&directory);
        rom.guid = rom1394_get_guid(handle->raw, node);
        return rom;
    }

    bool subunitInfo(Handle* handle, NodeId node, std::array<std::uint32_t, 8>& table) override {
        quadlet_t pages[8];
        // `table` is written only on success and is left untouched on failure.
        if (avc1394_subunit_info(handle->raw, node, pages) < 0) return false;
        std::copy(std::begin(pages), std::end(pages), table.begin());
        return true;
    }

    std::uint32_t avcTransaction(Handle* handle, NodeId node, std::uint32_t command) override {
        // The trailing 2 is the library's retry argument.
        return avc1394_transaction(handle->raw, node, command, 2);
    }
    std::vector<std::uint32_t> avcTransactionBlock(
        Handle* handle, NodeId node, std::span<const std::uint32_t> command) override {
        std::vector<quadlet_t> request(command.begin(), command.end());
        const quadlet_t* response = avc1394_transaction_block(handle->raw, node, request.data(),
                                                              static_cast<int>(request.size()), 2);
        if (!response) return {};
        // The response is taken to be as many quadlets as the command, and is copied before the
        // library's response buffer is released by the close call below.
        std::vector<std::uint32_t> out(response, response + request.size());
        avc1394_transaction_block_close(handle->raw);
        return out;
    }

    int cmpConnect(Handle* handle, NodeId output, int* oplug, NodeId input, int* iplug,
                   int* bandwidth) override {
        return iec61883_cmp_connect(handle->raw, output, oplug, input, iplug, bandwidth);
    }
    int cmpReconnect(Handle* handle, NodeId output, int* oplug, NodeId input, int* iplug,
                     int* bandwidth, int channel) override {
        return iec61883_cmp_reconnect(handle->raw, output, oplug, input, iplug, bandwidth, channel);
    }
    int cmpDisconnect(Handle* handle, NodeId output, int oplug, NodeId input, int iplug,
                      int channel, int bandwidth) override {
        // The library takes the channel and bandwidth unsigned.
        return iec61883_cmp_disconnect(handle->raw, output, oplug, input, iplug,
                                       static_cast<unsigned>(channel),
                                       static_cast<unsigned>(bandwidth));
    }

    bool dvReceive(Handle* handle, int channel, unsigned bufferPackets,
                   PacketHandler packet) override {
        // Any earlier receiver is closed first, so a handle has at most one. The packet callback
        // is stored before init, so the first packet already finds it. The buffer size is set
        // before the receiver is started.
        dvStop(handle);
        handle->packet = std::move(packet);
        handle->dv = iec61883_dv_recv_init(handle->raw, onDvPacket, handle);
        if (!handle->dv) return false;
        iec61883_dv_set_buffers(handle->dv, bufferPackets);
        if (iec61883_dv_recv_start(handle->dv, channel) != 0) {
            // A failed start leaves `dv` null, so destroyHandle does not close the receiver a
            // second time.
            dvStop(handle);
            return false;
        }
        return true;
    }

    // Can be called repeatedly: clearing `dv` makes later calls, such as the one in destroyHandle,
    // do nothing.
    void dvStop(Handle* handle) override {
        if (handle->dv) iec61883_dv_close(handle->dv);
        handle->dv = nullptr;
    }
};

}  // namespace

std::unique_ptr<Ieee1394> makeSystemIeee1394() {
    return std::make_unique<SystemIeee1394>();
}

}  // namespace tavrel::devices::firewire
