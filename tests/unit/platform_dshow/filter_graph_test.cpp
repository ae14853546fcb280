// The graph manager, the device enumerator and the capture graph builder over the real filters.

#include <gtest/gtest.h>

#include "graph_helpers.h"
#include "stream_fixture.h"

namespace tavrel::testing {
namespace {

using Strings = std::vector<std::string>;

// Each test starts with an empty graph plus a capture graph builder bound to it, and no camera; a
// test chooses its camera through useCamera.
class Graph : public StreamFixture {
  protected:
    void SetUp() override {
        StreamFixture::SetUp();
        graph_ = create<IGraphBuilder>(CLSID_FilterGraph);
        builder_ = create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
        ASSERT_TRUE(graph_ && builder_);
        ASSERT_EQ(builder_->SetFiltergraph(graph_.get()), S_OK);
    }
    void TearDown() override {
        // References are dropped builder first, then graph, all before the base fixture tears
        // down.
        builder_ = nullptr;
        graph_ = nullptr;
        StreamFixture::TearDown();
    }

    // Binds the camera and adds it to the graph as "Filter".
    Ref<IBaseFilter> addCamera() {
        auto camera = bindFirstDevice();
        // EXPECT rather than ASSERT: gtest's fatal assertions can only be used in functions
        // returning void.
        EXPECT_TRUE(camera);
        if (camera) {
            EXPECT_EQ(graph_->AddFilter(camera.get(), u"Filter"), S_OK);
        }
        return camera;
    }

    Ref<IGraphBuilder> graph_;
    Ref<ICaptureGraphBuilder2> builder_;
};

TEST_F(Graph, TheDeviceEnumeratorListsTheCamerasOfTheProvider) {
    auto devEnum = create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    ASSERT_TRUE(devEnum);
    // Seeded non-null so that each S_FALSE result below is also seen to null the enumerator.
    IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(1);
    // No provider, a camera that is off, and a category with no device: S_FALSE and nothing.
    EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0),
              S_FALSE);
    EXPECT_EQ(monikers, nullptr);
    // A camera that starts off is still not listed.
    devices::SimCameraOptions off;
    off.startOff = true;
    useCamera(off);
    EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0),
              S_FALSE);
    // With the default camera present, the audio category stays empty, so a match requires the
    // right category.
    useCamera();
    EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_AudioInputDeviceCategory, &monikers, 0),
              S_FALSE);

    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_OK);
    Ref<IEnumMoniker> list = Ref<IEnumMoniker>::adopt(monikers);
    IMoniker* found[2] = {};
    ULONG fetched = 0;
    // Asking for 2 monikers when only 1 exists gives S_FALSE with fetched set to 1.
    EXPECT_EQ(list->Next(2, found, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    // adopt takes over the reference Next returned instead of adding another.
    Ref<IMoniker> moniker = Ref<IMoniker>::adopt(found[0]);
    Ref<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                     reinterpret_cast<void**>(bag.put())),
              S_OK);
    VARIANT name;
    // The requested type is set before Read, which fills bstrVal.
    name.vt = VT_BSTR;
    ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name.bstrVal), u"Microsoft DV Camera and VCR");
    // Frees the BSTR that Read allocated.
    VariantClear(&name);
    VARIANT missing;
    missing.vt = VT_BSTR;
    EXPECT_TRUE(FAILED(bag->Read(u"NoSuchProperty", &missing, nullptr)));

    Ref<IBaseFilter> filter;
    ASSERT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                    reinterpret_cast<void**>(filter.put())),
              S_OK);
    Strings pins;
    for (auto& pin : pinsOf(filter.get())) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the owning filter, which is dropped at once.
        info.pFilter->Release();
        pins.push_back(narrow(info.achName) + (info.dir == PINDIR_INPUT ? " in" : " out"));
    }
    // Pin order is part of the contract: two outputs, Capture then Preview, followed by one input.
    EXPECT_EQ(pins, (Strings{"Capture out", "Preview out", "Input in"}));
    // The capture filter itself also answers the external-device, transport and timecode
    // interfaces.
    for (REFIID iid : {IID_IAMExtDevice, IID_IAMExtTransport, IID_IAMTimecodeReader}) {
        Ref<IUnknown> answer;
        EXPECT_EQ(filter->QueryInterface(iid, reinterpret_cast<void**>(answer.put())), S_OK);
    }
}

