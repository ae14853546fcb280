// Output file names: the timestamp written into the template, and the header chosen in the
// Save dialog.

#include <commdlg.h>

#include "res/resource.h"
#include "settings_fixture.h"

namespace tavrel::testing {
namespace {

TEST_F(SettingsTest, RecordingStampsTheLocalStartTimeIntoTheTemplate) {
    LoadSettings();
    StampOutputPath(g_szOutputPath, g_nTimestampOffset);
    EXPECT_STREQ(g_szOutputPath, "c:\\DV_20020405_213000.avi");
    // Two recordings within the same second get the same name.
    clock_.advance(std::chrono::milliseconds(999));
    StampOutputPath(g_szOutputPath, g_nTimestampOffset);
    EXPECT_STREQ(g_szOutputPath, "c:\\DV_20020405_213000.avi");
    clock_.advance(std::chrono::hours(3));
    StampOutputPath(g_szOutputPath, g_nTimestampOffset);
    EXPECT_STREQ(g_szOutputPath, "c:\\DV_20020406_003000.avi");
}

TEST_F(SettingsTest, StampWritesOnlyTheFieldAndFollowsTheTimeZone) {
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    char path[MAX_PATH] = "d:\\video\\trip_YYYYMMDD_HHMMSS.avi";
    path[40] = 'Z';  // beyond the terminator: must stay untouched
    StampOutputPath(path, 14);
    EXPECT_STREQ(path, "d:\\video\\trip_20020406_063000.avi");
    EXPECT_EQ(path[40], 'Z');
}

// What precedes the field is the user's to choose: a field that fits is stamped where it is.
TEST_F(SettingsTest, StampWritesAFieldThatFitsWhateverPrecedesIt) {
    const std::pair<const char*, const char*> cases[] = {
        {"c:\\DV-YYYYMMDD_HHMMSS.avi", "c:\\DV-20020405_213000.avi"},
        {"c:\\DV YYYYMMDD_HHMMSS.avi", "c:\\DV 20020405_213000.avi"},
    };
    for (const auto& [before, after] : cases) {
        char path[MAX_PATH] = {};
        lstrcpyA(path, before);
        StampOutputPath(path, 6);
        EXPECT_STREQ(path, after);
    }
}

struct BadPair {
    const char* path;
    int offset;
};

TEST_F(SettingsTest, StampLeavesATemplateWhoseOffsetDisagrees) {
    const BadPair cases[] = {
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", 0},
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", -1},
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", 15},   // after a "_", but too close to the end
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", 245},  // past the terminator
        {"c:\\DV_YYYYMMDD_HHMMSS.avi", 100000},
        {"c:\\\x81\x40YYYYMMDD_HHMMSS.avi", 4},  // inside a two-byte character
    };
    for (const BadPair& c : cases) {
        char path[MAX_PATH] = {};
        lstrcpyA(path, c.path);
        StampOutputPath(path, c.offset);
        EXPECT_STREQ(path, c.path) << c.offset;
    }
    // A buffer without a terminator is no template at all.
    char unterminated[MAX_PATH];
    std::memset(unterminated, '_', sizeof unterminated);
    StampOutputPath(unterminated, 6);
    EXPECT_EQ(std::string(unterminated, MAX_PATH), std::string(MAX_PATH, '_'));
}

struct ChooseCase {
    std::string chosen;  // UTF-8, as a person types it
    std::string path;    // code page 932
    int offset;
};

TEST_F(SettingsTest, ChosenNameBecomesTheHeaderOfTheTemplate) {
    const std::string longDir = "c:\\" + std::string(236, 'v');
    const ChooseCase cases[] = {
        {"d:\\video\\trip.avi", "d:\\video\\trip_YYYYMMDD_HHMMSS.avi", 14},
        {"d:\\video\\trip", "d:\\video\\trip_YYYYMMDD_HHMMSS.avi", 14},
        {"E:\\CLIP.AVI", "E:\\CLIP_YYYYMMDD_HHMMSS.avi", 8},
        {"e:\\clip.Avi", "e:\\clip.Avi_YYYYMMDD_HHMMSS.avi", 12},
        {"d:\\a.avi.old\\x.avi", "d:\\a_YYYYMMDD_HHMMSS.avi", 5},
        {"c:\\x.AVI\\y.avi", "c:\\x.AVI\\y_YYYYMMDD_HHMMSS.avi", 11},
        {"c:\\\xe9\x8c\xb2\xe7\x94\xbb.avi", "c:\\\x98\x5e\x89\xe6_YYYYMMDD_HHMMSS.avi", 8},
        // Cut points past 239 cut the header to fit the buffer...
        {longDir + "\\name.avi", longDir + "_YYYYMMDD_HHMMSS.avi", 240},
        {"c:\\" + std::string(255, 'n'), "c:\\" + std::string(236, 'n') + "_YYYYMMDD_HHMMSS.avi",
         240},
        // ...and never inside a two-byte character: here "録" would straddle 238 and 239.
        {"c:\\" + std::string(235, 'n') + "\xe9\x8c\xb2\xe9\x8c\xb2.avi",
         "c:\\" + std::string(235, 'n') + "_YYYYMMDD_HHMMSS.avi", 239},
    };
    for (const ChooseCase& c : cases) {
        ResetSettings();
        frontEnd_.answer = c.chosen;
        ChooseOutputHeader();
        EXPECT_EQ(std::string(g_szOutputPath), c.path) << c.chosen;
        EXPECT_EQ(g_nTimestampOffset, c.offset) << c.chosen;
        EXPECT_TRUE(OutputTemplateAgrees(g_szOutputPath, g_nTimestampOffset)) << c.chosen;
    }
}

TEST_F(SettingsTest, ANameTheProgramCannotHoldIsRefusedWithItsReasonAndAskedAgain) {
    const std::string french = "c:\\Vid\xc3\xa9os\\trip.avi";  // "Vidéos", in UTF-8
    struct Case {
        std::optional<std::string> then;  // the answer after the refusal
        const char* path;
    };
    for (const Case& c : {Case{"d:\\video\\trip.avi", "d:\\video\\trip_YYYYMMDD_HHMMSS.avi"},
                          Case{std::nullopt, "c:\\DV_YYYYMMDD_HHMMSS.avi"}}) {
        ResetSettings();
        frontEnd_.requests.clear();
        frontEnd_.answers = {french, c.then};
        ChooseOutputHeader();
        ASSERT_EQ(frontEnd_.requests.size(), 2u);
        EXPECT_EQ(frontEnd_.requests[0].problem, "");
        EXPECT_EQ(frontEnd_.requests[1].initialName, french);
        EXPECT_EQ(frontEnd_.requests[1].problem,
                  "\"" + french +
                      "\" cannot be used: Tavrel keeps its file names in the Japanese code page "
                      "932, which has no \"\xc3\xa9\". Choose a name without it.");
        EXPECT_EQ(std::string(g_szOutputPath), c.path);
        EXPECT_EQ(std::filesystem::current_path(), dir_.path()) << "no folder was entered";
    }
}

// The dialog on the desktop answers with a path of this system. Only what lies below the drive
// that holds it must fit code page 932: the folder a drive stands for is not the program's name.
TEST_F(SettingsTest, APathOfThisSystemIsHeldByItsDrive) {
    const auto home = dir_.path() / "andr\xc3\xa9";  // "andré"
    const auto video = dir_.path() / "video";
    std::filesystem::create_directories(home / "sub");
    std::filesystem::create_directories(video);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TAVREL_DRIVE_V", video.c_str(), 1);
    const struct {
        std::string chosen;
        std::string path;
        int offset;
    } cases[] = {
        {(home / "trip.avi").string(), "C:\\trip_YYYYMMDD_HHMMSS.avi", 8},
        {(home / "sub" / "trip.avi").string(), "C:\\sub\\trip_YYYYMMDD_HHMMSS.avi", 12},
        {(video / "trip.avi").string(), "V:\\trip_YYYYMMDD_HHMMSS.avi", 8},
        // Under no drive, the path is the program's name as it is.
        {"/nowhere/trip.avi", "/nowhere/trip_YYYYMMDD_HHMMSS.avi", 14},
    };
    for (const auto& c : cases) {
        ResetSettings();
        frontEnd_.requests.clear();
        frontEnd_.answer = c.chosen;
        ChooseOutputHeader();
        EXPECT_EQ(frontEnd_.requests.size(), 1u) << c.chosen;
        EXPECT_EQ(std::string(g_szOutputPath), c.path) << c.chosen;
        EXPECT_EQ(g_nTimestampOffset, c.offset) << c.chosen;
    }
    // Below the drive's folder the name is the program's, and must fit.
    ResetSettings();
    frontEnd_.requests.clear();
    frontEnd_.answers = {(home / "vid\xc3\xa9os" / "trip.avi").string(), std::nullopt};
    ChooseOutputHeader();
    ASSERT_EQ(frontEnd_.requests.size(), 2u);
    EXPECT_NE(frontEnd_.requests[1].problem.find("which has no \"\xc3\xa9\""), std::string::npos)
        << frontEnd_.requests[1].problem;
    ::unsetenv("TAVREL_DRIVE_V");
}

// Characters that code page 932 only resembles would be kept as another: "¥" as the path
// separator (the recording would go into a folder "c:\price"), "〜" as "～".
TEST_F(SettingsTest, ANameThatWouldNotComeBackUnchangedIsRefused) {
    const struct {
        const char* chosen;
        const char* character;
    } cases[] = {
        {"c:\\price\xc2\xa5"
         "100.avi",
         "\xc2\xa5"},  // ¥
        {"c:\\a\xe3\x80\x9c"
         "b.avi",
         "\xe3\x80\x9c"},  // 〜
        {"c:\\a\xe2\x88\x92"
         "b.avi",
         "\xe2\x88\x92"},  // −
        {"c:\\a\xe2\x80\x94"
         "b.avi",
         "\xe2\x80\x94"},  // —
        {"c:\\a\xe2\x80\x96"
         "b.avi",
         "\xe2\x80\x96"},  // ‖
        {"c:\\a\xc2\xa2"
         "b.avi",
         "\xc2\xa2"},  // ¢
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        ResetSettings();
        frontEnd_.requests.clear();
        frontEnd_.answers = {std::string(c.chosen), std::nullopt};
        ChooseOutputHeader();
        ASSERT_EQ(frontEnd_.requests.size(), 2u);
        EXPECT_NE(
            frontEnd_.requests[1].problem.find(std::string("which has no \"") + c.character + "\""),
            std::string::npos)
            << frontEnd_.requests[1].problem;
        EXPECT_STREQ(g_szOutputPath, "c:\\DV_YYYYMMDD_HHMMSS.avi");
    }
}

TEST_F(SettingsTest, SaveDialogProposesTheHeaderWithAvi) {
    frontEnd_.answer = std::nullopt;
    ChooseOutputHeader();
    lstrcpyA(g_szOutputPath, "d:\\video\\trip_20020405_213000.avi");
    g_nTimestampOffset = 14;
    ChooseOutputHeader();
    ASSERT_EQ(frontEnd_.requests.size(), 2u);
    EXPECT_EQ(frontEnd_.requests[0].initialName, "c:\\DV.avi");
    EXPECT_EQ(frontEnd_.requests[0].title, "Set output File Header Name");
    EXPECT_EQ(frontEnd_.requests[0].filters,
              (std::vector<std::pair<std::string, std::string>>{{"Microsoft AVI", "*.avi"}}));
    EXPECT_EQ(frontEnd_.requests[1].initialName, "d:\\video\\trip.avi");
}

// The recordings' folder may be gone (a drive not plugged in): the dialog opens in the nearest
// folder above it that is there, not in whatever the current directory is.
TEST_F(SettingsTest, SaveDialogOpensInTheNearestFolderThereIs) {
    std::filesystem::create_directories(dir_.path() / "video");
    frontEnd_.answer = std::nullopt;
    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"c:\\video\\trip_YYYYMMDD_HHMMSS.avi", dir_.path() / "video"},
        {"c:\\video\\gone\\deeper\\trip_YYYYMMDD_HHMMSS.avi", dir_.path() / "video"},
        {"c:\\gone\\trip_YYYYMMDD_HHMMSS.avi", dir_.path()},
    };
    for (const auto& [path, folder] : cases) {
        lstrcpyA(g_szOutputPath, path);
        g_nTimestampOffset = static_cast<int>(std::string(path).find("YYYY"));
        ChooseOutputHeader();
        EXPECT_EQ(frontEnd_.requests.back().initialFolder, folder.string()) << path;
    }
}

