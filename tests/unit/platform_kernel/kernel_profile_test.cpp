/*
 * Checks the private profile calls on TAVREL.ini in the temporary current directory. The cases
 * cover reads with defaults and truncation, and writes that match names without regard to case and
 * keep the order of first write. They also cover listing sections and keys as zero-separated
 * lists, drive mapping of the file name, a write that fails, and a cached parse that must still
 * see every change to the file.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <windows.h>

#include "file_contents.h"
#include "temp_dir.h"

namespace {

// This relative path resolves against the current directory, so it is the same file as the plain
// "TAVREL.ini" used by std::ofstream.
constexpr const char* kIni = ".\\TAVREL.ini";

class ProfileTest : public ::testing::Test {
  protected:
    tavrel::testing::TempDir dir_;
};

struct ReadCase {
    const char* section;
    const char* key;
    const char* defaultValue;
    DWORD size;
    const char* expected;
};

TEST_F(ProfileTest, ReadsValueOrDefaultCutToTheBuffer) {
    // The file uses a lower-case section, mixed-case keys, spaces around a key and its value, and
    // a quoted value. The cases below show each of these read back plainly.
    std::ofstream("TAVREL.ini") << "[sync_rec]\nWAIT_REC=\nwait_quit = 4000 \nOFFSET=\"6\"\n"
                                   "LONG=1234567890123456789\n";
    const ReadCase cases[] = {
        {"SYNC_REC", "WAIT_QUIT", "30", 16, "4000"},
        {"SYNC_REC", "WAIT_REC", "5", 16, ""},  // empty value, not the default
        {"SYNC_REC", "OFFSET", "6", 16, "6"},
        {"SYNC_REC", "WAIT_STANDBY", "30", 16, "30"},
        {"FILE", "PATH", "c:\\DV_YYYYMMDD_HHMMSS.avi", 260, "c:\\DV_YYYYMMDD_HHMMSS.avi"},
        {"FILE", "PATH", nullptr, 260, ""},
        {"SYNC_REC", "LONG", "0", 16, "123456789012345"},  // 15 characters and the terminator
        {"SYNC_REC", "LONG", "0", 1, ""},
        {"FILE", "PATH", "abcdef", 4, "abc"},  // a default is cut the same way
    };
    for (const ReadCase& c : cases) {
        char buffer[300];
        // The 'X' fill makes STREQ fail if the terminator is not written.
        std::memset(buffer, 'X', sizeof buffer);
        const DWORD count =
            GetPrivateProfileStringA(c.section, c.key, c.defaultValue, buffer, c.size, kIni);
        EXPECT_STREQ(buffer, c.expected) << c.key;
        // The count is the number of characters copied, without the terminator, even when the
        // value is cut.
        EXPECT_EQ(count, std::strlen(c.expected)) << c.key;
    }
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
    char buffer[16];
    // A missing file gives the default, counted as 1, and a read never creates the file.
    EXPECT_EQ(GetPrivateProfileStringA("WINDOW", "TOP", "0", buffer, 16, kIni), 1u);
    EXPECT_STREQ(buffer, "0");
    EXPECT_FALSE(std::filesystem::exists("TAVREL.ini"));
}

TEST_F(ProfileTest, WritesBuildTheFileInOrderOfFirstWrite) {
    ASSERT_TRUE(WritePrivateProfileStringA("WINDOW", "TOP", "-20", kIni));
    ASSERT_TRUE(WritePrivateProfileStringA("WINDOW", "LEFT", "0", kIni));
    ASSERT_TRUE(WritePrivateProfileStringA("FILE", "PATH", "c:\\DV_YYYYMMDD_HHMMSS.avi", kIni));
    // The lower-case names match the existing entries. The value is replaced in place, and the
    // case from the first write stays.
    ASSERT_TRUE(WritePrivateProfileStringA("window", "top", "15", kIni));
    EXPECT_EQ(tavrel::testsupport::readText("TAVREL.ini"),
              "[WINDOW]\nTOP=15\nLEFT=0\n[FILE]\nPATH=c:\\DV_YYYYMMDD_HHMMSS.avi\n");

    // A null value removes that key, and a null key removes the whole section.
    ASSERT_TRUE(WritePrivateProfileStringA("WINDOW", "LEFT", nullptr, kIni));
    ASSERT_TRUE(WritePrivateProfileStringA("FILE", nullptr, nullptr, kIni));
    EXPECT_EQ(tavrel::testsupport::readText("TAVREL.ini"), "[WINDOW]\nTOP=15\n");
}

TEST_F(ProfileTest, ListsSectionsAndKeys) {
    std::ofstream("TAVREL.ini") << "[WINDOW]\nTOP=1\nLEFT=2\n[FILE]\nPATH=x\n";
    char buffer[32];
    // The 12 counts "WINDOW\0FILE\0". The 13th byte is the zero that ends the list.
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, kIni), 12u);
    EXPECT_EQ(std::string(buffer, 13), std::string("WINDOW\0FILE\0", 13));
    EXPECT_EQ(GetPrivateProfileStringA("window", nullptr, "", buffer, sizeof buffer, kIni), 9u);
    EXPECT_EQ(std::string(buffer, 10), std::string("TOP\0LEFT\0", 10));
    // Cut: the buffer still ends in two zeros.
    EXPECT_EQ(GetPrivateProfileStringA(nullptr, nullptr, "", buffer, 6, kIni), 4u);
    EXPECT_EQ(std::string(buffer, 6), std::string("WIND\0\0", 6));
}

TEST_F(ProfileTest, FileNameIsMappedLikeAnyPath) {
    std::filesystem::create_directory("d");
    ::setenv("TAVREL_DRIVE_D", (dir_.path() / "d").c_str(), 1);
    EXPECT_TRUE(WritePrivateProfileStringA("A", "k", "v", "D:\\settings.ini"));
    EXPECT_EQ(tavrel::testsupport::readText("d/settings.ini"), "[A]\nk=v\n");
    ::unsetenv("TAVREL_DRIVE_D");
    // Without the mapping, the same path fails with ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "v", "D:\\settings.ini"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(ProfileTest, FailedWriteLeavesTheFileAlone) {
    std::ofstream("TAVREL.ini") << "[A]\nk=1\n";
    std::filesystem::permissions("TAVREL.ini", std::filesystem::perms::owner_read);
    // The owner can only read the file, so the write fails and the old contents survive.
    EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "2", kIni));
    EXPECT_EQ(tavrel::testsupport::readText("TAVREL.ini"), "[A]\nk=1\n");
}

}  // namespace

namespace {

// The empty default makes a missing key and a missing file both read as "".
std::string readKey(const char* key) {
    char value[32] = {};
    GetPrivateProfileStringA("A", key, "", value, sizeof value, kIni);
    return value;
}

// The file is parsed once for many reads, yet every read sees the file as it is now: changed in
// place with the same size, replaced by another, or gone.
TEST_F(ProfileTest, EveryReadSeesTheFileAsItIsNow) {
    std::ofstream("TAVREL.ini") << "[A]\nx=1\n";
    EXPECT_EQ(readKey("x"), "1");
    const auto written = std::filesystem::last_write_time("TAVREL.ini");
    {
        std::fstream inPlace("TAVREL.ini", std::ios::in | std::ios::out | std::ios::binary);
        // Offset 6 is the '1': "[A]\n" takes 4 bytes and "x=" takes 2. The file keeps its size.
        inPlace.seekp(6);
        inPlace << '2';
    }
    // As a later write would leave it: the clock of the file system may not have moved yet.
    std::filesystem::last_write_time("TAVREL.ini", written + std::chrono::seconds(1));
    EXPECT_EQ(readKey("x"), "2") << "rewritten in place, same size";
    std::ofstream("other.ini") << "[A]\nx=3\n";
    // The rename puts a different file at the same name.
    std::filesystem::rename("other.ini", "TAVREL.ini");
    EXPECT_EQ(readKey("x"), "3") << "replaced by another file";
    ASSERT_TRUE(WritePrivateProfileStringA("A", "y", "4", kIni));
    // The program's own write also refreshes what later reads see.
    EXPECT_EQ(readKey("x"), "3");
    EXPECT_EQ(readKey("y"), "4") << "after the program's own write";
    std::filesystem::remove("TAVREL.ini");
    EXPECT_EQ(readKey("x"), "") << "gone";
}

}  // namespace
