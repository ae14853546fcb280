#pragma once
// A fresh directory for one test, made the current directory while the test runs and removed
// afterwards.

#include <filesystem>

#include "scratch_folder.h"

namespace tavrel::testing {

class TempDir {
  public:
    TempDir() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder_.path());
    }
    // Left before the folder goes.
    ~TempDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }

  private:
    testsupport::ScratchFolder folder_;
    std::filesystem::path previous_;
};

}  // namespace tavrel::testing
