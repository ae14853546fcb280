#pragma once
// Records found by the handles the table gives them, as Win32 hands out HWNDs and HMENUs: a
// number of our own choosing, never null, never given twice.

#include <cstdint>
#include <map>
#include <memory>

namespace tavrel::win {

template <typename Handle, typename Record>
class HandleTable {
  public:
    Handle add(std::unique_ptr<Record> record) {
        const Handle handle = reinterpret_cast<Handle>(next_++);
        records_.emplace(handle, std::move(record));
        return handle;
    }
    Record* find(Handle handle) {
        auto it = records_.find(handle);
        return it == records_.end() ? nullptr : it->second.get();
    }
    const Record* find(Handle handle) const {
        auto it = records_.find(handle);
        return it == records_.end() ? nullptr : it->second.get();
    }
    void erase(Handle handle) { records_.erase(handle); }

  private:
    std::map<Handle, std::unique_ptr<Record>> records_;
    std::uintptr_t next_ = 0x10;
};

}  // namespace tavrel::win
