// The failure paths the real filters never take, shown with small doubles; and the whole life
// of the object a thousand times over with nothing left behind.

#include <gtest/gtest.h>

#include "graph_helpers.h"
#include "stream_fixture.h"
#include "capture/capture_graph.h"
#include "dshow/filter_base.h"
#include "program_driver.h"

namespace tavrel::testing {
namespace {

// A capture filter whose device control answers as a device of the given type would, with the
// further interfaces `Extra`.
template <typename... Extra>
class DeviceDouble : public dshow::Filter<IAMExtTransport, IAMExtDevice, Extra...> {
  public:
    // Built under CLSID_DVCaptureFilter, with one capture output pin offering interleaved dvsd, so
    // once registered it is created wherever the real DV capture filter would be.
    explicit DeviceDouble(LONG type)
        : dshow::Filter<IAMExtTransport, IAMExtDevice, Extra...>(CLSID_DVCaptureFilter),
          type_(type) {
        this->addPin(u"Capture", PINDIR_OUTPUT, {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
                     &PIN_CATEGORY_CAPTURE);
    }
    // The transport always reports stop; setting a mode is refused.
    HRESULT get_Mode(LONG* mode) override {
        *mode = ED_MODE_STOP;
        return S_OK;
    }
    HRESULT put_Mode(LONG) override { return E_NOTIMPL; }
    // Every capability asked gets type_ back, so whatever asks for the device type receives the
    // type given at construction.
    HRESULT GetCapability(LONG, LONG* value, double*) override {
        *value = type_;
        return S_OK;
    }
    HRESULT get_ExternalDeviceID(LPOLESTR*) override { return E_NOTIMPL; }

  private:
    LONG type_;
};

// A capture filter without a time-code reader.
class NoTimecodeFilter final : public DeviceDouble<> {
  public:
    // A camera that lacks IAMTimecodeReader, since no extra interface is passed.
    NoTimecodeFilter() : DeviceDouble(ED_DEVTYPE_CAMERA) {}
};

// A capture filter whose device reports a type that no device mode stands for.
class UnlistedTypeFilter final : public DeviceDouble<IAMTimecodeReader> {
  public:
    // 1234 matches no device mode; its time-code reader answers E_FAIL to every read.
    UnlistedTypeFilter() : DeviceDouble(1234) {}
    HRESULT GetTimecode(TIMECODE_SAMPLE*) override { return E_FAIL; }
};

// The double is registered before start so the program's capture filter is created from it, and
// unregistered afterwards so later tests get the usual class again.
TEST(DeviceModeText, ATypeOutsideTheTableLeavesTheTextAsItWas) {
    ProgramDriver program;
    program.useCamera(true);
    com::registerClass(CLSID_DVCaptureFilter, [](REFIID riid, void** object) {
        return com::createAs<UnlistedTypeFilter>(riid, object);
    });
    program.start();
    EXPECT_EQ(program.status(2), "");
    com::unregisterClass(CLSID_DVCaptureFilter);
}

// The graph is destroyed and the class unregistered before the base teardown runs, so everything
// the graph held has been released by then.
class CaptureDoubles : public StreamFixture {
  protected:
    void TearDown() override {
        graph_.DestroyGraph();
        com::unregisterClass(CLSID_DVCaptureFilter);
        StreamFixture::TearDown();
    }
    CCaptureGraph graph_;
};

// InitGraph fetches transport and device before the time-code reader, keeps the capture filter in
// the graph when the reader is missing, and returns before asking the mode, so the mode stays at
// DEVMODE_VCR.
TEST_F(CaptureDoubles, ADeviceWithoutATimecodeReaderFailsSetUpWithItsFilterInTheGraph) {
    useCamera();
    com::registerClass(CLSID_DVCaptureFilter, [](REFIID riid, void** object) {
        return com::createAs<NoTimecodeFilter>(riid, object);
    });
    EXPECT_EQ(graph_.InitGraph(), E_NOINTERFACE);
    EXPECT_NE(graph_.m_pExtTransport, nullptr);
    EXPECT_NE(graph_.m_pExtDevice, nullptr);
    EXPECT_EQ(graph_.m_pTimecodeReader, nullptr);
    EXPECT_EQ(filterNames(graph_.m_pFilterGraph), std::vector<std::string>{"Filter"});
    EXPECT_EQ(graph_.m_nDeviceMode, DEVMODE_VCR) << "the mode was never asked";
}

// A pin whose peer cannot say what it is.
class SilentPeer final : public com::Object<IPin> {
  public:
    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    HRESULT ConnectedTo(IPin**) override { return E_NOTIMPL; }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // pFilter is nulled so the caller has nothing to release, and E_UNEXPECTED is the result the
    // teardown must pass back.
    HRESULT QueryPinInfo(PIN_INFO* info) override {
        info->pFilter = nullptr;
        return E_UNEXPECTED;
    }
    HRESULT QueryDirection(PIN_DIRECTION*) override { return E_NOTIMPL; }
    HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }
};

class ConnectedToSilentPeer final : public dshow::Filter<> {
  public:
    ConnectedToSilentPeer() : Filter(GUID_NULL) {}
    // Each call makes a fresh enumerator over the same shared peer.
    HRESULT EnumPins(IEnumPins** pins) override {
        *pins = new OnePin(peer_);
        return S_OK;
    }

