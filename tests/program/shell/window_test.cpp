// The main window's layout, its controls and the About box.

#include <gtest/gtest.h>

#include <climits>

#include <commctrl.h>

#include <algorithm>

#include "app/app.h"
#include "state/app_state.h"
#include "window/controls.h"
#include "printed_lines.h"
#include "program_driver.h"
#include "res/resource.h"

namespace tavrel::testing {
namespace {

// Runs `change` on the program's thread, as a handler would.
void onProgramThread(ProgramDriver& program, std::function<void()> change) {
    program.desktop().queue().run(std::move(change));
    program.settle();
}

// The status bar's part edges come from a third of a width, in integer division, less 50 and plus
// 50. The searches run in order, so the client-width layout must be printed after the window-width
// one.
TEST(Layout, StatusBarIsDividedFirstFromTheWindowWidthThenFromTheClientWidth) {
    ProgramDriver program;
    program.start();
    const auto lines = program.lines();
    // The window width 365 gives 365 / 3 = 121, so the edges are 121 - 50 = 71 and 2 * 121 + 50 =
    // 292; the last part's -1 carries it to the bar's right end.
    const auto first = std::find(lines.begin(), lines.end(), "status parts: 71 292 -1");
    ASSERT_NE(first, lines.end());
    // The first WM_SIZE lays out from the client width: 365 less two 2-pixel frames is 361.
    EXPECT_NE(std::find(first, lines.end(), "status parts: 70 290 -1"), lines.end());
    // The edges the bar keeps are the client-width ones: 361 / 3 = 120 gives 70 and 290.
    EXPECT_EQ(program.statusEdges(), (std::vector<int>{70, 290, -1}));
}

TEST(Layout, APictureOf720By480GivesA725By575WindowWithTheBarsAroundIt) {
    ProgramDriver program;
    program.start();
    onProgramThread(program, [] {
        g_nVideoWidth = 720;
        g_nVideoHeight = 480;
        // The window is taken as 5 pixels wider and 95 taller than the picture, to hold the frame,
        // the toolbar and the status bar.
        g_nWindowWidth = g_nVideoWidth + 5;
        g_nWindowHeight = g_nVideoHeight + 95;
        // Posted rather than sent, so it is handled in the program's own message loop; the settle
        // in onProgramThread waits for that before the window is read.
        PostMessageA(
            g_hwndMain, WM_SIZE, SIZE_RESTORED,
            MAKELPARAM(static_cast<WORD>(g_nWindowWidth), static_cast<WORD>(g_nWindowHeight)));
    });
    auto window = program.mainWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->rect.width, 725);
    EXPECT_EQ(window->rect.height, 575);
    // The client area must be at least as wide as the picture for it to fit across.
    EXPECT_GE(window->client.width, 720);

