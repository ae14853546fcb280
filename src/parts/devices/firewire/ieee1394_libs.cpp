// firewire::Ieee1394 over the real libraries.

#include "devices/firewire/cip_reader.h"
#include "devices/firewire/firewire_provider.h"
#include "devices/firewire/ieee1394.h"
#include "devices/firewire/node_events.h"

#include <libavc1394/rom1394.h>
#include <libiec61883/iec61883.h>
#include <libraw1394/csr.h>
#include <libraw1394/raw1394.h>
#include <linux/firewire-cdev.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::devices::firewire {

namespace {

// AV/C gives a target 100 ms to answer a command (INTERIM or final);
// a loaded machine is given more.
constexpr std::chrono::milliseconds kAvcFirstAnswer{500};
// The target's FCP command register: fcp writes the command quadlets here, and the answer comes
// back through libraw1394's FCP handler, onFcp.
constexpr nodeaddr_t kFcpCommand = CSR_REGISTER_BASE + CSR_FCP_COMMAND;
// An answer whose response field, masked with 0x0f000000, equals this is INTERIM, and fcp keeps
// waiting past it.
constexpr std::uint32_t kInterim = 0x0f000000;
// A DV packet is 488 bytes; an HDV device sends a few 192-byte source packets a cycle.
constexpr unsigned kMaxPacketSize = 1024;
// An interrupt every 10 ms of packets: the receiver hands frames on promptly.
constexpr int kIrqInterval = 80;

// The PHY id is the node id's low six bits: 0xffc5 gives 5. FCP answers, the per-node mutexes and
// readRom all go by it, whatever bus bits the id carries.
int phyOf(NodeId node) {
    return node & 0x3f;
}

// One descriptor of our own on each node of a port that this process may open: the kernel
// queues a bus-reset event on every one, where libraw1394 reports only the local node's.
struct ResetWatch {
    // -1 once the node's descriptor has been closed; loopIterate then drops the watch.
    int fd = -1;
    // The last bus generation seen on this node, so that a repeated event for the same reset
    // counts once.
    std::uint32_t generation = 0;
};

// Asks the kernel for the card (controller) behind a /dev/fw* descriptor and, through the
// bus-reset record it fills in, the current generation; nullopt when the ioctl fails.
std::optional<std::pair<std::uint32_t, std::uint32_t>> cardAndGeneration(int fd) {
    fw_cdev_event_bus_reset reset{};
    fw_cdev_get_info info{};
    info.version = 4;
    info.bus_reset = reinterpret_cast<std::uintptr_t>(&reset);
    if (::ioctl(fd, FW_CDEV_IOC_GET_INFO, &info) < 0) return std::nullopt;
    return std::pair{info.card, reset.generation};
}

}  // namespace

// Our side of one libraw1394 handle: the epoll set a caller waits on, the reset watches of the
// handle's port, the receiver's packet handler and CIP state, and the one FCP transaction under
// way, which onFcp fills in.
struct Ieee1394::Handle {
    raw1394handle_t raw = nullptr;
    int epoll = -1;  // raw1394's descriptor and the reset watches
    std::vector<ResetWatch> watches;
    std::function<void()> reset;
    // The receiver.
    bool receiving = false;
    PacketHandler packet;
    CipReader cip;
    // The AV/C transaction under way.
    bool fcpListening = false;
    // fcpWaiting, fcpPhy and fcpCommand tell onFcp which answer to keep; fcpAnswer stays empty
    // until it keeps one.
    bool fcpWaiting = false;
    int fcpPhy = -1;
    std::uint32_t fcpCommand = 0;
    std::vector<std::uint32_t> fcpAnswer;
};

