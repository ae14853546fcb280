#pragma once

// The bus behind the public API and the interposed C library calls: nodes, devices, the files
// open on the nodes, and time. One mutex guards all of it.

#include "virtual_firewire.h"

#include <linux/firewire-cdev.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::testing::vfw::detail {

using Quadlet = std::uint32_t;
using Nanos = std::chrono::nanoseconds;

constexpr std::uint64_t kCsrBase = 0xfffff0000000ULL;
constexpr std::uint64_t kConfigRom = kCsrBase + 0x400;
constexpr std::uint64_t kConfigRomEnd = kCsrBase + 0x800;
constexpr std::uint64_t kFcpCommand = kCsrBase + 0xb00;
constexpr std::uint64_t kFcpResponse = kCsrBase + 0xd00;
constexpr std::uint64_t kFcpEnd = kCsrBase + 0xf00;
constexpr std::uint64_t kOutputMaster = kCsrBase + 0x900;
constexpr std::uint64_t kOutputPlug0 = kCsrBase + 0x904;
constexpr std::uint64_t kInputMaster = kCsrBase + 0x980;
constexpr std::uint64_t kInputPlug0 = kCsrBase + 0x984;
constexpr int kCyclesPerSecond = 8000;
constexpr Nanos kCycle{125'000};
constexpr gid_t kVideoGid = 44;  // Debian's group video
constexpr std::uint32_t kKernelAbiVersion = 5;
constexpr int kBandwidthUnits = 4915;
constexpr Nanos kConnectionGrace{std::chrono::seconds(1)};
constexpr Quadlet kP2pMask = 0x3fu << 24;
constexpr Quadlet kBroadcastBit = 1u << 30;

// One packet on an isochronous channel, as the link layer sees it.
struct IsoPacket {
    int card = 0;
    int channel = 63;
    int tag = 1;
    int sy = 0;
    std::vector<std::uint8_t> payload;
};

// What a device that answers AV/C sends back for one command: nothing, or one or two frames (an
// INTERIM then the final one), the final one perhaps after a delay.
struct AvcReply {
    std::vector<std::uint8_t> interim;
    std::vector<std::uint8_t> final;
    Nanos finalDelay{0};
};

struct Device {
    DeviceId id = 0;
    DeviceDescription description;
    std::uint64_t guid = 0;
    bool powered = true;
    bool present = false;    // in the bus's topology
    bool forgotten = false;  // unplugged: gone for good once its node is
    int minor = -1;          // its /dev/fwN, while on the bus and for a while after
    std::vector<Quadlet> rom;

    // CMP plug registers (IEC 61883-1).
    Quadlet outputMaster = 0;
    Quadlet outputPlug = 0;
    Quadlet inputMaster = 0;
    Quadlet inputPlug = 0;

    // After a bus reset the output plug's point-to-point connections must be restored within a
    // second (IEC 61883-1); until then the device goes on sending where it was.
    bool awaitingRestore = false;
    bool vcrMode = false;                   // a camcorder switched to VCR
    std::vector<std::uint8_t> otherStream;  // a camcorder's stream of the output not chosen

    AvcAnswers answers = AvcAnswers::Normal;
    Nanos interimDelay{std::chrono::milliseconds(100)};

    // The tape (a deck) or the loop (a camcorder).
    Transport transport = Transport::Stopped;
    std::int64_t position = 0;  // frames
    bool endOfTape = false;
    int plays = 0;  // the times PLAY started the tape moving: what a worn stretch reads like
    bool sendWhileStopped = false;
    bool fed = false;  // a converter box: a picture at its input

    // The stream being sent.
    std::uint64_t pacing = 0;    // accumulates the data rate against the cycle rate
    int packetInFrame = 0;       // DV: which of the frame's packets comes next
    std::int64_t loopFrame = 0;  // camcorder: the frame being sent
    std::size_t tsOffset = 0;    // HDV: the next transport stream packet
    std::uint8_t dbc = 0;        // CIP data block counter
    int loseNext = 0;

    DeviceCounters counters;

    bool onBus() const { return present; }
    std::size_t frameSize() const { return dvFrameSize(description.pal); }
    std::int64_t frameCount() const {
        return static_cast<std::int64_t>(description.stream.size() / frameSize());
    }
};

// A slot queued in a receive context: the buffer space one packet goes to.
struct IsoSlot {
    std::size_t offset = 0;  // into the mapped buffer
    std::uint32_t payloadLength = 0;
    bool interrupt = false;
    bool skip = false;
};

struct IsoContext {
    int type = FW_CDEV_ISO_CONTEXT_RECEIVE;
    int channel = 0;
    std::uint32_t headerSize = 8;
    std::uint64_t closure = 0;
    bool running = false;
    int startCycle = -1;  // running from this cycle (15 bits: seconds mod 4, cycle)
    std::uint32_t tags = FW_CDEV_ISO_CONTEXT_MATCH_ALL_TAGS;
    std::deque<IsoSlot> slots;
    std::vector<Quadlet> headers;  // of the packets completed since the last event
    std::uint32_t lastTimestamp = 0;
};

struct Allocation {
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    std::uint64_t closure = 0;
};

// One open file of a node: the descriptor handed out is the read end of a pipe that holds a byte
// while events wait, and hangs up when the node goes.
struct Client {
    int fd = -1;
    int signalFd = -1;
    int minor = -1;
    int card = 0;
    bool nonBlocking = false;
    bool linked = false;  // after GET_INFO the client hears bus resets
    std::uint64_t resetClosure = 0;
    bool gone = false;
    std::deque<std::vector<std::uint8_t>> events;
    bool signalled = false;
    std::map<std::uint32_t, Allocation> allocations;
    std::set<std::uint32_t> inboundRequests;  // handles awaiting SEND_RESPONSE
    std::optional<IsoContext> iso;
    std::uint8_t* buffer = nullptr;
    std::size_t bufferSize = 0;
};

struct Node {
    int minor = 0;
    DeviceId device = -1;  // -1: a controller (a local node)
    int card = 0;
    mode_t mode = 0600;
    gid_t gid = 0;
    // A device that left the bus keeps its node for the kernel's shutdown delay.
    bool gone = false;
    std::uint64_t goneSince = 0;  // which departure the scheduled removal belongs to
    Quadlet lastNodeId = 0xffc0;
};

// A controller and the bus behind it.
struct Card {
    int minor = 0;           // its node
    std::vector<int> order;  // the minors of the nodes on its bus, by physical id
    std::uint32_t generation = 1;
    std::vector<Quadlet> rom;
    bool broken = false;  // its nodes fail to open
    // Isochronous resources at the IRM.
    std::uint64_t channelsTaken = 0;
    int bandwidthLeft = kBandwidthUnits;
};

// How long firewire-core keeps the node of a device that left the bus (SHUTDOWN_DELAY): a
// device back within it gets its old node again.
constexpr Nanos kShutdownDelay{std::chrono::seconds(2)};

struct TimedAction {
    Nanos at;
    std::uint64_t order;
    std::function<void()> run;
    bool external = false;  // runs without the bus's lock, through the public API
};

class ShadowDev;

class Bus final : public VirtualBus {
  public:
    Bus();
    ~Bus() override;

    // VirtualBus
    DeviceId add(DeviceDescription description) override;
    void setPowered(DeviceId id, bool on) override;
    void unplug(DeviceId id) override;
    void clear() override;
    int addController() override;
    void removeController(int controller) override;
    void setControllerBroken(int controller, bool broken) override;
    void busReset(ResetOptions options) override;
    int generation() override;
    int phyId(DeviceId id) override;
    std::string nodePath(DeviceId id) override;
    std::uint64_t guid(DeviceId id) override;
    void loseNextPackets(DeviceId id, int count) override;
    void setAvcAnswers(DeviceId id, AvcAnswers answers, Nanos interimDelay) override;
    void setUser(User user) override;
    void setStackLoaded(bool loaded) override;
    // Read without the lock by every look at a path.
    bool stackLoaded() const { return stackLoaded_.load(std::memory_order_acquire); }
    bool videoSinceLogin();
    void setUdevDelay(Nanos delay) override;
    void setNodeGroup(unsigned gid) override;
    void resetOnNextRomReads(int count) override;
    void resetOnNextPlugLocks(int count) override;
    void failNextDevWatches(int count) override;
    // Whether this watch on /dev is to fail.
    bool takeDevWatchFailure();
    Transport transportState(DeviceId id) override;
    std::int64_t tapePosition(DeviceId id) override;
    bool atEndOfTape(DeviceId id) override;
    void press(DeviceId id, Button button) override;
    void sendWhileStopped(DeviceId id, bool on) override;
    void feed(DeviceId id, bool on) override;
    void switchToVcr(DeviceId id, bool vcr) override;
    void switchToHdv(DeviceId id, bool hdv) override;
    std::uint32_t outputPlug(DeviceId id) override;
    int outputChannel(DeviceId id) override;
    void setTimeSource(TimeSource now) override;
    void pump() override;
    Nanos now() override;
    DeviceCounters counters(DeviceId id) override;
    int receiversRefused() override;
    int openFiles() override;

    // The character devices, for the interposed calls. Each returns what the C library call
    // would, with errno set on failure.
    int openNode(int minor, int flags);
    int closeFd(int fd);
    ssize_t readFd(int fd, void* buffer, std::size_t count);
    int ioctlFd(int fd, unsigned long request, void* argument);
    void* mapFd(int fd, std::size_t length, int prot, int flags, off_t offset);
    bool unmap(void* address, std::size_t length);
    // Whether the process may open the node as the modelled user (errno EACCES or ENOENT).
    int accessNode(int minor, int mode);
    bool nodeStat(int minor, mode_t* mode, gid_t* gid);
    std::vector<std::string> nodeNames();

    ShadowDev& shadow() { return *shadow_; }
    // At the process's exit: the private folder goes, under the lock its other users take.
    void removeShadow();

    // The scenario's timeline (scenario.cpp), in bus time: `action` runs without the bus's lock
    // and may call the public API.
    void at(Nanos when, std::function<void()> action);
    Nanos busTime();

  private:
    friend struct Locked;
    using Lock = std::unique_lock<std::mutex>;

    // Time (pump.cpp).
    Nanos sourceNow() const;
    void pumpLocked(Lock& lock);
    void runCycle();
    void startThreadIfNeeded();
    void stopThread(Lock& lock);
    void threadMain();
    void schedule(Nanos delay, std::function<void()> action);

    // Topology (topology.cpp).
    void resetLocked(int card, bool renumber);
    void joinBus(Device& device);
    void leaveBus(Device& device, bool linger);
    void removeNode(int minor);
    int phyOf(int minor) const;
    int cardOf(int minor) const;
    Card& card(int index);
    Quadlet nodeIdOf(int minor) const { return 0xffc0 | static_cast<Quadlet>(phyOf(minor)); }
    Quadlet localNodeId(int card) const { return nodeIdOf(cards_.at(card).minor); }
    Quadlet rootNodeId(int card) const {
        return 0xffc0 | static_cast<Quadlet>(cards_.at(card).order.size() - 1);
    }
    fw_cdev_event_bus_reset resetEvent(const Client& client) const;
    Device& device(DeviceId id);
    Device* deviceOnNode(int minor);
    bool userMayOpen(const Node& node, int mode) const;

    // Events to clients (cdev.cpp).
    void push(Client& client, std::vector<std::uint8_t> event);
    void hangUp(Client& client);
    int ioctlLocked(Client& client, unsigned long request, void* argument);
    int sendRequest(Client& client, fw_cdev_send_request& request);
    int allocate(Client& client, fw_cdev_allocate& request);
    int createIso(Client& client, fw_cdev_create_iso_context& request);
    int queueIso(Client& client, fw_cdev_queue_iso& request);
    int isoResource(Client& client, fw_cdev_allocate_iso_resource& request, bool allocateIt);
    void flushIso(Client& client, IsoContext& context);
    Quadlet cycleTimer() const;

    // A device's address space (transactions.cpp): fills the response data, returns an rcode.
    int deviceRequest(Device& device, int tcode, std::uint64_t offset, std::uint32_t length,
                      const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& response);
    int lockPlug(Quadlet& plug, int tcode, const std::vector<std::uint8_t>& data,
                 std::vector<std::uint8_t>& response);
    void fcpCommand(Device& device, const std::vector<std::uint8_t>& frame);
    void fcpResponse(const Device& device, const std::vector<std::uint8_t>& frame);

    // AV/C (avc_unit.cpp).
    AvcReply answerAvc(Device& device, const std::vector<std::uint8_t>& command);
    void pressLocked(Device& device, Button button);

    // Streams (iso_stream.cpp).
    void deviceCycle(Device& device);
    void dvCycle(Device& device);
    void hdvCycle(Device& device);
    void windStep(Device& device);
    bool listened(int card, int channel) const;
    // A cycle's packet counted as sent, and lost where losses are due; delivered if it was built
    // (someone listens on its channel).
    void send(Device& device, const IsoPacket& packet, bool built);
    void deliver(const IsoPacket& packet);
    void frameDone(Device& device);
    bool sending(const Device& device) const;

    mutable std::mutex mutex_;
    std::condition_variable eventArrived_;
    std::unique_ptr<ShadowDev> shadow_;

    std::map<DeviceId, std::unique_ptr<Device>> devices_;
    DeviceId nextDevice_ = 1;
    std::map<int, Node> nodes_;                       // by minor; 0 is controller 0's
    std::map<int, Card> cards_;                       // by card index
    std::map<int, std::unique_ptr<Client>> clients_;  // by descriptor
    std::mutex mapMutex_;
    std::map<std::uint8_t*, std::size_t> mappings_;
    std::uint32_t nextHandle_ = 1;
    std::uint64_t departures_ = 0;
    User user_ = User::Root;
    std::atomic<bool> stackLoaded_{true};
    Nanos udevDelay_{std::chrono::milliseconds(20)};
    gid_t nodeGroup_ = kVideoGid;
    int resetsOnRomReads_ = 0;
    int resetsOnPlugLocks_ = 0;
    std::atomic<int> devWatchFailures_{0};
    int refused_ = 0;

    // Time: the bus's cycle count and where cycle 0 stands on the source's clock.
    TimeSource source_;
    Nanos origin_{0};
    bool originSet_ = false;
    std::uint64_t cycle_ = 0;
    std::vector<TimedAction> actions_;  // a heap by time
    std::uint64_t actionOrder_ = 0;
    bool pumping_ = false;
    std::thread thread_;
    bool threadStop_ = false;
    std::condition_variable threadWake_;
};

Bus& theBus();
void markOurs(int fd, bool ours);

// ROM (config_rom.cpp).
std::vector<Quadlet> deviceRom(const Device& device);
std::vector<Quadlet> controllerRom(std::uint64_t guid);

// Big-endian helpers.
inline Quadlet loadBe(const std::uint8_t* p) {
    return static_cast<Quadlet>(p[0]) << 24 | static_cast<Quadlet>(p[1]) << 16 |
           static_cast<Quadlet>(p[2]) << 8 | p[3];
}
inline void storeBe(std::uint8_t* p, Quadlet value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

}  // namespace tavrel::testing::vfw::detail
