/*
 * Finds DV devices on the FireWire bus and streams their frames. create builds the Shared state,
 * scans once without notifying, and starts a poll loop. Each step of that loop services events on
 * every port handle and checks the port count and device nodes on a timer; it rescans after a bus
 * reset, a broken port or a change. A scan lists each AV/C node that yields a type, with its
 * signal system, under the mutex, and tells the listener of changes through a clock alarm. open
 * finds an entry by id and starts a StreamCore with its own handle, connection, assembler and
 * loop, wrapped in a FirewireStream.
 */
#include "devices/firewire/firewire_provider.h"

#include "devices/firewire/dv_assembler.h"
#include "devices/pipe/poll_loop.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>

namespace tavrel::devices {

using firewire::Ieee1394;
using firewire::NodeId;

namespace {

// AV/C subunit types (the five high bits of a SUBUNIT INFO entry).
constexpr int kSubunitDisc = 3;
constexpr int kSubunitTape = 4;
constexpr int kSubunitTuner = 5;
constexpr int kSubunitCamera = 7;

// STATUS of OUTPUT SIGNAL MODE to the tape subunit: ctype 01, subunit 20 (tape, id 0), opcode 78,
// operand FF. A response 0C (implemented) carries the mode in its low byte, bit 7 set for 50 Hz.
constexpr std::uint32_t kOutputSignalModeStatus = 0x012078ff;
// The response code sits in bits 24 to 27 of the answer quadlet.
constexpr std::uint32_t kResponseMask = 0x0f000000;
constexpr std::uint32_t kResponseImplemented = 0x0c000000;

// Builds the id from the GUID as "fw:" and 16 zero-padded hex digits, so a device keeps its id
// across scans, resets and ports.
std::string deviceId(std::uint64_t guid) {
    char text[32];
    std::snprintf(text, sizeof text, "fw:%016" PRIx64, guid);
    return text;
}

// One scanned device: what callers see, plus the GUID, the real port number and the node id that
// open needs to reach it.
struct Entry {
    DeviceInfo info;
    std::uint64_t guid;
    int port;
    NodeId node;
};

// Compares id, type and system position by position, so a reorder counts as a change, while a
// device that only moved to another node or port does not.
bool sameDevices(const std::vector<Entry>& a, const std::vector<Entry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].info.id != b[i].info.id || a[i].info.type != b[i].info.type ||
            a[i].info.system != b[i].info.system)
            return false;
    }
    return true;
}

}  // namespace

// Gathers the subunit types of all entries, four per quadlet from the high byte down, skipping
// 0xff. The type is an entry's five high bits, so 0x20 gives 4, tape. A camera wins; tape with a
// tuner or disc gives a media controller; tape alone gives a VCR; anything else gives no type. A
// null table gives Unknown, so the node is still listed.
std::optional<DeviceType> deviceTypeFromSubunits(const std::array<std::uint32_t, 8>* table) {
    if (!table) return DeviceType::Unknown;
    std::set<int> types;
    for (std::uint32_t page : *table) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const int entry = static_cast<int>((page >> shift) & 0xff);
            if (entry != 0xff) types.insert(entry >> 3);
        }
    }
    if (types.contains(kSubunitCamera)) return DeviceType::Camera;
    if (!types.contains(kSubunitTape)) return std::nullopt;
    if (types.contains(kSubunitTuner) || types.contains(kSubunitDisc))
        return DeviceType::MediaController;
    return DeviceType::Vcr;
}

// The error_code overload of exists turns a filesystem error into false instead of an exception.
bool firewireStackPresent() {
    std::error_code error;
    return std::filesystem::exists("/sys/bus/firewire", error);
}

// State shared by the provider, its monitor loop, its streams and its alarms. Streams hold it by
// shared_ptr, so it can outlive the provider; alarm callbacks hold only a weak pointer.
struct FirewireProvider::Shared : std::enable_shared_from_this<FirewireProvider::Shared> {
    Shared(std::unique_ptr<Ieee1394> b, Clock& c, Report r)
        : bus(std::move(b)), clock(c), report(std::move(r)) {}

    // Handles are freed in the body, before the bus member itself is destroyed.
    ~Shared() {
        for (auto* handle : ports) bus->destroyHandle(handle);
        if (probe) bus->destroyHandle(probe);
    }

    // --- On the monitor loop (and in create, before the loop starts) ---

