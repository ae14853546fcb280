#include "devices/firewire/firewire_provider.h"

#include "devices/firewire/dv_assembler.h"
#include "devices/firewire/frame_handoff.h"
#include "devices/poll_loop.h"
#include "devices/provider_core.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

namespace tavrel::devices {

using firewire::Ieee1394;
using firewire::NodeId;

namespace {

// AV/C subunit types (the five high bits of a SUBUNIT INFO entry).
constexpr int kSubunitDisc = 3;
constexpr int kSubunitTape = 4;
constexpr int kSubunitTuner = 5;
constexpr int kSubunitCamera = 7;
constexpr int kSubunitAudio = 1;
constexpr int kSubunitMusic = 0x0c;

std::set<int> subunitTypes(const std::array<std::uint32_t, 8>& table) {
    std::set<int> types;
    for (std::uint32_t page : table) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const int entry = static_cast<int>((page >> shift) & 0xff);
            if (entry != 0xff) types.insert(entry >> 3);
        }
    }
    return types;
}

// A DV converter box has neither tape nor camera; a sound card, which has audio or music
// subunits, is never asked for a connection.
bool mayBeConverter(const std::array<std::uint32_t, 8>& table) {
    const auto types = subunitTypes(table);
    return !types.contains(kSubunitAudio) && !types.contains(kSubunitMusic);
}

// STATUS of OUTPUT SIGNAL MODE to the tape subunit: ctype 01, subunit 20 (tape, id 0), opcode 78,
// operand FF. A response 0C (implemented) carries the mode in its low byte, bit 7 set for 50 Hz.
constexpr std::uint32_t kOutputSignalModeStatus = 0x012078ff;
constexpr std::uint32_t kResponseMask = 0x0f000000;
constexpr std::uint32_t kResponseImplemented = 0x0c000000;

// The signal modes of the AV/C tape subunit that are MPEG-2 transport stream (the 0x10 group, at
// 60 or, with bit 7, 50 Hz): what an HDV camcorder answers. The DV modes are SD, SDL and HD.
bool isMpegSignalMode(std::uint8_t mode) {
    return (mode & 0x70) == 0x10;
}

// How long udev may take to give a new /dev/fw* node its group.
constexpr Clock::Duration kUdevSettle = std::chrono::seconds(1);

std::string deviceId(std::uint64_t guid) {
    char text[32];
    std::snprintf(text, sizeof text, "fw:%016" PRIx64, guid);
    return text;
}

struct Entry {
    DeviceInfo info;
    std::uint64_t guid;
    int port;
    NodeId node;
    std::string product;  // vendor and model from the configuration ROM, where it has them
};

// What a user needs to tell devices apart (they all bind under one friendly name) and to pick
// one with TAVREL_CAMERA=firewire:GUID.
std::string describe(const std::string& product, DeviceType type, std::uint64_t guid) {
    return (product.empty() ? std::string("a DV device") : product) + " (" + deviceTypeName(type) +
           ", GUID " + deviceId(guid).substr(3) + ")";
}

Entry makeEntry(std::uint64_t guid, int port, NodeId node, const std::string& product,
                DeviceType type, media::DvSystem system) {
    DeviceInfo info{deviceId(guid), kDvFriendlyName, type, system, describe(product, type, guid)};
    return {std::move(info), guid, port, node, product};
}

// The devices listed (those not silent), in any order: node numbers, and so the order of a scan,
// change with every reset.
std::vector<std::tuple<std::string, DeviceType, media::DvSystem>> listedKeys(
    const std::vector<Entry>& entries, const std::set<std::uint64_t>& silent) {
    std::vector<std::tuple<std::string, DeviceType, media::DvSystem>> keys;
    for (const auto& e : entries)
        if (!silent.contains(e.guid)) keys.emplace_back(e.info.id, e.info.type, e.info.system);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

std::optional<DeviceType> deviceTypeFromSubunits(const std::array<std::uint32_t, 8>* table) {
    if (!table) return DeviceType::Unknown;
    const std::set<int> types = subunitTypes(*table);
    if (types.contains(kSubunitCamera)) return DeviceType::Camera;
    if (!types.contains(kSubunitTape)) return std::nullopt;
    if (types.contains(kSubunitTuner) || types.contains(kSubunitDisc))
        return DeviceType::MediaController;
    return DeviceType::Vcr;
}

Result<FirewireOptions> parseFirewireOptions(std::string_view options) {
    FirewireOptions out;
    while (!options.empty()) {
        const auto comma = options.find(',');
        std::string_view item = options.substr(0, comma);
        options = comma == std::string_view::npos ? std::string_view{} : options.substr(comma + 1);
        const auto bad = [&] {
            return Error{"bad FireWire option \"" + std::string(item) +
                         "\" (GUID as 16 hex digits, signal=SECONDS)"};
        };
        if (item.starts_with("signal=")) {
            const std::string value(item.substr(7));
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || end != value.c_str() + value.size() || !(seconds > 0) ||
                seconds > 3600)
                return bad();
            out.signalTimeout =
                std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
            continue;
        }
        if (item.starts_with("fw:")) item.remove_prefix(3);
        if (item.starts_with("0x")) item.remove_prefix(2);
        std::uint64_t guid = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), guid, 16);
        if (item.empty() || item.size() > 16 || error != std::errc{} ||
            end != item.data() + item.size())
            return bad();
        out.guid = guid;
    }
    return out;
}

