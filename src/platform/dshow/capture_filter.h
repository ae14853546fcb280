#pragma once

#include <memory>

#include <dshow.h>

#include "devices/camera_provider.h"

namespace tavrel::dshow {

// Gives a DV capture filter of ours its device; false for a filter of another implementation
// (a test's), which then stays as it is.
bool bindCaptureDevice(IBaseFilter* filter, std::shared_ptr<devices::CameraProvider> provider,
                       const devices::DeviceInfo& device);

}  // namespace tavrel::dshow