    PollLoop::Wait step() {
        // A failed iterate on any port marks the ports broken; they are then closed, and scan
        // reopens them. Bus reset handlers set rescan while these iterates run.
        bool broken = false;
        for (auto* handle : ports) {
            while (bus->pending(handle)) {
                if (bus->loopIterate(handle) < 0) {
                    broken = true;
                    break;
                }
            }
        }
        const Clock::TimePoint now = clock.now();
        // The port count and node list are checked at most once per kPortCheck, not at every wake.
        if (now >= nextPortCheck) {
            nextPortCheck = now + kPortCheck;
            if (portsChanged()) rescan = true;
        }
        if (broken) closePorts();
        if (rescan || broken) scan();
        // The loop wakes when any port fd is readable or at the next port check.
        PollLoop::Wait wait;
        for (auto* handle : ports) wait.fds.push_back(bus->fd(handle));
        wait.deadline = nextPortCheck;
        return wait;
    }

    // The probe handle is made once and kept, only to count ports; without it the count is 0.
    bool portsChanged() {
        if (!probe) probe = bus->newHandle();
        const int count = probe ? bus->portCount(probe) : 0;
        // The || short-circuits, so nodesChanged, which also stores the node list, runs only when
        // the port count matches the handles held.
        return count != static_cast<int>(ports.size()) || nodesChanged();
    }

    // Compares each node's path and accessibility with the previous call and stores the new list,
    // so a node that only becomes accessible still triggers a rescan.
    bool nodesChanged() {
        std::vector<std::pair<std::string, bool>> now;
        for (const auto& node : bus->deviceNodes()) now.emplace_back(node.path, node.accessible);
        if (now == lastNodes) return false;
        lastNodes = now;
        return true;
    }

    void closePorts() {
        for (auto* handle : ports) bus->destroyHandle(handle);
        ports.clear();
    }

    // Reopens every port, but only when the count differs from the handles held. A port whose
    // handle or setPort fails is left out; while one is missing, each later call reopens them all
    // again.
    void openPorts() {
        if (!probe) probe = bus->newHandle();
        const int count = probe ? bus->portCount(probe) : 0;
        if (count == static_cast<int>(ports.size())) return;
        closePorts();
        for (int port = 0; port < count; ++port) {
            Ieee1394::Handle* handle = bus->newHandle();
            if (!handle) continue;
            if (bus->setPort(handle, port) != 0) {
                bus->destroyHandle(handle);
                continue;
            }
            // A reset only flags a rescan; the scan itself runs later in step, after the iterate
            // loop.
            bus->setBusResetHandler(handle, [this] { rescan = true; });
            ports.push_back(handle);
            // portNumbers keeps each held handle's real port number, which differs from its index
            // once a port was skipped.
            portNumbers.resize(ports.size());
            portNumbers.back() = port;
        }
    }

