// The bus's devices and nodes as the public API sees them, and who may open which node.

#include "bus.h"

#include "shadow_dev.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tavrel::testing::vfw::detail {

Bus& theBus() {
    // Never destroyed: the program may close its descriptors in its own exit handlers.
    static Bus* bus = [] {
        auto* made = new Bus;
        std::atexit([] { theBus().removeShadow(); });
        return made;
    }();
    return *bus;
}

Bus::Bus() : shadow_(std::make_unique<ShadowDev>()) {
    nodes_[0] = Node{0, -1, 0600, 0};
    order_ = {0};
    controllerRom_ = controllerRom(0x0010dc0000000001ULL);
    shadow_->create(0, 0600, 0);
}

Bus::~Bus() = default;

void Bus::removeShadow() {
    Lock lock(mutex_);
    shadow_->removeAll();
}

DeviceId Bus::add(DeviceDescription description) {
    Lock lock(mutex_);
    auto device = std::make_unique<Device>();
    Device& d = *device;
    d.id = nextDevice_++;
    if (description.stream.empty()) {
        if (description.kind == DeviceKind::HdvCamcorder) {
            for (int i = 0; i < 64; ++i) {
                std::vector<std::uint8_t> packet(188, 0xff);
                packet[0] = 0x47;
                packet[1] = 0x1f;
                packet[2] = 0xff;
                packet[3] = static_cast<std::uint8_t>(0x10 | (i & 0x0f));
                description.stream.insert(description.stream.end(), packet.begin(), packet.end());
            }
        } else {
            description.stream = syntheticDvFrames(description.pal, 30);
        }
    }
    d.description = std::move(description);
    d.guid = d.description.guid
                 ? d.description.guid
                 : (static_cast<std::uint64_t>(d.description.vendorId & 0xffffff) << 40) |
                       (0x01000000u + static_cast<std::uint64_t>(d.id));
    d.powered = d.description.powered;
    d.rom = deviceRom(d);
    const bool hdv = d.description.kind == DeviceKind::HdvCamcorder;
    // oMPR: S100, broadcast channel base 63, one plug. oPCR: on line, no connection, channel
    // 63, S100, the payload in quadlets (DV: 480 bytes and the CIP header).
    d.outputMaster = 0x3f000001;
    d.outputPlug = 0x803f0000 | (hdv ? 146 : 122);
    d.inputMaster = 0x00000001;
    d.inputPlug = 0x803f0000;
    d.transport = Transport::Stopped;
    d.position = std::clamp<std::int64_t>(d.description.tapePosition, 0, d.frameCount());
    const DeviceId id = d.id;
    // The same device plugged again while its old node lingers: the kernel revives that node.
    for (auto& [otherId, other] : devices_) {
        if (other->forgotten && other->minor >= 0 && other->guid == d.guid) {
            d.minor = other->minor;
            nodes_[d.minor].device = id;
            devices_.erase(otherId);
            break;
        }
    }
    devices_[id] = std::move(device);
    if (d.powered) joinBus(d);
    startThreadIfNeeded();
    return id;
}

void Bus::setPowered(DeviceId id, bool on) {
    Lock lock(mutex_);
    Device& d = device(id);
    d.powered = on;
    if (on && !d.onBus()) joinBus(d);
    if (!on && d.onBus()) leaveBus(d, true);
}

void Bus::unplug(DeviceId id) {
    Lock lock(mutex_);
    Device& d = device(id);
    d.forgotten = true;
    if (d.onBus()) leaveBus(d, true);
    if (d.minor < 0) devices_.erase(id);
}

void Bus::clear() {
    Lock lock(mutex_);
    std::vector<int> minors;
    for (auto& [id, d] : devices_) {
        if (d->onBus()) leaveBus(*d, false);
        if (d->minor >= 0) minors.push_back(d->minor);
    }
    for (const int minor : minors) removeNode(minor);
    devices_.clear();
    actions_.clear();
    user_ = User::Root;
    stackLoaded_ = true;
    udevDelay_ = std::chrono::milliseconds(20);
    refused_ = 0;
    channelsTaken_ = 0;
    bandwidthLeft_ = kBandwidthUnits;
}

void Bus::busReset(ResetOptions options) {
    Lock lock(mutex_);
    resetLocked(options.renumber);
}

int Bus::generation() {
    Lock lock(mutex_);
    return static_cast<int>(generation_);
}

int Bus::phyId(DeviceId id) {
    Lock lock(mutex_);
    Device& d = device(id);
    return d.onBus() ? phyOf(d.minor) : -1;
}

std::string Bus::nodePath(DeviceId id) {
    Lock lock(mutex_);
    Device& d = device(id);
    return d.minor >= 0 ? "/dev/fw" + std::to_string(d.minor) : std::string();
}

