#include "startup/headless_commands.h"

#include <atomic>
#include <memory>
#include <utility>

#include "devices/sim/sim_camera.h"
#include "res/resource.h"

namespace tavrel::startup {

void addToolbarCommands(ui::HeadlessFrontEnd& frontEnd, win::Desktop& desktop) {
    const std::pair<const char*, int> buttons[] = {
        {"preview", IDM_PREVIEW}, {"stop", IDM_STOP}, {"record", IDM_RECORD}};
    for (const auto& [name, command] : buttons) {
        frontEnd.addCommand(name, name, [&desktop, command = command](const std::string&) {
            desktop.input().pressToolbarButton(command);
            return ui::HeadlessFrontEnd::Outcome{};
        });
    }
}

void addCameraCommands(ui::HeadlessFrontEnd& frontEnd, devices::CameraProvider* provider,
                       Clock& clock) {
    auto* simulated = dynamic_cast<devices::SimulatedCamera*>(provider);
    frontEnd.addCommand(
        "camera", "camera on|off", [simulated, &clock](const std::string& arguments) {
            if (!simulated || (arguments != "on" && arguments != "off"))
                return ui::HeadlessFrontEnd::Outcome{false, nullptr};
            simulated->setPowered(arguments == "on");
            // The switch acts from an alarm due now. Alarms run one after another in the order
            // of their times, so when this later one runs, the camera has switched and told its
            // listener, which has posted the change to the program.
            auto switched = std::make_shared<std::atomic<bool>>(false);
            clock.setAlarm(clock.now(), [switched] {
                switched->store(true);
                if (win::Desktop* desktop = win::Desktop::installed()) desktop->queue().wake();
            });
            return ui::HeadlessFrontEnd::Outcome{true, [switched] { return switched->load(); }};
        });
}

}  // namespace tavrel::startup
