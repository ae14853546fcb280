#pragma once
// The simulated camera's capture filter in a filter graph, with a capture graph builder on the
// graph: what the program builds its preview and recording graphs from.

#include <filesystem>
#include <string>

#include "graph_helpers.h"
#include "stream_fixture.h"

namespace tavrel::testing {

class CameraGraphFixture : public StreamFixture {
  protected:
    void SetUp() override {
        StreamFixture::SetUp();
        useCamera();
        graph_ = create<IGraphBuilder>(CLSID_FilterGraph);
        builder_ = create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
        ASSERT_EQ(builder_->SetFiltergraph(graph_.get()), S_OK);
        camera_ = bindFirstDevice();
        ASSERT_TRUE(camera_);
        ASSERT_EQ(graph_->AddFilter(camera_.get(), u"Filter"), S_OK);
        control_ = queryRef<IMediaControl>(graph_.get());
    }
    void TearDown() override {
        control_ = nullptr;
        camera_ = nullptr;
        builder_ = nullptr;
        graph_ = nullptr;
        StreamFixture::TearDown();
    }

    void renderPreview() {
        ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved,
                                         camera_.get(), nullptr, nullptr),
                  S_OK);
    }

    // The recording graph of the program: capture through a splitter into the file.
    void renderRecording(const std::filesystem::path& path) {
        auto splitter = create<IBaseFilter>(CLSID_DVSplitter);
        ASSERT_EQ(graph_->AddFilter(splitter.get(), u"DV Splitter"), S_OK);
        const std::string name = path.string();
        const std::u16string wide(name.begin(), name.end());
        Ref<IBaseFilter> mux;
        Ref<IFileSinkFilter> sink;
        ASSERT_EQ(
            builder_->SetOutputFileName(&MEDIASUBTYPE_Avi, wide.c_str(), mux.put(), sink.put()),
            S_OK);
        ASSERT_EQ(builder_->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved,
                                         camera_.get(), splitter.get(), mux.get()),
                  S_OK);
        ASSERT_EQ(builder_->RenderStream(nullptr, nullptr, splitter.get(), nullptr, mux.get()),
                  S_OK);
    }

    Ref<IGraphBuilder> graph_;
    Ref<ICaptureGraphBuilder2> builder_;
    Ref<IBaseFilter> camera_;  // the capture filter; the base's camera_ is the device behind it
    Ref<IMediaControl> control_;
};

}  // namespace tavrel::testing