std::uint64_t Bus::guid(DeviceId id) {
    Lock lock(mutex_);
    return device(id).guid;
}

void Bus::loseNextPackets(DeviceId id, int count) {
    Lock lock(mutex_);
    device(id).loseNext += count;
}

void Bus::setAvcAnswers(DeviceId id, AvcAnswers answers, Nanos interimDelay) {
    Lock lock(mutex_);
    Device& d = device(id);
    d.answers = answers;
    d.interimDelay = interimDelay;
}

void Bus::setUser(User user) {
    Lock lock(mutex_);
    user_ = user;
}

bool Bus::videoSinceLogin() {
    Lock lock(mutex_);
    return user_ == User::VideoSinceLogin;
}

void Bus::setStackLoaded(bool loaded) {
    stackLoaded_.store(loaded, std::memory_order_release);
}

void Bus::setUdevDelay(Nanos delay) {
    Lock lock(mutex_);
    udevDelay_ = delay;
}

Transport Bus::transportState(DeviceId id) {
    Lock lock(mutex_);
    return device(id).transport;
}

std::int64_t Bus::tapePosition(DeviceId id) {
    Lock lock(mutex_);
    return device(id).position;
}

bool Bus::atEndOfTape(DeviceId id) {
    Lock lock(mutex_);
    return device(id).endOfTape;
}

void Bus::press(DeviceId id, Button button) {
    Lock lock(mutex_);
    pressLocked(device(id), button);
}

void Bus::sendWhileStopped(DeviceId id, bool on) {
    Lock lock(mutex_);
    device(id).sendWhileStopped = on;
}

void Bus::feed(DeviceId id, bool on) {
    Lock lock(mutex_);
    device(id).fed = on;
}

std::uint32_t Bus::outputPlug(DeviceId id) {
    Lock lock(mutex_);
    return device(id).outputPlug;
}

int Bus::outputChannel(DeviceId id) {
    Lock lock(mutex_);
    return static_cast<int>((device(id).outputPlug >> 16) & 0x3f);
}

DeviceCounters Bus::counters(DeviceId id) {
    Lock lock(mutex_);
    return device(id).counters;
}

int Bus::receiversRefused() {
    Lock lock(mutex_);
    return refused_;
}

Device& Bus::device(DeviceId id) {
    auto found = devices_.find(id);
    if (found == devices_.end())
        throw std::invalid_argument("virtual firewire: no device " + std::to_string(id));
    return *found->second;
}

Device* Bus::deviceOnNode(int minor) {
    auto node = nodes_.find(minor);
    if (node == nodes_.end() || node->second.device < 0) return nullptr;
    auto found = devices_.find(node->second.device);
    return found == devices_.end() ? nullptr : found->second.get();
}

// Topology. A device that comes joins at the end of the physical ids (the root); one that goes
// leaves a gap that the ids after it close, as self-identification numbers the nodes again.

int Bus::phyOf(int minor) const {
    const auto at = std::find(order_.begin(), order_.end(), minor);
    return at == order_.end() ? -1 : static_cast<int>(at - order_.begin());
}

void Bus::joinBus(Device& d) {
    d.present = true;
    if (d.minor >= 0) {
        // Back within the shutdown delay: the kernel finds the device by its GUID and gives it
        // its node again; the node's clients hear the reset, and no node is made.
        nodes_[d.minor].gone = false;
        order_.push_back(d.minor);
        resetLocked(false);
        return;
    }
    int minor = 1;
    while (nodes_.contains(minor)) ++minor;
    d.minor = minor;
    nodes_[minor] = Node{minor, d.id, 0600, 0};
    order_.push_back(minor);
    resetLocked(false);
    // The kernel makes the node (root's, 0600) once it has read the ROM; udev gives an AV/C
    // device's node the group video a moment later.
    shadow_->create(minor, 0600, 0);
    const DeviceId id = d.id;
    schedule(udevDelay_, [this, minor, id] {
        auto node = nodes_.find(minor);
        if (node == nodes_.end() || node->second.device != id) return;
        node->second.mode = 0660;
        node->second.gid = kVideoGid;
        shadow_->change(minor, 0660, kVideoGid);
    });
}

// The device leaves with a bus reset. Its node stays for the shutdown delay (`linger`), its
// clients hearing nothing more, then hangs up and goes.
void Bus::leaveBus(Device& d, bool linger) {
    const int minor = d.minor;
    order_.erase(std::remove(order_.begin(), order_.end(), minor), order_.end());
    d.present = false;
    Node& node = nodes_[minor];
    node.gone = true;
    node.goneSince = ++departures_;
    resetLocked(false);
    if (!linger) return;
    schedule(kShutdownDelay, [this, minor, departure = departures_] {
        auto found = nodes_.find(minor);
        if (found != nodes_.end() && found->second.gone && found->second.goneSince == departure)
            removeNode(minor);
    });
}

