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

// Made on first call and reused by every later call, including bus() below; the atexit handler is
// registered inside the one-time initializer, so it is registered exactly once.
Bus& theBus() {
    // Never destroyed: the program may close its descriptors in its own exit handlers.
    static Bus* bus = [] {
        auto* made = new Bus;
        // removeShadow takes the bus's mutex, so at exit it waits for any thread still holding the
        // lock before the folder's nodes go.
        std::atexit([] { theBus().removeShadow(); });
        return made;
    }();
    return *bus;
}

// Controller 0 always exists: node minor 0 with device -1 marks a local node, and an order of {0}
// gives the controller physical id 0 until devices join after it.
Bus::Bus() : shadow_(std::make_unique<ShadowDev>()) {
    nodes_[0] = Node{0, -1, 0, 0600, 0};
    Card& first = cards_[0];
    first.order = {0};
    first.rom = controllerRom(0x0010dc0000000001ULL);
    shadow_->create(0, 0600, 0);
}

Bus::~Bus() = default;

void Bus::removeShadow() {
    Lock lock(mutex_);
    shadow_->removeAll();
}

namespace {

// What a device sends when the test gives it nothing: synthetic DV frames, or null packets of an
// MPEG-2 transport stream.
std::vector<std::uint8_t> defaultStream(bool hdv, bool pal) {
    // Byte 0 is the transport stream sync byte and PID 0x1fff marks null packets; byte 3 sets
    // payload-only with a continuity counter that cycles 0 to 15 across the 64 packets.
    if (!hdv) return syntheticDvFrames(pal, 30);
    std::vector<std::uint8_t> stream;
    for (int i = 0; i < 64; ++i) {
        std::vector<std::uint8_t> packet(188, 0xff);
        packet[0] = 0x47;
        packet[1] = 0x1f;
        packet[2] = 0xff;
        packet[3] = static_cast<std::uint8_t>(0x10 | (i & 0x0f));
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    return stream;
}

}  // namespace

DeviceId Bus::add(DeviceDescription description) {
    Lock lock(mutex_);
    auto device = std::make_unique<Device>();
    Device& d = *device;
    // The id is consumed before the controller check below, so a throw leaves a gap in the ids but
    // stores no device.
    d.id = nextDevice_++;
    if (description.stream.empty())
        description.stream =
            defaultStream(description.kind == DeviceKind::HdvCamcorder, description.pal);
    d.description = std::move(description);
    // A GUID of zero counts as none given. Example: vendorId 0x123456 and id 3 give
    // 0x1234560001000003; only the vendor id's low 24 bits are kept.
    d.guid = d.description.guid
                 ? d.description.guid
                 : (static_cast<std::uint64_t>(d.description.vendorId & 0xffffff) << 40) |
                       (0x01000000u + static_cast<std::uint64_t>(d.id));
    d.powered = d.description.powered;
    d.rom = deviceRom(d);
    const bool hdv = d.description.kind == DeviceKind::HdvCamcorder;
    // oMPR: S100, broadcast channel base 63, one plug. oPCR: on line, no connection, channel
    // 63, S100, the payload in quadlets (DV: 480 bytes and the CIP header).
    if (!cards_.contains(d.description.controller))
        throw std::invalid_argument("virtual firewire: no controller " +
                                    std::to_string(d.description.controller));
    d.outputMaster = 0x3f000001;
    d.outputPlug = 0x803f0000 | (hdv ? 146 : 122);
    d.inputMaster = 0x00000001;
    d.inputPlug = 0x803f0000;
    d.transport = Transport::Stopped;
    // Clamped to [0, frameCount()], where frameCount divides the stream by the DV frame size of
    // the PAL or NTSC choice.
    d.position = std::clamp<std::int64_t>(d.description.tapePosition, 0, d.frameCount());
    const DeviceId id = d.id;
    // The same device plugged again while its old node lingers: the kernel revives that node.
    for (auto& [otherId, other] : devices_) {
        // Only a forgotten device whose node still lingers qualifies. The new device takes its
        // minor and the node is repointed before the old entry is erased, so joinBus later finds
        // minor >= 0 and revives the node instead of making one.
        if (other->forgotten && other->minor >= 0 && other->guid == d.guid) {
            d.minor = other->minor;
            nodes_[d.minor].device = id;
            devices_.erase(otherId);
            break;
        }
    }
    devices_[id] = std::move(device);
    // An unpowered device is stored but gets no node until setPowered(id, true).
    if (d.powered) joinBus(d);
    startThreadIfNeeded();
    return id;
}

void Bus::setPowered(DeviceId id, bool on) {
    Lock lock(mutex_);
    Device& d = device(id);
    d.powered = on;
    if (on && !d.onBus()) joinBus(d);
    // Switching power off lingers the node like an unplug, but the device stays in devices_
    // because it is not forgotten.
    if (!on && d.onBus()) leaveBus(d, true);
}

void Bus::unplug(DeviceId id) {
    Lock lock(mutex_);
    Device& d = device(id);
    d.forgotten = true;
    if (d.onBus()) leaveBus(d, true);
    // With no node there is nothing to wait for, so the device goes now; otherwise removeNode
    // erases it when its lingering node is removed.
    if (d.minor < 0) devices_.erase(id);
}

void Bus::clear() {
    Lock lock(mutex_);
    std::vector<int> minors;
    // Minors are collected first because removeNode can erase forgotten devices from devices_,
    // which would invalidate this loop's iterators. leaveBus runs without linger, so no removal
    // stays scheduled.
    for (auto& [id, d] : devices_) {
        if (d->onBus()) leaveBus(*d, false);
        if (d->minor >= 0) minors.push_back(d->minor);
    }
    for (const int minor : minors) removeNode(minor);
    devices_.clear();
    // Every controller but 0 goes with its node; controller 0 keeps its node but gets a fresh
    // order, resources and broken flag. Its generation is not reset.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (it->first == 0) {
            ++it;
            continue;
        }
        removeNode(it->second.minor);
        it = cards_.erase(it);
    }
    Card& first = cards_.at(0);
    first.order = {0};
    first.broken = false;
    first.channelsTaken = 0;
    first.bandwidthLeft = kBandwidthUnits;
    // Pending timed actions are dropped, so udev changes, removals and restore deadlines scheduled
    // before the clear never run.
    actions_.clear();
    user_ = User::Root;
    stackLoaded_ = true;
    udevDelay_ = std::chrono::milliseconds(20);
    nodeGroup_ = kVideoGid;
    resetsOnRomReads_ = 0;
    resetsOnPlugLocks_ = 0;
    devWatchFailures_ = 0;
    refused_ = 0;
}

