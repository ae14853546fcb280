#pragma once

// Running the built tavrel-dv as a user would, in a scratch folder per test.

#include <gtest/gtest.h>

#include "ffmpeg_reader.h"
#include "file_contents.h"
#include "media/dv/dv_frame.h"
#include "shell_command.h"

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

using testsupport::Ran;
using testsupport::run;

// Built up in place: GCC 12 warns falsely (-Warray-bounds) about the moves of a chain of +.
inline std::string tool(const std::string& args) {
    std::string command = TAVREL_DV_BINARY;
    command += ' ';
    command += args;
    return command;
}

using testsupport::readBytes;
using testsupport::writeBytes;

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
