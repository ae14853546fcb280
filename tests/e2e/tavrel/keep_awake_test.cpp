// The built program keeps the machine awake through logind for as long as its window is open.

#include <gtest/gtest.h>

#include <algorithm>

#include "mock_logind.h"
#include "running_program.h"

namespace tavrel::e2e {
namespace {

using testing::MockLogind;
using testing::PrivateBus;

long countLines(const std::vector<std::string>& lines, const std::string& start) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(start); });
}

TEST(KeepAwake, TheProgramHoldsTheInhibitorFromStartToClose) {
    PrivateBus bus;
    MockLogind logind(bus);
    TempFolder folder;
    RunningProgram program(folder.path(), {}, {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(program.waitFor("title: Waiting...")) << program.output();
    const std::vector<MockLogind::Inhibitor> held = {
        {"sleep:idle", "Tavrel", "DV capture and recording", "block"}};
    EXPECT_EQ(logind.inhibitors(), held);

    program.send("close");
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_TRUE(logind.waitForInhibitors(0));
    EXPECT_EQ(countLines(program.lines(), "notice: keep awake"), 0) << program.output();
}

TEST(KeepAwake, WithoutASystemBusTheProgramSaysSoOnceAndRuns) {
    TempFolder folder;
    RunningProgram program(folder.path(), {});
    ASSERT_TRUE(program.waitFor("title: Waiting...")) << program.output();
    program.send("close");
    EXPECT_EQ(program.wait(), 0) << program.output();
    // Standard error shares the pipe with standard output here, so both copies show.
    EXPECT_EQ(countLines(program.lines(), "notice: keep awake: no system bus"), 1)
        << program.output();
    EXPECT_EQ(countLines(program.lines(), "tavrel: keep awake: no system bus"), 1)
        << program.output();
}

}  // namespace
}  // namespace tavrel::e2e
