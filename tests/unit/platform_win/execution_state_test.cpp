// What SetThreadExecutionState reaches beyond the window: logind's inhibitor, held while the
// program asks for the system or the display, and one notice when logind cannot be had.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mock_logind.h"
#include "win/desktop.h"

namespace tavrel::win {
namespace {

using testing::MockLogind;
using testing::PrivateBus;
using testing::ScopedVariable;

// Records every execution-state flag set and every notice, in the order the desktop reports them;
// the other front-end callbacks do nothing.
class NoticeFrontEnd final : public ui::FrontEnd {
  public:
    void attach(ui::Model&, ui::Input&) override {}
    void changed(ui::WindowId, ui::Change, int) override {}
    void saveDialogOpened(const ui::SaveDialogRequest&) override {}
    void saveDialogClosed() override {}
    void executionStateChanged(std::uint32_t flags) override { states.push_back(flags); }
    void notice(const std::string& text) override { notices.push_back(text); }
    std::vector<std::uint32_t> states;
    std::vector<std::string> notices;
};

// Gives the desktop a KeepAwake whose notices go to the recording front end, then installs the
// desktop so the Win32 calls in the tests reach it; the destructor uninstalls it again.
class ExecutionState : public ::testing::Test {
  protected:
    ExecutionState() {
        desktop_.executionState().setKeepAwake(std::make_unique<KeepAwake>(
            [this](const std::string& text) { frontEnd_.notice(text); }));
        Desktop::install(&desktop_);
    }
    ~ExecutionState() override { Desktop::install(nullptr); }

    VirtualClock clock_;
    NoticeFrontEnd frontEnd_;
    // Must stay declared after clock_ and frontEnd_, because it is built from both and members
    // initialize in declaration order.
    Desktop desktop_{clock_, frontEnd_};
};

TEST_F(ExecutionState, TheInhibitorIsHeldWhileTheProgramAsksToStayAwake) {
    PrivateBus bus;
    // The system bus address is pointed at the private bus, so the connection KeepAwake makes
    // lands on the mock logind.
    ScopedVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    MockLogind logind(bus);
    // The single inhibitor expected whenever the program asks to stay awake: its what, who, why
    // and mode.
    const std::vector<MockLogind::Inhibitor> held = {
        {"sleep:idle", "Tavrel", "DV capture and recording", "block"}};
    struct Step {
        EXECUTION_STATE flags;
        std::size_t inhibitors;
    };
    // Trace: the first step takes an inhibitor; the one-off and the continuous system request keep
    // it; ES_CONTINUOUS alone releases it; the display-only request takes one again; the last step
    // releases it.
    const Step steps[] = {
        {ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED, 1},
        {ES_SYSTEM_REQUIRED, 1},  // a one-off, which lets nothing go
        {ES_CONTINUOUS | ES_SYSTEM_REQUIRED, 1},
        {ES_CONTINUOUS, 0},
        {ES_CONTINUOUS | ES_DISPLAY_REQUIRED, 1},
        {ES_CONTINUOUS, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.flags);
        SetThreadExecutionState(step.flags);
        // Bus traffic arrives asynchronously, so the count is waited for; ASSERT stops the loop at
        // the first step that times out.
        ASSERT_TRUE(logind.waitForInhibitors(step.inhibitors));
        if (step.inhibitors) {
            EXPECT_EQ(logind.inhibitors(), held);
        }
    }
    // Taken twice, so the one-off and the repeated request kept the first one.
    const auto calls = logind.calls();
    // The two Inhibit calls come from the first and fifth steps, the only ones that start from
    // zero inhibitors.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.starts_with("Inhibit "); }),
              2);
    // With logind reachable, no notice is raised.
    EXPECT_EQ(frontEnd_.notices, std::vector<std::string>{});
}

TEST_F(ExecutionState, WithoutASystemBusOneNoticeSaysSoAndTheWindowStillHearsOfIt) {
    // A bus socket that does not exist makes every connection attempt fail.
    ScopedVariable systemBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavrel-no-bus");
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    SetThreadExecutionState(ES_CONTINUOUS);
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    // Two requests ask to stay awake, yet only one notice is given, so the failure is reported
    // once rather than per request.
    ASSERT_EQ(frontEnd_.notices.size(), 1u);
    EXPECT_EQ(frontEnd_.notices[0].rfind("keep awake: no system bus", 0), 0u)
        << frontEnd_.notices[0];
    // The front end still gets every flag set, in order, although logind was never reached.
    EXPECT_EQ(frontEnd_.states,
              (std::vector<std::uint32_t>{ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED,
                                          ES_CONTINUOUS, ES_CONTINUOUS | ES_SYSTEM_REQUIRED}));
}

}  // namespace
}  // namespace tavrel::win
