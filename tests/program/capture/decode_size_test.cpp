// "Change Decode Size...": the decoder's own page chooses the picture size, and the window and
// the video window follow it.

#include <gtest/gtest.h>

#include <optional>

#include "app/app.h"
#include "capture/capture_graph.h"
#include "devices/sim/sim_camera.h"
#include "dshow/dshow_platform.h"
#include "state/app_state.h"
#include "window/controls.h"
#include "program_driver.h"
#include "res/resource.h"

namespace tavrel::testing {
namespace {

// The program with the simulated camera bound and its preview graph built and attached, as
// the set-up of the graph leaves it.
class ProgramWithCamera {
  public:
    // Starts the program, creates a simulated camera on the program's virtual clock and makes it
    // the camera provider, then sets up the graph on the window's queue; settle waits for the
    // queue to drain before any test looks.
    ProgramWithCamera() {
        program.start();
        camera_ = std::shared_ptr<devices::SimulatedCamera>(
            devices::SimulatedCamera::create({}, program.clock()).value());
        dshow::setCameraProvider(camera_);
        program.desktop().queue().run([] {
            // Any graph left over from start-up is destroyed and deleted before it is replaced, so
            // only one graph is held at a time.
            if (g_pGraph) {
                g_pGraph->DestroyGraph();
                delete g_pGraph;
            }
            g_pGraph = new CCaptureGraph();
            g_pGraph->InitGraph();
            g_pGraph->MakePreviewGraph();
            g_pGraph->GetDecodeSize(&g_nVideoWidth, &g_nVideoHeight, 0, NULL);
            // The window is the picture plus 5 across and 95 down: at half resolution, 360x240
            // gives 365x335.
            g_nWindowWidth = g_nVideoWidth + 5;
            g_nWindowHeight = g_nVideoHeight + 95;
            PostMessageA(
                g_hwndMain, WM_SIZE, SIZE_RESTORED,
                MAKELPARAM(static_cast<WORD>(g_nWindowWidth), static_cast<WORD>(g_nWindowHeight)));
            g_bDevicePresent = 1;
            SetButtonStates(1, 1);
            AttachVideoWindow();
        });
        program.settle();
    }
    // The program is closed and its exit code collected before the camera provider is cleared, so
    // the camera outlives the program that uses it.
    ~ProgramWithCamera() {
        program.closeBox();
        program.exitCode();
        dshow::setCameraProvider(nullptr);
    }

    // Returns the first child of the main window that is a video window, or nullopt when there is
    // no main window or no such child.
    std::optional<ui::WindowView> videoWindow() {
        auto main = program.mainWindow();
        if (!main) return std::nullopt;
        for (auto id : program.desktop().model().children(main->id))
            if (auto view = program.desktop().model().window(id);
                view && view->kind == ui::WindowKind::VideoWindow)
                return view;
        return std::nullopt;
    }

    ProgramDriver program;

  private:
    std::shared_ptr<devices::SimulatedCamera> camera_;
};

TEST(DecodeSize, TheVideoWindowIsAttachedBelowTheToolbarAtThePictureSize) {
    ProgramWithCamera run;
    auto video = run.videoWindow();
    ASSERT_TRUE(video);
    auto toolbar = run.program.child(IDC_TOOLBAR);
    ASSERT_TRUE(toolbar);
    EXPECT_TRUE(video->visible);
    EXPECT_EQ(video->rect.x, 0);
    // The video window is expected at the left edge, directly under the toolbar.
    EXPECT_EQ(video->rect.y, toolbar->rect.height);
    EXPECT_EQ(video->rect.width, 360);
    EXPECT_EQ(video->rect.height, 240);
    EXPECT_EQ(run.program.mainWindow()->rect.width, 365);
    EXPECT_EQ(run.program.mainWindow()->rect.height, 335);
}

// Each case starts a fresh program; a radio button's ID is the resolution it picks, and the window
// follows as the picture plus (5, 95), so DC's 88x60 gives 93x155, while Cancel keeps the half
// size.
TEST(DecodeSize, ThePageChoosesThePictureAndTheWindowFollows) {
    struct Case {
        std::vector<int> clicks;  // on the page, the last one closing it
        int picture[2];
        int window[2];
    };
    const Case cases[] = {
        {{DVRESOLUTION_FULL, IDOK}, {720, 480}, {725, 575}},
        {{DVRESOLUTION_DC, IDOK}, {88, 60}, {93, 155}},
        {{DVRESOLUTION_QUARTER, IDOK}, {180, 120}, {185, 215}},
        {{IDOK}, {360, 240}, {365, 335}},
        {{DVRESOLUTION_FULL, IDCANCEL}, {360, 240}, {365, 335}},
    };
    for (const Case& c : cases) {
        ProgramWithCamera run;
        run.program.choose(IDM_DECODE_SIZE);
        auto page = run.program.modal();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->text, "DV Video Decoder");
        int checked = 0;
        for (const auto& control : run.program.modalControls())
            if (control.kind == ui::WindowKind::RadioButton && control.checked)
                checked = control.controlId;
        // The radio button whose control ID equals DVRESOLUTION_HALF is expected to be checked
        // when the page opens.
        EXPECT_EQ(checked, DVRESOLUTION_HALF) << "the page opens on the decoder's resolution";

        for (int id : c.clicks) run.program.click(id);
        EXPECT_FALSE(run.program.modal());
        EXPECT_EQ(g_nVideoWidth, c.picture[0]);
        EXPECT_EQ(g_nVideoHeight, c.picture[1]);
        auto main = run.program.mainWindow();
        EXPECT_EQ(main->rect.width, c.window[0]);
        EXPECT_EQ(main->rect.height, c.window[1]);
        auto video = run.videoWindow();
        ASSERT_TRUE(video);
        EXPECT_EQ(video->rect.width, c.picture[0]);
        EXPECT_EQ(video->rect.height, c.picture[1]);
    }
}

}  // namespace
}  // namespace tavrel::testing
