// CCaptureGraph over the platform's filter graph and the simulated camera, on a virtual clock:
// device binding, the graphs it builds and tears down, recording, counters and decode sizes.

#include <gtest/gtest.h>

#include <fstream>

#include "graph_helpers.h"
#include "stream_fixture.h"
#include "capture/capture_graph.h"
#include "system/codepage.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Builds a device description whose DV system is always NTSC; the type defaults to Camera, so
// device("a", "name") is a camera.
devices::DeviceInfo device(std::string id, std::string name,
                           devices::DeviceType type = devices::DeviceType::Camera) {
    return {std::move(id), std::move(name), type, media::DvSystem::Ntsc};
}

// Returns the filter's external device ID narrowed to a std::string, or an empty string when the
// filter has no IAMExtDevice or the call fails; the COM-allocated ID is freed only after it has
// been copied into the result.
std::string boundDeviceId(IBaseFilter* filter) {
    auto device = queryRef<IAMExtDevice>(filter);
    LPOLESTR id = nullptr;
    if (!device || FAILED(device->get_ExternalDeviceID(&id))) return "";
    std::string text = narrow(id);
    CoTaskMemFree(id);
    return text;
}

// Each test gets a fresh CCaptureGraph, and TearDown destroys its graph before the base fixture
// tears down, so the graph is released while the stream environment it was built on still stands.
class CaptureGraph : public StreamFixture {
  protected:
    void TearDown() override {
        graph_.DestroyGraph();
        StreamFixture::TearDown();
    }

    // Lists the names of the filters in the current graph in the order filterNames reports them;
    // tests compare the whole list, so both order and count matter.
    Strings filters() { return filterNames(graph_.m_pFilterGraph); }

    CCaptureGraph graph_;
};

// A fresh object starts in VCR mode with NTSC and half-resolution decoding, and every interface
// pointer is null.
TEST_F(CaptureGraph, ANewObjectHoldsNothingAndHasTheDefaults) {
    EXPECT_EQ(graph_.m_nDeviceMode, DEVMODE_VCR);
    EXPECT_EQ(graph_.m_nVideoStandard, DVENCODERVIDEOFORMAT_NTSC);
    EXPECT_EQ(graph_.m_nDecodeResolution, DVRESOLUTION_HALF);
    for (IUnknown* member : std::initializer_list<IUnknown*>{
             graph_.m_pFilterGraph, graph_.m_pCaptureBuilder, graph_.m_pMediaControl,
             graph_.m_pMediaEvent, graph_.m_pCaptureFilter, graph_.m_pVideoWindow,
             graph_.m_pDroppedFrames, graph_.m_pExtDevice, graph_.m_pExtTransport,
             graph_.m_pTimecodeReader})
        EXPECT_EQ(member, nullptr);
    // Harmless on an object that holds nothing, once or twice.
    graph_.DestroyGraph();
    // ReleaseInterfaces after DestroyGraph shows that both calls tolerate members that are all
    // null.
    graph_.ReleaseInterfaces();
}

// S_FALSE still counts as success under SUCCEEDED, so only the null capture filter and the empty
// graph show that no device was bound.
TEST_F(CaptureGraph, WithNoDeviceAtAllInitGraphGivesSFalseAndBindsNothing) {
    EXPECT_EQ(graph_.InitGraph(), S_FALSE);
    EXPECT_EQ(graph_.m_pCaptureFilter, nullptr);
    EXPECT_EQ(graph_.ProbeCaptureDevice(), S_FALSE);
    EXPECT_EQ(filters(), Strings{});
}

// The first name differs from the wanted "Microsoft DV Camera and VCR" only in the case of one
// letter, and that is enough to reject it; m_szDeviceName is left holding the last device
// enumerated, the second one.
TEST_F(CaptureGraph, DevicesOfOtherNamesGiveEFailAndTheLastNameIsKept) {
    // Only the exact, case-sensitive name counts.
    useDevices({device("a", "Microsoft DV camera and VCR"), device("b", "USB Video Device")});
    EXPECT_EQ(graph_.InitGraph(), E_FAIL);
    EXPECT_STREQ(graph_.m_szDeviceName, "USB Video Device");
    EXPECT_EQ(graph_.m_pCaptureFilter, nullptr);
    EXPECT_EQ(graph_.ProbeCaptureDevice(), E_FAIL);
}

