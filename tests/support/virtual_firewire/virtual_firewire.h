#pragma once

// A FireWire bus at the kernel's interface, for tests: loaded into a process (linked in, or
// through LD_PRELOAD), it answers the firewire-core character devices /dev/fw0 (the controller,
// the local node) and /dev/fwN (one per device) for the unchanged libraw1394, librom1394,
// libavc1394 and libiec61883. The devices are DV camcorders, DV decks and HDV camcorders with a
// configuration ROM, FCP registers answering AV/C, CMP plug registers and isochronous streams
// with CIP headers, paced by a time source that a test may own. See README.md beside this file.
//
// Every function may be called from any thread; the bus keeps its state under one mutex.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tavrel::testing::vfw {

// A DV converter box (analogue video in, DV out) has neither tape nor camera subunit, and sends
// only while it is fed a picture (feed()).
// A sound card (AudioInterface) is an AV/C unit with an audio subunit, and sends nothing.
enum class DeviceKind { DvCamcorder, DvDeck, HdvCamcorder, DvConverter, AudioInterface };

// How a device answers AV/C commands on its FCP registers.
enum class AvcAnswers {
    Normal,          // the final answer at once
    InterimFirst,    // INTERIM at once, the final answer after the interim delay
    Rejected,        // REJECTED for every command
    NotImplemented,  // NOT IMPLEMENTED for every command
    Silent,          // the write is acknowledged, no answer ever comes
};

// Who the process is, as the kernel would judge open() and access() on the nodes (the tests
// themselves run as root).
enum class User {
    Root,         // opens every node
    VideoMember,  // a user in group video: the AV/C device nodes once udev has set them
    NoGroup,      // a user in no group: no node
    // A user put in group video since logging in: the group database lists the user there, the
    // processes of this login are not in it (no node opens).
    VideoSinceLogin,
};

// The deck's tape transport.
enum class Transport { Stopped, Playing, Paused, FastForward, Rewinding };

// The buttons on the deck (the same as the AV/C commands would do).
enum class Button { Play, Stop, Pause, FastForward, Rewind };

struct DeviceDescription {
    DeviceKind kind = DeviceKind::DvCamcorder;
    bool pal = false;        // DV 625-50 (25 frames a second); else 525-60 (29.97)
    std::uint64_t guid = 0;  // 0: one made from the device's number
    std::uint32_t vendorId = 0x080046;
    std::uint32_t modelId = 0x000001;
    std::string vendor = "Tavrel Virtual";
    std::string model;  // empty: "DV Camcorder", "DV Deck" or "HDV Camcorder"
    // DV: whole frames (120000 bytes each at 525-60, 144000 at 625-50), looped by a camcorder,
    // the tape of a deck. HDV: MPEG-2 transport stream packets of 188 bytes, looped.
    // Empty: syntheticDvFrames(pal, 30) (DV), a null-packet stream (HDV).
    std::vector<std::uint8_t> stream;
    bool powered = true;
    // Deck: where the tape stands at the start (frames), how much faster than play it winds.
    std::int64_t tapePosition = 0;
    int windSpeed = 30;
    // Deck: a worn stretch of the tape, frames [first, last], that reads differently on every
    // play: each of its video DIF blocks comes out concealed (its status says so, its bytes are
    // garbage) with probability `share`, drawn afresh each time PLAY starts the tape moving.
    struct Worn {
        std::int64_t first = -1, last = -1;
        double share = 0;
    } worn;
    // HDV: the transport stream's rate in bits a second.
    std::int64_t hdvBitRate = 25'000'000;
    // The controller (bus) the device is plugged into: 0, or one addController() gave.
    int controller = 0;
    // Every lock on its output plug is refused (a type error): no connection can be made, and it
    // sends on its broadcast channel.
    bool refusesConnections = false;
};

// Descriptions to start from (designated initializers would leave members unnamed): a kind of
// device, and its system where it has one.
inline DeviceDescription ofKind(DeviceKind kind, bool pal = false) {
    DeviceDescription description;
    description.kind = kind;
    description.pal = pal;
    return description;
}
inline DeviceDescription dvCamcorder(bool pal = false) {
    return ofKind(DeviceKind::DvCamcorder, pal);
}
inline DeviceDescription dvDeck(bool pal = false, std::vector<std::uint8_t> tape = {}) {
    DeviceDescription description = ofKind(DeviceKind::DvDeck, pal);
    description.stream = std::move(tape);
    return description;
}
inline DeviceDescription dvConverter(bool pal = false) {
    return ofKind(DeviceKind::DvConverter, pal);
}
inline DeviceDescription audioInterface() {
    return ofKind(DeviceKind::AudioInterface);
}
inline DeviceDescription hdvCamcorder(bool fifty = false) {
    return ofKind(DeviceKind::HdvCamcorder, fifty);
}

using DeviceId = int;

// Physical ids: the controller is node 0 and devices take the next ids as they join, until a
// reset renumbers them.
struct ResetOptions {
    bool renumber = false;  // every node gets another physical id (the last one becomes 0)
    int controller = 0;     // the bus that is reset
};

struct DeviceCounters {
    std::int64_t packetsSent = 0;      // every isochronous packet, empty ones included
    std::int64_t dataPacketsSent = 0;  // packets with a payload beyond the CIP header
    std::int64_t packetsLost = 0;      // packets loseNextPackets() took off the bus
    std::int64_t framesStarted = 0;    // DV frames (or HDV: nothing) begun on the bus
    std::map<int, int> avcCommands;    // AV/C commands received, by opcode
    int plugLocks = 0;                 // lock requests to the output plug register
};

using TimeSource = std::function<std::chrono::nanoseconds()>;

