// The settings file: what each key reads as, and what the close writes.

#include <climits>

#include "settings_fixture.h"

namespace tavrel::testing {
namespace {

struct KeyCase {
    const char* file;
    int* field;
    int expected;
};

TEST_F(SettingsTest, EachKeyReadsAsANumberWithinItsLimits) {
    const KeyCase cases[] = {
        // Defaults of a missing file, section or key
        {"", &g_nTimestampOffset, 6},
        {"", &g_nEndOption, 0},
        {"", &g_nWaitRec, 5},
        {"", &g_nWaitQuit, 30},
        {"", &g_nWaitStandby, 30},
        {"", &g_nWaitPowerOff, 30},
        {"[SYNC_REC]\n", &g_nWaitRec, 5},
        // Limits and number reading
        {"[SYNC_REC]\nWAIT_REC=90\n", &g_nWaitRec, 60},
        {"[SYNC_REC]\nWAIT_REC=-3\n", &g_nWaitRec, 0},
        {"[SYNC_REC]\nWAIT_QUIT=4000\n", &g_nWaitQuit, 3600},
        {"[SYNC_REC]\nWAIT_STANDBY=abc\n", &g_nWaitStandby, 0},
        {"[SYNC_REC]\nWAIT_POWEROFF=12x\n", &g_nWaitPowerOff, 12},
        {"[SYNC_REC]\nWAIT_REC=\n", &g_nWaitRec, 0},  // present but empty: 0, not 5
        {"[SYNC_REC]\nWAIT_QUIT= +15 \n", &g_nWaitQuit, 15},
        {"[SYNC_REC]\nWAIT_QUIT=\"45\"\n", &g_nWaitQuit, 45},
        {"[sync_rec]\nwait_quit=44\n", &g_nWaitQuit, 44},
        {"[SYNC_REC]\nEND_OPTION=3\n", &g_nEndOption, 3},  // not an end option, kept as read
        {"[SYNC_REC]\nEND_OPTION=-7\n", &g_nEndOption, -7},
        // Only the first 15 characters of a number count
        {"[SYNC_REC]\nWAIT_QUIT=000000000000001234\n", &g_nWaitQuit, 1},
        // Beyond 32 bits a number saturates before the limits apply
        {"[SYNC_REC]\nEND_OPTION=99999999999\n", &g_nEndOption, INT_MAX},
        {"[SYNC_REC]\nEND_OPTION=-99999999999\n", &g_nEndOption, INT_MIN},
        {"[SYNC_REC]\nWAIT_REC=4294967297\n", &g_nWaitRec, 60},
        {"[SYNC_REC]\nWAIT_QUIT=-4294967295\n", &g_nWaitQuit, 0},
        {"[FILE]\nOFFSET=6\n", &g_nTimestampOffset, 6},
    };
    for (const KeyCase& c : cases) {
        ResetSettings();
        writeFile(c.file);
        LoadSettings();
        EXPECT_EQ(*c.field, c.expected) << c.file;
    }
}

struct EnableCase {
    const char* file;
    BYTE syncRec;
};

TEST_F(SettingsTest, AnyEnableOtherThanZeroSwitchesSyncRecordingOn) {
    const EnableCase cases[] = {
        {"", 0},
        {"[SYNC_REC]\nENABLE=0\n", 0},
        {"[SYNC_REC]\nENABLE=1\n", 1},
        {"[SYNC_REC]\nENABLE=7\n", 1},
        {"[SYNC_REC]\nENABLE=-1\n", 1},
        {"[SYNC_REC]\nENABLE=4294967296\n", 1},  // would be 0 if it wrapped at 32 bits
        {"[SYNC_REC]\nENABLE=on\n", 0},
    };
    for (const EnableCase& c : cases) {
        ResetSettings();
        writeFile(c.file);
        LoadSettings();
        EXPECT_EQ(g_bSyncRec, c.syncRec) << c.file;
    }
}

TEST_F(SettingsTest, NoFileGivesTheInitialRecordAndWindowAtTheOrigin) {
    LoadSettings();
    EXPECT_STREQ(g_szOutputPath, "c:\\DV_YYYYMMDD_HHMMSS.avi");
    EXPECT_EQ(g_nTimestampOffset, 6);
    EXPECT_EQ(g_bSyncRec, 0);
    EXPECT_EQ(g_bCommandLineMode, 0);
    EXPECT_EQ(std::filesystem::path(g_szStartupDir), dir_.path());
    int top = -1;
    int left = -1;
    ReadWindowPos(&top, &left);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(std::filesystem::exists("TAVREL.ini"));  // reading creates nothing
}

TEST_F(SettingsTest, WindowPositionAndPathReadAsStored) {
    writeFile(
        "[WINDOW]\nTOP=-20\nLEFT=15\n[FILE]\nPATH=d:\\video\\trip_20020405_213000.avi\n"
        "OFFSET=14\n");
    LoadSettings();
    int top = 0;
    int left = 0;
    ReadWindowPos(&top, &left);
    EXPECT_EQ(top, -20);
    EXPECT_EQ(left, 15);
    EXPECT_STREQ(g_szOutputPath, "d:\\video\\trip_20020405_213000.avi");
    EXPECT_EQ(g_nTimestampOffset, 14);
}

TEST_F(SettingsTest, PathIsReadFromAtMost259Characters) {
    const std::string name = "c:\\" + std::string(300, 'a') + "_YYYYMMDD_HHMMSS.avi";
    // The 259 characters read have their field where no offset points; one at the end is
    // rebuilt to fit, one inside the name is the user's and kept.
    writeFile("[FILE]\nPATH=" + name + "\nOFFSET=250\n");
    LoadSettings();
    EXPECT_EQ(lstrlenA(g_szOutputPath), 259);
    EXPECT_EQ(std::string(g_szOutputPath).substr(0, 239), name.substr(0, 239));
    EXPECT_STREQ(g_szOutputPath + 239, "_YYYYMMDD_HHMMSS.avi");
    EXPECT_EQ(g_nTimestampOffset, 240);
    writeFile("[FILE]\nPATH=" + name + "\n");
    LoadSettings();
    EXPECT_EQ(std::string(g_szOutputPath), name.substr(0, 259));
    EXPECT_EQ(g_nTimestampOffset, 6);
}

struct RepairCase {
    const char* path;
    int offset;
    const char* expectedPath;
    int expectedOffset;
};

// A pair from the file that does not agree would put the timestamp past the name or over its
// terminator. It is made to agree at load, so every recording still gets a stamped name.
TEST_F(SettingsTest, TemplateAndOffsetThatDisagreeAreRepairedAtLoad) {
    const RepairCase cases[] = {
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", 6, "c:\\DV_YYYYMMDD_HHMMSS.avi", 6},
        {"x_123456789012345", 2, "x_123456789012345", 2},  // agrees, though unusual
        // Whatever precedes the field: the user's own shape is kept.
        {"c:\\DV-YYYYMMDD_HHMMSS.avi", 6, "c:\\DV-YYYYMMDD_HHMMSS.avi", 6},
        {"c:\\DVYYYYMMDD_HHMMSS.avi", 5, "c:\\DVYYYYMMDD_HHMMSS.avi", 5},
        {"x123456789012345", 1, "x123456789012345", 1},
        // A field in a folder's name would send the recordings elsewhere.
        {"c:\\video\\DV_YYYYMMDD_HHMMSS.avi", 6, "c:\\video\\DV_YYYYMMDD_HHMMSS.avi", 12},
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", 0, "c:\\DV_YYYYMMDD_HHMMSS.avi", 6},
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", -5, "c:\\DV_YYYYMMDD_HHMMSS.avi", 6},
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", 246, "c:\\DV_YYYYMMDD_HHMMSS.avi", 6},
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", 11, "c:\\DV_YYYYMMDD_HHMMSS.avi", 6},
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", 2147483647, "c:\\DV_YYYYMMDD_HHMMSS.avi", 6},
        {"c:\\clip.avi", 6, "c:\\clip_YYYYMMDD_HHMMSS.avi", 8},
        {"c:\\a_b", 5, "c:\\a_b_YYYYMMDD_HHMMSS.avi", 7},
        {"", 6, "_YYYYMMDD_HHMMSS.avi", 1},
    };
    for (const RepairCase& c : cases) {
        ResetSettings();
        writeFile(std::string("[FILE]\nPATH=") + c.path + "\nOFFSET=" + std::to_string(c.offset) +
                  "\n");
        LoadSettings();
        EXPECT_STREQ(g_szOutputPath, c.expectedPath) << c.path << " at " << c.offset;
        EXPECT_EQ(g_nTimestampOffset, c.expectedOffset) << c.path << " at " << c.offset;
    }
}

constexpr const char* kFreshFile =
    "[WINDOW]\nTOP=15\nLEFT=-20\n"
    "[FILE]\nPATH=c:\\DV_YYYYMMDD_HHMMSS.avi\nOFFSET=6\n"
    "[SYNC_REC]\nENABLE=0\nEND_OPTION=0\nWAIT_REC=5\nWAIT_QUIT=30\nWAIT_STANDBY=30\n"
    "WAIT_POWEROFF=30\n";

TEST_F(SettingsTest, CloseWritesTheTenKeysInOrder) {
    MoveWindow(g_hwndMain, -20, 15, 365, 335, FALSE);
    LoadSettings();
    ApplyCommandLine("");  // blanks only reach the program as an empty text
    SaveSettings();
    EXPECT_EQ(readFile(), kFreshFile);
}

TEST_F(SettingsTest, CloseWritesValuesAsHeldInMemory) {
    writeFile("; mine\n[SYNC_REC]\nENABLE=7\nEND_OPTION=3\nWAIT_REC=90\nWAIT_QUIT=abc\n");
    LoadSettings();
    StampOutputPath(g_szOutputPath, g_nTimestampOffset);
    SaveSettings();
    EXPECT_EQ(readFile(),
              "; mine\n[SYNC_REC]\nENABLE=1\nEND_OPTION=3\nWAIT_REC=60\nWAIT_QUIT=0\n"
              "WAIT_STANDBY=30\nWAIT_POWEROFF=30\n"
              "[WINDOW]\nTOP=0\nLEFT=0\n"
              "[FILE]\nPATH=c:\\DV_20020405_213000.avi\nOFFSET=6\n");
}

TEST_F(SettingsTest, CloseWritesIntoTheStartUpDirectory) {
    MoveWindow(g_hwndMain, -20, 15, 365, 335, FALSE);
    LoadSettings();
    std::filesystem::create_directory("elsewhere");
    ASSERT_TRUE(SetCurrentDirectoryA("elsewhere"));  // as the Save dialog may do
    SaveSettings();
    EXPECT_EQ(readFile(dir_.path() / "TAVREL.ini"), kFreshFile);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere" / "TAVREL.ini"));
}

// A folder the program cannot name in code page 932, or one too long for its buffers, is still
// the one the settings go back to.
TEST_F(SettingsTest, CloseWritesIntoAStartUpDirectoryOfAnyName) {
    const std::string longName(120, 'l');
    for (const std::filesystem::path& folder :
         {dir_.path() / "caf\xc3\xa9", dir_.path() / longName / longName / longName}) {
        SCOPED_TRACE(folder.string());
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        ResetSettings();
        MoveWindow(g_hwndMain, -20, 15, 365, 335, FALSE);
        LoadSettings();
        EXPECT_NE(g_szStartupDir[0], '\0');
        std::filesystem::current_path(dir_.path());  // as the Save dialog may do
        SaveSettings();
        EXPECT_EQ(readFile(folder / "TAVREL.ini"), kFreshFile);
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "TAVREL.ini"));
    }
}