  private:
    // A pin connected to the silent peer, enumerated alone.
    class OutPin final : public com::Object<IPin> {
      public:
        explicit OutPin(com::Ref<IPin> peer) : peer_(std::move(peer)) {}
        HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        HRESULT Disconnect() override { return E_NOTIMPL; }
        // Copying into a Ref and detaching hands the caller its own reference to the peer.
        HRESULT ConnectedTo(IPin** peer) override {
            *peer = com::Ref<IPin>(peer_).detach();
            return S_OK;
        }
        HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
        HRESULT QueryDirection(PIN_DIRECTION* direction) override {
            *direction = PINDIR_OUTPUT;
            return S_OK;
        }
        HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }

      private:
        com::Ref<IPin> peer_;
    };
    class OnePin final : public com::Object<IEnumPins> {
      public:
        explicit OnePin(com::Ref<IPin> peer) : peer_(std::move(peer)) {}
        // The single pin is handed out once regardless of the count asked; afterwards Next answers
        // S_FALSE with nothing fetched until Reset.
        HRESULT Next(ULONG, IPin** pins, ULONG* fetched) override {
            if (given_) {
                if (fetched) *fetched = 0;
                return S_FALSE;
            }
            given_ = true;
            *pins = new OutPin(peer_);
            if (fetched) *fetched = 1;
            return S_OK;
        }
        HRESULT Skip(ULONG) override { return E_NOTIMPL; }
        HRESULT Reset() override {
            given_ = false;
            return S_OK;
        }
        HRESULT Clone(IEnumPins**) override { return E_NOTIMPL; }

      private:
        com::Ref<IPin> peer_;
        bool given_ = false;
    };

    // adopt takes over the new peer's first reference, so the peer is released with this filter.
    com::Ref<IPin> peer_ = com::Ref<IPin>::adopt(new SilentPeer);
};

TEST_F(CaptureDoubles, AFailingQueryPinInfoEndsTheTeardownWithItsResultReleasingWhatItHeld) {
    useCamera();
    ASSERT_EQ(graph_.InitGraph(), S_OK);
    auto* filter = new ConnectedToSilentPeer;
    // nukefilters walks the filter's pins to the peer, whose QueryPinInfo fails, and returns that
    // failure.
    EXPECT_EQ(graph_.nukefilters(filter, 1), E_UNEXPECTED);
    // The fixture's count of live objects shows every pin, peer and enumerator released.
    EXPECT_EQ(filter->Release(), 0u);
}

// Run and Stop as a graph manager that cannot run would answer them.
class RefusingControl final : public com::Object<IMediaControl> {
  public:
    // Run answers the given result; Stop always succeeds and counts its calls.
    explicit RefusingControl(HRESULT run) : run_(run) {}
    HRESULT Run() override { return run_; }
    HRESULT Pause() override { return E_NOTIMPL; }
    HRESULT Stop() override {
        ++stops;
        return S_OK;
    }
    HRESULT GetState(LONG, OAFilterState*) override { return E_NOTIMPL; }
    int stops = 0;