class VirtualBus {
  public:
    virtual ~VirtualBus() = default;

    // Devices. A device plugged (or switched on) joins the bus with a bus reset; its node
    // /dev/fwN appears at once, root:root 0600, and udev's group video (0660) comes after the
    // udev delay. A device unplugged or switched off leaves with a bus reset; its node stays for
    // the kernel's shutdown delay (2 s), then hangs up and goes. A device (the same GUID) back
    // within the delay gets its old node again: no new node, a bus reset to the node's clients.
    // unplug() forgets the device; setPowered(false) keeps it for setPowered(true).
    virtual DeviceId add(DeviceDescription description) = 0;
    virtual void setPowered(DeviceId id, bool on) = 0;
    virtual void unplug(DeviceId id) = 0;
    // Forgets every device, controller and setting: a fresh bus with only controller 0.
    virtual void clear() = 0;

    // Controllers. Each is a bus of its own (its node ids, generation and channels), with a node
    // /dev/fwN (root's, 0600) of its card. A controller plugged in (a CardBus or ExpressCard card)
    // comes with its node; one taken out goes with its devices' nodes at once, their descriptors
    // hanging up. A broken controller's nodes fail to open (EIO), as when its firmware hangs.
    virtual int addController() = 0;
    virtual void removeController(int controller) = 0;
    virtual void setControllerBroken(int controller, bool broken) = 0;

    virtual void busReset(ResetOptions options = {}) = 0;
    virtual int generation() = 0;
    // The device's physical id (0..62), or -1 while it is off the bus.
    virtual int phyId(DeviceId id) = 0;
    // "/dev/fwN" while the device's node exists, else "".
    virtual std::string nodePath(DeviceId id) = 0;
    virtual std::uint64_t guid(DeviceId id) = 0;

    // Faults.
    virtual void loseNextPackets(DeviceId id, int count) = 0;
    virtual void setAvcAnswers(
        DeviceId id, AvcAnswers answers,
        std::chrono::nanoseconds interimDelay = std::chrono::milliseconds(100)) = 0;
    virtual void setUser(User user) = 0;
    // Whether the kernel's FireWire stack is loaded: without it there is no /dev/fw* node and no
    // /sys/bus/firewire, as on a machine without firewire-ohci.
    virtual void setStackLoaded(bool loaded) = 0;
    virtual void setUdevDelay(std::chrono::nanoseconds delay) = 0;
    // The group udev gives an AV/C device's node (Debian: video, 44); one the group database has
    // no name for stands for a rule that names a group not made on this system.
    virtual void setNodeGroup(unsigned gid) = 0;
    // The next `count` reads of a configuration ROM each meet a bus reset of their own (a device
    // settling after it was plugged in resets the bus again and again): they fail as a request
    // of the old generation does.
    virtual void resetOnNextRomReads(int count) = 0;
    // The same for the next `count` locks of an output plug register (a connection made or
    // restored).
    virtual void resetOnNextPlugLocks(int count) = 0;
    // The next `count` inotify watches on /dev fail (ENOSPC), as when other programs hold all of
    // the user's inotify watches for a moment.
    virtual void failNextDevWatches(int count) = 0;

    // The deck.
    virtual Transport transportState(DeviceId id) = 0;
    virtual std::int64_t tapePosition(DeviceId id) = 0;  // frames from the start of the tape
    virtual bool atEndOfTape(DeviceId id) = 0;
    virtual void press(DeviceId id, Button button) = 0;
    virtual void sendWhileStopped(DeviceId id, bool on) = 0;
    // A converter box: a picture at its input (it sends DV) or none (it sends nothing).
    virtual void feed(DeviceId id, bool on) = 0;
    // A camcorder switched between camera and VCR (playing its tape) with the switch on its side,
    // which resets the bus: in VCR mode SUBUNIT INFO lists the tape subunit alone.
    virtual void switchToVcr(DeviceId id, bool vcr) = 0;
    // A camcorder whose output is switched between DV and HDV in its menu (no bus reset): it
    // answers OUTPUT SIGNAL MODE and sends the stream of the one chosen.
    virtual void switchToHdv(DeviceId id, bool hdv) = 0;

    // CMP: the device's output plug register oPCR[0] and the channel it transmits on.
    virtual std::uint32_t outputPlug(DeviceId id) = 0;
    virtual int outputChannel(DeviceId id) = 0;

    // Time. By default the bus keeps time with CLOCK_MONOTONIC on a thread of its own. A test
    // that sets a time source drives the bus itself: pump() delivers everything due by the
    // source's present time (packets, udev's changes, late AV/C answers, the scenario's timeline).
    // Set the time source before adding devices. An empty function restores the default.
    virtual void setTimeSource(TimeSource now) = 0;
    virtual void pump() = 0;
    virtual std::chrono::nanoseconds now() = 0;

    // Counters.
    virtual DeviceCounters counters(DeviceId id) = 0;
    virtual int receiversRefused() = 0;  // isochronous receivers refused a channel already taken
    virtual int openFiles() = 0;         // descriptors open on the nodes
};

// The process's one bus.
VirtualBus& bus();

// DV frames whose DIF blocks carry their ids and the 50/60 flag, with the frame's number in the
// video blocks' bytes, so that a test can tell the frames apart after reassembly.
std::vector<std::uint8_t> syntheticDvFrames(bool pal, int count);
// The number a frame of syntheticDvFrames() carries, or -1.
int syntheticFrameNumber(const std::uint8_t* frame, std::size_t size);

constexpr std::size_t dvFrameSize(bool pal) {
    return pal ? 144000 : 120000;
}

}  // namespace tavrel::testing::vfw