// The non-matching device listed first is skipped, and of the two exact matches the one listed
// first wins, as the "first" ID read back shows; ProbeCaptureDevice finds the match but leaves
// m_pCaptureFilter null until InitGraph binds it.
TEST_F(CaptureGraph, OfTwoMatchingDevicesTheFirstIsBoundUnderTheNameFilter) {
    useDevices({device("other", "USB Video Device"), device("first", "Microsoft DV Camera and VCR"),
                device("second", "Microsoft DV Camera and VCR")});
    EXPECT_EQ(graph_.ProbeCaptureDevice(), S_OK);
    EXPECT_EQ(graph_.m_pCaptureFilter, nullptr) << "probing binds nothing";

    ASSERT_EQ(graph_.InitGraph(), S_OK);
    EXPECT_EQ(boundDeviceId(graph_.m_pCaptureFilter), "first");
    EXPECT_EQ(filters(), Strings{"Filter"});
    EXPECT_STREQ(graph_.m_szDeviceName, "Microsoft DV Camera and VCR");
    // After a bound InitGraph every interface in this list is set; m_pDroppedFrames is left out
    // because the counters are fetched only later, by GetDroppedFrames.
    for (IUnknown* member : std::initializer_list<IUnknown*>{
             graph_.m_pFilterGraph, graph_.m_pCaptureBuilder, graph_.m_pMediaControl,
             graph_.m_pMediaEvent, graph_.m_pVideoWindow, graph_.m_pExtDevice,
             graph_.m_pExtTransport, graph_.m_pTimecodeReader})
        EXPECT_NE(member, nullptr);
}

// Each row pairs a simulated device type with the mode that InitGraph stores and GetDeviceMode
// reports; a new local CCaptureGraph per row keeps one row's mode from carrying over into the
// next.
TEST_F(CaptureGraph, TheDeviceTypeGivesTheDeviceMode) {
    const std::pair<devices::DeviceType, int> table[] = {
        {devices::DeviceType::Camera, DEVMODE_CAMERA},
        {devices::DeviceType::Vcr, DEVMODE_VCR},
        {devices::DeviceType::Unknown, DEVMODE_UNKNOWN},
        {devices::DeviceType::MediaController, DEVMODE_MC},
    };
    for (const auto& [type, mode] : table) {
        devices::SimCameraOptions options;
        options.type = type;
        useCamera(options);
        CCaptureGraph graph;
        EXPECT_EQ(graph.InitGraph(), S_OK);
        EXPECT_EQ(graph.m_nDeviceMode, mode) << devices::deviceTypeName(type);
        // asked starts at -1, so a GetDeviceMode that wrote nothing would fail the comparison
        // rather than pass by chance.
        int asked = -1;
        EXPECT_EQ(graph.GetDeviceMode(&asked), S_OK);
        EXPECT_EQ(asked, mode);
        // The local graph is not the fixture's graph_, so TearDown never reaches it and it has to
        // be destroyed here.
        graph.DestroyGraph();
    }
}

