// Start-up, close and the settings file, as a person meets them.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/app.h"
#include "state/app_state.h"
#include "printed_lines.h"
#include "program_driver.h"
#include "res/resource.h"

namespace tavrel::testing {
namespace {

// A line that is not found gives lines.size(), one past every real index, so the order checks
// below compare against the end.
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(Startup, WithoutSettingsWaitsForTheCameraAndWritesTheTenKeysInOrderOnClose) {
    ProgramDriver program;
    program.start();

    const auto lines = program.lines();
    // The Initializing title must be printed before the Waiting title, not merely both be present.
    EXPECT_LT(indexOf(lines, "title: Initializing..."), indexOf(lines, "title: Waiting..."));
    EXPECT_EQ(program.title(), "Waiting...");
    EXPECT_EQ(program.status(0), "SyncRec OFF");
    EXPECT_FALSE(program.toolbarVisible());
    EXPECT_TRUE(program.menuGrayed(IDM_DECODE_SIZE));
    EXPECT_FALSE(program.menuGrayed(IDM_SET_OUTPUT_HEADER));
    EXPECT_TRUE(contains(lines, "keep awake: system display"));
    // With no settings file, start-up only reads, so no file exists until the close writes one.
    EXPECT_FALSE(program.readSettings());

    program.closeBox();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(contains(program.lines(), "keep awake: off"));
    // The close writes WINDOW, FILE and SYNC_REC in that order, each holding the defaults a
    // missing file reads as.
    EXPECT_EQ(program.readSettings().value_or(""),
              "[WINDOW]\nTOP=0\nLEFT=0\n"
              "[FILE]\nPATH=c:\\DV_YYYYMMDD_HHMMSS.avi\nOFFSET=6\n"
              "[SYNC_REC]\nENABLE=0\nEND_OPTION=0\nWAIT_REC=5\nWAIT_QUIT=30\n"
              "WAIT_STANDBY=30\nWAIT_POWEROFF=30\n");
}

TEST(Startup, WindowOpensWhereTheSettingsPutItAndSyncRecShowsInTheTitle) {
    ProgramDriver program;
    program.writeSettings("[WINDOW]\nTOP=-20\nLEFT=3000\n[SYNC_REC]\nENABLE=1\n");
    program.start();
    auto window = program.mainWindow();
    ASSERT_TRUE(window);
    // LEFT becomes the window's x and TOP its y, and 3000 is applied as given even though it may
    // lie off every screen.
    EXPECT_EQ(window->rect.x, 3000);
    EXPECT_EQ(window->rect.y, -20);
    EXPECT_EQ(program.title(), "SyncRec Waiting...");
    EXPECT_EQ(program.status(0), "SyncRec ON");
}

TEST(Startup, ExitFromTheMenuClosesAndSaves) {
    ProgramDriver program;
    program.start();
    program.choose(IDM_EXIT);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.readSettings());
}

TEST(Startup, ACommandLineRunLeavesTheSettingsFileAsItWas) {
    const std::string settings =
        "; kept as written\n[SYNC_REC]\nEND_OPTION=3\n\n[FILE]\nPATH = "
        "\"d:\\x_YYYYMMDD_HHMMSS.avi\"\n";
    ProgramDriver program;
    program.writeSettings(settings);
    // "/s30" turns SyncRec on, which the title shows. Because it is a command-line run, the close
    // leaves the comment, blank line, spaces and quoted path untouched.
    program.start("/s30");
    EXPECT_EQ(program.title(), "SyncRec Waiting...");
    program.closeBox();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(program.readSettings(), settings);
}

TEST(Startup, ASecondInstanceEndsAtOnceWithoutTouchingTheSettings) {
    ProgramDriver program;
    program.start();
    // The lock is the process's and held for its life, so a second start in it is refused too.
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(
        static_cast<LONG_PTR>(GetWindowLongA(g_hwndMain, GWL_HINSTANCE)));
    char commandLine[] = "";
    EXPECT_EQ(WinMain(instance, nullptr, commandLine, SW_SHOWDEFAULT), 0);
    EXPECT_FALSE(program.readSettings());
    EXPECT_EQ(program.title(), "Waiting...");
}

TEST(Startup, AWindowClassThatCannotBeRegisteredEndsWithMinusOne) {
    ProgramDriver program;
    // Taking the class name "TAVREL" first makes the program's own registration fail.
    WNDCLASSEXA taken = {};
    taken.cbSize = sizeof taken;
    taken.lpfnWndProc = DefWindowProcA;
    taken.lpszClassName = "TAVREL";
    ASSERT_TRUE(RegisterClassExA(&taken));

    program.start();
    auto box = program.modal();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->kind, ui::WindowKind::MessageBox);
    EXPECT_EQ(box->text, "Error");
    EXPECT_TRUE(
        contains(program.lines(), "message box: Error — cannot register the window class | [OK*]"));
    // Enter presses the box's only button, OK. Only after that does the program end with -1,
    // having written no settings file.
    program.key(ui::Key::Enter);
    EXPECT_EQ(program.exitCode(), -1);
    EXPECT_FALSE(program.readSettings());
}

}  // namespace
}  // namespace tavrel::testing
