// The queue in front of a slow consumer refuses work only when it is full.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "dshow/worker.h"

namespace tavrel::dshow {
namespace {

TEST(StreamWorker, RefusesOnlyWhenTheQueueIsFullAndRunsEverythingItTook) {
    StreamWorker worker;
    worker.start(true);
    std::promise<void> started;
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::vector<int> ran;  // written only by the worker's thread
    ASSERT_TRUE(worker.push(
        [&] {
            started.set_value();
            gate.wait();
            ran.push_back(0);
        },
        3));
    // The consumer is now busy with the first job: three more fit, the fourth does not.
    started.get_future().wait();
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(worker.push([&ran, i] { ran.push_back(i); }, 3));
    EXPECT_FALSE(worker.push([&ran] { ran.push_back(99); }, 3));
    // A larger limit (sound following its frame) still gets in.
    EXPECT_TRUE(worker.push([&ran] { ran.push_back(4); }, 4));
    EXPECT_EQ(worker.refused(), 1u);
    release.set_value();
    worker.finish();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A job pushed behind another wakes nobody: the worker, busy or about to be, finds it. Each job
// still runs as it comes, not only when the worker is told to finish.
TEST(StreamWorker, RunsEveryJobAsItComes) {
    StreamWorker worker;
    worker.start(true);
    for (int round = 0; round < 200; ++round) {
        std::promise<void> first;
        std::promise<void> second;
        ASSERT_TRUE(worker.push([&] { first.set_value(); }, 2));
        ASSERT_TRUE(worker.push([&] { second.set_value(); }, 2));
        if (second.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            worker.finish();  // runs what still waits while its promises are there
            FAIL() << "the jobs of round " << round << " waited for the end";
        }
        first.get_future().wait();
    }
    worker.finish();
}

TEST(StreamWorker, WithoutAThreadRunsEachJobAtOnceAndRefusesNothing) {
    StreamWorker worker;
    worker.start(false);
    int ran = 0;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(worker.push([&] { ++ran; }, 1));
    EXPECT_EQ(ran, 10);
    EXPECT_EQ(worker.refused(), 0u);
}

TEST(StreamWorker, StartsAgainAfterFinishing) {
    StreamWorker worker;
    for (int round = 0; round < 3; ++round) {
        worker.start(true);
        std::promise<int> done;
        ASSERT_TRUE(worker.push([&] { done.set_value(round); }, 1));
        EXPECT_EQ(done.get_future().get(), round);
        worker.finish();
        EXPECT_FALSE(worker.push([] {}, 1)) << "a finished worker takes nothing";
    }
}

}  // namespace
}  // namespace tavrel::dshow