TEST_F(CaptureGraph, PreviewTeardownAndRecordingGraphsInTurnOnOneObject) {
    useCamera();
    ASSERT_EQ(graph_.InitGraph(), S_OK);
    // A null filter gives E_FAIL; the bound capture filter with nothing downstream succeeds and
    // removes nothing.
    EXPECT_EQ(graph_.nukefilters(NULL, 1), E_FAIL);
    EXPECT_EQ(graph_.nukefilters(graph_.m_pCaptureFilter, 1), S_OK);
    EXPECT_EQ(filters(), Strings{"Filter"}) << "nothing connected, nothing removed";

    // The preview graph adds a splitter, a decoder and both renderers downstream of the capture
    // filter.
    ASSERT_EQ(graph_.MakePreviewGraph(), S_OK);
    EXPECT_EQ(graph_.m_nGraphType, GRAPH_PREVIEW);
    EXPECT_EQ(filters(), (Strings{"Filter", "DV Splitter", "DV Video Decoder", "Video Renderer",
                                  "Audio Renderer"}));

    ASSERT_EQ(graph_.nukefilters(graph_.m_pCaptureFilter, 1), S_OK);
    EXPECT_EQ(filters(), Strings{"Filter"});

    const std::string path = file("rec.avi").string();
    ASSERT_EQ(graph_.MakeDvToFileGraph_Type2(path.c_str()), S_OK);
    EXPECT_EQ(graph_.m_nGraphType, GRAPH_DV_TO_FILE);
    // The recording graph holds two splitters: the second gets "DV Splitter 0001" because the
    // first already has that name, and it feeds the preview decoder and renderers; the file writer
    // is listed under the path it writes.
    EXPECT_EQ(filters(), (Strings{"Filter", "DV Splitter", "AVI Mux", path, "DV Splitter 0001",
                                  "DV Video Decoder", "Video Renderer", "Audio Renderer"}));
    Strings connections;
    connectionsFrom(graph_.m_pCaptureFilter, connections);
    // The first two connections show the capture output entering the first splitter and that
    // splitter's video output feeding the mux's first input.
    EXPECT_EQ(connections[0], "Filter.Capture -> DV Splitter.Input");
    EXPECT_EQ(connections[1], "DV Splitter.DVVidOut0 -> AVI Mux.Input 01");

    Ref<IBaseFilter> mux;
    ASSERT_EQ(graph_.m_pFilterGraph->FindFilterByName(u"AVI Mux", mux.put()), S_OK);
    auto config = queryRef<IConfigAviMux>(mux.get());
    // oldIndex starts FALSE and mode starts INTERLEAVE_FULL, the opposite of what is expected, so
    // a getter that wrote nothing could not pass.
    BOOL oldIndex = FALSE;
    config->GetOutputCompatibilityIndex(&oldIndex);
    EXPECT_TRUE(oldIndex);
    InterleavingMode mode = INTERLEAVE_FULL;
    queryRef<IConfigInterleaving>(mux.get())->get_Mode(&mode);
    EXPECT_EQ(mode, INTERLEAVE_NONE);

    // The teardown removes every downstream filter, the file writer included, and leaves only the
    // capture filter.
    ASSERT_EQ(graph_.nukefilters(graph_.m_pCaptureFilter, 1), S_OK);
    EXPECT_EQ(filters(), Strings{"Filter"});
}

TEST_F(CaptureGraph, ASplitterLeftByAFailedBuildStaysAndTheNextBuildStopsAtItsName) {
    useCamera();
    ASSERT_EQ(graph_.InitGraph(), S_OK);
    // A recording graph over a busy capture output fails after the splitter went in.
    ASSERT_EQ(graph_.MakeDvToFileGraph_Type2(file("a.avi").string().c_str()), S_OK);
    ASSERT_EQ(graph_.nukefilters(graph_.m_pCaptureFilter, 1), S_OK);
    EXPECT_EQ(filters(), Strings{"Filter"});

    // A splitter named "Blocker" is wired straight onto the capture pin, so the next recording
    // build finds that output already taken.
    Ref<IPin> capture;
    ASSERT_EQ(graph_.m_pCaptureFilter->FindPin(u"Capture", capture.put()), S_OK);
    auto blocker = create<IBaseFilter>(CLSID_DVSplitter);
    ASSERT_EQ(graph_.m_pFilterGraph->AddFilter(blocker.get(), u"Blocker"), S_OK);
    Ref<IPin> blockerInput;
    ASSERT_EQ(blocker->FindPin(u"Input", blockerInput.put()), S_OK);
    ASSERT_EQ(graph_.m_pFilterGraph->ConnectDirect(capture.get(), blockerInput.get(), nullptr),
              S_OK);
    EXPECT_EQ(graph_.MakeDvToFileGraph_Type2(file("b.avi").string().c_str()), E_FAIL);
    // The graph type is set even though the build failed, so m_nGraphType alone does not show that
    // a recording graph exists.
    EXPECT_EQ(graph_.m_nGraphType, GRAPH_DV_TO_FILE);

    // The blocker goes with the teardown; the unconnected splitter, mux and writer stay, and the
    // next build meets the splitter's name: a success code that ends it early.
    ASSERT_EQ(graph_.nukefilters(graph_.m_pCaptureFilter, 1), S_OK);
    EXPECT_EQ(filters(), (Strings{"Filter", "DV Splitter", "AVI Mux", file("b.avi").string()}));
    // Under SUCCEEDED, VFW_S_DUPLICATE_NAME counts as success, so a caller that tests only FAILED
    // would treat this unfinished graph as built.
    EXPECT_EQ(graph_.MakeDvToFileGraph_Type2(file("c.avi").string().c_str()), VFW_S_DUPLICATE_NAME);
}

