#pragma once

// Running the built tavrel-dv as a user would, in a scratch folder per test.

#include <gtest/gtest.h>

#include "ffmpeg_reader.h"
#include "media/dv/dv_frame.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavrel_dv_test {

namespace fs = std::filesystem;
namespace testsupport = tavrel::testsupport;

// An NTSC frame's bytes: the simulated camera's and the virtual camcorder's frames.
constexpr std::size_t kFrame = tavrel::media::kNtscFrameSize;

struct Ran {
    int status;
    std::string out;  // standard output and error together
};

inline Ran run(const std::string& cmd) {
    std::FILE* pipe = ::popen((cmd + " 2>&1").c_str(), "r");
    std::string out;
    std::array<char, 4096> chunk;
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        out.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Built up in place: GCC 12 warns falsely (-Warray-bounds) about the moves of a chain of +.
inline std::string tool(const std::string& args) {
    std::string command = TAVREL_DV_BINARY;
    command += ' ';
    command += args;
    return command;
}

// In one read: a byte at a time through a stream iterator takes seconds a file under the
// sanitizers.
inline std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void writeAll(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

class TavrelDv : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tavrel-dv-e2e-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

}  // namespace tavrel_dv_test