TEST_F(Graph, TheCaptureFilterReportsTheDeviceTypeOfTheDevice) {
    // Unknown and MediaController are checked separately: the first must report 0, the second
    // ED_DEVTYPE_UNKNOWN.
    const std::pair<devices::DeviceType, LONG> table[] = {
        {devices::DeviceType::Camera, ED_DEVTYPE_CAMERA},
        {devices::DeviceType::Vcr, ED_DEVTYPE_VCR},
        {devices::DeviceType::Unknown, 0},
        {devices::DeviceType::MediaController, ED_DEVTYPE_UNKNOWN},
    };
    for (const auto& [type, code] : table) {
        devices::SimCameraOptions options;
        options.type = type;
        useCamera(options);
        auto device = queryRef<IAMExtDevice>(bindFirstDevice().get());
        ASSERT_TRUE(device);
        // Seeded with -1 so that an untouched value cannot pass as any expected code.
        LONG value = -1;
        EXPECT_EQ(device->GetCapability(ED_DEVCAP_DEVICE_TYPE, &value, nullptr), S_OK);
        EXPECT_EQ(value, code) << devices::deviceTypeName(type);
    }
}

TEST_F(Graph, NamesAreUniqueInAGraph) {
    useCamera();
    auto first = create<IBaseFilter>(CLSID_DVSplitter);
    auto second = create<IBaseFilter>(CLSID_DVSplitter);
    EXPECT_EQ(graph_->AddFilter(first.get(), u"DV Splitter"), S_OK);
    // A duplicate name still succeeds, with VFW_S_DUPLICATE_NAME, and receives the suffix " 0001";
    // adding the same filter again fails whatever name is given.
    EXPECT_EQ(graph_->AddFilter(second.get(), u"DV Splitter"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(filterNames(graph_.get()), (Strings{"DV Splitter", "DV Splitter 0001"}));
    EXPECT_EQ(graph_->AddFilter(first.get(), u"Again"), VFW_E_DUPLICATE_NAME);

    Ref<IBaseFilter> found;
    EXPECT_EQ(graph_->FindFilterByName(u"DV Splitter 0001", found.put()), S_OK);
    EXPECT_EQ(found.get(), second.get());
    // A failed lookup also clears the out-pointer, replacing the earlier result.
    EXPECT_EQ(graph_->FindFilterByName(u"DV Video Decoder", found.put()), VFW_E_NOT_FOUND);
    EXPECT_EQ(found.get(), nullptr);

    EXPECT_EQ(graph_->RemoveFilter(first.get()), S_OK);
    EXPECT_EQ(graph_->RemoveFilter(first.get()), VFW_E_NOT_FOUND);
    // After removal the filter's own name is empty, and removing it again reports VFW_E_NOT_FOUND.
    EXPECT_EQ(filterName(first.get()), "");
    EXPECT_EQ(filterNames(graph_.get()), (Strings{"DV Splitter 0001"}));
}

TEST_F(Graph, ThePreviewRendersThroughSplitterAndDecoderToTheRenderers) {
    useCamera();
    auto camera = addCamera();
    // With no intermediate filter and no sink given, the builder adds the splitter, decoder and
    // both renderers itself.
    ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, camera.get(),
                                     nullptr, nullptr),
              S_OK);
    EXPECT_EQ(filterNames(graph_.get()), (Strings{"Filter", "DV Splitter", "DV Video Decoder",
                                                  "Video Renderer", "Audio Renderer"}));
    Strings connections;
    // connectionsFrom lists each link downstream of the camera as "filter.pin -> filter.pin".
    connectionsFrom(camera.get(), connections);
    EXPECT_EQ(connections,
              (Strings{"Filter.Preview -> DV Splitter.Input",
                       "DV Splitter.DVVidOut0 -> DV Video Decoder.XForm In",
                       "DV Video Decoder.XForm Out -> Video Renderer.Input",
                       "DV Splitter.AudOut00 -> Audio Renderer.Audio Input pin (rendered)"}));
    // The preview output is taken now.
    EXPECT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, camera.get(),
                                     nullptr, nullptr),
              E_FAIL);
}