  private:
    HRESULT run_;
};

TEST_F(CaptureDoubles, StartGraphStopsOnceAfterAFailingRunAndReturnsRunsResult) {
    // Each failing Run result expects exactly one Stop; S_FALSE counts as success, so no Stop is
    // expected.
    const std::pair<HRESULT, int> table[] = {{E_FAIL, 1}, {E_UNEXPECTED, 1}, {S_FALSE, 0}};
    for (const auto& [run, stops] : table) {
        auto* control = new RefusingControl(run);
        // The graph takes the control's reference; stops is read before ReleaseInterfaces, which
        // clears the graph's interfaces so the next pass starts clean.
        graph_.m_pMediaControl = control;
        EXPECT_EQ(graph_.StartGraph(), run);
        EXPECT_EQ(control->stops, stops) << run;
        graph_.ReleaseInterfaces();
    }
}

// A decoder that reads back a resolution of no known size, and has no pages to show.
class OddDecoder final : public dshow::Filter<IIPDVDec, ISpecifyPropertyPages> {
  public:
    // Registered as CLSID_DVVideoCodec so GetDecodeSize finds it in the graph; 999 is no
    // resolution in the size table.
    OddDecoder() : Filter(CLSID_DVVideoCodec) {}
    HRESULT get_IPDisplay(int* display) override {
        *display = 999;
        return S_OK;
    }
    HRESULT put_IPDisplay(int) override { return S_OK; }
    HRESULT GetPages(CAUUID*) override { return E_NOTIMPL; }
};

TEST_F(CaptureDoubles, AResolutionOutsideTheTableWritesNoSize) {
    // detach passes the graph's reference to the member, which the fixture's teardown destroys.
    graph_.m_pFilterGraph = create<IGraphBuilder>(CLSID_FilterGraph).detach();
    auto decoder = com::Ref<IBaseFilter>::adopt(new OddDecoder);
    ASSERT_EQ(graph_.m_pFilterGraph->AddFilter(decoder.get(), u"DV Video Decoder"), S_OK);
    // The -1 starting values show that GetDecodeSize wrote no size, though it returned S_OK.
    int width = -1, height = -1;
    EXPECT_EQ(graph_.GetDecodeSize(&width, &height, 1, NULL), S_OK);
    EXPECT_EQ(graph_.m_nDecodeResolution, 999);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(height, -1);
}

// Each pass builds a preview graph, tears its filters down, builds a file graph, reads the
// dropped-frame counts, tears down again and deletes the object; the live-object count must be
// back to its starting value after every pass.
TEST_F(CaptureDoubles, AThousandLivesOfTheObjectLeaveNoObjectBehind) {
    useCamera();
    const auto before = com::liveObjects();
    // The file is never written because no graph is run.
    const std::string path = file("never-written.avi").string();
    for (int i = 0; i < 1000; ++i) {
        auto* graph = new CCaptureGraph();
        ASSERT_EQ(graph->InitGraph(), S_OK);
        ASSERT_EQ(graph->MakePreviewGraph(), S_OK);
        ASSERT_EQ(graph->nukefilters(graph->m_pCaptureFilter, 1), S_OK);
        ASSERT_EQ(graph->MakeDvToFileGraph_Type2(path.c_str()), S_OK);
        BOOL flag = 0;
        LONG dropped = 0, notDropped = 0;
        ASSERT_EQ(graph->GetDroppedFrames(&flag, &dropped, &notDropped), S_OK);
        ASSERT_EQ(graph->nukefilters(graph->m_pCaptureFilter, 1), S_OK);
        graph->DestroyGraph();
        delete graph;
        ASSERT_EQ(com::liveObjects(), before) << "after life " << i;
    }
}

}  // namespace
}  // namespace tavrel::testing