namespace {

// libraw1394's callbacks get the raw handle: ours is found here.
std::mutex registryMutex;
// Filled by newHandle. destroyHandle empties it before the raw handle is destroyed, so a callback
// for an unknown handle finds null and does nothing.
std::map<raw1394handle_t, Ieee1394::Handle*> registry;

Ieee1394::Handle* handleOf(raw1394handle_t raw) {
    std::lock_guard lock(registryMutex);
    const auto it = registry.find(raw);
    return it == registry.end() ? nullptr : it->second;
}

// One AV/C transaction to a node at a time in the whole process.
std::mutex& nodeMutex(NodeId node) {
    // Keyed by PHY id alone, so a node with the same PHY id on another port shares its mutex. Map
    // entries never move, so the reference stays valid after `guard` is released.
    static std::mutex guard;
    static std::map<int, std::mutex> mutexes;
    std::lock_guard lock(guard);
    return mutexes[phyOf(node)];
}

// Called from within raw1394_loop_iterate. It keeps a response (not a command) from the node fcp
// waits on, in host order. A later matching answer replaces an earlier one that fcp has not yet
// taken.
int onFcp(raw1394handle_t raw, nodeid_t source, int response, size_t length, unsigned char* data) {
    Ieee1394::Handle* handle = handleOf(raw);
    if (!handle || !handle->fcpWaiting || !response || length < 4) return 0;
    if (phyOf(source) != handle->fcpPhy) return 0;
    // length / 4 quadlets; bytes past the last whole quadlet are dropped. For example, 10 bytes
    // give two quadlets.
    std::vector<std::uint32_t> quadlets(length / 4);
    for (std::size_t i = 0; i < quadlets.size(); ++i) {
        std::uint32_t q;
        std::memcpy(&q, data + i * 4, 4);
        quadlets[i] = ntohl(q);
    }
    // The answer names the subunit of its command: another subunit's answer (to a command
    // another program sent) is left alone. Not the opcode: TRANSPORT STATE answers with the mode.
    if (((quadlets[0] ^ handle->fcpCommand) & 0x00ff0000) != 0) return 0;
    handle->fcpAnswer = std::move(quadlets);
    return 0;
}

// Isochronous receive callback. A packet whose tag is not 1 is passed over, and one that CipReader
// yields nothing for never reaches the handler.
enum raw1394_iso_disposition onIsoPacket(raw1394handle_t raw, unsigned char* data,
                                         unsigned int length, unsigned char, unsigned char tag,
                                         unsigned char, unsigned int cycle, unsigned int) {
    Ieee1394::Handle* handle = handleOf(raw);
    if (!handle || !handle->packet || tag != 1) return RAW1394_ISO_OK;  // tag 1: CIP
    const auto cip = handle->cip.read({data, length}, cycle);
    if (cip) handle->packet(cip->payload, cip->lostBefore);
    return RAW1394_ISO_OK;
}

// The name of group `gid`; empty when the lookup fails or finds no entry.
std::string groupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
    return found->gr_name;
}

// Whether the user is in group `gid` by the group database while this process is not: getgroups()
// gives the groups of the login, the database those of the next one.
bool inGroupSinceLogin(gid_t gid) {
    // Room for one group more than getgroups(0) reported: with 3 groups the buffer holds 4. The
    // list is then cut to the count the second call returns, or to none when it fails.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)) + 1);
    const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    // A group this process already has, as effective or supplementary group, is not one joined
    // since login.
    if (::getegid() == gid || std::find(groups.begin(), groups.end(), gid) != groups.end())
        return false;
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* me = nullptr;
    if (getpwuid_r(::getuid(), &user, buffer.data(), buffer.size(), &me) != 0 || !me) return false;
    // The user's primary group in the passwd entry counts, and so does being named among the
    // group's members.
    if (me->pw_gid == gid) return true;
    const std::string name = me->pw_name;
    std::vector<char> groupBuffer(65536);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, groupBuffer.data(), groupBuffer.size(), &found) != 0 || !found)
        return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (name == *member) return true;
    return false;
}

// Every /dev entry that isDeviceNodeName accepts, sorted by path. A /dev that cannot be read gives
// none, since the error lands in `error` and is not thrown.
std::vector<std::string> nodePaths() {
    std::vector<std::string> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error))
        if (isDeviceNodeName(entry.path().filename().string()))
            paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

class SystemIeee1394 final : public Ieee1394 {
  public:
    SystemIeee1394() : nodeEvents_(openNodeEvents()) {}

    int nodeEventsFd() override { return nodeEvents_ ? nodeEvents_->fd() : -1; }
    bool takeNodeEvents() override { return nodeEvents_ && nodeEvents_->take(); }

    std::vector<DeviceNode> deviceNodes() override {
        std::vector<DeviceNode> nodes;
        for (auto& path : nodePaths()) {
            DeviceNode node;
            node.path = path;
            // Accessible means this process may both read and write the node.
            node.accessible = ::access(node.path.c_str(), R_OK | W_OK) == 0;
            struct stat st {};
            if (::stat(node.path.c_str(), &st) == 0) {
                node.group = groupName(st.st_gid);
                // Looked at only for a node the process may not open whose group bits are exactly
                // read and write: mode 0660 qualifies, 0640 or 0670 does not.
                node.groupSinceLogin = !node.accessible &&
                                       (st.st_mode & S_IRWXG) == (S_IRGRP | S_IWGRP) &&
                                       inGroupSinceLogin(st.st_gid);
            }
            nodes.push_back(std::move(node));
        }
        return nodes;
    }

