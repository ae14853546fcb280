// The command line of an unattended run, applied over the settings read from the file.

#include "settings_fixture.h"

namespace tavrel::testing {
namespace {

struct CommandLineCase {
    const char* file;  // SYNC_REC keys
    const char* commandLine;
    int endOption;
    int waitQuit;
    int waitStandby;
    int waitPowerOff;
};

// Every case starts from a file with WAIT_QUIT=100, WAIT_STANDBY=200, WAIT_POWEROFF=300.
TEST_F(SettingsTest, CommandLineChoosesTheEndActionAndItsWait) {
    const CommandLineCase cases[] = {
        {"", "/S120", END_OPTION_STANDBY, 100, 120, 300},
        {"", "/s", END_OPTION_STANDBY, 100, 0, 300},
        {"", "/o99999", END_OPTION_POWEROFF, 100, 200, 3600},
        {"", "/O-5", END_OPTION_POWEROFF, 100, 200, 0},
        {"", "/q45", END_OPTION_QUIT, 100, 200, 300},  // the quit wait keeps the file's value
        {"END_OPTION=4\n", "/N30", END_OPTION_NONE, 100, 200, 300},
        {"END_OPTION=2\n", "/x60", END_OPTION_STANDBY, 100, 60, 300},
        {"END_OPTION=1\n", "/x60", END_OPTION_QUIT, 100, 200, 300},
        {"END_OPTION=3\n", "/x60", 3, 100, 200, 300},
        {"", "/120", END_OPTION_NONE, 100, 200, 300},  // switch letter "1"
        {"END_OPTION=2\n", "/120", END_OPTION_STANDBY, 100, 20, 300},
        {"", "/s 90", END_OPTION_STANDBY, 100, 90, 300},
        {"", "/s00000000123", END_OPTION_STANDBY, 100, 12, 300},  // ten characters only
        {"", "/s99999999999", END_OPTION_STANDBY, 100, 3600, 300},
        {"", "/s-9999999999", END_OPTION_STANDBY, 100, 0, 300},
        {"", "rec /s30 /o60", END_OPTION_STANDBY, 100, 30, 300},  // only the first "/"
        {"", "/o12/s5", END_OPTION_POWEROFF, 100, 200, 12},
        {"END_OPTION=2\n", "unattended", END_OPTION_STANDBY, 100, 200, 300},
        // A "/" with nothing after it: the end option and its wait stay as read.
        {"END_OPTION=2\n", "rec /", END_OPTION_STANDBY, 100, 200, 300},
        {"END_OPTION=4\n", "/", END_OPTION_POWEROFF, 100, 200, 300},
    };
    for (const CommandLineCase& c : cases) {
        ResetSettings();
        writeFile(std::string("[SYNC_REC]\nENABLE=0\nWAIT_REC=9\nWAIT_QUIT=100\n"
                              "WAIT_STANDBY=200\nWAIT_POWEROFF=300\n") +
                  c.file);
        LoadSettings();
        ApplyCommandLine(c.commandLine);
        const std::string what = std::string(c.file) + " " + c.commandLine;
        EXPECT_EQ(g_bCommandLineMode, 1) << what;
        EXPECT_EQ(g_bSyncRec, 1) << what;
        EXPECT_EQ(g_nWaitRec, 0) << what;
        EXPECT_EQ(g_nEndOption, c.endOption) << what;
        EXPECT_EQ(g_nWaitQuit, c.waitQuit) << what;
        EXPECT_EQ(g_nWaitStandby, c.waitStandby) << what;
        EXPECT_EQ(g_nWaitPowerOff, c.waitPowerOff) << what;
    }
}

TEST_F(SettingsTest, EmptyCommandLineChangesNothing) {
    writeFile("[SYNC_REC]\nEND_OPTION=2\nWAIT_REC=9\n");
    LoadSettings();
    ApplyCommandLine("");
    ApplyCommandLine(nullptr);
    EXPECT_EQ(g_bCommandLineMode, 0);
    EXPECT_EQ(g_bSyncRec, 0);
    EXPECT_EQ(g_nWaitRec, 9);
    EXPECT_EQ(g_nEndOption, END_OPTION_STANDBY);
}

}  // namespace
}  // namespace tavrel::testing