std::string noFirewireStackMessage() {
    return "FireWire: this machine has no FireWire stack, so no DV device can be seen. Load the "
           "driver (sudo modprobe firewire-ohci; /sys/bus/firewire then exists) and start Tavrel "
           "again, or choose another camera with TAVREL_CAMERA.";
}

bool firewireStackPresent() {
    std::error_code error;
    return std::filesystem::exists("/sys/bus/firewire", error);
}

struct FirewireProvider::Shared : std::enable_shared_from_this<FirewireProvider::Shared> {
    Shared(std::unique_ptr<Ieee1394> b, Clock& c, Report r, FirewireOptions o)
        : bus(std::move(b)),
          clock(c),
          report(std::move(r)),
          options(o),
          core(ProviderCore::create(c)) {}

    ~Shared() {
        for (auto* handle : ports)
            if (handle) bus->destroyHandle(handle);
        if (probe) bus->destroyHandle(probe);
    }

    // --- On the monitor loop (and in create, before the loop starts) ---

    PollLoop::Wait step() {
        bool broken = false;
        for (auto* handle : ports) {
            while (handle && bus->pending(handle)) {
                if (bus->loopIterate(handle) < 0) {
                    broken = true;
                    break;
                }
            }
        }
        const Clock::TimePoint now = clock.now();
        // A node made, removed or given other permissions is a controller or a device that came
        // or went, or a user now allowed in: looked at at once.
        if (bus->takeNodeEvents()) {
            nodesChanged();
            rescan = true;
        }
        if (now >= nextPortCheck) {
            nextPortCheck = now + (bus->nodeEventsFd() >= 0 ? kPortCheckWithEvents : kPortCheck);
            if (portsChanged()) rescan = true;
        }
        if (now >= settleScanAt) {
            settleScanAt = Clock::TimePoint::max();
            rescan = true;
        }
        if (broken) closePorts();
        // The first look is the start: nothing to notify of, what stands in the way said at once.
        if (rescan || broken) scan(!std::exchange(firstScan, false));
        if (clock.now() >= explainAt) {
            explainAt = Clock::TimePoint::max();
            explainPermissions();
        }
        const Clock::TimePoint nextAdmission = admitQuiet(now);
        tendWatches();
        PollLoop::Wait wait;
        for (auto* handle : ports)
            if (handle) wait.fds.push_back(bus->fd(handle));
        wait.fds.push_back(bus->nodeEventsFd());
        wait.deadline = std::min({nextPortCheck, settleScanAt, nextAdmission, explainAt});
        return wait;
    }

    // libraw1394 counts the ports once, when a handle is made, among the nodes it could open
    // then: every look at the ports is made through a new handle.
    int probePorts() {
        if (probe) bus->destroyHandle(probe);
        probe = bus->newHandle();
        return probe ? std::max(bus->portCount(probe), 0) : 0;
    }

    // A port that would not open is tried again here, alone, so that the ports that work keep
    // their handles and the devices on them hear nothing of it.
    bool portsChanged() {
        if (probePorts() != static_cast<int>(ports.size())) return true;
        bool opened = false;
        for (std::size_t port = 0; port < ports.size(); ++port) {
            if (ports[port]) continue;
            ports[port] = openPort(static_cast<int>(port));
            opened = opened || ports[port];
        }
        return nodesChanged() || opened;
    }

    bool nodesChanged() {
        std::vector<std::pair<std::string, bool>> now;
        for (const auto& node : bus->deviceNodes()) now.emplace_back(node.path, node.accessible);
        if (now == lastNodes) return false;
        lastNodes = now;
        return true;
    }

    void closePorts() {
        for (auto* handle : ports)
            if (handle) bus->destroyHandle(handle);
        ports.clear();
    }

    Ieee1394::Handle* openPort(int port) {
        Ieee1394::Handle* handle = bus->newHandle();
        if (!handle) return nullptr;
        if (bus->setPort(handle, port) != 0) {
            bus->destroyHandle(handle);
            return nullptr;
        }
        bus->setBusResetHandler(handle, [this] {
            rescan = true;
            resetSeen = true;
            lastReset = clock.now();
        });
        return handle;
    }

    // A handle knows the nodes it could open when it was made, and, for a user who may not open
    // the controller's own node, the node ids and generation of that moment: every scan is made
    // through new ones.
    void openPorts() {
        const int count = probePorts();
        closePorts();
        ports.assign(static_cast<std::size_t>(count), nullptr);
        for (int port = 0; port < count; ++port)
            ports[static_cast<std::size_t>(port)] = openPort(port);
    }