int Bus::addController() {
    Lock lock(mutex_);
    // Lowest free card index from 1 and lowest free minor from 1. Example: cards {0} and nodes {0,
    // 1} give index 1 with minor 2.
    int index = 1;
    while (cards_.contains(index)) ++index;
    int minor = 1;
    while (nodes_.contains(minor)) ++minor;
    Card& added = cards_[index];
    added.minor = minor;
    // A new controller's bus holds only its own node, at physical id 0.
    added.order = {minor};
    added.rom = controllerRom(0x0010dc0000000001ULL + static_cast<std::uint64_t>(index));
    nodes_[minor] = Node{minor, -1, index, 0600, 0};
    shadow_->create(minor, 0600, 0);
    return index;
}

void Bus::removeController(int index) {
    Lock lock(mutex_);
    // card() throws for an unknown index before anything is changed.
    Card& gone = card(index);
    // The card's devices go with it, their nodes at once.
    std::vector<int> minors;
    for (auto& [id, d] : devices_) {
        if (d->description.controller != index) continue;
        // Marking the devices not present and forgotten lets removeNode erase them as it takes
        // their nodes; erase_if then drops the ones that had no node.
        d->present = false;
        d->forgotten = true;
        if (d->minor >= 0) minors.push_back(d->minor);
    }
    minors.push_back(gone.minor);
    for (const int minor : minors) removeNode(minor);
    std::erase_if(devices_,
                  [&](const auto& item) { return item.second->description.controller == index; });
    cards_.erase(index);
}

void Bus::setControllerBroken(int index, bool broken) {
    Lock lock(mutex_);
    card(index).broken = broken;
}

