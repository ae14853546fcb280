/*
 * Drives the tape transport of a DV deck or camcorder through AV/C commands on an Ieee1394 bus.
 * open looks through every port's nodes for an AV/C unit, matching the GUID when one is given, and
 * keeps the bus, port, GUID and device type, not the node. Every later command goes through
 * withDeck, which finds the node that carries that GUID at that moment. control and state send one
 * command quadlet and read the ctype nibble of the answer; timecode sends a two-quadlet block and
 * reads BCD fields. transportFromResponse and transportStateName turn an answer into a
 * TransportState and then into text.
 */
#include "devices/firewire/avc_deck.h"

#include "devices/firewire/firewire_provider.h"

#include <cinttypes>
#include <cstdio>

namespace tavrel::devices {

// The return after the switch covers a value outside the listed enumerators.
const char* transportStateName(TransportState state) {
    switch (state) {
        case TransportState::Unknown:
            return "unknown";
        case TransportState::Stopped:
            return "stopped";
        case TransportState::Playing:
            return "playing";
        case TransportState::Paused:
            return "paused";
        case TransportState::Rewinding:
            return "rewinding";
        case TransportState::FastForwarding:
            return "fast forward";
        case TransportState::Recording:
            return "recording";
        case TransportState::NoTape:
            return "no tape";
    }
    return "unknown";
}

namespace firewire {

// Only accepted or stable answers are read: the mode is in bits 8–15 and the operand in the low
// byte. Example: 0x0c20c475 is stable, with mode 0xc4 (wind) and operand 0x75, so it gives
// FastForwarding.
TransportState avc::transportFromResponse(std::uint32_t response) {
    const std::uint32_t code = response & kResponseMask;
    if (code != kStable && code != kAccepted) return TransportState::Unknown;
    const auto mode = static_cast<std::uint8_t>(response >> 8);
    const auto operand = static_cast<std::uint8_t>(response);
    switch (mode) {
        case kModeLoadMedium:
            return TransportState::NoTape;
        case kModeRecord:
            return TransportState::Recording;
        case kModePlay:
            // Slow, fast and reverse play all show pictures; only a still is "paused".
            return operand == kPlayForwardPause || operand == 0x6d ? TransportState::Paused
                                                                   : TransportState::Playing;
        case kModeWind:
            if (operand == kWindRewind || operand == kWindHighSpeedRewind)
                return TransportState::Rewinding;
            if (operand == kWindFastForward) return TransportState::FastForwarding;
            // Any other wind operand, stop included, counts as stopped.
            return TransportState::Stopped;
        default:
            return TransportState::Unknown;
    }
}

namespace {

// Reads two decimal digits packed in one byte, for example 0x59 → 5*10+9 = 59.
int bcd(std::uint8_t byte) {
    return (byte >> 4) * 10 + (byte & 0x0f);
}

}  // namespace

namespace {

// A handle on `port`, made for one use: libraw1394 allows raw1394_set_port once a handle, and a
// handle sees the bus as it was when it was made.
Ieee1394::Handle* handleOn(Ieee1394& bus, int port) {
    // A null from newHandle is returned as it is.
    Ieee1394::Handle* handle = bus.newHandle();
    if (handle && bus.setPort(handle, port) != 0) {
        bus.destroyHandle(handle);
        return nullptr;
    }
    return handle;
}

}  // namespace

// The probe handle only counts the ports and is destroyed at once, since every search handle is
// set to one port. When even the probe cannot be made, the error is noFirewireStackMessage. A port
// that will not open is skipped.
Result<std::unique_ptr<AvcDeck>> AvcDeck::open(std::unique_ptr<Ieee1394> bus,
                                               std::optional<std::uint64_t> guid) {
    Ieee1394::Handle* probe = bus->newHandle();
    if (!probe) return Error{noFirewireStackMessage()};
    const int ports = bus->portCount(probe);
    bus->destroyHandle(probe);
    for (int port = 0; port < ports; ++port) {
        Ieee1394::Handle* handle = handleOn(*bus, port);
        if (!handle) continue;
        const NodeId local = bus->localId(handle);
        const int nodes = bus->nodeCount(handle);
        for (int n = 0; n < nodes; ++n) {
            // Builds the local-bus node id from phy number n; the controller's own node is
            // skipped.
            const NodeId node = static_cast<NodeId>(kLocalBus | n);
            if (node == local) continue;
            const auto rom = bus->readRom(handle, node);
            if (!rom || !rom->avc || (guid && rom->guid != *guid)) continue;
            std::array<std::uint32_t, 8> table{};
            if (!bus->subunitInfo(handle, node, table)) continue;
            // A unit with neither a camera nor a tape subunit gets no type and is passed over.
            const auto type = deviceTypeFromSubunits(&table);
            if (!type) continue;
            // The handle goes before returning: the deck keeps the port and GUID, because node
            // numbers change at each bus reset.
            bus->destroyHandle(handle);
            return std::unique_ptr<AvcDeck>(new AvcDeck(std::move(bus), port, rom->guid, *type));
        }
        bus->destroyHandle(handle);
    }
    if (guid) {
        char text[32];
        // The GUID is printed as 16 zero-padded hex digits, for example 0x1234 →
        // "0000000000001234".
        std::snprintf(text, sizeof text, "%016" PRIx64, *guid);
        return Error{std::string("no DV device ") + text + " on the FireWire bus"};
    }
    return Error{"no DV camcorder or deck on the FireWire bus"};
}

AvcDeck::AvcDeck(std::unique_ptr<Ieee1394> bus, int port, std::uint64_t guid, DeviceType type)
    : bus_(std::move(bus)), port_(port), guid_(guid), type_(type) {}

AvcDeck::~AvcDeck() = default;

// Every command goes through a new handle to the node that has the deck's unique id now: a bus
// reset renumbers the nodes, and another device may have the deck's old number.
template <typename Command>
auto AvcDeck::withDeck(Command command) -> decltype(command(nullptr, NodeId{})) {
    Ieee1394::Handle* handle = handleOn(*bus_, port_);
    // With no handle, the caller gets a value-initialised result: nullopt or an empty block.
    if (!handle) return {};
    // This stays default when no node has the GUID, for example with the deck unplugged, and
    // callers report that as no answer.
    decltype(command(nullptr, NodeId{})) result{};
    const int nodes = bus_->nodeCount(handle);
    const NodeId local = bus_->localId(handle);
    for (int n = 0; n < nodes; ++n) {
        const NodeId node = static_cast<NodeId>(kLocalBus | n);
        if (node == local) continue;  // the controller's node, which a user may not open
        const auto rom = bus_->readRom(handle, node);
        if (rom && rom->guid == guid_) {
            result = command(handle, node);
            break;
        }
    }
    bus_->destroyHandle(handle);
    return result;
}

std::optional<std::uint32_t> AvcDeck::transaction(std::uint32_t command) {
    return withDeck([&](Ieee1394::Handle* handle, NodeId node) {
        return bus_->avcTransaction(handle, node, command);
    });
}

// The hasTransport check comes first, so a camcorder in camera mode is sent no command at all.
Result<void> AvcDeck::control(std::uint32_t opcode, std::uint8_t operand, const char* what) {
    if (!hasTransport())
        return Error{std::string("cannot ") + what + ": the camcorder is in camera mode"};
    // For play this is 0x00000000|0x00200000|0xc300|0x75 = 0x0020c375.
    const auto response = transaction(avc::kControl | avc::kTapeSubunit | opcode | operand);
    if (!response) return Error{std::string("cannot ") + what + ": the device did not answer"};
    switch (*response & avc::kResponseMask) {
        case avc::kAccepted:
        case avc::kStable:
        // In-transition and changed answers count as success, like accepted and stable ones.
        case avc::kInTransition:
        case avc::kChanged:
            return {};
        case avc::kNotImplemented:
            return Error{std::string("cannot ") + what + ": the device does not do it"};
        case avc::kRejected:
            return Error{std::string("cannot ") + what + ": the device refused (no tape?)"};
        // Interim and any unlisted code are reported as no answer.
        default:
            return Error{std::string("cannot ") + what + ": the device did not answer"};
    }
}

Result<void> AvcDeck::play() {
    return control(avc::kPlay, avc::kPlayForward, "play");
}
Result<void> AvcDeck::pause() {
    return control(avc::kPlay, avc::kPlayForwardPause, "pause");
}
Result<void> AvcDeck::stop() {
    return control(avc::kWind, avc::kWindStop, "stop");
}
Result<void> AvcDeck::rewind() {
    return control(avc::kWind, avc::kWindRewind, "rewind");
}
Result<void> AvcDeck::fastForward() {
    return control(avc::kWind, avc::kWindFastForward, "fast forward");
}

Result<TransportState> AvcDeck::state() {
    // In camera mode the state is Unknown rather than an error.
    if (!hasTransport()) return TransportState::Unknown;
    const auto response =
        transaction(avc::kStatus | avc::kTapeSubunit | avc::kTransportState | avc::kStatusQuery);
    if (!response) return Error{"the device did not answer"};
    return avc::transportFromResponse(*response);
}

std::optional<media::DvTimecode> AvcDeck::timecode() {
    if (!hasTransport()) return std::nullopt;
    const std::uint32_t command[2] = {
        avc::kStatus | avc::kTapeSubunit | avc::kTimecode | avc::kTimecodeQuery, 0xffffffff};
    const auto response = withDeck([&](Ieee1394::Handle* handle, NodeId node) {
        return bus_->avcTransactionBlock(handle, node, command);
    });
    // A short or unstable answer gives nothing, and so does the empty block withDeck returns when
    // it finds no deck.
    if (response.size() < 2 || (response[0] & avc::kResponseMask) != avc::kStable)
        return std::nullopt;
    // Frames, seconds, minutes, hours from the high byte down; 0xff where the tape has none.
    const std::uint32_t q = response[1];
    if (q == 0xffffffff) return std::nullopt;
    media::DvTimecode tc;
    // The masks drop the bits above the digits. Example: q = 0x15304502 gives 15 frames, 30
    // seconds, 45 minutes and 2 hours.
    tc.frames = bcd(static_cast<std::uint8_t>((q >> 24) & 0x3f));
    tc.seconds = bcd(static_cast<std::uint8_t>((q >> 16) & 0x7f));
    tc.minutes = bcd(static_cast<std::uint8_t>((q >> 8) & 0x7f));
    tc.hours = bcd(static_cast<std::uint8_t>(q & 0x3f));
    // A byte that decodes out of range is rejected, for example a frames byte of 0x3a gives
    // 3*10+10 = 40, which is above 29.
    if (tc.frames > 29 || tc.seconds > 59 || tc.minutes > 59 || tc.hours > 23) return std::nullopt;
    return tc;
}

}  // namespace firewire
}  // namespace tavrel::devices
