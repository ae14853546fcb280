#pragma once
// The bounded queue in front of a slow consumer (the file, the decoder): the device never waits
// for it. A job is refused, and counted, only when the queue is full.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrel::dshow {

class StreamWorker {
  public:
    StreamWorker() = default;
    ~StreamWorker();
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

    // Threaded: jobs run on a thread of the worker's own, in order. Not threaded: each job runs
    // at once on the thread that pushes it, and nothing is ever refused.
    void start(bool threaded);
    // Queues `job` unless `limit` jobs already wait; false when refused. Any thread.
    bool push(std::function<void()> job, std::size_t limit);
    // Runs what is queued, then ends the thread. The caller's thread waits for it.
    void finish();

    std::uint64_t refused() const;

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool threaded_ = false;
    bool finishing_ = false;
    std::uint64_t refused_ = 0;
    std::thread thread_;
};

}  // namespace tavrel::dshow