    // `notify`: tell the listener when the list changed (not for the first scan, which is the
    // start).
    void scan(bool notify = true) {
        rescan = false;
        const bool afterReset = std::exchange(resetSeen, false);
        openPorts();
        std::vector<Entry> previous;
        {
            std::lock_guard lock(mutex);
            previous = entries;
        }
        auto known = [&](std::uint64_t guid) -> const Entry* {
            for (const auto& e : previous)
                if (e.guid == guid) return &e;
            return nullptr;
        };
        std::vector<Entry> found;
        std::set<std::uint64_t> unheard;
        for (std::size_t i = 0; i < ports.size(); ++i) {
            Ieee1394::Handle* handle = ports[i];
            if (!handle) continue;
            const int count = bus->nodeCount(handle);
            const NodeId local = bus->localId(handle);
            for (int phy = 0; phy < count; ++phy) {
                const NodeId node = static_cast<NodeId>(firewire::kLocalBus | phy);
                if (node == local) continue;
                const auto rom = bus->readRom(handle, node);
                if (!rom || !rom->avc) continue;
                if (options.guid && rom->guid != *options.guid) continue;
                // A known device is asked again only after a reset, which is when a camcorder
                // switched between camera and VCR changes its subunits; a port check costs it
                // no AV/C command, and an answer lost to a reset keeps what it was.
                const Entry* before = known(rom->guid);
                std::array<std::uint32_t, 8> table{};
                const bool answered =
                    (!before || afterReset) && bus->subunitInfo(handle, node, table);
                auto type = deviceTypeFromSubunits(answered ? &table : nullptr);
                if (before) {
                    Entry again = *before;
                    again.port = static_cast<int>(i);
                    again.node = node;
                    if (answered && type)
                        again = makeEntry(again.guid, again.port, node, again.product, *type,
                                          again.info.system);
                    found.push_back(again);
                    continue;
                }
                // Listed once it is heard sending DV, like a device whose signal came back.
                if (!type && mayBeConverter(table)) {
                    type = DeviceType::Unknown;
                    unheard.insert(rom->guid);
                }
                if (!type) continue;
                media::DvSystem system = media::DvSystem::Ntsc;
                // Asked of the tape subunit, which camcorders keep in camera mode too; a device
                // that does not answer is taken for NTSC until its frames say otherwise.
                const auto mode = bus->avcTransaction(handle, node, kOutputSignalModeStatus);
                if (mode && (*mode & kResponseMask) == kResponseImplemented) {
                    // Kept, unlisted, with a watch waiting for DV: its output may be switched to
                    // DV in its menu at any time, and no bus reset says so.
                    if (isMpegSignalMode(static_cast<std::uint8_t>(*mode))) {
                        sentHdv(rom->guid);
                        unheard.insert(rom->guid);
                    }
                    if (*mode & 0x80) system = media::DvSystem::Pal;
                }
                std::string product = rom->vendor;
                if (!rom->model.empty()) product += (product.empty() ? "" : " ") + rom->model;
                found.push_back(
                    makeEntry(rom->guid, static_cast<int>(i), node, product, *type, system));
            }
        }
        // Within a burst of resets a device may be missing for a moment: it is kept until the
        // bus has been quiet for kResetSettle, and looked for again then.
        const Clock::TimePoint settled = lastReset + kResetSettle;
        if (clock.now() < settled) {
            for (const auto& e : previous) {
                const bool here = std::any_of(found.begin(), found.end(),
                                              [&](const Entry& f) { return f.guid == e.guid; });
                if (!here) {
                    found.push_back(e);
                    settleScanAt = std::min(settleScanAt, settled);
                }
            }
        }
        // At the start at once; later, once udev has had the time to give a node that just came
        // its group (a device's node is root's alone for a moment, as the controller's is).
        if (found.empty() && !notify)
            explainPermissions();
        else
            explainAt = found.empty() ? std::min(explainAt, clock.now() + kUdevSettle)
                                      : Clock::TimePoint::max();
        bool changed = false;
        {
            std::lock_guard lock(mutex);
            const auto before = listedKeys(entries, silent);
            listen(previous, found, unheard);
            entries = std::move(found);
            const auto gone = [&](std::uint64_t guid) {
                return std::none_of(entries.begin(), entries.end(),
                                    [&](const Entry& e) { return e.guid == guid; });
            };
            std::erase_if(silent, gone);
            std::erase_if(announceWhenHeard, gone);
            std::erase_if(listening, [&](const auto& item) { return gone(item.first); });
            changed = listedKeys(entries, silent) != before;
        }
        if (changed && notify) core->notifyChange();
    }

    // A device new on the bus is listed only once it is known to send DV and not HDV: when it
    // is heard sending DV, or, for a caller that starts its deck itself, when it has sent nothing
    // for kFirstListen (a deck with its tape stopped). A converter box (`unheard`) waits for DV
    // in any case. Until then it is silent, and a watch listens to it. Under the mutex.
    void listen(const std::vector<Entry>& before, const std::vector<Entry>& now,
                const std::set<std::uint64_t>& unheard) {
        for (const auto& e : now) {
            if (std::any_of(before.begin(), before.end(),
                            [&](const Entry& b) { return b.guid == e.guid; }))
                continue;
            silent.insert(e.guid);
            announceWhenHeard.insert(e.guid);
            if (options.listQuiet && !unheard.contains(e.guid))
                listening[e.guid] = clock.now() + kFirstListen;
        }
    }

    // Lists the devices that sent nothing while they were listened to; says when to look again.
    Clock::TimePoint admitQuiet(Clock::TimePoint now) {
        std::vector<std::uint64_t> quiet;
        Clock::TimePoint next = Clock::TimePoint::max();
        {
            std::lock_guard lock(mutex);
            // In the order of the bus, as they are listed.
            for (const auto& e : entries) {
                const auto it = listening.find(e.guid);
                if (it == listening.end()) continue;
                if (it->second <= now)
                    quiet.push_back(e.guid);
                else
                    next = std::min(next, it->second);
            }
        }
        for (auto guid : quiet) heard(guid);
        return next;
    }

