#pragma once

// Files the tests make with ffmpeg (DV clips with a test picture and tones), made once per test
// run instead of once per test process: CTest runs every test in a process of its own, and
// making the clips cost more than most tests. The CTest fixture FfmpegFiles makes the folder
// TAVREL_FFMPEG_FIXTURES before the tests and removes it after them; the first test to ask for a
// file makes it there and the others copy it. A test run by hand, without that folder, makes its
// files in a folder of its own process, once.

#include <gtest/gtest.h>

#include <unistd.h>

#include "file_contents.h"
#include "shell_command.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace tavrel::testsupport {

namespace ffmpeg_fixture_detail {

// Where made files are kept: the test run's folder when there is one, else one of this process.
inline const std::filesystem::path& store() {
    static const std::filesystem::path path = [] {
        std::error_code error;
#ifdef TAVREL_FFMPEG_FIXTURES
        if (std::filesystem::is_directory(TAVREL_FFMPEG_FIXTURES, error))
            return std::filesystem::path(TAVREL_FFMPEG_FIXTURES);
#endif
        struct Own {
            std::filesystem::path path;
            ~Own() {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        };
        static Own own{std::filesystem::temp_directory_path() /
                       ("tavrel-ffmpeg-" + std::to_string(::getpid()))};
        std::filesystem::create_directories(own.path, error);
        return own.path;
    }();
    return path;
}

// The file `ffmpeg -nostdin -v error -y ARGUMENTS FILE` makes (the extension names the format
// unless the arguments do), in the store: made there by the first test that asks for it. Empty,
// with a test failure, when ffmpeg fails.
inline std::filesystem::path madeByFfmpeg(const std::string& arguments,
                                          const std::string& extension) {
    const std::filesystem::path made =
        store() / (std::to_string(std::hash<std::string>{}(arguments)) + "-" +
                   std::to_string(arguments.size()) + extension);
    std::error_code error;
    if (!std::filesystem::exists(made, error)) {
        // Made under a name of this process and then renamed, so that a test running beside this
        // one never copies half a file.
        const std::filesystem::path part =
            made.string() + ".part-" + std::to_string(::getpid()) + extension;
        const std::string command =
            "ffmpeg -nostdin -v error -y " + arguments + " " + shellQuoted(part.string());
        const int status = std::system(command.c_str());
        EXPECT_EQ(status, 0) << command;
        if (status != 0) {
            std::filesystem::remove(part, error);
            return {};
        }
        std::filesystem::rename(part, made, error);
        EXPECT_FALSE(error) << error.message();
    }
    return made;
}

}  // namespace ffmpeg_fixture_detail

// Makes `out` as `ffmpeg -nostdin -v error -y ARGUMENTS OUT` would (OUT's extension names the
// format unless the arguments do), copied from the file an earlier test made with the same
// arguments when there is one. False, with a test failure, when ffmpeg fails.
inline bool ffmpegFile(const std::filesystem::path& out, const std::string& arguments) {
    const std::filesystem::path made =
        ffmpeg_fixture_detail::madeByFfmpeg(arguments, out.extension().string());
    if (made.empty()) return false;
    std::error_code error;
    std::filesystem::copy_file(made, out, std::filesystem::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << "copying " << made << " to " << out << ": " << error.message();
    return !error;
}

// The bytes of the file ffmpegFile would make (EXTENSION naming the format unless the arguments
// do); none, with a test failure, when ffmpeg fails.
inline std::vector<std::uint8_t> ffmpegBytes(const std::string& arguments,
                                             const std::string& extension) {
    const std::filesystem::path made = ffmpeg_fixture_detail::madeByFfmpeg(arguments, extension);
    if (made.empty()) return {};
    return readBytes(made);
}

}  // namespace tavrel::testsupport
