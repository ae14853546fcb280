#pragma once
// A desktop on a virtual clock with the headless front end, COM on the test's thread and a
// simulated camera installed as the provider: frames come on the test's thread as it advances
// the clock, and the filters handle each one before advance() returns.

#include <gtest/gtest.h>

#include <dshow.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "devices/sim/sim_camera.h"
#include "ffmpeg_reader.h"
#include "frontends/headless/headless_frontend.h"
#include "com/com_object.h"
#include "dshow/dshow_platform.h"
#include "win/desktop.h"
#include "system/clock.h"

namespace tavrel::testing {

// Lists the devices it is given; every one of them streams the simulated camera's frames.
class ListedProvider final : public devices::CameraProvider {
  public:
    ListedProvider(std::vector<devices::DeviceInfo> list,
                   std::shared_ptr<devices::SimulatedCamera> sim)
        : list_(std::move(list)), sim_(std::move(sim)) {}
    std::vector<devices::DeviceInfo> devices() const override { return list_; }
    void setChangeListener(std::function<void()>) override {}
    Result<std::unique_ptr<devices::CameraStream>> open(const std::string&,
                                                        devices::FrameSink& sink) override {
        return sim_->open("sim0", sink);
    }

  private:
    std::vector<devices::DeviceInfo> list_;
    std::shared_ptr<devices::SimulatedCamera> sim_;
};

class StreamFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        win::Desktop::install(&desktop_);
        frontEnd_.attach(desktop_.model(), desktop_.input());
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        liveAtStart_ = com::liveObjects();
        std::random_device random;
        folder_ =
            std::filesystem::temp_directory_path() / ("tavrel-dshow-" + std::to_string(random()));
        std::filesystem::create_directories(folder_);
    }

    void TearDown() override {
        dshow::setCameraProvider(nullptr);
        camera_.reset();
        EXPECT_EQ(com::liveObjects(), liveAtStart_) << "COM objects left alive";
        CoUninitialize();
        if (owner_) DestroyWindow(owner_);
        win::Desktop::install(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The simulated camera as the only provider.
    devices::SimulatedCamera& useCamera(devices::SimCameraOptions options = {}) {
        auto made = devices::SimulatedCamera::create(options, clock_);
        EXPECT_TRUE(made.ok());
        camera_ = std::shared_ptr<devices::SimulatedCamera>(std::move(made).value());
        dshow::setCameraProvider(camera_);
        return *camera_;
    }

    // Devices of the given names and types, all streaming the simulated camera.
    void useDevices(std::vector<devices::DeviceInfo> list) {
        useCamera();
        dshow::setCameraProvider(std::make_shared<ListedProvider>(std::move(list), camera_));
    }

    // A top-level window to own the renderer's window.
    HWND ownerWindow() {
        if (owner_) return owner_;
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "TavrelTestOwner";
        RegisterClassExA(&windowClass);
        owner_ = CreateWindowExA(0, "TavrelTestOwner", "Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                 0, 400, 400, nullptr, nullptr, nullptr, nullptr);
        return owner_;
    }

    void advance(std::chrono::milliseconds by) { clock_.advance(by); }

    // Messages posted to `hwnd` so far, taken off the queue.
    std::vector<MSG> postedTo(HWND hwnd) {
        std::vector<MSG> found;
        PostQuitMessage(0);
        MSG msg;
        while (desktop_.queue().get(msg))
            if (msg.hwnd == hwnd) found.push_back(msg);
        return found;
    }

    std::filesystem::path file(const std::string& name) const { return folder_ / name; }

    ui::HeadlessFrontEnd& frontEnd() { return frontEnd_; }
    VirtualClock& clock() { return clock_; }

  private:
    VirtualClock clock_;
    std::ostringstream out_;
    ui::HeadlessFrontEnd frontEnd_{out_};
    win::Desktop desktop_{clock_, frontEnd_};
    std::shared_ptr<devices::SimulatedCamera> camera_;
    std::int64_t liveAtStart_ = 0;
    HWND owner_ = nullptr;
    std::filesystem::path folder_;
};

// ffprobe's fields of one stream ("v:0", "a:0") with its packets counted, or of the format
// ("format").
inline std::map<std::string, std::string> probe(const std::filesystem::path& path,
                                                const std::string& what) {
    const auto probed = testsupport::ffprobe(path, {.countPackets = what != "format"});
    return what == "format" ? probed.format : probed.stream(what);
}

}  // namespace tavrel::testing