void Bus::removeNode(int minor) {
    for (auto& [fd, client] : clients_)
        if (client->minor == minor) hangUp(*client);
    auto node = nodes_.find(minor);
    if (node == nodes_.end()) return;
    const DeviceId id = node->second.device;
    nodes_.erase(node);
    shadow_->remove(minor);
    auto device = devices_.find(id);
    if (device != devices_.end()) {
        device->second->minor = -1;
        if (device->second->forgotten) devices_.erase(device);
    }
}

void Bus::resetLocked(bool renumber) {
    if (renumber && order_.size() > 1) std::rotate(order_.begin(), order_.end() - 1, order_.end());
    ++generation_;
    // The IRM's registers start afresh: the owners of channels and bandwidth allocate them again.
    channelsTaken_ = 0;
    bandwidthLeft_ = kBandwidthUnits;
    // Point-to-point connections are cleared; unless restored within the grace, the device goes
    // back to its broadcast channel.
    const std::uint32_t generation = generation_;
    for (auto& [id, device] : devices_) {
        Device& d = *device;
        if (!d.onBus() || (!(d.outputPlug & kP2pMask) && !d.awaitingRestore)) continue;
        d.outputPlug &= ~kP2pMask;
        d.awaitingRestore = true;
        schedule(kConnectionGrace, [this, id = id, generation] {
            auto found = devices_.find(id);
            if (found == devices_.end() || !found->second->awaitingRestore ||
                generation_ != generation)
                return;
            Device& late = *found->second;
            late.awaitingRestore = false;
            if (!(late.outputPlug & (kP2pMask | kBroadcastBit)))
                late.outputPlug = (late.outputPlug & ~(0x3fu << 16)) | 63u << 16;
        });
    }
    for (auto& [minor, node] : nodes_)
        if (phyOf(minor) >= 0) node.lastNodeId = nodeIdOf(minor);
    for (auto& [fd, client] : clients_) {
        if (!client->linked || client->gone || phyOf(client->minor) < 0) continue;
        const fw_cdev_event_bus_reset event = resetEvent(*client);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&event);
        push(*client, std::vector<std::uint8_t>(bytes, bytes + sizeof event));
    }
}

fw_cdev_event_bus_reset Bus::resetEvent(const Client& client) const {
    fw_cdev_event_bus_reset event{};
    event.closure = client.resetClosure;
    event.type = FW_CDEV_EVENT_BUS_RESET;
    const auto node = nodes_.find(client.minor);
    event.node_id = phyOf(client.minor) >= 0 ? nodeIdOf(client.minor)
                    : node != nodes_.end()   ? node->second.lastNodeId
                                             : 0xffc0;
    event.local_node_id = localNodeId();
    event.bm_node_id = localNodeId();
    event.irm_node_id = localNodeId();
    event.root_node_id = rootNodeId();
    event.generation = generation_;
    return event;
}

// Permissions, as the kernel judges them for the modelled user: the nodes are root's.
bool Bus::userMayOpen(const Node& node, int mode) const {
    if (user_ == User::Root) return true;
    int need = 0;
    if (mode & R_OK) need |= 4;
    if (mode & W_OK) need |= 2;
    const bool inGroup = user_ == User::VideoMember && node.gid == kVideoGid;
    const int granted = static_cast<int>(inGroup ? (node.mode >> 3) & 7 : node.mode & 7);
    return (granted & need) == need;
}

int Bus::accessNode(int minor, int mode) {
    Lock lock(mutex_);
    auto node = nodes_.find(minor);
    if (node == nodes_.end()) {
        errno = ENOENT;
        return -1;
    }
    if (mode != F_OK && !userMayOpen(node->second, mode)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

bool Bus::nodeStat(int minor, mode_t* mode, gid_t* gid) {
    Lock lock(mutex_);
    auto node = nodes_.find(minor);
    if (node == nodes_.end()) return false;
    *mode = node->second.mode;
    *gid = node->second.gid;
    return true;
}

std::vector<std::string> Bus::nodeNames() {
    Lock lock(mutex_);
    std::vector<std::string> names;
    if (!stackLoaded()) return names;
    for (const auto& [minor, node] : nodes_) names.push_back("fw" + std::to_string(minor));
    return names;
}

}  // namespace tavrel::testing::vfw::detail

namespace tavrel::testing::vfw {

VirtualBus& bus() {
    return detail::theBus();
}

}  // namespace tavrel::testing::vfw
