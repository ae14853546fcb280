// The window program's start on a FireWire bus that answers slowly: the window is up before the
// bus has been asked anything, and the devices come as the provider hears them.

#include <gtest/gtest.h>

#include "devices/firewire/firewire_provider.h"
#include "program_driver.h"
#include "virtual_clock_pump.h"
#include "virtual_firewire.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// Each AV/C command to a unit that never answers waits for its answer in real time, and the
// first look at the bus asks every unit: done where the program's start waits for it, it held
// the window back for seconds.
TEST(FirewireStartupOverBus, TheWindowIsUpBeforeTheBusIsAskedAndTheCamcorderComesLater) {
    vfw::bus().clear();
    vfw::bus().setUdevDelay(20ms);
    {
        ProgramDriver program;
        vfw::VirtualClockPump pump(program.clock());
        const vfw::DeviceId camcorder = vfw::bus().add(vfw::dvCamcorder());
        vfw::bus().setAvcAnswers(camcorder, vfw::AvcAnswers::Silent);
        program.useCameraProvider(
            devices::FirewireProvider::create(devices::firewire::makeSystemIeee1394(),
                                              program.clock(), [&program](const std::string& text) {
                                                  program.desktop().queue().run([&program, text] {
                                                      program.frontEnd().notice(text);
                                                  });
                                              }));
        EXPECT_TRUE(vfw::bus().counters(camcorder).avcCommands.empty());
        program.start();
        EXPECT_EQ(program.title(), "Waiting...");
        EXPECT_FALSE(program.toolbarVisible());
        EXPECT_TRUE(vfw::bus().counters(camcorder).avcCommands.empty());

        // The scan, then the camcorder heard sending DV: the program hears of it as of any
        // camcorder switched on.
        program.advance(1500ms);
        EXPECT_FALSE(vfw::bus().counters(camcorder).avcCommands.empty());
        EXPECT_TRUE(program.toolbarVisible());
        EXPECT_NE(program.title(), "Waiting...");
        program.closeBox();
        EXPECT_EQ(program.exitCode(), 0);
    }
    vfw::bus().clear();
}

}  // namespace
}  // namespace tavrel::testing
