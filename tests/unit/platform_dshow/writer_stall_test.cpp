// A writer held up (a slow disk, a busy machine) costs no frame while the file's queue holds
// them: at least two seconds. Past that, the frames refused are counted as dropped by the capture
// pin, and the file holds exactly the others, its sound in step with them.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "graph_helpers.h"
#include "gated_file.h"
#include "dshow/dshow_platform.h"
#include "camera_graph_fixture.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// Holds every write until it opens: the disk of a stalled writer.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
};

class WriterStall : public CameraGraphFixture {
  protected:
    void SetUp() override {
        dshow::setTestDisk([gate = gate_](std::unique_ptr<media::AviFile> file) {
            return std::make_unique<GatedFile<Gate>>(std::move(file), gate);
        });
        CameraGraphFixture::SetUp();
    }
    void TearDown() override {
        gate_->release();  // nothing may stay blocked on the disk
        CameraGraphFixture::TearDown();
        dshow::setTestDisk({});
    }

    // The program's recording graph, with its preview branch.
    void renderRecordingWithPreview(const std::filesystem::path& path) {
        renderRecording(path);
        renderPreview();
    }

    std::pair<LONG, LONG> counters() {
        Ref<IAMDroppedFrames> pin;
        EXPECT_EQ(
            builder_->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved, camera_.get(),
                                    IID_IAMDroppedFrames, reinterpret_cast<void**>(pin.put())),
            S_OK);
        LONG dropped = -1, notDropped = -1;
        pin->GetNumDropped(&dropped);
        pin->GetNumNotDropped(&notDropped);
        return {dropped, notDropped};
    }

    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(WriterStall, TheFileKeepsEveryFrameItsQueueCouldHoldAndCountsTheRestWhereTheyFell) {
    const struct {
        std::chrono::milliseconds stall;
        // Running on with the disk free again. The virtual clock outruns the writer's thread
        // as it drains the queue, so only a queue with room left can take these in time.
        std::chrono::milliseconds after;
        bool drops;
    } cases[] = {
        {1500ms, 1000ms, false},
        {2000ms, 500ms, false},
        {5000ms, 0ms, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stall.count());
        const auto path = file("stall" + std::to_string(n++) + ".avi");
        renderRecordingWithPreview(path);
        {
            std::lock_guard lock(gate_->mutex);
            gate_->open = false;
        }
        ASSERT_EQ(control_->Run(), S_OK);
        advance(c.stall);
        const auto [droppedInStall, keptInStall] = counters();
        const LONG sent = static_cast<LONG>(c.stall / 33367us) + 1;
        EXPECT_EQ(droppedInStall + keptInStall, sent);
        if (c.drops) {
            EXPECT_GT(droppedInStall, 0);
            // At least two seconds were held before the first refusal.
            EXPECT_GE(keptInStall, 60);
        } else {
            EXPECT_EQ(droppedInStall, 0);
        }
        gate_->release();
        advance(c.after);
        ASSERT_EQ(control_->Stop(), S_OK);
        const auto [dropped, kept] = counters();
        EXPECT_EQ(dropped, droppedInStall) << "nothing more is lost once the disk is free";

        // The file: every frame not counted as dropped, and as much sound.
        auto video = probe(path, "v:0");
        EXPECT_EQ(video["nb_read_packets"], std::to_string(kept));
        // The sound of exactly those frames: 1601.6 samples each at 48 kHz.
        const double samples = std::stod(probe(path, "a:0")["nb_frames"]);
        EXPECT_NEAR(samples, kept * 48000.0 * 1001 / 30000, 1.0);

        // The next round builds its graph afresh.
        control_ = nullptr;
        graph_ = create<IGraphBuilder>(CLSID_FilterGraph);
        builder_ = create<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
        ASSERT_EQ(builder_->SetFiltergraph(graph_.get()), S_OK);
        camera_ = bindFirstDevice();
        ASSERT_EQ(graph_->AddFilter(camera_.get(), u"Filter"), S_OK);
        control_ = queryRef<IMediaControl>(graph_.get());
    }
}

}  // namespace
}  // namespace tavrel::testing