    Handle* newHandle() override {
        // Without firewire-core, libraw1394 still gives a handle, with no port: the stack is
        // looked for first, so that the user is told it is missing.
        if (!firewireStackPresent()) return nullptr;
        raw1394handle_t raw = raw1394_new_handle();
        if (!raw) return nullptr;
        auto* handle = new Handle;
        handle->raw = raw;
        // One epoll set gathers raw1394's descriptor now and the reset watches after setPort, so
        // waiting on fd() wakes for either.
        handle->epoll = ::epoll_create1(EPOLL_CLOEXEC);
        watch(handle, raw1394_get_fd(raw));
        std::lock_guard lock(registryMutex);
        // Registered last, so libraw1394's callbacks can find this Handle from the raw one.
        registry[raw] = handle;
        return handle;
    }

    void destroyHandle(Handle* handle) override {
        if (!handle) return;
        // The receiver is shut down and the handle unregistered before the raw handle goes, so no
        // callback can find the freed Handle through the registry.
        isoStop(handle);
        {
            std::lock_guard lock(registryMutex);
            registry.erase(handle->raw);
        }
        raw1394_destroy_handle(handle->raw);
        for (auto& w : handle->watches) ::close(w.fd);
        if (handle->epoll >= 0) ::close(handle->epoll);
        delete handle;
    }

    int portCount(Handle* handle) override {
        // At most 16 ports are described; the return is libraw1394's count, or -1 on failure.
        raw1394_portinfo ports[16];
        return raw1394_get_port_info(handle->raw, ports, 16);
    }