    // `notify`: tell the listener when the list changed (not for the first scan, which is the
    // start).
    void scan(bool notify = true) {
        // rescan is cleared before the scan, so a reset flagged after this point asks for another
        // scan.
        rescan = false;
        openPorts();
        std::vector<Entry> found;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            Ieee1394::Handle* handle = ports[i];
            const int count = bus->nodeCount(handle);
            const NodeId local = bus->localId(handle);
            for (int phy = 0; phy < count; ++phy) {
                const NodeId node = static_cast<NodeId>(firewire::kLocalBus | phy);
                if (node == local) continue;
                const auto rom = bus->readRom(handle, node);
                if (!rom || !rom->avc) continue;
                std::array<std::uint32_t, 8> table{};
                const bool answered = bus->subunitInfo(handle, node, table);
                // A node whose SUBUNIT INFO got no answer gets a null table and is listed as
                // Unknown rather than dropped.
                const auto type = deviceTypeFromSubunits(answered ? &table : nullptr);
                if (!type) continue;
                media::DvSystem system = media::DvSystem::Ntsc;
                // Asked of the tape subunit, which camcorders keep in camera mode too; a device
                // that does not answer is taken for NTSC until its frames say otherwise.
                const std::uint32_t mode =
                    bus->avcTransaction(handle, node, kOutputSignalModeStatus);
                // For example, 0x0c000080 gives PAL, while 0x0c000000 or any other response code
                // keeps NTSC.
                if ((mode & kResponseMask) == kResponseImplemented && (mode & 0x80))
                    system = media::DvSystem::Pal;
                // The entry keeps the real port number, not the index into ports, because open
                // makes its own handle on that port.
                found.push_back({DeviceInfo{deviceId(rom->guid), kDvFriendlyName, *type, system},
                                 rom->guid, portNumbers[i], node});
            }
        }
        if (found.empty()) explainPermissions();
        bool changed = false;
        {
            // entries changes under the mutex because devices and open read it from other threads.
            // notifyChange takes the same mutex, so it is called only after this scope ends.
            std::lock_guard lock(mutex);
            changed = !sameDevices(found, entries);
            entries = std::move(found);
        }
        if (changed && notify) notifyChange();
    }

    // With no device found, nodes this process may not open are the likely reason: say so once
    // for each set of such nodes.
    void explainPermissions() {
        std::vector<Ieee1394::DeviceNode> closed;
        for (auto& node : bus->deviceNodes())
            if (!node.accessible) closed.push_back(node);
        std::vector<std::string> paths;
        for (const auto& node : closed) paths.push_back(node.path);
        // A set of closed paths is reported once; an empty set or a repeat returns here, while a
        // different set is reported again.
        if (closed.empty() || paths == reportedNodes) return;
        reportedNodes = paths;
        std::string message = "FireWire: no permission to open ";
        std::string group;
        for (std::size_t i = 0; i < closed.size(); ++i) {
            if (i) message += ", ";
            message += closed[i].path;
            if (!closed[i].group.empty()) message += " (group " + closed[i].group + ")";
            // The first group other than root found on a closed node is offered to join; root is
            // never offered.
            if (group.empty() && !closed[i].group.empty() && closed[i].group != "root")
                group = closed[i].group;
        }
        if (!group.empty()) {
            message += ". Join the group \"" + group + "\" (sudo adduser $USER " + group +
                       ") and log in again";
        } else {
            message +=
                ". Join the group \"video\" (sudo adduser $USER video) and log in again, "
                "or check the node's group with ls -l " +
                closed.front().path;
        }
        message += "; until then no DV device can be seen.";
        // Without a report callback the message goes to standard error.
        if (report)
            report(message);
        else
            std::cerr << "tavrel: " << message << std::endl;
    }

    // Listeners hear of changes on the clock's alarm thread.
    void notifyChange() {
        std::lock_guard lock(mutex);
        if (!alive) return;
        // Schedules the listener for now on the clock's alarm thread. The callback holds only a
        // weak pointer, so a destroyed Shared is skipped. It copies the listener under the mutex
        // and calls it after unlocking, so the listener may call back into the provider.
        alarms.push_back(clock.setAlarm(clock.now(), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            std::function<void()> notify;
            {
                std::lock_guard inner(self->mutex);
                if (!self->alive) return;
                notify = self->listener;
            }
            if (notify) notify();
        }));
        // Alarm ids are kept so the provider's destructor can cancel them; past 64, the oldest 32
        // are forgotten.
        if (alarms.size() > 64) alarms.erase(alarms.begin(), alarms.begin() + 32);
    }

    const std::unique_ptr<Ieee1394> bus;
    Clock& clock;
    const Report report;
    Ieee1394::Handle* probe = nullptr;
    std::vector<Ieee1394::Handle*> ports;
    std::vector<int> portNumbers;
    bool rescan = true;
    Clock::TimePoint nextPortCheck{};
    std::vector<std::pair<std::string, bool>> lastNodes;
    std::vector<std::string> reportedNodes;
    std::unique_ptr<PollLoop> loop;

    mutable std::mutex mutex;  // guards what follows; also taken by streams
    // Cleared by the provider's destructor; notifyChange and the alarm callbacks check it under
    // the mutex, so no listener runs after that.
    bool alive = true;
    std::vector<Entry> entries;
    std::function<void()> listener;
    std::vector<Clock::AlarmId> alarms;
};

namespace {

// One open device: a handle of its own on the device's port, a connection to the device's output
// plug (or its broadcast channel), and a DV receiver whose packets are assembled into frames.
class StreamCore {
  public:
    // bus_ and clock_ refer into the shared state, which provider_ keeps alive for the core's
    // whole life.
    StreamCore(std::shared_ptr<FirewireProvider::Shared> provider, FrameSink& sink,
               const Entry& entry)
        : provider_(std::move(provider)),
          bus_(*provider_->bus),
          clock_(provider_->clock),
          sink_(sink),
          guid_(entry.guid),
          node_(entry.node),
          assembler_([this](std::span<const std::uint8_t> frame) { onFrame(frame); }) {}