void Bus::busReset(ResetOptions options) {
    Lock lock(mutex_);
    // Called only for its check: an unknown controller throws before any reset.
    card(options.controller);
    resetLocked(options.controller, options.renumber);
}

int Bus::generation() {
    Lock lock(mutex_);
    // Reports controller 0's generation only.
    return static_cast<int>(card(0).generation);
}

Card& Bus::card(int index) {
    auto found = cards_.find(index);
    if (found == cards_.end())
        throw std::invalid_argument("virtual firewire: no controller " + std::to_string(index));
    return found->second;
}

int Bus::cardOf(int minor) const {
    const auto node = nodes_.find(minor);
    return node == nodes_.end() ? -1 : node->second.card;
}

int Bus::phyId(DeviceId id) {
    Lock lock(mutex_);
    Device& d = device(id);
    // A lingering node has left the card's order, so a device that is off the bus reports -1 even
    // while its node exists.
    return d.onBus() ? phyOf(d.minor) : -1;
}

std::string Bus::nodePath(DeviceId id) {
    Lock lock(mutex_);
    Device& d = device(id);
    // Still non-empty while a node lingers after the device left; empty once removeNode has set
    // minor to -1.
    return d.minor >= 0 ? "/dev/fw" + std::to_string(d.minor) : std::string();
}

std::uint64_t Bus::guid(DeviceId id) {
    Lock lock(mutex_);
    return device(id).guid;
}

void Bus::loseNextPackets(DeviceId id, int count) {
    Lock lock(mutex_);
    // Adds to any count still pending rather than replacing it.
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
    // Atomic and lock-free because stackLoaded() is read without the lock on every path lookup.
    stackLoaded_.store(loaded, std::memory_order_release);
}

void Bus::setUdevDelay(Nanos delay) {
    Lock lock(mutex_);
    udevDelay_ = delay;
}

void Bus::setNodeGroup(unsigned gid) {
    Lock lock(mutex_);
    nodeGroup_ = static_cast<gid_t>(gid);
}

void Bus::resetOnNextRomReads(int count) {
    Lock lock(mutex_);
    resetsOnRomReads_ = count;
}

void Bus::resetOnNextPlugLocks(int count) {
    Lock lock(mutex_);
    resetsOnPlugLocks_ = count;
}

void Bus::failNextDevWatches(int count) {
    // Atomic rather than locked, matching takeDevWatchFailure, which is called without the lock.
    devWatchFailures_ = count;
}

