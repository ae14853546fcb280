// Frames through running graphs: pictures to the front end, a recording into its file, the
// frame counters, and the device going away.

#include <gtest/gtest.h>

#include "camera_graph_fixture.h"
#include "graph_helpers.h"
#include "system/codepage.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

using Streaming = CameraGraphFixture;

TEST_F(Streaming, ThePreviewShowsEveryFrameInTheRenderersWindowAtTheDecodersSize) {
    frontEnd().decodePictures(true);
    renderPreview();
    auto window = queryRef<IVideoWindow>(graph_.get());
    ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(ownerWindow())), S_OK);
    ASSERT_EQ(window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS), S_OK);
    ASSERT_EQ(window->SetWindowPosition(0, 28, 360, 240), S_OK);
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);

    // The renderer's window: a visible child of the owner, where it was put.
    auto* desktop = win::Desktop::installed();
    const auto children = desktop->model().children(reinterpret_cast<ui::WindowId>(ownerWindow()));
    ASSERT_EQ(children.size(), 1u);
    const auto view = desktop->model().window(children[0]);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->kind, ui::WindowKind::VideoWindow);
    EXPECT_TRUE(view->visible);
    EXPECT_EQ(view->rect.y, 28);
    EXPECT_EQ(view->rect.width, 360);

    ASSERT_EQ(control_->Run(), S_OK);
    advance(1000ms);
    EXPECT_EQ(frontEnd().pictureCount(), 30u);  // frames at 0 ms, 33.4 ms ... 967.6 ms
    EXPECT_EQ(frontEnd().lastPictureWindow(), children[0]);
    EXPECT_EQ(frontEnd().lastPicture()->width, 360);
    EXPECT_GT(frontEnd().soundFrames(), 47000u);

    // The picture comes at the resolution chosen, or at the smallest the decoder offers that
    // still covers the window when that is less: a window smaller than the picture costs less.
    struct Size {
        int resolution;
        int windowWidth, windowHeight;
        int width, height;
    };
    const Size sizes[] = {
        {DVRESOLUTION_FULL, 720, 480, 720, 480},    {DVRESOLUTION_FULL, 360, 240, 360, 240},
        {DVRESOLUTION_QUARTER, 360, 240, 180, 120}, {DVRESOLUTION_DC, 360, 240, 88, 60},
        {DVRESOLUTION_HALF, 180, 120, 180, 120},    {DVRESOLUTION_HALF, 88, 60, 88, 60},
        {DVRESOLUTION_FULL, 200, 130, 360, 240},    {DVRESOLUTION_HALF, 720, 480, 360, 240},
    };
    Ref<IBaseFilter> decoderFilter;
    ASSERT_EQ(graph_->FindFilterByName(u"DV Video Decoder", decoderFilter.put()), S_OK);
    auto decoder = queryRef<IIPDVDec>(decoderFilter.get());
    for (const Size& c : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << c.resolution << " in " << c.windowWidth << "x" << c.windowHeight);
        ASSERT_EQ(decoder->put_IPDisplay(c.resolution), S_OK);
        ASSERT_EQ(window->SetWindowPosition(0, 28, c.windowWidth, c.windowHeight), S_OK);
        advance(100ms);
        const auto picture = frontEnd().lastPicture();
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
    }
    EXPECT_EQ(decoder->put_IPDisplay(999), E_INVALIDARG);

    // Stopped, nothing more arrives; the owner taken away, the window goes.
    ASSERT_EQ(control_->Stop(), S_OK);
    const auto shown = frontEnd().pictureCount();
    advance(500ms);
    EXPECT_EQ(frontEnd().pictureCount(), shown);
    ASSERT_EQ(window->put_Owner(0), S_OK);
    EXPECT_TRUE(desktop->model().children(reinterpret_cast<ui::WindowId>(ownerWindow())).empty());
}

TEST_F(Streaming, ReleasingARunningRecordingGraphFinishesItsFile) {
    const auto path = file("graph.avi");
    renderRecording(path);
    ASSERT_EQ(control_->Run(), S_OK);
    advance(4000ms);
    // The last reference goes while the graph runs: it stops, and the file is whole.
    control_ = nullptr;
    camera_ = nullptr;
    builder_ = nullptr;
    graph_ = nullptr;

    auto video = probe(path, "v:0");
    EXPECT_EQ(video["codec_name"], "dvvideo");
    EXPECT_EQ(video["nb_read_packets"], "120");  // 4 s at 30000/1001, the frame at 0 included
    auto audio = probe(path, "a:0");
    EXPECT_EQ(audio["codec_name"], "pcm_s16le");
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_NEAR(std::stod(probe(path, "format")["duration"]), 4.0, 0.05);
}

