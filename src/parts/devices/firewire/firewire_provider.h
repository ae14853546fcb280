#pragma once

// The IEEE 1394 camera provider: DV camcorders and VCRs on every FireWire port, through
// libraw1394, libavc1394 and libiec61883 (reached through firewire::Ieee1394).

#include "devices/camera_provider.h"
#include "devices/firewire/ieee1394.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace tavrel::devices {

// What a unit's SUBUNIT INFO pages make it: a camera when it has a camera subunit, a VCR when it
// has a tape subunit and no camera; a tape subunit beside a tuner or disc subunit (a recorder
// that is more than a deck) a media controller; nullopt when it has neither tape nor camera.
// A unit that did not answer (null `table`) is listed with its type undetermined (Unknown).
std::optional<DeviceType> deviceTypeFromSubunits(const std::array<std::uint32_t, 8>* table);

// Whether this machine has the kernel's FireWire stack (firewire-core).
bool firewireStackPresent();
// What a user is told when it has not.
std::string noFirewireStackMessage();

// What follows "firewire:" in TAVREL_CAMERA, comma-separated:
//   GUID            only the device with this unique id (16 hex digits, as devices are listed)
//   signal=SECONDS  how long a device may send no DV before it counts as gone (default 2)
struct FirewireOptions {
    std::optional<std::uint64_t> guid;
    Clock::Duration signalTimeout = std::chrono::seconds(2);
    // For a caller that starts the device itself (a capture that tells its deck to play): a
    // device that sends nothing is listed once it has been quiet for kFirstListen, and a stream
    // opened on it waits for its first frame as long as that takes. Otherwise a device is there
    // only while it sends DV, as a recording that begins when a device comes would want: a deck
    // with its tape stopped is listed when it plays.
    bool listQuiet = false;
};
Result<FirewireOptions> parseFirewireOptions(std::string_view options);

class FirewireProvider final : public CameraProvider {
  public:
    // Resets come in bursts while a device is plugged in or switched on; a device missing from
    // the bus is taken for gone only when it is still missing this long after the last one.
    static constexpr Clock::Duration kResetSettle = std::chrono::seconds(1);
    // The kernel's receive buffer, in packets: a bus carries 8000 a second, so a busy machine
    // may leave the receiver alone for more than a second without losing one.
    static constexpr unsigned kReceiveBufferPackets = 10000;
    // Frames waiting for a slow receiver of the stream (two seconds of them), so that it never
    // holds up the thread that empties the receive buffer.
    static constexpr std::size_t kHandoffFrames = 60;
    // How often the ports and the nodes' permissions are looked at again: controllers come and
    // go without a bus reset on the others, and a user may be given a node's group meanwhile.
    static constexpr Clock::Duration kPortCheck = std::chrono::seconds(2);
    // The same when the system tells of changes to the /dev/fw* nodes: only a fallback then, and
    // the time a broken port waits to be tried again.
    static constexpr Clock::Duration kPortCheckWithEvents = std::chrono::seconds(10);
    // How long a device new on the bus is listened to before it is listed though it sent
    // nothing (with listQuiet): one that sends DV is listed when it is heard, one that sends HDV
    // not at all.
    static constexpr Clock::Duration kFirstListen = std::chrono::milliseconds(500);
    // How often a VirtualClock run looks at the bus.
    static constexpr Clock::Duration kVirtualTick = std::chrono::milliseconds(5);

    // A line for the user (a node they may not open); standard error when empty.
    using Report = std::function<void(const std::string& message)>;

    // Returns at once: the bus is scanned on the provider's own loop (on a VirtualClock, at the
    // next advance), and each device is listed, and the listener told, once it is heard.
    static std::unique_ptr<FirewireProvider> create(std::unique_ptr<firewire::Ieee1394> bus,
                                                    Clock& clock, Report report = {},
                                                    FirewireOptions options = {});
    ~FirewireProvider() override;

    std::vector<DeviceInfo> devices() const override;
    void setChangeListener(std::function<void()> listener) override;
    Result<std::unique_ptr<CameraStream>> open(const std::string& id, FrameSink& sink) override;

    struct Shared;

  private:
    explicit FirewireProvider(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavrel::devices