// A recording of N seconds on the virtual clock gives a file of N seconds of frames and sound,
// under the program's Windows-style name in code page 932.
TEST_F(CaptureGraph, ARecordingOfNSecondsIsAnAviOfNSeconds) {
    useCamera();
    // R: is mapped to the test's file directory, so the CP932 name "R:\録画.avi" is expected to land
    // as file("録画.avi").
    setenv("TAVREL_DRIVE_R", file("").c_str(), 1);
    const std::string name = "R:\\" + codepage::utf8ToCp932("録画").value() + ".avi";
    // Two recordings, of 3 s and then 10 s, use the same name, each with its own CCaptureGraph.
    for (const int seconds : {3, 10}) {
        CCaptureGraph graph;
        ASSERT_EQ(graph.InitGraph(), S_OK);
        ASSERT_EQ(graph.MakeDvToFileGraph_Type2(name.c_str()), S_OK);
        ASSERT_EQ(graph.StartGraph(), S_OK);
        advance(std::chrono::seconds(seconds));
        ASSERT_EQ(graph.StopGraph(), S_OK);
        graph.DestroyGraph();

        // The second recording under the same name goes beside the first, not over it.
        const auto path = file(seconds == 3 ? "録画.avi" : "録画_2.avi");
        ASSERT_TRUE(std::filesystem::exists(path));
        auto video = probe(path, "v:0");
        auto audio = probe(path, "a:0");
        // A frame lasts 1001/30000 s; for 3 s, (90000 + 1000) / 1001 gives 90, and for 10 s,
        // 301000 / 1001 gives 300.
        const int frames = (seconds * 30000 + 1000) / 1001;  // a frame at 0, then every 33.4 ms
        EXPECT_EQ(std::stoi(video["nb_read_packets"]), frames) << seconds;
        EXPECT_NEAR(std::stod(video["duration"]), seconds, 0.05);
        // The sound's length is its count of sample frames (strh dwLength).
        EXPECT_NEAR(std::stod(audio["nb_frames"]) / 48000, seconds, 0.05);
        EXPECT_EQ(audio["channels"], "2");
        EXPECT_NEAR(std::stod(probe(path, "format")["duration"]), seconds, 0.05);
    }
    unsetenv("TAVREL_DRIVE_R");
}

