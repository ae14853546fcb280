/*
 * Hands whole frames from the receiving thread to a FrameSink, through a bounded queue drained by
 * a thread of the handoff's own, or directly on the caller's thread when the clock is virtual.
 * push and lost add items under the mutex and wake `ready`. run takes one item at a time, delivers
 * it with the mutex released, and puts the frame's buffer in `spare` for a later push to reuse.
 * stop sets `stopped`, drops the queue and joins the thread, or detaches it when called from
 * within a delivery. The thread holds its own reference to State, so State outlives the handoff
 * while that delivery finishes.
 */
#include "devices/firewire/frame_handoff.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrel::devices::firewire {

struct FrameHandoff::State {
    State(FrameSink& s, std::size_t c) : sink(s), capacity(c) {}

    struct Item {
        std::vector<std::uint8_t> frame;  // empty: the device is gone
        Clock::TimePoint time{};
    };

    // The thread's loop waits for an item or for stop, and delivers each item outside the lock so
    // push never waits on the sink. It leaves as soon as stopped is seen, and items still queued
    // are not delivered.
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return stopped || !queue.empty(); });
            if (stopped) break;
            Item item = std::move(queue.front());
            queue.pop_front();
            // Marks a call in progress while the lock is released; idle is notified when it ends.
            delivering = true;
            lock.unlock();
            if (item.frame.empty())
                sink.onDeviceLost();
            else
                sink.onFrame(item.frame, item.time);
            lock.lock();
            delivering = false;
            idle.notify_all();
            // Kept for the next frame: a DV frame is large, and one arrives every 33 ms.
            if (!item.frame.empty() && spare.size() < capacity)
                spare.push_back(std::move(item.frame));
        }
    }

    FrameSink& sink;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable idle;
    std::deque<Item> queue;
    std::vector<std::vector<std::uint8_t>> spare;
    std::atomic<bool> stopped{false};
    bool delivering = false;
    bool virtualClock = false;
    std::thread thread;
};

FrameHandoff::FrameHandoff(Clock& clock, FrameSink& sink, std::size_t capacity)
    : state_(std::make_shared<State>(sink, capacity)) {
    state_->virtualClock = clock.isVirtual();
    // The lambda copies the shared_ptr, so State stays alive for a detached thread after the
    // handoff is destroyed. On a VirtualClock no thread is started, and push and lost call the
    // sink themselves.
    if (!state_->virtualClock) state_->thread = std::thread([state = state_] { state->run(); });
}

FrameHandoff::~FrameHandoff() {
    stop();
}

bool FrameHandoff::push(std::span<const std::uint8_t> frame, Clock::TimePoint time) {
    if (state_->virtualClock) {
        if (!state_->stopped) state_->sink.onFrame(frame, time);
        return true;
    }
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return true;
    // A full queue refuses the frame rather than blocking: with capacity 60 and 60 frames waiting,
    // the next one is lost and push returns false.
    if (state_->queue.size() >= state_->capacity) return false;
    std::vector<std::uint8_t> copy;
    // Reuses a delivered frame's buffer. assign keeps its capacity, so a steady stream of
    // equal-sized DV frames allocates only while spare is empty.
    if (!state_->spare.empty()) {
        copy = std::move(state_->spare.back());
        state_->spare.pop_back();
    }
    copy.assign(frame.begin(), frame.end());
    state_->queue.push_back({std::move(copy), time});
    state_->ready.notify_one();
    return true;
}

void FrameHandoff::lost() {
    if (state_->virtualClock) {
        if (!state_->stopped) state_->sink.onDeviceLost();
        return;
    }
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    // An empty frame is the lost marker, which run turns into onDeviceLost after the frames queued
    // before it. It is queued even when the queue is full.
    state_->queue.push_back({});
    state_->ready.notify_one();
}

void FrameHandoff::stop() {
    std::unique_lock lock(state_->mutex);
    state_->stopped = true;
    state_->queue.clear();
    state_->ready.notify_all();
    // True only when stop runs on the handoff's own thread, that is, from within the sink; joining
    // there would wait on itself.
    const bool own =
        state_->thread.joinable() && state_->thread.get_id() == std::this_thread::get_id();
    if (own) {
        // Called from within a delivery: that one finishes, and the thread ends after it.
        lock.unlock();
        state_->thread.detach();
        return;
    }
    lock.unlock();
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace tavrel::devices::firewire
