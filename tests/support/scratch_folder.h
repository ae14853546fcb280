#pragma once
// A fresh folder for a test, removed with all it holds when it goes.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tavrel::testsupport {

class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-test-XXXXXX");
        path_ = ::mkdtemp(pattern.data());
    }
    // A folder the test made unwritable is still removed.
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace tavrel::testsupport