    // With no device found, say what stands in the way, once for each set of nodes: no device
    // node at all (nothing is on: the controller's own node, root's alone on Debian, needs no
    // permission), a node of a group the user is not in, or one the user joined since logging in.
    void explainPermissions() {
        const auto nodes = bus->deviceNodes();
        std::vector<Ieee1394::DeviceNode> closed;
        for (const auto& node : nodes)
            if (!node.accessible) closed.push_back(node);
        std::vector<std::string> paths;
        for (const auto& node : closed) paths.push_back(node.path);
        // Said again when a node's group changes: udev gives a new node its group a moment after
        // it is made, which turns "nothing is on" into "no permission".
        std::vector<std::string> said;
        for (const auto& node : closed) said.push_back(node.path + " " + node.group);
        const bool onlyControllers =
            std::all_of(closed.begin(), closed.end(),
                        [](const Ieee1394::DeviceNode& node) { return node.group == "root"; });
        if (closed.empty() || said == reportedNodes) return;
        reportedNodes = said;
        if (onlyControllers && closed.size() == nodes.size()) {
            tell("FireWire: no DV device is on the bus (" + joined(paths) +
                 " is the controller's own node, which Tavrel does not need). Connect the "
                 "camcorder or deck and switch it on, to play (VCR) or camera.");
            return;
        }
        std::string message = "FireWire: no permission to open ";
        std::string group;
        bool sinceLogin = false;
        for (std::size_t i = 0; i < closed.size(); ++i) {
            if (i) message += ", ";
            message += closed[i].path;
            if (!closed[i].group.empty()) message += " (group " + closed[i].group + ")";
            if (group.empty() && !closed[i].group.empty() && closed[i].group != "root") {
                group = closed[i].group;
                sinceLogin = closed[i].groupSinceLogin;
            }
        }
        if (sinceLogin) {
            message += ". You are in the group \"" + group +
                       "\" now, but this login began before you joined it: log out and in again "
                       "(or start Tavrel from \"newgrp " +
                       group + "\")";
        } else if (!group.empty()) {
            message += ". Join the group \"" + group + "\" (sudo adduser $USER " + group +
                       ") and log in again";
        } else {
            // The node to look at is a device's, not the controller's own (root's by design).
            const auto unnamed =
                std::find_if(closed.begin(), closed.end(),
                             [](const Ieee1394::DeviceNode& node) { return node.group != "root"; });
            message +=
                ". Join the group \"video\" (sudo adduser $USER video) and log in again, "
                "or check the node's group with ls -l " +
                (unnamed != closed.end() ? unnamed : closed.begin())->path;
        }
        message += "; until then no DV device can be seen.";
        tell(message);
    }

    static std::string joined(const std::vector<std::string>& paths) {
        std::string out;
        for (const auto& path : paths) out += (out.empty() ? "" : ", ") + path;
        return out;
    }

    void tell(const std::string& message) {
        if (report)
            report(message);
        else
            std::cerr << "tavrel: " << message << std::endl;
    }

    // --- Any thread ---

    // The device sent no DV for the signal time (or sent what is not DV): it is gone until it
    // sends DV again, which a watch set up by the monitor loop listens for.
    void silence(std::uint64_t guid) {
        {
            std::lock_guard lock(mutex);
            if (!core->alive() || !silent.insert(guid).second) return;
        }
        core->notifyChange();
        if (loop) loop->wake();
    }
    void heard(std::uint64_t guid) {
        std::optional<Entry> first;
        bool several = false;
        {
            std::lock_guard lock(mutex);
            listening.erase(guid);
            if (!core->alive() || silent.erase(guid) == 0) return;
            if (announceWhenHeard.erase(guid))
                for (const auto& e : entries)
                    if (e.guid == guid) first = e;
            several = entries.size() > 1;
        }
        if (first) announce(*first, several);
        core->notifyChange();
        if (loop) loop->wake();
    }

    void announce(const Entry& entry, bool several) {
        std::string line =
            "FireWire: found " + entry.info.description + " as \"" + kDvFriendlyName + "\"";
        if (several && !options.guid)
            line += "; with several connected, choose one with TAVREL_CAMERA=firewire:" +
                    entry.info.id.substr(3);
        tell(line + ".");
    }

    // A device that sends MPEG-2 transport stream is an HDV camcorder: said once, and it stays
    // unlisted until it sends DV.
    void sentHdv(std::uint64_t guid) {
        {
            std::lock_guard lock(mutex);
            listening.erase(guid);
            if (!core->alive() || !hdvTold.insert(guid).second) return;
        }
        tell("FireWire: the device " + deviceId(guid) +
             " sends HDV (MPEG-2). HDV is not supported; switch the camera's output to DV (in its "
             "menu, often \"i.LINK conversion\" or \"HDV/DV\").");
    }

    // Defined with StreamCore below.
    void tendWatches();
    void endWatches();
    struct Watch;

