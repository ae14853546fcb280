#pragma once
// A regular file's whole contents in one read, as text or as bytes; nothing when it cannot be
// read. One read: a byte at a time through a stream iterator takes seconds a file under the
// sanitizers.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrel::testsupport {

template <class Contents>
Contents readContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = in.tellg();
    if (!in || size < 0) return {};
    Contents contents(static_cast<std::size_t>(size), 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
    return contents;
}

inline std::string readText(const std::filesystem::path& path) {
    return readContents<std::string>(path);
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    return readContents<std::vector<std::uint8_t>>(path);
}

}  // namespace tavrel::testsupport