    // Stops receiving, disconnects only if a CMP connection was made and the device was not lost,
    // then frees the handle. A core that never got a handle does nothing here.
    ~StreamCore() {
        if (!handle_) return;
        bus_.dvStop(handle_);
        if (connected_ && !lost_)
            bus_.cmpDisconnect(handle_, node_, oplug_, local_, iplug_, channel_, bandwidth_);
        bus_.destroyHandle(handle_);
    }

    // Tries a CMP connection from the device's output plug, with bandwidth_ passed in as 1; on a
    // negative channel it listens on the broadcast channel without a connection. On an error
    // return handle_ stays set, and the destructor frees it.
    Result<void> connect(int port) {
        handle_ = bus_.newHandle();
        if (!handle_) return Error{"cannot open the FireWire stack"};
        if (bus_.setPort(handle_, port) != 0)
            return Error{"cannot open FireWire port " + std::to_string(port)};
        local_ = bus_.localId(handle_);
        bandwidth_ = 1;
        channel_ = bus_.cmpConnect(handle_, node_, &oplug_, local_, &iplug_, &bandwidth_);
        connected_ = channel_ >= 0;
        if (!connected_) channel_ = firewire::kBroadcastChannel;
        // The device may not send all of the frame it was sending while the bus was reset.
        bus_.setBusResetHandler(handle_, [this] {
            resetSeen_ = true;
            assembler_.interrupt();
        });
        if (!receive()) return Error{"cannot receive DV on channel " + std::to_string(channel_)};
        return {};
    }

    // The loop's callback holds a shared_ptr to the core, so the core lives as long as the loop
    // keeps that callback.
    void start(const std::shared_ptr<StreamCore>& self) {
        loop_ = std::make_unique<PollLoop>(clock_, FirewireProvider::kVirtualTick,
                                           [self] { return self->step(); });
        loop_->start();
    }

    // stopped_ is set before the loop stops, so onFrame passes no further frame to the sink.
    void stop() {
        stopped_ = true;
        if (loop_) loop_->stop();
    }

    // The counts come from atomics refreshed at each frame and each step, so they can trail the
    // assembler slightly.
    StreamCounters counters() const { return {delivered_.load(), dropped_.load()}; }

  private:
    bool receive() {
        return bus_.dvReceive(handle_, channel_,
                              [this](std::span<const std::uint8_t> payload, unsigned lost) {
                                  assembler_.packet(payload, lost);
                              });
    }

    void onFrame(std::span<const std::uint8_t> frame) {
        delivered_ = assembler_.delivered();
        if (!stopped_) sink_.onFrame(frame, clock_.now());
    }

    // Drains events until none are pending, the controller fails or the stream stops; a reset
    // flagged during an iterate is handled before the next one.
    PollLoop::Wait step() {
        while (!lost_ && !stopped_ && bus_.pending(handle_)) {
            if (bus_.loopIterate(handle_) < 0) lost_ = true;  // the controller went
            if (resetSeen_ && !lost_) afterReset();
        }
        delivered_ = assembler_.delivered();
        dropped_ = assembler_.dropped();
        // The partial frame is dropped and counted, and stopped_ is set before onDeviceLost, so
        // the sink hears of the loss once.
        if (lost_ && !stopped_) {
            assembler_.interrupt();
            dropped_ = assembler_.dropped();
            stopped_ = true;
            sink_.onDeviceLost();
            loop_->stop();
            return {};
        }
        // Otherwise waits only on this stream's fd, with no deadline.
        return {{bus_.fd(handle_)}, Clock::TimePoint::max()};
    }

    // Node ids are handed out anew at every reset: find the device again by its unique id, and
    // restore the connection, which the device drops unless it is restored within a second.
    void afterReset() {
        resetSeen_ = false;
        const int count = bus_.nodeCount(handle_);
        std::optional<NodeId> found;
        for (int phy = 0; phy < count && !found; ++phy) {
            const NodeId node = static_cast<NodeId>(firewire::kLocalBus | phy);
            const auto rom = bus_.readRom(handle_, node);
            if (rom && rom->guid == guid_) found = node;
        }
        // A device whose GUID is no longer on the bus marks the stream lost.
        if (!found) {
            lost_ = true;
            return;
        }
        node_ = *found;
        local_ = bus_.localId(handle_);
        // A broadcast stream has no connection to restore and keeps listening on the broadcast
        // channel.
        if (!connected_) return;
        const int channel =
            bus_.cmpReconnect(handle_, node_, &oplug_, local_, &iplug_, &bandwidth_, channel_);
        // Reception restarts only if the device came back on a different channel; a failed or
        // same-channel reconnect leaves it as it was.
        if (channel >= 0 && channel != channel_) {
            bus_.dvStop(handle_);
            channel_ = channel;
            if (!receive()) lost_ = true;
        }
    }