    const std::unique_ptr<Ieee1394> bus;
    Clock& clock;
    const Report report;
    const FirewireOptions options;
    const std::shared_ptr<ProviderCore> core;
    Ieee1394::Handle* probe = nullptr;
    std::vector<Ieee1394::Handle*> ports;  // by port number; null where the port would not open
    bool rescan = true;
    bool firstScan = true;
    bool resetSeen = false;
    Clock::TimePoint nextPortCheck{};
    Clock::TimePoint lastReset = Clock::TimePoint::min() + kResetSettle;
    Clock::TimePoint settleScanAt = Clock::TimePoint::max();
    std::vector<std::pair<std::string, bool>> lastNodes;
    std::vector<std::string> reportedNodes;
    Clock::TimePoint explainAt = Clock::TimePoint::max();  // what stands in the way, said then
    std::mutex watchesMutex;  // watches are made on the loop, and taken over by open()
    std::map<std::uint64_t, std::shared_ptr<Watch>> watches;
    Clock::TimePoint nextWatchStart{};
    std::unique_ptr<PollLoop> loop;

    mutable std::mutex mutex;  // guards what follows; also taken by streams
    std::vector<Entry> entries;
    std::set<std::uint64_t> silent;                       // on the bus, but sending no DV
    std::set<std::uint64_t> hdvTold;                      // said once per device
    std::set<std::uint64_t> announceWhenHeard;            // told of once listed
    std::map<std::uint64_t, Clock::TimePoint> listening;  // new, listed by then if still quiet
};

namespace {

// One open device: a handle of its own on the device's port, a connection to the device's output
// plug (or its broadcast channel), and a receiver whose packets are assembled into frames. The
// controller gives a channel to one receiver at a time: the watch that listens to a silent device
// hands its core over to the recording that opens the device, and a core lets the channel go as
// soon as its stream ends.
class StreamCore {
  public:
    // `signalTimeout`: how long without a whole frame before the device counts as gone; zero for
    // a watch, which waits for the signal as long as it takes.
    StreamCore(std::shared_ptr<FirewireProvider::Shared> provider, FrameSink& sink,
               const Entry& entry, Clock::Duration signalTimeout)
        : provider_(std::move(provider)),
          bus_(*provider_->bus),
          clock_(provider_->clock),
          guid_(entry.guid),
          port_(entry.port),
          node_(entry.node),
          signalTimeout_(signalTimeout),
          assembler_([this](std::span<const std::uint8_t> frame) { onFrame(frame); }),
          handoff_(std::make_shared<firewire::FrameHandoff>(clock_, sink,
                                                            FirewireProvider::kHandoffFrames)) {}

    ~StreamCore() {
        if (!handle_) return;
        release();
        if (connected_ && !gone_) {
            // Through a new handle: the stream's own sees the bus as it was when it was made.
            if (Ieee1394::Handle* fresh = freshHandle()) {
                if (const auto node = locate(fresh))
                    bus_.cmpDisconnect(fresh, *node, oplug_, bus_.localId(fresh), iplug_, channel_,
                                       bandwidth_);
                bus_.destroyHandle(fresh);
            }
        }
        bus_.destroyHandle(handle_);
    }

    Result<void> connect() {
        handle_ = bus_.newHandle();
        if (!handle_) return Error{"cannot open the FireWire stack"};
        if (bus_.setPort(handle_, port_) != 0)
            return Error{"cannot open FireWire port " + std::to_string(port_)};
        local_ = bus_.localId(handle_);
        bandwidth_ = 1;
        channel_ = bus_.cmpConnect(handle_, node_, &oplug_, local_, &iplug_, &bandwidth_);
        connected_ = channel_ >= 0;
        if (!connected_) channel_ = firewire::kBroadcastChannel;
        // The device may not send all of the frame it was sending while the bus was reset.
        bus_.setBusResetHandler(handle_, [this] {
            restoring_ = true;
            lastReset_ = clock_.now();
            assembler_.interrupt();
        });
        std::string why;
        if (!receive(&why))
            return Error{"cannot receive DV on FireWire channel " + std::to_string(channel_) +
                         ": " + why};
        lastFrame_ = lastPacket_ = clock_.now();
        return {};
    }

    void start(const std::shared_ptr<StreamCore>& self) {
        loop_ = std::make_unique<PollLoop>(clock_, FirewireProvider::kVirtualTick,
                                           [self] { return self->step(); });
        loop_->start();
    }

    // The watch's core goes on as the recording's: frames from now on go to `sink`.
    void adopt(FrameSink& sink, Clock::Duration signalTimeout) {
        auto fresh = std::make_shared<firewire::FrameHandoff>(clock_, sink,
                                                              FirewireProvider::kHandoffFrames);
        std::shared_ptr<firewire::FrameHandoff> old;
        {
            std::lock_guard lock(sinkMutex_);
            old = std::exchange(handoff_, std::move(fresh));
            signalTimeout_ = signalTimeout;
            lastFrame_ = clock_.now();
            rebase_ = true;
            handedOn_ = 0;
        }
        old->stop();
        if (loop_) loop_->wake();
    }

    void stop() {
        stopped_ = true;
        if (loop_) loop_->stop();
        handoff()->stop();
    }

    // Lets the channel go now, so that a watch may have it at once.
    void release() {
        std::lock_guard lock(receiveMutex_);
        if (handle_ && receiving_) bus_.isoStop(handle_);
        receiving_ = false;
    }

    StreamCounters counters() const { return {delivered_.load(), dropped_.load()}; }

