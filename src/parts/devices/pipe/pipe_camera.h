#pragma once

// The pipe camera: raw DV read from a named pipe or a file. Any program that writes raw DV
// (another capture tool, a converter, a network receiver) can feed the recorder this way.

#include "devices/camera_provider.h"
#include "media/dv/dv_framer.h"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace tavrel::devices {

// The device is present from the first whole frame a writer delivers until the writer closes the
// pipe, or delivers no whole frame for more than a second of the clock; then it is lost, and it
// returns with the next writer. A regular file is played at the DV frame rate and lost at its end.
class PipeCamera final : public CameraProvider {
  public:
    // How long without a whole frame counts as the writer having stopped.
    static constexpr Clock::Duration kStallTimeout = std::chrono::seconds(1);
    // How often a VirtualClock run looks at the pipe.
    static constexpr Clock::Duration kVirtualTick = std::chrono::milliseconds(5);

    // Input that is not DV is looked through at most this much at a time, then rested on for
    // kScanPause: half again DV's own rate, and a few per cent of a core for something else.
    static constexpr std::size_t kScanBudget = 4 * media::kMaxFrameSize;
    static constexpr Clock::Duration kScanPause = std::chrono::milliseconds(100);
    // So much input without a DV frame is said once to be no DV.
    static constexpr std::size_t kNotDvAfter = std::size_t{1} << 20;

    // Fails only when `path` exists and is neither a pipe nor a regular file; a path that does not
    // exist yet is waited for. `notice` takes what the user should hear (input that is not DV),
    // on the camera's own thread.
    static Result<std::unique_ptr<PipeCamera>> create(const std::filesystem::path& path,
                                                      Clock& clock, Notice notice = {});
    ~PipeCamera() override;

    std::vector<DeviceInfo> devices() const override;
    void setChangeListener(std::function<void()> listener) override;
    Result<std::unique_ptr<CameraStream>> open(const std::string& id, FrameSink& sink) override;

    struct Shared;

  private:
    explicit PipeCamera(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace tavrel::devices