bool Bus::takeDevWatchFailure() {
    int left = devWatchFailures_.load();
    // Decrements only while the count is positive; a failed exchange reloads `left`, so concurrent
    // callers each take at most one failure and the count never drops below zero.
    while (left > 0)
        if (devWatchFailures_.compare_exchange_weak(left, left - 1)) return true;
    return false;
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

void Bus::switchToVcr(DeviceId id, bool vcr) {
    Lock lock(mutex_);
    Device& d = device(id);
    if (d.vcrMode == vcr) return;
    d.vcrMode = vcr;
    // A mode switch resets the device's bus only while it is on it; an unchanged mode does
    // nothing.
    if (d.onBus()) resetLocked(d.description.controller, false);
}

void Bus::switchToHdv(DeviceId id, bool hdv) {
    Lock lock(mutex_);
    Device& d = device(id);
    const bool isHdv = d.description.kind == DeviceKind::HdvCamcorder;
    if (isHdv == hdv) return;
    // The other stream is generated on the first switch, then swapped back and forth, so switching
    // back restores the stream the test supplied.
    if (d.otherStream.empty()) d.otherStream = defaultStream(hdv, d.description.pal);
    std::swap(d.description.stream, d.otherStream);
    d.description.kind = hdv ? DeviceKind::HdvCamcorder : DeviceKind::DvCamcorder;
    // Only the low 10 bits, the payload in quadlets, are replaced; the stream counters are zeroed
    // so sending restarts from the start of the new stream.
    d.outputPlug = (d.outputPlug & ~0x3ffu) | (hdv ? 146 : 122);
    d.pacing = 0;
    d.packetInFrame = 0;
    d.loopFrame = 0;
    d.tsOffset = 0;
}

std::uint32_t Bus::outputPlug(DeviceId id) {
    Lock lock(mutex_);
    return device(id).outputPlug;
}

int Bus::outputChannel(DeviceId id) {
    Lock lock(mutex_);
    // Bits 16 to 21 hold the channel. Example: 0x803f007a gives 63.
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

int Bus::openFiles() {
    Lock lock(mutex_);
    return static_cast<int>(clients_.size());
}

Device& Bus::device(DeviceId id) {
    auto found = devices_.find(id);
    if (found == devices_.end())
        throw std::invalid_argument("virtual firewire: no device " + std::to_string(id));
    return *found->second;
}

Device* Bus::deviceOnNode(int minor) {
    auto node = nodes_.find(minor);
    // Returns null both for a controller's node, whose device is -1, and for a minor with no node.
    if (node == nodes_.end() || node->second.device < 0) return nullptr;
    auto found = devices_.find(node->second.device);
    return found == devices_.end() ? nullptr : found->second.get();
}

// Topology. A device that comes joins at the end of the physical ids (the root); one that goes
// leaves a gap that the ids after it close, as self-identification numbers the nodes again.

int Bus::phyOf(int minor) const {
    const auto node = nodes_.find(minor);
    if (node == nodes_.end()) return -1;
    const auto found = cards_.find(node->second.card);
    if (found == cards_.end()) return -1;
    const auto& order = found->second.order;
    // The physical id is the minor's index in its card's order. Example: order {0, 3, 5} gives
    // minor 5 id 2, and minor 3 at root would need renumbering.
    const auto at = std::find(order.begin(), order.end(), minor);
    return at == order.end() ? -1 : static_cast<int>(at - order.begin());
}

void Bus::joinBus(Device& d) {
    d.present = true;
    const int index = d.description.controller;
    if (d.minor >= 0) {
        // Back within the shutdown delay: the kernel finds the device by its GUID and gives it
        // its node again; the node's clients hear the reset, and no node is made.
        nodes_[d.minor].gone = false;
        card(index).order.push_back(d.minor);
        resetLocked(index, false);
        return;
    }
    int minor = 1;
    while (nodes_.contains(minor)) ++minor;
    d.minor = minor;
    nodes_[minor] = Node{minor, d.id, index, 0600, 0};
    card(index).order.push_back(minor);
    resetLocked(index, false);
    // The kernel makes the node (root's, 0600) once it has read the ROM; udev gives an AV/C
    // device's node the group video a moment later.
    shadow_->create(minor, 0600, 0);
    const DeviceId id = d.id;
    // The group is captured now, so a later setNodeGroup does not affect this change. The check
    // stops a change to a minor that was removed and reused by another device before the delay ran
    // out.
    schedule(udevDelay_, [this, minor, id, group = nodeGroup_] {
        auto node = nodes_.find(minor);
        if (node == nodes_.end() || node->second.device != id) return;
        node->second.mode = 0660;
        node->second.gid = group;
        shadow_->change(minor, 0660, group);
    });
}

// The device leaves with a bus reset. Its node stays for the shutdown delay (`linger`), its
// clients hearing nothing more, then hangs up and goes.
void Bus::leaveBus(Device& d, bool linger) {
    const int minor = d.minor;
    auto& order = card(d.description.controller).order;
    // The device leaves the order before the reset, so phyOf for its node is -1 and resetLocked
    // sends its clients no event.
    order.erase(std::remove(order.begin(), order.end(), minor), order.end());
    d.present = false;
    Node& node = nodes_[minor];
    node.gone = true;
    // Each departure gets a new number. Example: a device leaves (1), returns and leaves again
    // (2); the first timer sees 2 and skips, so the node gets the full delay from the second
    // departure.
    node.goneSince = ++departures_;
    resetLocked(d.description.controller, false);
    if (!linger) return;
    schedule(kShutdownDelay, [this, minor, departure = departures_] {
        auto found = nodes_.find(minor);
        if (found != nodes_.end() && found->second.gone && found->second.goneSince == departure)
            removeNode(minor);
    });
}

void Bus::removeNode(int minor) {
    // Clients are hung up even if the node entry is already missing.
    for (auto& [fd, client] : clients_)
        if (client->minor == minor) hangUp(*client);
    auto node = nodes_.find(minor);
    if (node == nodes_.end()) return;
    const DeviceId id = node->second.device;
    nodes_.erase(node);
    shadow_->remove(minor);
    auto device = devices_.find(id);
    if (device != devices_.end()) {
        // A controller's node has device -1, which matches no device, so only device nodes clear a
        // minor here.
        device->second->minor = -1;
        if (device->second->forgotten) devices_.erase(device);
    }
}

void Bus::resetLocked(int index, bool renumber) {
    Card& reset = card(index);
    auto& order = reset.order;
    // With renumber, the last node moves to physical id 0. Example: order {0, 3, 5} becomes {5, 0,
    // 3}, so controller 0 gets id 1 and minor 3 becomes root.
    if (renumber && order.size() > 1) std::rotate(order.begin(), order.end() - 1, order.end());
    ++reset.generation;
    // The IRM's registers start afresh: the owners of channels and bandwidth allocate them again.
    reset.channelsTaken = 0;
    reset.bandwidthLeft = kBandwidthUnits;
    // Point-to-point connections are cleared; unless restored within the grace, the device goes
    // back to its broadcast channel.
    const std::uint32_t generation = reset.generation;
    for (auto& [id, device] : devices_) {
        Device& d = *device;
        if (d.description.controller != index) continue;
        // A device already awaiting restore is re-armed even with no connections left, so each
        // reset restarts its grace.
        if (!d.onBus() || (!(d.outputPlug & kP2pMask) && !d.awaitingRestore)) continue;
        d.outputPlug &= ~kP2pMask;
        d.awaitingRestore = true;
        // The timer acts only if no later reset changed the generation; a later reset has armed
        // its own timer. After the grace, a plug with neither point-to-point connections nor the
        // broadcast bit falls back to channel 63.
        schedule(kConnectionGrace, [this, id = id, index, generation] {
            auto found = devices_.find(id);
            auto bus = cards_.find(index);
            if (found == devices_.end() || !found->second->awaitingRestore || bus == cards_.end() ||
                bus->second.generation != generation)
                return;
            Device& late = *found->second;
            late.awaitingRestore = false;
            if (!(late.outputPlug & (kP2pMask | kBroadcastBit)))
                late.outputPlug = (late.outputPlug & ~(0x3fu << 16)) | 63u << 16;
        });
    }
    for (auto& [minor, node] : nodes_)
        if (node.card == index && phyOf(minor) >= 0) node.lastNodeId = nodeIdOf(minor);
    for (auto& [fd, client] : clients_) {
        // Only clients linked by GET_INFO, not hung up, and whose node is still in the topology
        // hear the reset.
        if (client->card != index || !client->linked || client->gone || phyOf(client->minor) < 0)
            continue;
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
    // A node off the bus reports its last id; a removed node reports 0xffc0.
    event.node_id = phyOf(client.minor) >= 0 ? nodeIdOf(client.minor)
                    : node != nodes_.end()   ? node->second.lastNodeId
                                             : 0xffc0;
    const auto bus = cards_.find(client.card);
    if (bus == cards_.end()) return event;  // the controller went: nothing more is read
    // The controller's own node id stands for the local node, the bus manager and the IRM alike.
    event.local_node_id = localNodeId(client.card);
    event.bm_node_id = localNodeId(client.card);
    event.irm_node_id = localNodeId(client.card);
    event.root_node_id = rootNodeId(client.card);
    event.generation = bus->second.generation;
    return event;
}

// Permissions, as the kernel judges them for the modelled user: the nodes are root's.
bool Bus::userMayOpen(const Node& node, int mode) const {
    // Root passes every check; only the VideoMember user is judged by the group bits, and any
    // other user by the other bits.
    if (user_ == User::Root) return true;
    int need = 0;
    if (mode & R_OK) need |= 4;
    if (mode & W_OK) need |= 2;
    const bool inGroup = user_ == User::VideoMember && node.gid == kVideoGid;
    // Example: 0660 with gid 44, asking for read and write, gives granted 6 and need 6, so the
    // open is allowed; before udev's change (0600, gid 0), granted is 0 and it is refused.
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
    // F_OK only asks whether the node exists.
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
    // Without the stack no names are listed, though the nodes themselves remain; otherwise the
    // names come in minor order.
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
