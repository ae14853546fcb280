#pragma once
// A regular file's whole contents in one read, as text or as bytes; nothing when it cannot be
// read. One read: a byte at a time through a stream iterator takes seconds a file under the
// sanitizers. And a file written whole.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::testsupport {

// Nothing where the file cannot be opened, which an empty file is not.
template <class Contents>
std::optional<Contents> readContentsIfThere(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = in.tellg();
    if (!in || size < 0) return std::nullopt;
    Contents contents(static_cast<std::size_t>(size), 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
    return contents;
}

template <class Contents>
Contents readContents(const std::filesystem::path& path) {
    return readContentsIfThere<Contents>(path).value_or(Contents{});
}

inline std::string readText(const std::filesystem::path& path) {
    return readContents<std::string>(path);
}

inline std::optional<std::string> readTextIfThere(const std::filesystem::path& path) {
    return readContentsIfThere<std::string>(path);
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    return readContents<std::vector<std::uint8_t>>(path);
}

inline std::optional<std::vector<std::uint8_t>> readBytesIfThere(
    const std::filesystem::path& path) {
    return readContentsIfThere<std::vector<std::uint8_t>>(path);
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tavrel::testsupport