  private:
    bool receive(std::string* why = nullptr) {
        std::lock_guard lock(receiveMutex_);
        receiving_ = bus_.isoReceive(
            handle_, channel_, FirewireProvider::kReceiveBufferPackets,
            [this](std::span<const std::uint8_t> payload, unsigned lost) {
                lastPacket_ = clock_.now();
                flushed_ = false;
                if (isTransportStream(payload))
                    transportStream_ = true;
                else
                    assembler_.packet(payload, lost);
            },
            why);
        return receiving_;
    }

    // An HDV camcorder sends MPEG-2 transport stream packets, each 192 bytes behind a four-byte
    // source packet header, starting with the sync byte 0x47; DV packets are 480 bytes.
    static bool isTransportStream(std::span<const std::uint8_t> payload) {
        if (payload.empty() || payload.size() % 192 != 0) return false;
        for (std::size_t at = 0; at < payload.size(); at += 192)
            if (payload[at + 4] != 0x47) return false;
        return true;
    }

    // The sink's calls are made outside sinkMutex_: a sink may end its stream from within one.
    std::shared_ptr<firewire::FrameHandoff> handoff() {
        std::lock_guard lock(sinkMutex_);
        return handoff_;
    }

    void onFrame(std::span<const std::uint8_t> frame) {
        const Clock::TimePoint now = clock_.now();
        {
            std::lock_guard lock(sinkMutex_);
            lastFrame_ = now;
            heardAny_ = true;
        }
        if (stopped_) return;
        const bool taken = handoff()->push(frame, now);
        {
            std::lock_guard lock(sinkMutex_);
            ++(taken ? handedOn_ : handoffLost_);
        }
        updateCounters();
    }

    // A frame the sink had no room for is as lost as one the bus lost. Counted from the hand-over
    // for a stream that was a watch before.
    void updateCounters() {
        std::lock_guard lock(sinkMutex_);
        if (std::exchange(rebase_, false)) {
            droppedBase_ = assembler_.dropped() + handoffLost_;
        }
        delivered_ = handedOn_;
        dropped_ = assembler_.dropped() + handoffLost_ - droppedBase_;
    }

    PollLoop::Wait step() {
        while (!lost_ && !stopped_ && bus_.pending(handle_)) {
            if (bus_.loopIterate(handle_) < 0) lost_ = gone_ = true;  // the controller went
        }
        const Clock::TimePoint now = clock_.now();
        // The kernel hands packets on every kIrqInterval of them: when the device falls silent,
        // the last ones (the tape's last frame) are asked for.
        if (!lost_ && !stopped_ && !flushed_ && now - lastPacket_ >= kFlushAfter) {
            flushed_ = true;
            bus_.isoFlush(handle_);
        }
        // After a burst of resets, once: the connection first, as the device drops it unless it
        // is restored within a second.
        if (restoring_ && !lost_ && !stopped_) restore(now);
        Clock::Duration signalTimeout;
        Clock::TimePoint lastFrame;
        bool heardAny = false;
        {
            std::lock_guard lock(sinkMutex_);
            signalTimeout = signalTimeout_;
            lastFrame = lastFrame_;
            heardAny = heardAny_;
        }
        // A watch goes on waiting for DV, whatever else comes meanwhile.
        if (!lost_ && !stopped_ && std::exchange(transportStream_, false)) {
            provider_->sentHdv(guid_);
            if (signalTimeout > Clock::Duration::zero()) lost_ = silenced_ = true;
        }
        // A device listed quiet is waited for until it sends (its deck is being started).
        const bool timing =
            signalTimeout > Clock::Duration::zero() && (heardAny || !provider_->options.listQuiet);
        if (!lost_ && !stopped_ && timing && now - lastFrame >= signalTimeout)
            lost_ = silenced_ = true;
        updateCounters();
        if (lost_ && !stopped_) {
            assembler_.interrupt();
            updateCounters();
            stopped_ = true;
            // The channel is let go before anyone hears of the end, so that the watch set up
            // for the device, or the next recording, gets it.
            release();
            if (silenced_) provider_->silence(guid_);
            handoff()->lost();
            loop_->stop();
            return {};
        }
        Clock::TimePoint deadline = Clock::TimePoint::max();
        if (restoring_) deadline = now + FirewireProvider::kVirtualTick;
        if (!flushed_) deadline = std::min(deadline, lastPacket_ + kFlushAfter);
        if (timing) deadline = std::min(deadline, lastFrame + signalTimeout);
        return {{bus_.fd(handle_)}, deadline};
    }

    Ieee1394::Handle* freshHandle() {
        Ieee1394::Handle* fresh = bus_.newHandle();
        if (fresh && bus_.setPort(fresh, port_) != 0) {
            bus_.destroyHandle(fresh);
            fresh = nullptr;
        }
        return fresh;
    }