TEST_F(CaptureGraph, DroppedFramesComeFromTheInputPinOrThroughTheBuilder) {
    useCamera();
    ASSERT_EQ(graph_.InitGraph(), S_OK);
    ASSERT_EQ(graph_.MakePreviewGraph(), S_OK);
    ASSERT_EQ(graph_.StartGraph(), S_OK);
    advance(1000ms);

    // Preview graph, flag 1: the device filter's first input pin; the flag stays.
    BOOL useInputPin = 1;
    LONG dropped = -1, notDropped = -1;
    ASSERT_EQ(graph_.GetDroppedFrames(&useInputPin, &dropped, &notDropped), S_OK);
    EXPECT_EQ(useInputPin, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(notDropped, 30);

    // Asked twice in a row, the object holds one reference to the counters, not two.
    const ULONG before = graph_.m_pCaptureFilter->AddRef();
    graph_.m_pCaptureFilter->Release();
    ASSERT_EQ(graph_.GetDroppedFrames(&useInputPin, &dropped, &notDropped), S_OK);
    const ULONG after = graph_.m_pCaptureFilter->AddRef();
    graph_.m_pCaptureFilter->Release();
    EXPECT_EQ(after, before);

    // Recording graph, flag 1: the flag comes back 0, the counts through FindInterface.
    ASSERT_EQ(graph_.StopGraph(), S_OK);
    ASSERT_EQ(graph_.nukefilters(graph_.m_pCaptureFilter, 1), S_OK);
    ASSERT_EQ(graph_.MakeDvToFileGraph_Type2(file("counted.avi").string().c_str()), S_OK);
    ASSERT_EQ(graph_.StartGraph(), S_OK);
    advance(2000ms);
    useInputPin = 1;
    ASSERT_EQ(graph_.GetDroppedFrames(&useInputPin, &dropped, &notDropped), S_OK);
    // In the recording graph the flag is cleared to 0 to report that the builder path was used,
    // and 2 s gives 60 frames.
    EXPECT_EQ(useInputPin, 0);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(notDropped, 60);
    ASSERT_EQ(graph_.StopGraph(), S_OK);
}

TEST_F(CaptureGraph, StartGraphFailsWhileTheCameraIsAwayAndLeavesTheGraphStopped) {
    auto& camera = useCamera();
    ASSERT_EQ(graph_.InitGraph(), S_OK);
    ASSERT_EQ(graph_.MakePreviewGraph(), S_OK);
    camera.setPowered(false);
    // The 10 ms advance lets the camera's power loss take effect before StartGraph runs.
    advance(10ms);
    EXPECT_EQ(graph_.StartGraph(), VFW_E_NO_CAPTURE_HARDWARE);
    // state starts at -1, so it has to be written for the check to pass; the failed start leaves
    // the graph stopped, not paused.
    OAFilterState state = -1;
    graph_.m_pMediaControl->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(CaptureGraph, TheDecodeSizeFollowsTheResolutionAppliedToTheDecoder) {
    useCamera();
    ASSERT_EQ(graph_.InitGraph(), S_OK);
    int width = -1, height = -1;
    // With no decoder yet, the call fails and the output arguments are left unwritten.
    EXPECT_EQ(graph_.GetDecodeSize(&width, &height, 0, NULL), VFW_E_NOT_FOUND)
        << "no decoder before the preview graph";
    EXPECT_EQ(width, -1);

    ASSERT_EQ(graph_.MakePreviewGraph(), S_OK);
    Ref<IBaseFilter> decoderFilter;
    ASSERT_EQ(graph_.m_pFilterGraph->FindFilterByName(u"DV Video Decoder", decoderFilter.put()),
              S_OK);
    auto decoder = queryRef<IIPDVDec>(decoderFilter.get());
    struct Case {
        int resolution;
        int width;
        int height;
    };
    // The NTSC sizes halve at each step from 720x480 down to 180x120; DC gives 88x60.
    const Case cases[] = {{DVRESOLUTION_FULL, 720, 480},
                          {DVRESOLUTION_HALF, 360, 240},
                          {DVRESOLUTION_QUARTER, 180, 120},
                          {DVRESOLUTION_DC, 88, 60}};
    for (const Case& c : cases) {
        // Setting the member and then calling GetDecodeSize also applies the resolution to the
        // decoder, as the get_IPDisplay readback shows.
        graph_.m_nDecodeResolution = c.resolution;
        ASSERT_EQ(graph_.GetDecodeSize(&width, &height, 0, NULL), S_OK);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        int applied = 0;
        decoder->get_IPDisplay(&applied);
        EXPECT_EQ(applied, c.resolution);
    }
    // Another standard than NTSC leaves the height alone.
    graph_.m_nVideoStandard = DVENCODERVIDEOFORMAT_PAL;
    graph_.m_nDecodeResolution = DVRESOLUTION_FULL;
    width = height = -1;
    ASSERT_EQ(graph_.GetDecodeSize(&width, &height, 0, NULL), S_OK);
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, -1);
    // The decoder refuses a resolution outside its four, and no size is written.
    graph_.m_nDecodeResolution = 1004;
    width = height = -1;
    EXPECT_EQ(graph_.GetDecodeSize(&width, &height, 0, NULL), E_INVALIDARG);
    EXPECT_EQ(width, -1);
}

// No fixture runs here, so COM is started and stopped by hand; a graph and its IMediaControl count
// as one object, while two separate graphs count as two.
TEST(CaptureGraphHelpers, IsSameObjectComparesIdentities) {
    CoInitialize(nullptr);
    auto graph = create<IGraphBuilder>(CLSID_FilterGraph);
    auto other = create<IGraphBuilder>(CLSID_FilterGraph);
    auto control = queryRef<IMediaControl>(graph.get());
    EXPECT_TRUE(IsSameObject(graph.get(), graph.get()));
    EXPECT_TRUE(IsSameObject(graph.get(), control.get()));
    EXPECT_FALSE(IsSameObject(graph.get(), other.get()));
    CoUninitialize();
}

TEST(CaptureGraphHelpers, AnsiToWideConvertsWithItsTerminatorOrLeavesAnEmptyString) {
    WCHAR wide[16];
    const std::string name = "R:\\" + codepage::utf8ToCp932("録画").value() + ".avi";
    // The function returns the buffer it filled; "R:\録画.avi" is nine characters plus the
    // terminator, which fits in 16, and the expected text shows CP_ACP reading the CP932 bytes
    // here.
    EXPECT_EQ(AnsiToWide(wide, name.c_str(), 16, CP_ACP), wide);
    EXPECT_EQ(std::u16string(wide), u"R:\\録画.avi");
    // Too small a buffer: the conversion fails and the empty string stays.
    WCHAR small[4] = {u'x', u'x', u'x', u'x'};
    // "C:\a.avi" needs nine characters with its terminator, more than the four available, so the
    // first character is expected to be left as the terminator.
    AnsiToWide(small, "C:\\a.avi", 4, CP_ACP);
    EXPECT_EQ(small[0], 0);
}

}  // namespace
}  // namespace tavrel::testing
