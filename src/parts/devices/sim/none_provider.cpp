#include "devices/camera_provider.h"

namespace tavrel::devices {

std::unique_ptr<CameraProvider> makeNoneProvider();

namespace {

// No device is ever present: for tests and for machines without a camera.
class NoneProvider final : public CameraProvider {
  public:
    std::vector<DeviceInfo> devices() const override { return {}; }
    void setChangeListener(std::function<void()>) override {}
    Result<std::unique_ptr<CameraStream>> open(const std::string& id, FrameSink&) override {
        return Error{"no DV device \"" + id + "\""};
    }
};

}  // namespace

std::unique_ptr<CameraProvider> makeNoneProvider() {
    return std::make_unique<NoneProvider>();
}

}  // namespace tavrel::devices
