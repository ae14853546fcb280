#pragma once
// Buffers handed out as shared, read-only objects and taken back when the last holder lets go:
// a stream of frames or pictures reuses the same few allocations (and the pages behind them)
// instead of asking the allocator for fresh ones at every frame.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrel::dshow {

template <typename T>
class RecyclingPool : public std::enable_shared_from_this<RecyclingPool<T>> {
  public:
    // Keeps at most `spare` buffers waiting for reuse; the rest are freed.
    static std::shared_ptr<RecyclingPool> create(std::size_t spare) {
        return std::shared_ptr<RecyclingPool>(new RecyclingPool(spare));
    }

    // A buffer to fill, then share as const; it may hold an earlier user's contents. Any thread.
    std::shared_ptr<T> take() {
        std::unique_ptr<T> item;
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                item = std::move(free_.back());
                free_.pop_back();
            }
        }
        if (!item) item = std::make_unique<T>();
        std::weak_ptr<RecyclingPool> pool = this->weak_from_this();
        return std::shared_ptr<T>(item.release(), [pool](T* returned) {
            std::unique_ptr<T> owned(returned);
            if (auto alive = pool.lock()) alive->giveBack(std::move(owned));
        });
    }

    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return free_.size();
    }

  private:
    explicit RecyclingPool(std::size_t spare) : spare_(spare) {}

    void giveBack(std::unique_ptr<T> item) {
        std::lock_guard lock(mutex_);
        if (free_.size() < spare_) free_.push_back(std::move(item));
    }

    const std::size_t spare_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<T>> free_;
};

}  // namespace tavrel::dshow