TEST_F(Graph, TheCaptureBranchGoesThroughTheSplitterIntoTheMuxAndItsFileWriter) {
    useCamera();
    auto camera = addCamera();
    auto splitter = create<IBaseFilter>(CLSID_DVSplitter);
    ASSERT_EQ(graph_->AddFilter(splitter.get(), u"DV Splitter"), S_OK);
    Ref<IBaseFilter> mux;
    Ref<IFileSinkFilter> sink;
    // A non-AVI subtype is refused before the mux or writer is made.
    EXPECT_EQ(builder_->SetOutputFileName(&MEDIASUBTYPE_PCM, u"x.avi", mux.put(), sink.put()),
              E_INVALIDARG);
    ASSERT_EQ(builder_->SetOutputFileName(&MEDIASUBTYPE_Avi, u"C:\\out.avi", mux.put(), sink.put()),
              S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(sink->GetCurFile(&name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name), u"C:\\out.avi");
    // GetCurFile allocates the name with task memory, so it is freed with CoTaskMemFree.
    CoTaskMemFree(name);

    // The first call links the Capture pin to the given splitter and the splitter's video output
    // to the mux; the second call renders the splitter's remaining audio output into the same mux.
    ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, camera.get(),
                                     splitter.get(), mux.get()),
              S_OK);
    ASSERT_EQ(builder_->RenderStream(nullptr, nullptr, splitter.get(), nullptr, mux.get()), S_OK);
    // Nothing is left on the splitter to render.
    EXPECT_EQ(builder_->RenderStream(nullptr, nullptr, splitter.get(), nullptr, mux.get()), E_FAIL);
    Strings connections;
    connectionsFrom(camera.get(), connections);
    // The mux-to-file link appears once for each splitter branch that reaches the mux.
    EXPECT_EQ(
        connections,
        (Strings{"Filter.Capture -> DV Splitter.Input", "DV Splitter.DVVidOut0 -> AVI Mux.Input 01",
                 "AVI Mux.AVI Out -> C:\\out.avi.in", "DV Splitter.AudOut00 -> AVI Mux.Input 02",
                 "AVI Mux.AVI Out -> C:\\out.avi.in"}));
}

TEST_F(Graph, FindPinAndFindInterfaceLookByDirectionCategoryAndType) {
    useCamera();
    auto camera = addCamera();
    // index counts among the pins that match; a null expected pin means FindPin must fail with
    // E_FAIL.
    struct Case {
        PIN_DIRECTION direction;
        const GUID* category;
        const GUID* type;
        int index;
        const char* expected;  // null: none
    };
    // Input index 1 finds nothing because there is only one input; output index 1 with no filter
    // is Preview, the second output. Preview with a video type finds nothing because it offers
    // only the interleaved type.
    const Case cases[] = {
        {PINDIR_INPUT, nullptr, nullptr, 0, "Input"},
        {PINDIR_INPUT, nullptr, nullptr, 1, nullptr},
        {PINDIR_OUTPUT, nullptr, nullptr, 1, "Preview"},
        {PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, 0, "Capture"},
        {PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, nullptr, 0, "Preview"},
        {PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, 0, nullptr},
    };
    for (const Case& c : cases) {
        Ref<IPin> pin;
        const HRESULT hr = builder_->FindPin(camera.get(), c.direction, c.category, c.type, FALSE,
                                             c.index, pin.put());
        if (!c.expected) {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_FALSE(pin);
            continue;
        }
        ASSERT_EQ(hr, S_OK) << c.expected;
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        info.pFilter->Release();
        EXPECT_EQ(narrow(info.achName), c.expected);
    }

    Ref<IAMDroppedFrames> counters;
    // The search starts from the capture pin of the camera.
    EXPECT_EQ(
        builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, camera.get(),
                                IID_IAMDroppedFrames, reinterpret_cast<void**>(counters.put())),
        S_OK);
    // The graph holds only the camera, so nothing on that path answers a DV decoder interface.
    Ref<IIPDVDec> decoder;
    EXPECT_EQ(builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, camera.get(),
                                      IID_IIPDVDec, reinterpret_cast<void**>(decoder.put())),
              E_NOINTERFACE);
}

