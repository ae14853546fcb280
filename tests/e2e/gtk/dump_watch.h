#pragma once
// The description a GTK front end writes to its dump file (TAVREL_GTK_DUMP), waited for as it
// changes: the file is replaced whole, so each replacement is one event.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tavrel::e2e {

class DumpWatch {
  public:
    explicit DumpWatch(std::filesystem::path file);
    ~DumpWatch();
    DumpWatch(const DumpWatch&) = delete;
    DumpWatch& operator=(const DumpWatch&) = delete;

    // Waits until the description satisfies `wanted`; false at the timeout, which leaves room
    // for a machine busy with other work.
    bool waitFor(const std::function<bool(const std::string&)>& wanted,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool waitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitFor([&](const std::string& d) { return d.find(text) != std::string::npos; },
                       timeout);
    }
    std::string text() const;  // the description now

  private:
    std::filesystem::path file_;
    int inotify_ = -1;
};

// The number after `key` in the description ("pictures: 31 shown" gives 31 for "pictures: ");
// -1 when it is not there.
long numberAfter(const std::string& description, const std::string& key);

}  // namespace tavrel::e2e