// Every letter from D to Z stands for a folder: one the program cannot name still gets a letter
// (B:, then A:), and the settings never land where the Save dialog went.
TEST_F(SettingsTest, CloseWritesIntoTheStartUpDirectoryWithEveryDriveLetterMapped) {
    const auto drives = dir_.path() / "drives";
    std::filesystem::create_directories(drives);
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        ::setenv((std::string("TAVREL_DRIVE_") + letter).c_str(), drives.c_str(), 1);
    const auto folder = dir_.path() / "andr\xc3\xa9";
    const auto output = dir_.path() / "output";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(output);
    std::filesystem::current_path(folder);
    MoveWindow(g_hwndMain, -20, 15, 365, 335, FALSE);
    LoadSettings();
    std::filesystem::current_path(output);  // as the Save dialog does
    SaveSettings();
    for (char letter = 'D'; letter <= 'Z'; ++letter)
        ::unsetenv((std::string("TAVREL_DRIVE_") + letter).c_str());
    EXPECT_EQ(readFile(folder / "TAVREL.ini"), kFreshFile);
    EXPECT_FALSE(std::filesystem::exists(output / "TAVREL.ini"));
}

TEST_F(SettingsTest, CommandLineRunLeavesTheFileByteForByte) {
    const std::string file = "[SYNC_REC]\r\nEND_OPTION = 1 \r\n\r\n[WINDOW]\r\nTOP=3";
    writeFile(file);
    LoadSettings();
    ApplyCommandLine("/s30");
    SaveSettings();
    EXPECT_EQ(readFile(), file);
}

TEST_F(SettingsTest, SyncRecDialogWritesItsTwoKeysEvenInACommandLineRun) {
    writeFile("[SYNC_REC]\nENABLE=0\nEND_OPTION=1\n");
    LoadSettings();
    ApplyCommandLine("/o");
    WriteSyncRecOptions(g_bSyncRec, g_nEndOption);
    EXPECT_EQ(readFile(), "[SYNC_REC]\nENABLE=1\nEND_OPTION=4\n");
}

TEST_F(SettingsTest, FailedWriteGoesUnnoticed) {
    writeFile("[WINDOW]\nTOP=1\n");
    std::filesystem::permissions("TAVREL.ini", std::filesystem::perms::owner_read);
    LoadSettings();
    SaveSettings();
    EXPECT_EQ(readFile(), "[WINDOW]\nTOP=1\n");
}

}  // namespace
}  // namespace tavrel::testing
