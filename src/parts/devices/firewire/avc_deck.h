#pragma once

// The transport of a DV deck or camcorder in VCR mode through AV/C tape subunit commands (IEC
// 61883-1, AV/C Tape Recorder/Player Subunit 2.1), on a handle of its own beside the provider's.

#include "devices/camera_provider.h"
#include "devices/firewire/ieee1394.h"
#include "devices/tape_deck.h"

#include <memory>

namespace tavrel::devices::firewire {

// The AV/C command quadlets the deck sends: ctype, subunit (tape, id 0), opcode, operand.
namespace avc {
inline constexpr std::uint32_t kControl = 0x00000000;
inline constexpr std::uint32_t kStatus = 0x01000000;
inline constexpr std::uint32_t kTapeSubunit = 0x00200000;
inline constexpr std::uint32_t kPlay = 0xc300;
inline constexpr std::uint32_t kWind = 0xc400;
inline constexpr std::uint32_t kTransportState = 0xd000;
inline constexpr std::uint32_t kTimecode = 0x5100;
inline constexpr std::uint8_t kPlayForward = 0x75;
inline constexpr std::uint8_t kPlayForwardPause = 0x7d;
inline constexpr std::uint8_t kWindStop = 0x60;
inline constexpr std::uint8_t kWindRewind = 0x65;
inline constexpr std::uint8_t kWindFastForward = 0x75;
inline constexpr std::uint8_t kWindHighSpeedRewind = 0x45;
inline constexpr std::uint8_t kStatusQuery = 0x7f;
inline constexpr std::uint8_t kTimecodeQuery = 0x71;
// Transport modes a TRANSPORT STATE response names in its opcode byte.
inline constexpr std::uint8_t kModeLoadMedium = 0xc1;
inline constexpr std::uint8_t kModeRecord = 0xc2;
inline constexpr std::uint8_t kModePlay = 0xc3;
inline constexpr std::uint8_t kModeWind = 0xc4;
// Response codes, in the ctype nibble.
inline constexpr std::uint32_t kResponseMask = 0x0f000000;
inline constexpr std::uint32_t kNotImplemented = 0x08000000;
inline constexpr std::uint32_t kAccepted = 0x09000000;
inline constexpr std::uint32_t kRejected = 0x0a000000;
inline constexpr std::uint32_t kInTransition = 0x0b000000;
inline constexpr std::uint32_t kStable = 0x0c000000;
inline constexpr std::uint32_t kChanged = 0x0d000000;
inline constexpr std::uint32_t kInterim = 0x0f000000;

// What a TRANSPORT STATE response says.
TransportState transportFromResponse(std::uint32_t response);
}  // namespace avc

class AvcDeck final : public TapeDeck {
  public:
    // The deck with `guid`, or the first AV/C unit with a tape or camera subunit when absent.
    // Fails when none is on the bus. `type` of the unit found: a camcorder in camera mode
    // answers for no transport.
    static Result<std::unique_ptr<AvcDeck>> open(std::unique_ptr<Ieee1394> bus,
                                                 std::optional<std::uint64_t> guid);
    ~AvcDeck() override;

    std::uint64_t guid() const { return guid_; }
    DeviceType type() const { return type_; }
    // A camcorder set to camera has a tape subunit only in VCR mode.
    bool hasTransport() const { return type_ != DeviceType::Camera; }

    Result<void> play() override;
    Result<void> pause() override;
    Result<void> stop() override;
    Result<void> rewind() override;
    Result<void> fastForward() override;
    Result<TransportState> state() override;
    std::optional<media::DvTimecode> timecode() override;

  private:
    AvcDeck(std::unique_ptr<Ieee1394> bus, int port, std::uint64_t guid, DeviceType type);
    template <typename Command>
    auto withDeck(Command command) -> decltype(command(nullptr, NodeId{}));
    std::optional<std::uint32_t> transaction(std::uint32_t command);
    Result<void> control(std::uint32_t opcode, std::uint8_t operand, const char* what);

    std::unique_ptr<Ieee1394> bus_;
    int port_;
    std::uint64_t guid_;
    DeviceType type_;
};

}  // namespace tavrel::devices::firewire
