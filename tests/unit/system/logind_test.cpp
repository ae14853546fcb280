// Keep-awake and power requests against python-dbusmock's logind on a bus of the test's own.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mock_logind.h"
#include "system/keep_awake.h"
#include "system/power.h"
#include "temp_dir.h"

namespace tavrel {
namespace {

using testing::MockLogind;
using testing::PrivateBus;
using testing::ScopedVariable;
using testing::TempDir;

// Collects every line a component reports through sink(). The lambda captures this, so a Reports
// must outlive whatever holds its sink.
class Reports {
  public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& text) { lines.push_back(text); };
    }
    std::vector<std::string> lines;
};

class WithLogind : public ::testing::Test {
  protected:
    PrivateBus bus_;
    // Members are built in declaration order: the private bus first, then the system-bus address
    // pointing at it, then the mock logind on it. Reordering them would start logind or set the
    // address before the bus exists.
    ScopedVariable systemBus_{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address()};
    MockLogind logind_{bus_};
    Reports reports_;
};

TEST_F(WithLogind, TheInhibitorIsHeldFromHoldToRelease) {
    KeepAwake keepAwake(reports_.sink());
    keepAwake.hold();
    // Holding twice must still leave exactly one inhibitor, which the single-entry expected list
    // checks.
    keepAwake.hold();
    ASSERT_TRUE(keepAwake.held());
    const std::vector<MockLogind::Inhibitor> expected = {
        {"sleep:idle", "Tavrel", "DV capture and recording", "block"}};
    EXPECT_EQ(logind_.inhibitors(), expected);

    keepAwake.release();
    EXPECT_FALSE(keepAwake.held());
    // Waiting, rather than reading inhibitors() once, gives the release time to reach the mock
    // over the bus.
    EXPECT_TRUE(logind_.waitForInhibitors(0));

    // Held again after a release, and gone with the object.
    {
        KeepAwake again(reports_.sink());
        again.hold();
        EXPECT_EQ(logind_.inhibitors(), expected);
    }
    EXPECT_TRUE(logind_.waitForInhibitors(0));
    // The successful path reports nothing at all.
    EXPECT_EQ(reports_.lines, std::vector<std::string>{});
}

TEST_F(WithLogind, PowerRequestsReachLogindOnlyFromTheSystemdBackend) {
    struct Case {
        const char* backend;
        PowerRequest request;
        std::vector<std::string> calls;
        std::vector<std::string> reports;
    };
    // An empty backend name behaves like "systemd". "log" never calls logind and only reports the
    // request.
    const Case cases[] = {
        {"systemd", PowerRequest::Standby, {"Suspend [<false>]"}, {}},
        {"systemd", PowerRequest::PowerOff, {"PowerOff [<false>]"}, {}},
        {"", PowerRequest::Standby, {"Suspend [<false>]"}, {}},
        {"log", PowerRequest::Standby, {}, {"power: standby requested (log only)"}},
        {"log", PowerRequest::PowerOff, {}, {"power: power off requested (log only)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.backend) + " " + describe(c.request));
        // Calls are cleared and a fresh Reports is made for each case, so each case compares only
        // what it caused.
        logind_.clearCalls();
        Reports reports;
        auto backend = makePowerBackend(c.backend, reports.sink());
        ASSERT_TRUE(backend);
        auto done = backend->request(c.request);
        EXPECT_TRUE(done.ok()) << done.error().message;
        EXPECT_EQ(logind_.calls(), c.calls);
        EXPECT_EQ(reports.lines, c.reports);
    }
}

// A bus without logind, and no bus at all: the one report, and power requests fail with words.
TEST(WithoutLogind, KeepAwakeSaysSoOnceAndPowerRequestsFailWithTheReason) {
    struct Case {
        const char* what;
        bool bus;
        const char* reason;
    };
    const Case cases[] = {
        {"no logind on the bus", true, "org.freedesktop.login1"},
        {"no bus", false, "no system bus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop, the bus and folder go with each iteration. The folder supplies
        // a socket path where nothing listens, for the case with no bus.
        std::optional<PrivateBus> bus;
        TempDir folder;
        if (c.bus) bus.emplace();
        ScopedVariable systemBus(
            "DBUS_SYSTEM_BUS_ADDRESS",
            bus ? bus->address() : "unix:path=" + (folder.path() / "no-bus").string());
        Reports reports;
        KeepAwake keepAwake(reports.sink());
        keepAwake.hold();
        keepAwake.release();
        // Holding again after a failed hold and a release must not add a second report; the size
        // check below requires exactly one.
        keepAwake.hold();
        EXPECT_FALSE(keepAwake.held());
        ASSERT_EQ(reports.lines.size(), 1u);
        // rfind from position 0 returns 0 only when the line starts with the prefix.
        EXPECT_EQ(reports.lines[0].rfind("keep awake: ", 0), 0u) << reports.lines[0];
        EXPECT_NE(reports.lines[0].find(c.reason), std::string::npos) << reports.lines[0];

        for (PowerRequest request : {PowerRequest::Standby, PowerRequest::PowerOff}) {
            // The power request fails with the same reason that keep-awake reported.
            auto done = makeSystemdPowerBackend()->request(request);
            ASSERT_FALSE(done.ok());
            EXPECT_NE(done.error().message.find(c.reason), std::string::npos)
                << done.error().message;
        }
    }
}

}  // namespace
}  // namespace tavrel