    // Node ids are handed out anew at every reset: find the device again by its unique id and
    // restore the connection, through a new handle, which sees the bus as it is now. A read made
    // while yet another reset is under way fails; it is tried again at the next step, and the
    // device is lost only if it is still missing once the resets have settled.
    void restore(Clock::TimePoint now) {
        const bool settled = now >= lastReset_ + FirewireProvider::kResetSettle;
        Ieee1394::Handle* fresh = freshHandle();
        const auto node = fresh ? locate(fresh) : std::nullopt;
        if (!node) {
            if (fresh) bus_.destroyHandle(fresh);
            if (settled) lost_ = gone_ = true;
            return;
        }
        // A reset seen while this one was handled (the library calls below run the event loop)
        // brings restoring_ back.
        restoring_ = false;
        node_ = *node;
        local_ = bus_.localId(fresh);
        bool failed = false;
        if (connected_) {
            int channel =
                bus_.cmpReconnect(fresh, node_, &oplug_, local_, &iplug_, &bandwidth_, channel_);
            // The old connection could not be restored (the plug was taken over, or the device
            // forgot it): a new one is as good.
            if (channel < 0) {
                bandwidth_ = 1;
                channel = bus_.cmpConnect(fresh, node_, &oplug_, local_, &iplug_, &bandwidth_);
            }
            if (channel < 0) {
                failed = true;
                if (settled) lost_ = true;
            } else if (channel != channel_) {
                release();
                channel_ = channel;
                if (!receive()) lost_ = true;
            }
        }
        bus_.destroyHandle(fresh);
        if (failed && !lost_) restoring_ = true;
    }

    std::optional<NodeId> locate(Ieee1394::Handle* handle) {
        // The node it had is the likeliest: a reset renumbers only when nodes come or go.
        const auto sameGuid = [&](NodeId node) {
            const auto rom = bus_.readRom(handle, node);
            return rom && rom->guid == guid_;
        };
        const NodeId local = bus_.localId(handle);
        if (node_ != local && sameGuid(node_)) return node_;
        const int count = bus_.nodeCount(handle);
        for (int phy = 0; phy < count; ++phy) {
            const NodeId node = static_cast<NodeId>(firewire::kLocalBus | phy);
            if (node != node_ && node != local && sameGuid(node)) return node;
        }
        return std::nullopt;
    }

    // How long after the last packet the receive buffer is flushed.
    static constexpr Clock::Duration kFlushAfter = std::chrono::milliseconds(40);

    std::shared_ptr<FirewireProvider::Shared> provider_;  // keeps the bus alive
    Ieee1394& bus_;
    Clock& clock_;
    const std::uint64_t guid_;
    const int port_;
    NodeId node_;
    Clock::Duration signalTimeout_;
    NodeId local_ = 0;
    Ieee1394::Handle* handle_ = nullptr;
    int oplug_ = -1;
    int iplug_ = -1;
    int bandwidth_ = 0;
    int channel_ = -1;
    bool connected_ = false;
    std::mutex receiveMutex_;
    bool receiving_ = false;
    bool restoring_ = false;
    bool flushed_ = false;
    Clock::TimePoint lastReset_{};
    Clock::TimePoint lastFrame_{};
    bool heardAny_ = false;  // a whole frame came (under sinkMutex_)
    Clock::TimePoint lastPacket_{};
    bool transportStream_ = false;
    bool lost_ = false;
    bool silenced_ = false;
    bool gone_ = false;  // from the bus: nothing left to disconnect
    std::atomic<bool> stopped_{false};
    firewire::DvAssembler assembler_;
    std::uint64_t handoffLost_ = 0;
    mutable std::mutex sinkMutex_;  // what a watch's hand-over changes
    std::uint64_t handedOn_ = 0;
    std::uint64_t droppedBase_ = 0;
    bool rebase_ = false;
    std::shared_ptr<firewire::FrameHandoff> handoff_;
    std::unique_ptr<PollLoop> loop_;
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

class FirewireStream final : public CameraStream {
  public:
    FirewireStream(std::shared_ptr<StreamCore> core, std::shared_ptr<FirewireProvider::Shared> p)
        : core_(std::move(core)), provider_(std::move(p)) {}
    // The core is released here, or by its loop right after the step that is running (when the
    // stream is destroyed from within one of its own calls); the channel is let go at once, and
    // the provider told, so that a watch takes the device over without waiting.
    ~FirewireStream() override {
        core_->stop();
        core_->release();
        if (provider_->loop) provider_->loop->wake();
    }
    StreamCounters counters() const override { return core_->counters(); }