    auto toolbar = program.child(IDC_TOOLBAR);
    auto status = program.child(IDC_STATUSBAR);
    ASSERT_TRUE(toolbar && status);
    EXPECT_EQ(toolbar->rect.y, 0);
    EXPECT_EQ(toolbar->rect.width, window->client.width);
    // The picture, below the toolbar, fits above the status bar.
    EXPECT_LE(toolbar->rect.height + 480, status->rect.y);
    // The status bar's left, right and bottom borders lie just outside the client area.
    EXPECT_EQ(status->rect.x, -1);
    // One pixel beyond the client area on each side makes the bar two pixels wider than it.
    EXPECT_EQ(status->rect.width, window->client.width + 2);
    EXPECT_EQ(status->rect.y + status->rect.height, window->client.height + 1);
    // The same thirds rule as at start-up, now on the larger client width: a width of 720, say,
    // would give 240, so 190 and 530.
    const int q = window->client.width / 3;
    EXPECT_EQ(program.statusEdges(), (std::vector<int>{q - 50, 2 * q + 50, -1}));
}

TEST(Layout, AMinimizedWindowIsLaidOutFromAClientWidthOfZero) {
    ProgramDriver program;
    program.start();
    onProgramThread(program, [] { ShowWindow(g_hwndMain, SW_MINIMIZE); });
    // A minimized window has a client width of 0, so a third of it is 0 and the edges become 0 -
    // 50 and 0 + 50.
    EXPECT_EQ(program.statusEdges(), (std::vector<int>{-50, 50, -1}));
    // The window's own rectangle keeps its restored width while it is minimized.
    EXPECT_EQ(program.mainWindow()->rect.width, 365);
}

TEST(Layout, TheMinimizeBoxLaysTheWindowOutMinimizedAndRestoreBringsItBack) {
    ProgramDriver program;
    program.start();
    const ui::WindowId main = program.mainWindow()->id;
    program.desktop().input().minimizeWindow(main);
    program.settle();
    EXPECT_TRUE(program.mainWindow()->minimized);
    EXPECT_EQ(program.statusEdges(), (std::vector<int>{-50, 50, -1}));
    program.desktop().input().restoreWindow(main);
    program.settle();
    EXPECT_FALSE(program.mainWindow()->minimized);
    // Restoring lays out from the 361-pixel client width again: 361 / 3 = 120 gives 70 and 290.
    EXPECT_EQ(program.statusEdges(), (std::vector<int>{70, 290, -1}));
}

// Dialogs come up wholly on the screen wherever their owner is: each at its template's place in
// the owner's client area, moved back onto the screen where it would not lie on it.
TEST(Layout, DialogsLieOnTheScreenWhereverTheMainWindowIs) {
    struct Case {
        int left, top;
    };
    // One window at the screen's corner, one far enough right and down to reach past a 1920 by
    // 1080 screen, and one partly off its top-left edge.
    for (const Case c : {Case{0, 0}, Case{1800, 1000}, Case{-300, -200}}) {
        SCOPED_TRACE(::testing::Message() << "main window at " << c.left << "," << c.top);
        ProgramDriver program;
        // Written before start, so WinMain reads the position from the settings file as the window
        // is made.
        program.writeSettings("[WINDOW]\nTOP=" + std::to_string(c.top) +
                              "\nLEFT=" + std::to_string(c.left) + "\n");
        program.start();
        for (int command : {IDM_ABOUT, IDM_SYNC_REC}) {
            program.choose(command);
            auto dialog = program.modal();
            ASSERT_TRUE(dialog);
            EXPECT_GE(dialog->rect.x, 0) << dialog->text;
            EXPECT_GE(dialog->rect.y, 0) << dialog->text;
            EXPECT_LE(dialog->rect.x + dialog->rect.width, 1920) << dialog->text;
            EXPECT_LE(dialog->rect.y + dialog->rect.height, 1080) << dialog->text;
            if (command == IDM_ABOUT && c.left == 0) {
                // 10, 20 dialog units from the client area's corner (2, 39).
                EXPECT_EQ(dialog->rect.x, 2 + 15);
                EXPECT_EQ(dialog->rect.y, 39 + 32);
            }
            if (command == IDM_SYNC_REC && c.left == 0) {
                // Its template's 0, 0 is the client area's corner too.
                EXPECT_EQ(dialog->rect.x, 2);
                EXPECT_EQ(dialog->rect.y, 39);
            }
            // Enter dismisses the dialog, so the next command is chosen with no dialog up.
            program.key(ui::Key::Enter);
        }
    }
}

TEST(Controls, ButtonStatesFollowOnlyTheValueOne) {
    struct Case {
        int record, preview;
        bool recordEnabled, previewEnabled;
    };
    const Case cases[] = {
        {1, 1, true, true}, {1, 0, true, false}, {0, 1, false, true}, {2, 0, false, false}};
    ProgramDriver program;
    program.start();
    for (const Case& c : cases) {
        onProgramThread(program, [&] { SetButtonStates(c.record, c.preview); });
        SCOPED_TRACE(::testing::Message()
                     << "SetButtonStates(" << c.record << ", " << c.preview << ")");
        for (const auto& button : program.toolbar()) {
            if (button.command == IDM_RECORD) {
                EXPECT_EQ(button.enabled, c.recordEnabled);
            } else if (button.command == IDM_PREVIEW) {
                EXPECT_EQ(button.enabled, c.previewEnabled);
            } else if (button.command == IDM_STOP) {
                // Stop stays enabled whatever the two values are.
                EXPECT_TRUE(button.enabled);
            }
        }
        // These two menu items are grayed exactly when Record is disabled, and they ignore the
        // preview value.
        EXPECT_EQ(program.menuGrayed(IDM_SET_OUTPUT_HEADER), !c.recordEnabled);
        EXPECT_EQ(program.menuGrayed(IDM_DECODE_SIZE), !c.recordEnabled);
    }
}

TEST(Controls, ToolbarStartsWithRecordGrayedAndItsImagesInOrder) {
    ProgramDriver program;
    program.start();
    const auto buttons = program.toolbar();
    ASSERT_EQ(buttons.size(), 6u);
    // A zero marks a separator: separators and buttons alternate, one before each button.
    const int commands[] = {0, IDM_PREVIEW, 0, IDM_STOP, 0, IDM_RECORD};
    // Separators have no image, and image 1 is used by none of the buttons.
    const int images[] = {-1, 0, -1, 2, -1, 3};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].separator, commands[i] == 0);
        if (commands[i]) {
            EXPECT_EQ(buttons[i].command, commands[i]);
        }
        EXPECT_EQ(buttons[i].image, images[i]);
    }
    // Record begins in the indeterminate state, the toolbar's grayed look.
    EXPECT_TRUE(buttons[5].indeterminate);
}

