/*
 * Drives a DV camcorder or deck over FireWire with AV/C commands. open walks every port and node
 * of the bus and keeps the first node, other than the host, that meets three tests: its ROM
 * reports AV/C, its GUID matches if one was asked for, and its subunits give a device type. The
 * deck then owns the bus and that handle until it is destroyed. The transport commands all go
 * through control, which refuses them when hasTransport is false and maps the response code to
 * success or a message; state and timecode send STATUS queries and decode the answers.
 */
#include "devices/firewire/avc_deck.h"

#include "devices/firewire/firewire_provider.h"

#include <cinttypes>
#include <cstdio>

namespace tavrel::devices {

// The return after the switch covers values outside the enumerators.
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

// Only stable or accepted answers count. The second-lowest byte holds the transport mode and the
// low byte its operand; any other response code or an unlisted mode gives Unknown.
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
        // Any wind operand that is neither a rewind nor fast forward, the stop operand among them,
        // reads as Stopped.
        case kModeWind:
            if (operand == kWindRewind || operand == kWindHighSpeedRewind)
                return TransportState::Rewinding;
            if (operand == kWindFastForward) return TransportState::FastForwarding;
            return TransportState::Stopped;
        default:
            return TransportState::Unknown;
    }
}

namespace {

// Unpacks a BCD byte into its two decimal digits: 0x59 gives 5*10+9 = 59.
int bcd(std::uint8_t byte) {
    return (byte >> 4) * 10 + (byte & 0x0f);
}

}  // namespace

Result<std::unique_ptr<AvcDeck>> AvcDeck::open(std::unique_ptr<Ieee1394> bus,
                                               std::optional<std::uint64_t> guid) {
    // The handle either goes into the deck, whose destructor frees it, or is freed after the
    // search; no handle at all means no FireWire stack.
    Ieee1394::Handle* handle = bus->newHandle();
    if (!handle) return Error{noFirewireStackMessage()};
    const int ports = bus->portCount(handle);
    for (int port = 0; port < ports; ++port) {
        // A port that cannot be selected is skipped, and the search goes on with the next one.
        if (bus->setPort(handle, port) < 0) continue;
        const NodeId local = bus->localId(handle);
        const int nodes = bus->nodeCount(handle);
        for (int n = 0; n < nodes; ++n) {
            // A node id on the local bus is the local-bus bits ORed with the physical id n; the
            // host's own node is skipped.
            const NodeId node = static_cast<NodeId>(kLocalBus | n);
            if (node == local) continue;
            const auto rom = bus->readRom(handle, node);
            // With a GUID given, only that device is taken; without one, the first qualifying node
            // wins.
            if (!rom || !rom->avc || (guid && rom->guid != *guid)) continue;
            std::array<std::uint32_t, 8> table{};
            if (!bus->subunitInfo(handle, node, table)) continue;
            const auto type = deviceTypeFromSubunits(&table);
            // No type means the node has neither a camera nor a tape subunit, so it is passed
            // over.
            if (!type) continue;
            return std::unique_ptr<AvcDeck>(
                new AvcDeck(std::move(bus), handle, node, rom->guid, *type));
        }
    }
    bus->destroyHandle(handle);
    if (guid) {
        char text[32];
        // The GUID goes into the message as 16 zero-padded hex digits.
        std::snprintf(text, sizeof text, "%016" PRIx64, *guid);
        return Error{std::string("no DV device ") + text + " on the FireWire bus"};
    }
    return Error{"no DV camcorder or deck on the FireWire bus"};
}

AvcDeck::AvcDeck(std::unique_ptr<Ieee1394> bus, Ieee1394::Handle* handle, NodeId node,
                 std::uint64_t guid, DeviceType type)
    : bus_(std::move(bus)), handle_(handle), node_(node), guid_(guid), type_(type) {}

AvcDeck::~AvcDeck() {
    bus_->destroyHandle(handle_);
}

// Sends a CONTROL to the tape subunit with the opcode and operand ORed into one quadlet. Accepted,
// stable, in-transition and changed all count as done; every other response code becomes an error
// naming the action.
Result<void> AvcDeck::control(std::uint32_t opcode, std::uint8_t operand, const char* what) {
    if (!hasTransport())
        return Error{std::string("cannot ") + what + ": the camcorder is in camera mode"};
    const std::uint32_t response =
        bus_->avcTransaction(handle_, node_, avc::kControl | avc::kTapeSubunit | opcode | operand);
    switch (response & avc::kResponseMask) {
        case avc::kAccepted:
        case avc::kStable:
        case avc::kInTransition:
        case avc::kChanged:
            return {};
        case avc::kNotImplemented:
            return Error{std::string("cannot ") + what + ": the device does not do it"};
        case avc::kRejected:
            return Error{std::string("cannot ") + what + ": the device refused (no tape?)"};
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

// A device without transport reports Unknown rather than an error; a zero answer is taken as no
// response.
Result<TransportState> AvcDeck::state() {
    if (!hasTransport()) return TransportState::Unknown;
    const std::uint32_t response = bus_->avcTransaction(
        handle_, node_,
        avc::kStatus | avc::kTapeSubunit | avc::kTransportState | avc::kStatusQuery);
    if (response == 0) return Error{"the device did not answer"};
    return avc::transportFromResponse(response);
}

// Asks for the time code with a two-quadlet STATUS command whose second quadlet is all ones, and
// needs a stable answer of at least two quadlets.
std::optional<media::DvTimecode> AvcDeck::timecode() {
    if (!hasTransport()) return std::nullopt;
    const std::uint32_t command[2] = {
        avc::kStatus | avc::kTapeSubunit | avc::kTimecode | avc::kTimecodeQuery, 0xffffffff};
    const auto response = bus_->avcTransactionBlock(handle_, node_, command);
    if (response.size() < 2 || (response[0] & avc::kResponseMask) != avc::kStable)
        return std::nullopt;
    // Frames, seconds, minutes, hours from the high byte down; 0xff where the tape has none.
    const std::uint32_t q = response[1];
    // An all-ones quadlet means the tape has no time code at this point.
    if (q == 0xffffffff) return std::nullopt;
    media::DvTimecode tc;
    // Each byte is masked down to its field's bits before BCD decoding: q = 0x23451201 gives 23
    // frames, 45 seconds, 12 minutes, 1 hour.
    tc.frames = bcd(static_cast<std::uint8_t>((q >> 24) & 0x3f));
    tc.seconds = bcd(static_cast<std::uint8_t>((q >> 16) & 0x7f));
    tc.minutes = bcd(static_cast<std::uint8_t>((q >> 8) & 0x7f));
    tc.hours = bcd(static_cast<std::uint8_t>(q & 0x3f));
    // A decoded value past 29 frames, 59 seconds, 59 minutes or 23 hours is treated as no time
    // code.
    if (tc.frames > 29 || tc.seconds > 59 || tc.minutes > 59 || tc.hours > 23) return std::nullopt;
    return tc;
}

}  // namespace firewire
}  // namespace tavrel::devices