    std::shared_ptr<FirewireProvider::Shared> provider_;  // keeps the bus alive
    Ieee1394& bus_;
    Clock& clock_;
    FrameSink& sink_;
    const std::uint64_t guid_;
    NodeId node_;
    NodeId local_ = 0;
    Ieee1394::Handle* handle_ = nullptr;
    int oplug_ = -1;
    int iplug_ = -1;
    int bandwidth_ = 0;
    int channel_ = -1;
    bool connected_ = false;
    bool resetSeen_ = false;
    bool lost_ = false;
    std::atomic<bool> stopped_{false};
    firewire::DvAssembler assembler_;
    std::unique_ptr<PollLoop> loop_;
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

// The object callers hold: one reference to the core, and a destructor that only asks the core to
// stop.
class FirewireStream final : public CameraStream {
  public:
    explicit FirewireStream(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}
    // The core is released here, or by its loop right after the step that is running (when the
    // stream is destroyed from within one of its own calls).
    ~FirewireStream() override { core_->stop(); }
    StreamCounters counters() const override { return core_->counters(); }

  private:
    std::shared_ptr<StreamCore> core_;
};

}  // namespace

// nodesChanged is called first to record the node list, so the first timed check does not report a
// change and rescan at once. The loop holds a raw pointer, so Shared is not kept alive by its own
// loop; the destructor stops the loop before shared_ goes.
std::unique_ptr<FirewireProvider> FirewireProvider::create(std::unique_ptr<Ieee1394> bus,
                                                           Clock& clock, Report report) {
    auto shared = std::make_shared<Shared>(std::move(bus), clock, std::move(report));
    shared->nodesChanged();
    shared->scan(false);
    shared->nextPortCheck = clock.now() + kPortCheck;
    shared->loop = std::make_unique<PollLoop>(clock, kVirtualTick,
                                              [raw = shared.get()] { return raw->step(); });
    shared->loop->start();
    return std::unique_ptr<FirewireProvider>(new FirewireProvider(std::move(shared)));
}

FirewireProvider::FirewireProvider(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

// Stops the monitor loop, then under the mutex marks the state dead, drops the listener and takes
// the alarm ids, and cancels those alarms after unlocking. An alarm already running finds alive
// false; Shared may live on while streams hold it.
FirewireProvider::~FirewireProvider() {
    shared_->loop->stop();
    std::vector<Clock::AlarmId> alarms;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->alive = false;
        shared_->listener = nullptr;
        alarms.swap(shared_->alarms);
    }
    for (auto id : alarms) shared_->clock.cancelAlarm(id);
}

// Copies the entries under the mutex, giving the list from the last completed scan.
std::vector<DeviceInfo> FirewireProvider::devices() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<DeviceInfo> out;
    for (const auto& entry : shared_->entries) out.push_back(entry.info);
    return out;
}

// An alarm that copied the old listener before this takes the mutex may still call the old one.
void FirewireProvider::setChangeListener(std::function<void()> listener) {
    std::lock_guard lock(shared_->mutex);
    shared_->listener = std::move(listener);
}

// The entry is copied out under the lock, so a rescan during connect cannot change it.
Result<std::unique_ptr<CameraStream>> FirewireProvider::open(const std::string& id,
                                                             FrameSink& sink) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& e : shared_->entries)
            if (e.info.id == id) entry = e;
    }
    if (!entry) return Error{"no DV device \"" + id + "\""};
    // The core shares Shared, so the bus outlives the provider while a stream is open.
    auto core = std::make_shared<StreamCore>(shared_, sink, *entry);
    // On failure the core is released here, and its destructor frees any handle it opened.
    if (auto connected = core->connect(entry->port); !connected) return connected.error();
    // The loop starts only after a successful connect.
    core->start(core);
    return std::unique_ptr<CameraStream>(new FirewireStream(std::move(core)));
}

}  // namespace tavrel::devices
