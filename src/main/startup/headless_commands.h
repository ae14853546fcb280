#pragma once
// The headless commands beyond the window model: the toolbar's buttons by name, and the power
// switch of the simulated camera.

#include "devices/camera_provider.h"
#include "frontends/headless/headless_frontend.h"
#include "win/desktop.h"

namespace tavrel::startup {

// "preview", "stop" and "record" press the toolbar's buttons.
void addToolbarCommands(ui::HeadlessFrontEnd& frontEnd, win::Desktop& desktop);

// "camera on" and "camera off" work the simulated camera's power switch; the next command waits
// until the program has heard of the change. Any other camera refuses them.
void addCameraCommands(ui::HeadlessFrontEnd& frontEnd, devices::CameraProvider* provider,
                       Clock& clock);

}  // namespace tavrel::startup
