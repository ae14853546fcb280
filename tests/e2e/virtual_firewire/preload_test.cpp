// The virtual bus preloaded into a process that does not link it, as the programs under test
// get it: its devices and timeline from a scenario file, commands through its control FIFO.

#include <libavc1394/avc1394.h>
#include <libavc1394/avc1394_vcr.h>
#include <libavc1394/rom1394.h>
#include <libraw1394/raw1394.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// The longest any wait in these tests polls before it fails, measured afresh from each call to
// until, so the scenario's timed events have time to arrive on a slow machine.
constexpr auto kDeadline = std::chrono::seconds(20);

// Owns one libraw1394 handle bound to port 0; a null handle after construction means none could be
// opened or the port could not be set, which each test asserts before using it.
struct Bus {
    raw1394handle_t handle = nullptr;
    Bus() {
        handle = raw1394_new_handle();
        // When setting the port fails, the handle is destroyed and nulled here, so the destructor
        // does not destroy it a second time.
        if (handle && raw1394_set_port(handle, 0) != 0) {
            raw1394_destroy_handle(handle);
            handle = nullptr;
        }
    }
    ~Bus() {
        if (handle) raw1394_destroy_handle(handle);
    }

    // Runs libraw1394's loop until `done` or the deadline.
    bool until(const std::function<bool()>& done) {
        const auto end = Clock::now() + kDeadline;
        while (!done()) {
            if (Clock::now() > end) return false;
            // Each poll waits at most 20 ms, so done() is checked again at that rate even on a
            // silent bus; raw1394_loop_iterate runs only when the descriptor is readable.
            pollfd fd{raw1394_get_fd(handle), POLLIN, 0};
            if (::poll(&fd, 1, 20) > 0) raw1394_loop_iterate(handle);
        }
        return true;
    }

    // The config ROM's text label of node phy, or an empty string when the directory cannot be
    // read or carries no label; the directory is freed before returning.
    std::string label(int phy) {
        rom1394_directory dir{};
        if (rom1394_get_directory(handle, static_cast<nodeid_t>(phy), &dir) < 0) return {};
        std::string text = dir.label ? dir.label : "";
        rom1394_free_directory(&dir);
        return text;
    }
};

// The FIFO path comes from TAVREL_VFW_CONTROL with "%p" replaced by this process's id, so the
// variable must be set and contain "%p"; each call writes one newline-terminated command.
void control(const std::string& line) {
    std::string path = std::getenv("TAVREL_VFW_CONTROL");
    path.replace(path.find("%p"), 2, std::to_string(::getpid()));
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    const std::string text = line + "\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

TEST(VirtualFirewirePreloaded, ScenarioDevicesAndTimelineReachTheLibraries) {
    Bus bus;
    ASSERT_NE(bus.handle, nullptr);
    ASSERT_EQ(raw1394_get_nodecount(bus.handle), 2);
    EXPECT_EQ(bus.label(1), "Virtual Vendor Camcorder One");
    EXPECT_EQ(rom1394_get_guid(bus.handle, 1), 0x0800460000000a01ULL);

    // The deck comes at half a second: a reset, its node, and a moment later its group.
    ASSERT_TRUE(bus.until([&] { return raw1394_get_nodecount(bus.handle) == 3; }));
    // The node count can reach 3 before the deck's config ROM reads back, so its GUID is awaited
    // on its own.
    ASSERT_TRUE(
        bus.until([&] { return rom1394_get_guid(bus.handle, 2) == 0x0800460000000b02ULL; }));
    // The device file's group and mode are set a moment after the node appears, so they are polled
    // rather than checked once.
    ASSERT_TRUE(bus.until([] {
        struct stat st {};
        return ::stat("/dev/fw2", &st) == 0 && S_ISCHR(st.st_mode) && st.st_gid == 44 &&
               (st.st_mode & 0777) == 0660;
    }));
}

TEST(VirtualFirewirePreloaded, ControlFifoDrivesTheDeck) {
    Bus bus;
    ASSERT_NE(bus.handle, nullptr);
    ASSERT_TRUE(bus.until([&] { return raw1394_get_nodecount(bus.handle) == 3; }));
    // Commands are taken up asynchronously, so the rejected status answer is waited for, not
    // checked at once.
    control("avc deck rejected");
    ASSERT_TRUE(bus.until([&] {
        return AVC1394_MASK_RESPONSE(avc1394_vcr_status(bus.handle, 2)) ==
               AVC1394_RESPONSE_REJECTED;
    }));
    // Normal answers are restored before play is pressed; otherwise the status queries that follow
    // would still be rejected.
    control("avc deck normal");
    control("press deck play");
    EXPECT_TRUE(bus.until(
        [&] { return avc1394_vcr_is_playing(bus.handle, 2) == AVC1394_VCR_OPERAND_PLAY_FORWARD; }));
}

}  // namespace
