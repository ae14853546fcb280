#include "dshow/worker.h"

namespace tavrel::dshow {

StreamWorker::~StreamWorker() {
    finish();
}

void StreamWorker::start(bool threaded) {
    finish();
    std::lock_guard lock(mutex_);
    threaded_ = threaded;
    finishing_ = false;
    refused_ = 0;
    if (threaded_) thread_ = std::thread([this] { run(); });
}

bool StreamWorker::push(std::function<void()> job, std::size_t limit) {
    {
        std::unique_lock lock(mutex_);
        if (threaded_) {
            if (finishing_ || jobs_.size() >= limit) {
                ++refused_;
                return false;
            }
            // Only a worker with nothing queued can be asleep; one with jobs queued finds this
            // one too. It is woken after the lock is let go: woken under it, it would at once
            // wait for the lock again, a second switch for every frame.
            const bool idle = jobs_.empty();
            jobs_.push_back(std::move(job));
            lock.unlock();
            if (idle) changed_.notify_one();
            return true;
        }
    }
    job();
    return true;
}

void StreamWorker::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

std::uint64_t StreamWorker::refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

void StreamWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return finishing_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

}  // namespace tavrel::dshow
