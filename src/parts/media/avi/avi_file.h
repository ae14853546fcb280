#pragma once

#include "system/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tavrel::media {

using ConstBytes = std::span<const std::uint8_t>;

// The file an AviWriter fills, at explicit offsets. PosixAviFile is the real one; tests put a
// fault in between (a disk that fills up at a chosen offset) without needing a small filesystem.
// Error messages are the system's words for the failure ("No space left on device"); the writer
// adds the file name.
class AviFile {
  public:
    virtual ~AviFile() = default;

    // Writes the pieces back to back from `offset`. Returns the bytes written, which may be fewer
    // than asked (the caller writes the rest), or the error that stopped the first byte.
    virtual Result<std::size_t> writeSome(std::uint64_t offset,
                                          std::span<const ConstBytes> pieces) = 0;
    virtual Result<void> truncate(std::uint64_t size) = 0;
    // Data and the size on stable storage; the other metadata is not needed to read the file back.
    virtual Result<void> sync() = 0;
    virtual Result<void> close() = 0;
};

// `name` with "_N" before its extension (after the last '.' of its last component, whether
// the separators are '/' or '\\'), or at its end when it has none; `name` itself for 1.
std::string numberedName(std::string_view name, int number);

class PosixAviFile final : public AviFile {
  public:
    // Creates or empties the file. Errors: "cannot create PATH: REASON".
    static Result<std::unique_ptr<AviFile>> create(const std::filesystem::path& path);

    // A file that did not exist before: `path`, or the first free numberedName of it. Two
    // recordings that start in the same second thus never share a file, whichever process made
    // the other one. Errors are the system's words alone ("No such file or directory"): the
    // caller names the file as its user knows it.
    struct NewFile {
        std::unique_ptr<AviFile> file;
        std::filesystem::path path;
        int number = 1;  // of numberedName
    };
    static Result<NewFile> createNew(const std::filesystem::path& path);
    ~PosixAviFile() override;

    Result<std::size_t> writeSome(std::uint64_t offset,
                                  std::span<const ConstBytes> pieces) override;
    Result<void> truncate(std::uint64_t size) override;
    Result<void> sync() override;
    Result<void> close() override;

  private:
    explicit PosixAviFile(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tavrel::media
