// The countdown before automatic steps, and the SyncRec dialog, on the virtual clock.

#include <gtest/gtest.h>

#include <algorithm>

#include "control/countdown.h"
#include "state/app_state.h"
#include "program_driver.h"
#include "res/resource.h"
#include "settings/settings.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// Holds RunCountdown's return value; it is emptied before each countdown, so an empty value means
// the countdown has not returned yet.
std::optional<bool> g_result;

// Starts a countdown from the main window's thread, as the sync-recording handlers do.
void startCountdown(ProgramDriver& program, int kind, int seconds) {
    g_result.reset();
    program.desktop().queue().run(
        [kind, seconds] { g_result = RunCountdown(g_hwndMain, kind, seconds); });
    program.settle();
}

// Returns the text of IDC_WAIT_TEXT in the current modal window, or an empty string when there is
// no such control.
std::string waitText(ProgramDriver& program) {
    for (const auto& control : program.modalControls())
        if (control.controlId == IDC_WAIT_TEXT) return control.text;
    return "";
}

// A 5 s countdown shows the seconds left, closes when 5 s have passed, returns true and clears
// g_bCountdownActive.
TEST(Countdown, CountsDownOnceASecondAndGoesAheadAtZero) {
    ProgramDriver program;
    program.start();
    startCountdown(program, COUNTDOWN_REC, 5);
    ASSERT_TRUE(program.modal());
    EXPECT_EQ(program.modal()->text, "Wait...");
    EXPECT_EQ(waitText(program), "録画開始まで　あと  5秒");
    program.advance(1000ms);
    EXPECT_EQ(waitText(program), "録画開始まで　あと  4秒");
    program.advance(3000ms);
    EXPECT_EQ(waitText(program), "録画開始まで　あと  1秒");
    EXPECT_FALSE(g_result);
    program.advance(1000ms);
    EXPECT_FALSE(program.modal());
    EXPECT_EQ(g_result, true);
    EXPECT_EQ(g_bCountdownActive, 0);
}

TEST(Countdown, TextsOfEveryKindAndWideNumbers) {
    struct Case {
        int kind;
        int seconds;
        const char* text;
    };
    // The seconds are padded to three characters, so 5 shows as "  5" and 30 as " 30", while 3600
    // takes four characters with no padding.
    const Case cases[] = {
        {COUNTDOWN_QUIT, 30, "プログラム終了まで　あと 30秒"},
        {COUNTDOWN_STANDBY, 3600, "スタンバイまで　あと3600秒"},
        {COUNTDOWN_POWEROFF, 7, "電源OFFまで　あと  7秒"},
    };
    for (const Case& c : cases) {
        ProgramDriver program;
        program.start();
        startCountdown(program, c.kind, c.seconds);
        EXPECT_EQ(waitText(program), c.text);
        // Cancel closes each dialog before the next program starts.
        program.click(IDC_WAIT_CANCEL);
    }
}