TEST_F(Graph, ConnectionsChangeOnlyWhileStoppedAndEachPinDisconnectsItsOwnSide) {
    useCamera();
    auto camera = addCamera();
    ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, camera.get(),
                                     nullptr, nullptr),
              S_OK);
    Ref<IPin> preview;
    ASSERT_EQ(camera->FindPin(u"Preview", preview.put()), S_OK);
    Ref<IPin> peer;
    ASSERT_EQ(preview->ConnectedTo(peer.put()), S_OK);

    auto control = queryRef<IMediaControl>(graph_.get());
    ASSERT_EQ(control->Run(), S_OK);
    // While the graph is running, links cannot change.
    EXPECT_EQ(graph_->Disconnect(preview.get()), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control->Stop(), S_OK);

    // Disconnect breaks only the given pin's side; a second call on it returns S_FALSE because it
    // is already free.
    EXPECT_EQ(graph_->Disconnect(peer.get()), S_OK);
    EXPECT_EQ(graph_->Disconnect(peer.get()), S_FALSE);
    Ref<IPin> still;
    EXPECT_EQ(preview->ConnectedTo(still.put()), S_OK) << "the other side stays until told";
    // Only disconnecting the preview pin itself frees it, and ConnectedTo then nulls its output.
    EXPECT_EQ(graph_->Disconnect(preview.get()), S_OK);
    EXPECT_EQ(preview->ConnectedTo(still.put()), VFW_E_NOT_CONNECTED);
    EXPECT_FALSE(still);
}

TEST_F(Graph, RemovingAFilterBreaksItsConnections) {
    useCamera();
    auto camera = addCamera();
    ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, camera.get(),
                                     nullptr, nullptr),
              S_OK);
    Ref<IBaseFilter> splitter;
    ASSERT_EQ(graph_->FindFilterByName(u"DV Splitter", splitter.put()), S_OK);
    // Unlike Disconnect, RemoveFilter breaks both sides of every link: the upstream camera pin and
    // the downstream decoder input are both freed.
    ASSERT_EQ(graph_->RemoveFilter(splitter.get()), S_OK);
    Ref<IPin> preview;
    ASSERT_EQ(camera->FindPin(u"Preview", preview.put()), S_OK);
    Ref<IPin> peer;
    EXPECT_EQ(preview->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
    Ref<IBaseFilter> decoder;
    ASSERT_EQ(graph_->FindFilterByName(u"DV Video Decoder", decoder.put()), S_OK);
    Ref<IPin> decoderInput;
    ASSERT_EQ(decoder->FindPin(u"XForm In", decoderInput.put()), S_OK);
    EXPECT_EQ(decoderInput->ConnectedTo(peer.put()), VFW_E_NOT_CONNECTED);
}

TEST_F(Graph, EventsArePostedToTheNotifyWindowAndReadWithoutWaiting) {
    auto events = queryRef<IMediaEventEx>(graph_.get());
    auto sink = queryRef<IMediaEventSink>(graph_.get());
    LONG code = -1;
    LONG_PTR p1 = -1, p2 = -1;
    // A timeout of 0 on an empty queue returns E_ABORT immediately instead of waiting.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);

    // An event raised before the window is set is announced when it is.
    ASSERT_EQ(sink->Notify(EC_COMPLETE, 0, 0), S_OK);
    HWND window = ownerWindow();
    constexpr UINT kGraphNotify = WM_USER + 1;
    // 42 is the instance data that comes back as lParam of every posted notification.
    ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kGraphNotify, 42), S_OK);
    ASSERT_EQ(sink->Notify(EC_USERABORT, 7, 8), S_OK);
    const auto posted = postedTo(window);
    // Two posts arrive: one for the EC_COMPLETE queued before the window was set, and one for
    // EC_USERABORT.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].message, kGraphNotify);
    EXPECT_EQ(posted[1].lParam, 42);

    // Events come out in the order they were raised, each with its parameters.
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_USERABORT);
    EXPECT_EQ(p1, 7);
    EXPECT_EQ(p2, 8);
    // Each retrieved event's parameters are handed back through FreeEventParams.
    EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);

    // A null window stops the posting.
    ASSERT_EQ(events->SetNotifyWindow(0, 0, 0), S_OK);
    // With the notify window cleared, Notify still queues the event but posts nothing.
    sink->Notify(EC_COMPLETE, 0, 0);
    EXPECT_TRUE(postedTo(window).empty());
}

}  // namespace
}  // namespace tavrel::testing