TEST_F(Streaming, EndingTheSessionStopsEveryGraphAndFinishesItsFile) {
    const auto path = file("session.avi");
    renderRecording(path);
    ASSERT_EQ(control_->Run(), S_OK);
    advance(2000ms);
    dshow::stopAllGraphs();
    OAFilterState state = -1;
    EXPECT_EQ(control_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_NEAR(std::stod(probe(path, "format")["duration"]), 2.0, 0.05);
}

TEST_F(Streaming, TheCaptureCountersCountTheFramesSinceTheGraphStarted) {
    renderRecording(file("counted.avi"));
    Ref<IAMDroppedFrames> counters;
    ASSERT_EQ(
        builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, camera_.get(),
                                IID_IAMDroppedFrames, reinterpret_cast<void**>(counters.put())),
        S_OK);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(control_->Run(), S_OK);
        advance(1000ms);
        LONG dropped = -1, notDropped = -1, average = -1;
        EXPECT_EQ(counters->GetNumDropped(&dropped), S_OK);
        EXPECT_EQ(counters->GetNumNotDropped(&notDropped), S_OK);
        EXPECT_EQ(counters->GetAverageFrameSize(&average), S_OK);
        EXPECT_EQ(dropped, 0);
        EXPECT_EQ(notDropped, 30) << "round " << round;
        EXPECT_EQ(average, 120000);
        ASSERT_EQ(control_->Stop(), S_OK);
        // The counts of the last run stay readable after the stop.
        EXPECT_EQ(counters->GetNumNotDropped(&notDropped), S_OK);
        EXPECT_EQ(notDropped, 30);
    }
}

TEST_F(Streaming, TheDeviceGoingAwayRaisesDeviceLostNamingTheCaptureFilter) {
    renderPreview();
    auto events = queryRef<IMediaEventEx>(graph_.get());
    constexpr UINT kGraphNotify = WM_USER + 1;
    ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(ownerWindow()), kGraphNotify, 0),
              S_OK);
    ASSERT_EQ(control_->Run(), S_OK);
    advance(500ms);
    EXPECT_TRUE(postedTo(ownerWindow()).empty());

    // Switched off: the camera's own alarm runs at the next advance.
    auto provider = dshow::cameraProvider();
    static_cast<devices::SimulatedCamera&>(*provider).setPowered(false);
    advance(100ms);
    EXPECT_EQ(postedTo(ownerWindow()).size(), 1u);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = -1;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_DEVICE_LOST);
    EXPECT_EQ(p2, 0);
    Ref<IBaseFilter> named;
    ASSERT_EQ(reinterpret_cast<IUnknown*>(p1)->QueryInterface(
                  IID_IBaseFilter, reinterpret_cast<void**>(named.put())),
              S_OK);
    EXPECT_EQ(named.get(), camera_.get());
    // The event's reference goes with FreeEventParams; the fixture checks that nothing is left.
    EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);

    // Running again fails while the device is away, and leaves the graph stopped.
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(control_->Run(), VFW_E_NO_CAPTURE_HARDWARE);
    OAFilterState state = -1;
    control_->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(Streaming, AFileThatCannotBeCreatedFailsTheStartAndSaysWhy) {
    const auto path = file("no-such-folder") / "x.avi";
    renderRecording(path);
    auto events = queryRef<IMediaEventEx>(graph_.get());
    EXPECT_TRUE(FAILED(control_->Run()));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORTEX);
    EXPECT_TRUE(FAILED(static_cast<HRESULT>(p1)));
    const BSTR reason = reinterpret_cast<BSTR>(p2);
    ASSERT_TRUE(reason);
    const std::u16string expected =
        codepage::utf8ToUtf16(path.string() + ": No such file or directory").value();
    EXPECT_EQ(std::u16string(reason), expected);
    events->FreeEventParams(code, p1, p2);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT) << "raised once";
    EXPECT_EQ(control_->Stop(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tavrel::testing
