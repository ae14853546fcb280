// A frame is copied once, out of the device's buffer, and every branch reads that copy; a
// preview nobody would see is not decoded, and the program's graph does not show the difference.

#include <gtest/gtest.h>

#include "camera_graph_fixture.h"
#include "graph_helpers.h"
#include "dshow/filter_base.h"
#include "stream_fixture.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// {4f1c3a52-0d2e-4b7a-9c61-5e0a7d3b2f10}
constexpr CLSID kProbeClass = {
    0x4f1c3a52, 0x0d2e, 0x4b7a, {0x9c, 0x61, 0x5e, 0x0a, 0x7d, 0x3b, 0x2f, 0x10}};

// Takes interleaved DV and remembers what each sample carried.
class Probe final : public dshow::Filter<> {
  public:
    Probe()
        : Filter(kProbeClass),
          input_(addPin(u"In", PINDIR_INPUT, {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}})) {}

    dshow::Delivery receive(dshow::Pin&, const dshow::Sample& sample) override {
        seen.push_back(sample);
        return dshow::Delivery::Accepted;
    }

    std::vector<dshow::Sample> seen;

  private:
    dshow::Pin& input_;
};

using SharedFrames = CameraGraphFixture;

TEST_F(SharedFrames, BothOutputsCarryTheSameKeptCopyOfEachFrame) {
    Probe* probes[2] = {new Probe, new Probe};
    const char16_t* names[2] = {u"Capture", u"Preview"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(graph_->AddFilter(probes[i], i == 0 ? u"Probe A" : u"Probe B"), S_OK);
        Ref<IPin> out, in;
        ASSERT_EQ(camera_->FindPin(names[i], out.put()), S_OK);
        ASSERT_EQ(probes[i]->FindPin(u"In", in.put()), S_OK);
        ASSERT_EQ(out->Connect(in.get(), nullptr), S_OK);
    }
    ASSERT_EQ(control_->Run(), S_OK);
    advance(500ms);
    ASSERT_EQ(control_->Stop(), S_OK);

    const auto& capture = probes[0]->seen;
    const auto& preview = probes[1]->seen;
    ASSERT_EQ(capture.size(), 15u);
    ASSERT_EQ(preview.size(), capture.size());
    for (std::size_t i = 0; i < capture.size(); ++i) {
        // One buffer for both, held by the sample itself: it outlives the delivery.
        EXPECT_EQ(capture[i].data.data(), preview[i].data.data()) << i;
        ASSERT_TRUE(capture[i].owner) << i;
        EXPECT_EQ(capture[i].owner, preview[i].owner) << i;
        EXPECT_EQ(capture[i].data.size(), 120000u);
        EXPECT_TRUE(capture[i].kept().data.data() == capture[i].data.data())
            << "a consumer that keeps the frame copies nothing";
    }
    // Every frame kept is its own: frames still held are never overwritten by later ones.
    EXPECT_NE(capture[0].data.data(), capture[1].data.data());
    for (auto* probe : probes) probe->Release();
}

TEST_F(SharedFrames, APreviewNobodySeesIsNotDecodedAndTheGraphStaysTheSame) {
    ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved, camera_.get(),
                                     nullptr, nullptr),
              S_OK);
    auto window = queryRef<IVideoWindow>(graph_.get());
    ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(ownerWindow())), S_OK);
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
    const auto filters = filterNames(graph_.get());

    // The text front end, as it starts: it wants no pictures.
    ASSERT_EQ(control_->Run(), S_OK);
    const auto decodedBefore = dshow::framesDecoded();
    advance(1000ms);
    EXPECT_EQ(dshow::framesDecoded(), decodedBefore);
    EXPECT_EQ(frontEnd().pictureCount(), 0u);
    // The sound still plays, and the program sees the graph it built, running.
    EXPECT_GT(frontEnd().soundFrames(), 47000u);
    EXPECT_EQ(filterNames(graph_.get()), filters);
    OAFilterState state = State_Stopped;
    EXPECT_EQ(control_->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);

    // Asked for pictures, the same running graph decodes them from the next frame on.
    frontEnd().decodePictures(true);
    advance(1000ms);
    EXPECT_EQ(dshow::framesDecoded(), decodedBefore + 30);
    EXPECT_EQ(frontEnd().pictureCount(), 30u);
    frontEnd().decodePictures(false);
    advance(500ms);
    EXPECT_EQ(frontEnd().pictureCount(), 30u);
    ASSERT_EQ(control_->Stop(), S_OK);
    EXPECT_EQ(filterNames(graph_.get()), filters);
}

}  // namespace
}  // namespace tavrel::testing