    int setPort(Handle* handle, int port) override {
        raw1394_portinfo ports[16];
        const int count = raw1394_get_port_info(handle->raw, ports, 16);
        // A port outside 0..count-1 fails before raw1394_set_port is tried, and a failed set_port
        // adds no watches.
        if (port < 0 || port >= count || raw1394_set_port(handle->raw, port) != 0) return -1;
        // The port's card, from the node libraw1394 counted it by.
        std::optional<std::uint32_t> card;
        // The port's own node is opened only to learn its card. When the card cannot be read, no
        // node matches and the port gets no watches.
        if (const int fd = ::open(ports[port].name, O_RDWR | O_CLOEXEC); fd >= 0) {
            if (const auto info = cardAndGeneration(fd)) card = info->first;
            ::close(fd);
        }
        // Each /dev/fw* node on the same card that this process can open is kept open,
        // non-blocking, as a reset watch starting from its current generation; the others are
        // closed at once. Watches from an earlier setPort on this handle stay.
        for (const auto& path : nodePaths()) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            const auto info = cardAndGeneration(fd);
            if (!info || !card || info->first != *card) {
                ::close(fd);
                continue;
            }
            handle->watches.push_back({fd, info->second});
            watch(handle, fd);
        }
        return 0;
    }

    int nodeCount(Handle* handle) override { return raw1394_get_nodecount(handle->raw); }
    NodeId localId(Handle* handle) override { return raw1394_get_local_id(handle->raw); }
    int fd(Handle* handle) override { return handle->epoll; }
    // Polls the epoll descriptor without waiting: true when raw1394 or a reset watch has something
    // to read.
    bool pending(Handle* handle) override {
        pollfd p{handle->epoll, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

    // Drains every reset watch first, then runs raw1394_loop_iterate only when its descriptor is
    // readable. The reset handler runs at most once per call, however many resets or lost nodes
    // were seen.
    int loopIterate(Handle* handle) override {
        bool reset = false;
        for (auto& w : handle->watches) {
            alignas(8) char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(w.fd, buffer, sizeof buffer);
                if (got < 0 && errno != EAGAIN && errno != EINTR) {
                    // The node is gone with its device (ENODEV): its descriptor stays readable
                    // for good, and is let go. Its going came with a reset.
                    ::epoll_ctl(handle->epoll, EPOLL_CTL_DEL, w.fd, nullptr);
                    ::close(w.fd);
                    w.fd = -1;
                    reset = true;
                    break;
                }
                // A read shorter than an event header ends this node's events for now: on the
                // non-blocking descriptor an empty queue gives EAGAIN, and a negative count is
                // shorter too.
                if (got < static_cast<ssize_t>(sizeof(fw_cdev_event_common))) break;
                const auto* event = reinterpret_cast<const fw_cdev_event_bus_reset*>(buffer);
                // Only a bus reset with a generation not yet seen on this node counts.
                if (event->type == FW_CDEV_EVENT_BUS_RESET && event->generation != w.generation) {
                    w.generation = event->generation;
                    reset = true;
                }
            }
        }
        // Watches whose node went away are removed only after the loop over them has finished.
        std::erase_if(handle->watches, [](const ResetWatch& w) { return w.fd < 0; });
        int result = 0;
        pollfd p{raw1394_get_fd(handle->raw), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) result = raw1394_loop_iterate(handle->raw) < 0 ? -1 : 0;
        // Runs after raw1394's events of this call are handled, and even when raw1394_loop_iterate
        // failed.
        if (reset && handle->reset) handle->reset();
        return result;
    }

    void setBusResetHandler(Handle* handle, std::function<void()> handler) override {
        handle->reset = std::move(handler);
    }

    std::optional<NodeRom> readRom(Handle* handle, NodeId node) override {
        const int phy = phyOf(node);
        // librom1394 prints "invalid node" for a node past the bus's end, which a node id from
        // before a device left is: not worth a line on the user's terminal each time.
        if (phy >= raw1394_get_nodecount(handle->raw)) return std::nullopt;
        rom1394_directory directory{};
        if (rom1394_get_directory(handle->raw, static_cast<nodeid_t>(phy), &directory) < 0)
            return std::nullopt;
        NodeRom rom;
        rom.avc = rom1394_get_node_type(&directory) == ROM1394_NODE_TYPE_AVC;
        // The first textual leaf is the vendor's, the next the model's, where the ROM has them.
        const int leafs = directory.textual_leafs ? directory.nr_textual_leafs : 0;
        if (leafs > 0 && directory.textual_leafs[0]) rom.vendor = directory.textual_leafs[0];
        if (leafs > 1 && directory.textual_leafs[1]) rom.model = directory.textual_leafs[1];
        rom1394_free_directory(&directory);
        // The bus information block: the unique id in its fourth and fifth quadlets.
        quadlet_t high = 0, low = 0;
        const nodeaddr_t base = CSR_REGISTER_BASE + CSR_CONFIG_ROM;
        // kLocalBus with the PHY id: the request goes to that node on the local bus, whatever bus
        // bits `node` carried.
        const auto full = static_cast<nodeid_t>(0xffc0 | phy);
        if (raw1394_read(handle->raw, full, base + 12, 4, &high) < 0 ||
            raw1394_read(handle->raw, full, base + 16, 4, &low) < 0)
            return std::nullopt;
        // Quadlets arrive big-endian; ntohl puts each in host order, and the fourth quadlet forms
        // the upper 32 bits.
        rom.guid = (std::uint64_t{ntohl(high)} << 32) | ntohl(low);
        return rom;
    }

    bool subunitInfo(Handle* handle, NodeId node, std::array<std::uint32_t, 8>& table) override {
        // Entries never read stay all ones. A page whose last byte is 0xff ends the table, so a
        // unit with one page takes one transaction and leaves table[1..7] all ones.
        table.fill(0xffffffff);
        // Four entries a page; the next page only while this one is full.
        for (std::uint32_t page = 0; page < 8; ++page) {
            const std::uint32_t command[2] = {0x01ff3107 | (page << 4), 0xffffffff};
            const auto answer = fcp(handle, node, command);
            // A missing answer, or one whose masked field is not 0x0c000000, fails the call only
            // on page 0. After that the pages already read are kept and the call succeeds.
            if (answer.size() < 2 || (answer[0] & 0x0f000000) != 0x0c000000) return page > 0;
            table[page] = answer[1];
            if ((answer[1] & 0xff) == 0xff) break;
        }
        return true;
    }

    std::optional<std::uint32_t> avcTransaction(Handle* handle, NodeId node,
                                                std::uint32_t command) override {
        const std::uint32_t quadlets[1] = {command};
        const auto answer = fcp(handle, node, quadlets);
        // Only the first quadlet of the final answer is returned; nullopt when no final answer
        // came.
        if (answer.empty()) return std::nullopt;
        return answer[0];
    }
    std::vector<std::uint32_t> avcTransactionBlock(
        Handle* handle, NodeId node, std::span<const std::uint32_t> command) override {
        return fcp(handle, node, command);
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
        return iec61883_cmp_disconnect(handle->raw, output, oplug, input, iplug,
                                       static_cast<unsigned>(channel),
                                       static_cast<unsigned>(bandwidth));
    }

    bool isoReceive(Handle* handle, int channel, unsigned bufferPackets, PacketHandler packet,
                    std::string* error) override {
        // Any receiver already on this handle is stopped first, and the CIP state starts afresh
        // for the new stream.
        isoStop(handle);
        handle->packet = std::move(packet);
        handle->cip.restart();
        if (raw1394_iso_recv_init(handle->raw, onIsoPacket, bufferPackets, kMaxPacketSize,
                                  static_cast<unsigned char>(channel),
                                  RAW1394_DMA_PACKET_PER_BUFFER, kIrqInterval) < 0) {
            if (error)
                *error = errno == EBUSY ? "another receiver has the channel"
                                        : std::string(std::strerror(errno));
            handle->packet = nullptr;
            return false;
        }
        // Set before starting, so a failed start is undone by isoStop, which shuts down the
        // receiver that raw1394_iso_recv_init made.
        handle->receiving = true;
        if (raw1394_iso_recv_start(handle->raw, -1, -1, 0) < 0) {
            if (error)
                *error = errno == EBUSY ? "another receiver has the channel"
                                        : std::string(std::strerror(errno));
            isoStop(handle);
            return false;
        }
        return true;
    }

    void isoFlush(Handle* handle) override {
        if (handle->receiving) raw1394_iso_recv_flush(handle->raw);
    }

    void isoStop(Handle* handle) override {
        // With no receiver only the handler is cleared, so destroyHandle and isoReceive may call
        // this at any time.
        if (handle->receiving) raw1394_iso_shutdown(handle->raw);
        handle->receiving = false;
        handle->packet = nullptr;
    }

  private:
    // Adds fd to the handle's epoll set for reading, with the fd itself as the event's data; a
    // failure is not reported.
    static void watch(Handle* handle, int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(handle->epoll, EPOLL_CTL_ADD, fd, &event);
    }

    // One AV/C command and its final answer, through the FCP registers.
    static std::vector<std::uint32_t> fcp(Handle* handle, NodeId node,
                                          std::span<const std::uint32_t> command) {
        if (command.empty()) return {};
        // Held until the answer is in or the wait ends, so another thread's transaction to the
        // same PHY id waits its turn: onFcp could not tell their answers apart.
        std::lock_guard exclusive(nodeMutex(node));
        raw1394_set_fcp_handler(handle->raw, onFcp);
        // Listening is started for this transaction and stopped at its end, so fcpListening is
        // true only while one is under way.
        if (!handle->fcpListening && raw1394_start_fcp_listen(handle->raw) < 0) return {};
        handle->fcpListening = true;
        handle->fcpWaiting = true;
        handle->fcpPhy = phyOf(node);
        // The first command quadlet is what onFcp compares an answer's subunit field with.
        handle->fcpCommand = command[0];
        handle->fcpAnswer.clear();
        std::vector<quadlet_t> request(command.size());
        for (std::size_t i = 0; i < command.size(); ++i) request[i] = htonl(command[i]);
        std::vector<std::uint32_t> answer;
        const auto full = static_cast<nodeid_t>(0xffc0 | phyOf(node));
        if (raw1394_write(handle->raw, full, kFcpCommand, request.size() * 4, request.data()) >=
            0) {
            // First comes a 500 ms wait for any answer. Each INTERIM answer is dropped and
            // restarts the wait at kAvcFinalWait from its arrival, so an INTERIM answer at 200 ms
            // allows a final one until about 10.2 s.
            auto deadline = std::chrono::steady_clock::now() + kAvcFirstAnswer;
            for (;;) {
                if (!handle->fcpAnswer.empty()) {
                    if ((handle->fcpAnswer[0] & 0x0f000000) != kInterim) {
                        answer = std::move(handle->fcpAnswer);
                        break;
                    }
                    handle->fcpAnswer.clear();
                    deadline = std::chrono::steady_clock::now() + kAvcFinalWait;
                }
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                // A deadline already passed ends the wait with no answer. Otherwise poll waits at
                // least 1 ms, so a remaining time that truncated to 0 ms still waits.
                if (left.count() < 0) break;
                pollfd p{raw1394_get_fd(handle->raw), POLLIN, 0};
                // Only raw1394's own descriptor is waited on here, not the epoll set, and its
                // events are handled on the caller's thread; a broken handle ends the wait.
                if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 1))) > 0 &&
                    raw1394_loop_iterate(handle->raw) < 0)
                    break;
            }
        }
        // Cleared before listening stops, so onFcp ignores any later answer. The answer is empty
        // when the write failed or no final answer came in time.
        handle->fcpWaiting = false;
        raw1394_stop_fcp_listen(handle->raw);
        handle->fcpListening = false;
        return answer;
    }

    std::unique_ptr<NodeEvents> nodeEvents_;
};

}  // namespace

// Each call makes a separate interface with its own node-event source; the handle registry and the
// per-node mutexes are shared by all of them.
std::unique_ptr<Ieee1394> makeSystemIeee1394() {
    return std::make_unique<SystemIeee1394>();
}

}  // namespace tavrel::devices::firewire