  private:
    std::shared_ptr<StreamCore> core_;
    std::shared_ptr<FirewireProvider::Shared> provider_;
};

// A watch whose device was heard is kept this long for the recording that may open it.
constexpr Clock::Duration kHandOverWait = std::chrono::seconds(3);
// A watch refused its channel (the stream before it still had it) is tried again this soon.
constexpr Clock::Duration kWatchRetry = std::chrono::milliseconds(100);

}  // namespace

// A silent device's receiver, waiting for its signal to return.
struct FirewireProvider::Shared::Watch final : FrameSink {
    Watch(Shared& s, std::uint64_t g) : shared(s), guid(g) {}
    // The time heard is set before `done`, so that whoever sees a watch done can tell whether it
    // heard its device.
    void onFrame(std::span<const std::uint8_t>, Clock::TimePoint) override {
        auto never = Clock::TimePoint::max();
        if (!heardAt.compare_exchange_strong(never, shared.clock.now())) return;
        done = true;
        shared.heard(guid);
    }
    void onDeviceLost() override { done = true; }
    Shared& shared;
    const std::uint64_t guid;
    std::atomic<bool> done{false};
    std::atomic<Clock::TimePoint> heardAt{Clock::TimePoint::max()};
    std::shared_ptr<StreamCore> core;
};

void FirewireProvider::Shared::tendWatches() {
    std::set<std::uint64_t> wanted;
    std::vector<Entry> present;
    {
        std::lock_guard lock(mutex);
        wanted = silent;
        present = entries;
    }
    const Clock::TimePoint now = clock.now();
    std::vector<std::shared_ptr<Watch>> ended;
    {
        std::lock_guard lock(watchesMutex);
        for (auto it = watches.begin(); it != watches.end();) {
            const auto& watch = it->second;
            // One that heard its device waits a while for the recording to take it over. Whether
            // it heard is its own to say: `wanted` was read before, and may be from before then.
            const Clock::TimePoint heardAt = watch->heardAt.load();
            const bool heardAndUnclaimed =
                heardAt != Clock::TimePoint::max() && now < heardAt + kHandOverWait;
            const bool present_ = std::any_of(present.begin(), present.end(),
                                              [&](const Entry& e) { return e.guid == it->first; });
            if (heardAndUnclaimed && present_) {
                ++it;
                continue;
            }
            if (watch->done || !wanted.contains(it->first)) {
                // One that ended without hearing DV (its device left the bus, a controller
                // went) is set up again at the next port check, not at every step.
                if (watch->done && wanted.contains(it->first)) nextWatchStart = nextPortCheck;
                // Its channel is let go before open() can look again: a recording opening the
                // device now makes a receiver of its own, which the controller would refuse
                // while this one still had the channel.
                watch->core->stop();
                watch->core->release();
                ended.push_back(watch);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (now < nextWatchStart) return;
    for (const auto& entry : present) {
        {
            std::lock_guard lock(watchesMutex);
            if (!wanted.contains(entry.guid) || watches.contains(entry.guid)) continue;
        }
        auto watch = std::make_shared<Watch>(*this, entry.guid);
        watch->core = std::make_shared<StreamCore>(shared_from_this(), *watch, entry,
                                                   Clock::Duration::zero());
        if (!watch->core->connect()) {
            nextWatchStart = now + kWatchRetry;
            continue;
        }
        watch->core->start(watch->core);
        std::lock_guard lock(watchesMutex);
        watches.emplace(entry.guid, std::move(watch));
    }
}

void FirewireProvider::Shared::endWatches() {
    std::map<std::uint64_t, std::shared_ptr<Watch>> all;
    {
        std::lock_guard lock(watchesMutex);
        all.swap(watches);
    }
    for (auto& [guid, watch] : all) watch->core->stop();
}

std::unique_ptr<FirewireProvider> FirewireProvider::create(std::unique_ptr<Ieee1394> bus,
                                                           Clock& clock, Report report,
                                                           FirewireOptions options) {
    auto shared = std::make_shared<Shared>(std::move(bus), clock, std::move(report), options);
    shared->probe = shared->bus->newHandle();
    if (!shared->probe) shared->tell(noFirewireStackMessage());
    shared->nodesChanged();
    // The first scan is the loop's first step, not the caller's: a device that answers AV/C
    // slowly or not at all holds it up for seconds, and the window that made the provider is to
    // appear at once. Its devices are told of as they are heard, as any that come later are.
    shared->nextPortCheck = clock.now() + kPortCheck;
    shared->loop = std::make_unique<PollLoop>(clock, kVirtualTick,
                                              [raw = shared.get()] { return raw->step(); });
    shared->loop->start();
    return std::unique_ptr<FirewireProvider>(new FirewireProvider(std::move(shared)));
}

FirewireProvider::FirewireProvider(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

FirewireProvider::~FirewireProvider() {
    shared_->loop->stop();
    shared_->endWatches();
    shared_->core->end();
}

std::vector<DeviceInfo> FirewireProvider::devices() const {
    std::lock_guard lock(shared_->mutex);
    std::vector<DeviceInfo> out;
    for (const auto& entry : shared_->entries)
        if (!shared_->silent.contains(entry.guid)) out.push_back(entry.info);
    return out;
}

void FirewireProvider::setChangeListener(std::function<void()> listener) {
    shared_->core->setListener(std::move(listener));
}

Result<std::unique_ptr<CameraStream>> FirewireProvider::open(const std::string& id,
                                                             FrameSink& sink) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(shared_->mutex);
        for (const auto& e : shared_->entries)
            if (e.info.id == id && !shared_->silent.contains(e.guid)) entry = e;
    }
    if (!entry) return Error{"no DV device \"" + id + "\""};
    // The watch that heard the device has its channel: its receiver goes on as the recording's,
    // losing no frame to a new one's start.
    std::shared_ptr<Shared::Watch> watch;
    {
        std::lock_guard lock(shared_->watchesMutex);
        if (auto it = shared_->watches.find(entry->guid); it != shared_->watches.end()) {
            watch = it->second;
            shared_->watches.erase(it);
        }
    }
    if (watch) {
        watch->core->adopt(sink, shared_->options.signalTimeout);
        return std::unique_ptr<CameraStream>(new FirewireStream(watch->core, shared_));
    }
    auto core = std::make_shared<StreamCore>(shared_, sink, *entry, shared_->options.signalTimeout);
    // The caller may have no words for a failure (a capture graph has a status code): the user
    // is told here what went wrong.
    if (auto connected = core->connect(); !connected) {
        shared_->tell("FireWire: " + connected.error().message + ".");
        return connected.error();
    }
    core->start(core);
    return std::unique_ptr<CameraStream>(new FirewireStream(std::move(core), shared_));
}

}  // namespace tavrel::devices
