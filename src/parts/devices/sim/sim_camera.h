#pragma once

// The simulated camera: test-pattern DV made once (or the frames of a .dv file) played in a loop
// at the real frame rate, paced by the Clock, present on a schedule or on command.

#include "devices/camera_provider.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace tavrel::devices {

struct SimCameraOptions {
    media::DvSystem system = media::DvSystem::Ntsc;
    DeviceType type = DeviceType::Camera;
    std::filesystem::path file;  // empty: the test pattern
    // Seconds from creation during which the camera is present; empty: always (unless startOff).
    struct Interval {
        double from;
        double to = std::numeric_limits<double>::infinity();
    };
    std::vector<Interval> schedule;
    bool startOff = false;
};

// The option list after "sim:", comma-separated:
//   ntsc | pal            the system (ntsc by default)
//   type=camera|vcr|unknown|media
//                         the device type it reports (camera by default)
//   file=PATH             play the frames of a raw DV file instead of the test pattern (PATH may
//                         not contain a comma)
//   schedule=A-B[,C-D]... present from A to B seconds, C to D..., absent between and after; an
//                         interval may be left open ("30-"); times are seconds from the
//                         provider's creation and may have decimals
//   off                   absent until switched on (by schedule or command)
// Example: "sim:pal,type=vcr,file=x.dv,schedule=0-10,20-30".
Result<SimCameraOptions> parseSimCameraOptions(std::string_view options);

class SimulatedCamera final : public CameraProvider {
  public:
    // Takes the frames now: the built-in second of test pattern, or the file's frames.
    static Result<std::unique_ptr<SimulatedCamera>> create(const SimCameraOptions& options,
                                                           Clock& clock);
    ~SimulatedCamera() override;

    std::vector<DeviceInfo> devices() const override;
    void setChangeListener(std::function<void()> listener) override;
    Result<std::unique_ptr<CameraStream>> open(const std::string& id, FrameSink& sink) override;

    // Switches the camera on or off, as its power switch or cable would. Takes effect on the
    // clock's alarm thread: at once on a real clock, at the next advance of a VirtualClock.
    void setPowered(bool on);
    bool powered() const;

    struct Shared;
    struct Source;

  private:
    SimulatedCamera(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavrel::devices
