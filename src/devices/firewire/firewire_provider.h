#pragma once

// The IEEE 1394 camera provider: DV camcorders and VCRs on every FireWire port, through
// libraw1394, libavc1394 and libiec61883 (reached through firewire::Ieee1394).

#include "devices/camera_provider.h"
#include "devices/firewire/ieee1394.h"

#include <array>
#include <memory>
#include <optional>

namespace tavrel::devices {

// What a unit's SUBUNIT INFO pages make it: a camera when it has a camera subunit, a VCR when it
// has a tape subunit and no camera; a tape subunit beside a tuner or disc subunit (a recorder
// that is more than a deck) a media controller; nullopt when it has neither tape nor camera.
// A unit that did not answer (null `table`) is listed with its type undetermined (Unknown).
std::optional<DeviceType> deviceTypeFromSubunits(const std::array<std::uint32_t, 8>* table);

// Whether this machine has the kernel's FireWire stack (firewire-core).
bool firewireStackPresent();

class FirewireProvider final : public CameraProvider {
  public:
    // How often the ports and the nodes' permissions are looked at again: controllers come and
    // go without a bus reset on the others, and a user may be given a node's group meanwhile.
    static constexpr Clock::Duration kPortCheck = std::chrono::seconds(2);
    // How often a VirtualClock run looks at the bus.
    static constexpr Clock::Duration kVirtualTick = std::chrono::milliseconds(5);

    // A line for the user (a node they may not open); standard error when empty.
    using Report = std::function<void(const std::string& message)>;

    // Scans the bus before it returns, so that devices() is right at once.
    static std::unique_ptr<FirewireProvider> create(std::unique_ptr<firewire::Ieee1394> bus,
                                                    Clock& clock, Report report = {});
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