TEST(AboutBox, ShowsItsTextsAndEveryWayOutEndsIt) {
    // Each way out runs in a fresh program, so every one of them starts from a newly opened About
    // box.
    const std::function<void(ProgramDriver&)> waysOut[] = {
        [](ProgramDriver& p) { p.click(IDOK); },
        [](ProgramDriver& p) { p.key(ui::Key::Enter); },
        [](ProgramDriver& p) { p.key(ui::Key::Escape); },
        [](ProgramDriver& p) { p.closeBox(); },
    };
    for (const auto& wayOut : waysOut) {
        ProgramDriver program;
        program.start();
        program.choose(IDM_ABOUT);
        auto about = program.modal();
        ASSERT_TRUE(about);
        EXPECT_EQ(about->text, "About TAVREL...");
        std::vector<std::string> texts;
        for (const auto& control : program.modalControls()) texts.push_back(control.text);
        EXPECT_NE(std::find(texts.begin(), texts.end(), "0.01α6"), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), "TAVREL"), texts.end());
        // The About box is modal, so its owner is disabled while it is up and enabled again once
        // it ends.
        EXPECT_FALSE(program.mainWindow()->enabled);

        wayOut(program);
        EXPECT_FALSE(program.modal());
        EXPECT_TRUE(program.mainWindow()->enabled);
        EXPECT_TRUE(contains(program.lines(), "dialog closed: About TAVREL..."));
    }
}

// The position comes from the settings file as it stands; near the int limit the window moves
// back just far enough to fit, and its dialogs are placed without overflowing.
TEST(Layout, APositionNearTheIntLimitStillGivesAWholeWindow) {
    ProgramDriver program;
    program.writeSettings("[WINDOW]\nTOP=99999999999\nLEFT=99999999999\n");
    program.start();
    const auto main = program.mainWindow();
    ASSERT_TRUE(main);
    // 99999999999 does not fit in an int; the window's left edge is set back so that its right
    // edge lands on INT_MAX: 2147483647 - 365 = 2147483282.
    EXPECT_EQ(main->rect.x, INT_MAX - 365);
    // In the same way the top is 2147483647 - 335 = 2147483312.
    EXPECT_EQ(main->rect.y, INT_MAX - 335);
    EXPECT_EQ(main->rect.width, 365);
    program.choose(IDM_ABOUT);
    ASSERT_TRUE(program.modal());
    program.click(IDOK);
    // With the About box ended there is no dialog, so the close box is the main window's and ends
    // the program.
    program.closeBox();
    EXPECT_EQ(program.exitCode(), 0);
    // The saved position is the adjusted one, not the value read in: 2147483312 and 2147483282, as
    // worked out above.
    EXPECT_NE(program.readSettings()->find("TOP=2147483312\nLEFT=2147483282\n"), std::string::npos)
        << *program.readSettings();
}

TEST(AboutBox, TheMainWindowKeepsReceivingItsMessagesWhileItIsUp) {
    ProgramDriver program;
    program.start();
    program.choose(IDM_ABOUT);
    ASSERT_TRUE(program.modal());
    onProgramThread(program, [] { PostMessageA(g_hwndMain, WM_COMMAND, IDM_EXIT, 0); });
    // The posted Exit ran inside the About box's loop and ended the program.
    EXPECT_EQ(program.exitCode(), 0);
    // The settings file exists, so Exit took its normal way out, saving the settings, even though
    // a dialog was up.
    EXPECT_TRUE(program.readSettings());
}

TEST(WindowProcedure, CommandsWithoutAnEntryDoNothing) {
    ProgramDriver program;
    program.start();
    const auto before = program.lines().size();
    // None of these has an entry: 1002 with a notification code of 1 in the high word is still
    // just 1002.
    for (WPARAM id :
         {WPARAM{1002}, WPARAM{999}, WPARAM{1052}, WPARAM{0xFFFF}, MAKEWPARAM(1002, 1)}) {
        LRESULT result = -1;
        // Sent rather than posted, so the window procedure's return value reaches the test.
        onProgramThread(program, [&] { result = SendMessageA(g_hwndMain, WM_COMMAND, id, 0); });
        EXPECT_EQ(result, 0);
    }
    // No printed line at all shows that none of the commands did anything.
    EXPECT_EQ(program.lines().size(), before);
    // The high word is a notification code and does not hide the command.
    onProgramThread(program,
                    [] { PostMessageA(g_hwndMain, WM_COMMAND, MAKEWPARAM(IDM_ABOUT, 1), 0); });
    EXPECT_TRUE(program.modal());
}

}  // namespace
}  // namespace tavrel::testing
