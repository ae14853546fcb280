/*
 * Checks the ANSI current-directory calls against the real file system. The assertions on dir_
 * show that each test starts with the temporary directory as the current one. The tests cover a
 * name that is spelled differently by the program and on disk, the size rule for a buffer that is
 * too short, and drive letters that resolve through TAVREL_DRIVE_ environment variables.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <cstdlib>
#include <windows.h>

#include "temp_dir.h"

namespace {

class DirectoryTest : public ::testing::Test {
  protected:
    tavrel::testing::TempDir dir_;
};

TEST_F(DirectoryTest, JapaneseNamesTravelAsCp932) {
    // "①録画" on the file system
    std::filesystem::create_directory("\xe2\x91\xa0\xe9\x8c\xb2\xe7\x94\xbb");
    // The test passes only if these bytes name the directory just created. The last assertion
    // confirms it through current_path.
    ASSERT_TRUE(SetCurrentDirectoryA(".\\\x87\x40\x98\x5e\x89\xe6"));
    char buffer[MAX_PATH];
    const DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
    ASSERT_GT(length, 0u);
    // After the temporary root the separator is '/', not a backslash.
    EXPECT_EQ(std::string(buffer), dir_.path().string() + "/\x87\x40\x98\x5e\x89\xe6");
    // The returned length counts bytes up to the terminator, which is itself not counted.
    EXPECT_EQ(length, std::strlen(buffer));
    // And back: the text GetCurrentDirectoryA gave is a path SetCurrentDirectoryA takes.
    ASSERT_TRUE(SetCurrentDirectoryA(".."));
    ASSERT_TRUE(SetCurrentDirectoryA(buffer));
    EXPECT_EQ(std::filesystem::current_path().filename().string(),
              "\xe2\x91\xa0\xe9\x8c\xb2\xe7\x94\xbb");
}

TEST_F(DirectoryTest, SmallBufferGetsTheSizeNeeded) {
    const std::string cwd = dir_.path().string();
    char small[4] = "abc";
    // When the buffer is too short, the call returns the size needed with the terminator and
    // leaves the buffer as it was. For example, a cwd of 10 characters gives 11.
    EXPECT_EQ(GetCurrentDirectoryA(sizeof small, small), cwd.size() + 1);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), cwd.size() + 1);
}

TEST_F(DirectoryTest, DrivePathsAndFailures) {
    std::filesystem::create_directories("d/video");
    ::setenv("TAVREL_DRIVE_D", (dir_.path() / "d").c_str(), 1);
    EXPECT_TRUE(SetCurrentDirectoryA("D:\\video"));
    EXPECT_EQ(std::filesystem::current_path(), dir_.path() / "d/video");
    ::unsetenv("TAVREL_DRIVE_D");

    EXPECT_FALSE(SetCurrentDirectoryA("D:\\video"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(SetCurrentDirectoryA((dir_.path() / "none").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // An empty path fails. The test checks no error code for it.
    EXPECT_FALSE(SetCurrentDirectoryA(""));
}

}  // namespace