TEST_F(SettingsTest, CancelledSaveDialogChangesNothing) {
    lstrcpyA(g_szOutputPath, "d:\\video\\trip_20020405_213000.avi");
    g_nTimestampOffset = 14;
    frontEnd_.answer = std::nullopt;
    ChooseOutputHeader();
    EXPECT_STREQ(g_szOutputPath, "d:\\video\\trip_20020405_213000.avi");
    EXPECT_EQ(g_nTimestampOffset, 14);
    EXPECT_EQ(std::filesystem::current_path(), dir_.path());
}

TEST_F(SettingsTest, NewHeaderIsStampedAtTheNextRecordingAndSavedAtClose) {
    LoadSettings();
    frontEnd_.answer = "d:\\video\\trip.avi";
    ChooseOutputHeader();
    StampOutputPath(g_szOutputPath, g_nTimestampOffset);
    EXPECT_STREQ(g_szOutputPath, "d:\\video\\trip_20020405_213000.avi");
    SaveSettings();
    auto file = readFile(dir_.path() / "TAVREL.ini");
    ASSERT_TRUE(file);
    EXPECT_NE(file->find("PATH=d:\\video\\trip_20020405_213000.avi\nOFFSET=14\n"),
              std::string::npos);
}

}  // namespace
}  // namespace tavrel::testing
