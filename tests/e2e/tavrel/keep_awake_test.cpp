// The built program keeps the machine awake through logind for as long as its window is open.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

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

// A system bus that takes connections and never says a word: no D-Bus authentication, no Hello.
class SilentBus {
  public:
    explicit SilentBus(const std::filesystem::path& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 16) == 0;
        address_ = "unix:path=" + path.string();
    }
    ~SilentBus() { close(fd_); }
    bool bound() const { return bound_; }
    const std::string& address() const { return address_; }

  private:
    int fd_ = -1;
    bool bound_ = false;
    std::string address_;
};

// Neither keeping awake nor the end action's standby may wait on such a bus for more than a
// moment: the program says so once each and records, and SIGTERM still ends it.
TEST(KeepAwake, ASilentSystemBusCostsANoticeAndTheProgramRecordsAndEnds) {
    TempFolder folder;
    SilentBus bus(folder.path() / "silent-bus");
    ASSERT_TRUE(bus.bound());
    RunningProgram program(folder.path(), {"/s"},
                           {{"DBUS_SYSTEM_BUS_ADDRESS", bus.address()},
                            {"TAVREL_POWER", "systemd"},
                            {"TAVREL_CAMERA", "sim"},
                            {"TAVREL_DRIVE_C", folder.path()}});
    ASSERT_TRUE(program.waitFor("notice: keep awake: no system bus (no answer within",
                                std::chrono::seconds(30)))
        << program.output();
    ASSERT_TRUE(program.waitFor("status 1: Capt ", std::chrono::seconds(20))) << program.output();
    // The camera goes: standby at once, which logind never answers.
    program.send("camera off");
    ASSERT_TRUE(
        program.waitFor("notice: power: no system bus (no answer within", std::chrono::seconds(30)))
        << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_EQ(countLines(program.lines(), "notice: keep awake"), 1) << program.output();
    int recordings = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        if (entry.path().extension() == ".avi") ++recordings;
    EXPECT_EQ(recordings, 1) << program.output();
}

}  // namespace
}  // namespace tavrel::e2e