// The close box leaves the dialog open; Escape goes ahead just as Enter and "execute now" do, and
// only Cancel returns false.
TEST(Countdown, ButtonsAndKeysDecideAtOnce) {
    struct Case {
        const char* what;
        std::function<void(ProgramDriver&)> act;
        bool goesAhead;
    };
    const Case cases[] = {
        {"execute now", [](ProgramDriver& p) { p.click(IDC_WAIT_NOW); }, true},
        {"cancel", [](ProgramDriver& p) { p.click(IDC_WAIT_CANCEL); }, false},
        {"Enter", [](ProgramDriver& p) { p.key(ui::Key::Enter); }, true},
        {"Escape", [](ProgramDriver& p) { p.key(ui::Key::Escape); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramDriver program;
        program.start();
        startCountdown(program, COUNTDOWN_QUIT, 30);
        program.closeBox();
        ASSERT_TRUE(program.modal()) << "the Wait dialog has no close box";
        c.act(program);
        EXPECT_FALSE(program.modal());
        EXPECT_EQ(g_result, c.goesAhead);
        EXPECT_EQ(g_bCountdownActive, 0);
    }
}

// The countdown is called off by clearing g_bCountdownActive and setting the camera state, as a
// handler would; it stays up until its tick at 1000 ms, returns false, and the next countdown
// opens with 30 s to exit or 5 s to record, as the texts show, since the settings give neither
// wait.
TEST(Countdown, ACountdownCalledOffEndsAtItsNextTickAndHandsTheEventBack) {
    // Sync recording on, exit as the end action: a handed-back loss of the camera opens the exit
    // countdown, a handed-back arrival the record countdown.
    struct Case {
        int kind;
        const char* next;
    };
    for (const Case& c : {Case{COUNTDOWN_REC, "プログラム終了まで　あと 30秒"},
                          Case{COUNTDOWN_STANDBY, "録画開始まで　あと  5秒"}}) {
        ProgramDriver program;
        program.writeSettings("[SYNC_REC]\nENABLE=1\nEND_OPTION=1\n");
        program.start();
        startCountdown(program, c.kind, 10);
        // The camera event that calls the countdown off: gone for the record countdown, back
        // for the end action's.
        const int present = c.kind == COUNTDOWN_REC ? 0 : 1;
        // Both globals are changed on the window's queue, so they do not race the countdown
        // running there.
        program.desktop().queue().run([present] {
            g_bCountdownActive = 0;
            g_bDevicePresent = present;
        });
        program.advance(999ms);
        EXPECT_TRUE(program.modal()) << "still up until the tick";
        program.advance(1ms);
        EXPECT_EQ(g_result, false);
        ASSERT_TRUE(program.modal());
        EXPECT_EQ(waitText(program), c.next);
    }
}

// With zero seconds nothing happens on its own, even after 5 s, and only a button ends the
// countdown.
TEST(Countdown, AZeroSecondCountdownWaitsForAButton) {
    ProgramDriver program;
    program.start();
    startCountdown(program, COUNTDOWN_POWEROFF, 0);
    program.advance(5000ms);
    EXPECT_EQ(waitText(program), "電源OFFまで　あと  0秒");
    program.click(IDC_WAIT_NOW);
    EXPECT_EQ(g_result, true);
}

// Collects the controls whose IDs lie from IDC_END_NONE through IDC_END_GROUP inclusive, in the
// modal's order.
std::vector<ui::WindowView> radios(ProgramDriver& program) {
    std::vector<ui::WindowView> found;
    for (const auto& control : program.modalControls())
        if (control.controlId >= IDC_END_NONE && control.controlId <= IDC_END_GROUP)
            found.push_back(control);
    return found;
}

// END_OPTION=3 leaves every end option unchecked, and they are grayed while ENABLE=0; ticking the
// box enables them and already shows "SyncRec ON" before OK, and only OK writes both keys.
TEST(SyncRecDialog, FollowsTheSettingsAndWritesBothKeysOnOk) {
    ProgramDriver program;
    program.writeSettings("[SYNC_REC]\nENABLE=0\nEND_OPTION=3\n");
    program.start();
    program.choose(IDM_SYNC_REC);
    ASSERT_TRUE(program.modal());
    EXPECT_EQ(program.modal()->text, "SyncRec");
    for (const auto& control : radios(program)) {
        EXPECT_FALSE(control.checked) << control.text;  // END_OPTION=3 selects none
        EXPECT_FALSE(control.enabled) << control.text;  // sync recording is off
    }

    program.click(IDC_SYNCREC_CHECK);
    EXPECT_EQ(program.status(0), "SyncRec ON");
    for (const auto& control : radios(program)) EXPECT_TRUE(control.enabled) << control.text;

    program.click(IDC_END_STANDBY);
    program.click(IDC_END_QUIT);
    for (const auto& control : radios(program))
        EXPECT_EQ(control.checked, control.controlId == IDC_END_QUIT) << control.text;

    program.key(ui::Key::Escape);
    ASSERT_TRUE(program.modal()) << "Escape does not close the SyncRec dialog";
    program.click(IDOK);
    EXPECT_FALSE(program.modal());
    const std::string settings = program.readSettings().value_or("");
    EXPECT_NE(settings.find("ENABLE=1"), std::string::npos) << settings;
    EXPECT_NE(settings.find("END_OPTION=1"), std::string::npos) << settings;
    EXPECT_EQ(program.status(0), "SyncRec ON");
}

// A /q run opens the dialog with the box ticked and Quit selected; clearing the box grays the
// options at once, and Enter writes ENABLE=0 with END_OPTION=1.
TEST(SyncRecDialog, ClearingTheBoxGraysTheEndOptionsAtOnce) {
    ProgramDriver program;
    program.start("/q");
    program.choose(IDM_SYNC_REC);
    for (const auto& control : radios(program)) {
        EXPECT_TRUE(control.enabled);
        if (control.controlId == IDC_END_QUIT) {
            EXPECT_TRUE(control.checked);
        }
    }
    program.click(IDC_SYNCREC_CHECK);
    EXPECT_EQ(program.status(0), "SyncRec OFF");
    for (const auto& control : radios(program)) EXPECT_FALSE(control.enabled);
    program.key(ui::Key::Enter);
    // A command-line run writes these two keys all the same.
    const std::string settings = program.readSettings().value_or("");
    EXPECT_EQ(settings, "[SYNC_REC]\nENABLE=0\nEND_OPTION=1\n");
}

}  // namespace
}  // namespace tavrel::testing
