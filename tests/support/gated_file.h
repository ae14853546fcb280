#pragma once

// A file whose every write first waits at a gate the test holds: a disk that falls behind, or
// stops, exactly when the test says.

#include <memory>

#include "media/avi/avi_file.h"

namespace tavrel::testing {

// `Gate` has wait(), which returns when the write may go on.
template <class Gate>
class GatedFile final : public media::AviFile {
  public:
    GatedFile(std::unique_ptr<media::AviFile> file, std::shared_ptr<Gate> gate)
        : file_(std::move(file)), gate_(std::move(gate)) {}
    Result<std::size_t> writeSome(std::uint64_t offset,
                                  std::span<const media::ConstBytes> pieces) override {
        gate_->wait();
        return file_->writeSome(offset, pieces);
    }
    Result<void> truncate(std::uint64_t size) override { return file_->truncate(size); }
    Result<void> sync() override { return file_->sync(); }
    Result<void> close() override { return file_->close(); }

  private:
    std::unique_ptr<media::AviFile> file_;
    std::shared_ptr<Gate> gate_;
};

}  // namespace tavrel::testing
