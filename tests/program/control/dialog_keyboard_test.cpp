// The keyboard in the sync-recording dialogs, and Ctrl+C while one is up: what the focus shows
// is what Enter presses, and nothing a dialog stood before follows from a Ctrl+C.

#include <gtest/gtest.h>

#include <algorithm>

#include "capture/capture_graph.h"
#include "state/app_state.h"
#include "printed_lines.h"
#include "program_driver.h"
#include "res/resource.h"
#include "settings/settings.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;
using ui::Key;

bool said(ProgramDriver& program, const std::string& line) {
    const auto lines = program.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int focusedControl(ProgramDriver& program) {
    for (const auto& control : program.modalControls())
        if (control.focused) return control.controlId;
    return 0;
}

int defaultButton(ProgramDriver& program) {
    int found = 0;
    for (const auto& control : program.modalControls())
        if (control.isDefault) {
            EXPECT_EQ(found, 0) << "two default buttons";
            found = control.controlId;
        }
    return found;
}

// Each countdown of sync recording, brought up as the camera's coming or going brings it.
struct Countdown {
    const char* what;
    int endOption;  // for the end actions; -1 for the record countdown
};
const Countdown kCountdowns[] = {{"record", -1},
                                 {"exit", END_OPTION_QUIT},
                                 {"standby", END_OPTION_STANDBY},
                                 {"power off", END_OPTION_POWEROFF}};

void bringUp(ProgramDriver& program, const Countdown& countdown) {
    program.writeSettings(
        "[SYNC_REC]\nENABLE=1\nEND_OPTION=" + std::to_string(std::max(countdown.endOption, 0)) +
        "\nWAIT_REC=30\nWAIT_QUIT=30\nWAIT_STANDBY=30\nWAIT_POWEROFF=30\n");
    program.useCamera(countdown.endOption < 0);
    program.start();
    if (countdown.endOption >= 0)
        program.desktop().queue().post(reinterpret_cast<HWND>(program.mainWindow()->id), WM_COMMAND,
                                       IDM_DEVICE_GONE, 0);
    program.settle();
    ASSERT_TRUE(program.modal());
    ASSERT_EQ(program.modal()->text, "Wait...");
}

// Nothing that the countdown stood before has happened, nor happens later.
void expectNothingFollowed(ProgramDriver& program) {
    program.advance(60s);
    EXPECT_TRUE(program.recordings().empty());
    EXPECT_FALSE(said(program, kStandby));
    EXPECT_FALSE(said(program, kPowerOff));
}

TEST(DialogKeyboard, TheCountdownOpensWithTheFocusOnTheDefaultAndEnterPressesWhatHasTheFocus) {
    struct Keys {
        const char* what;
        std::vector<Key> keys;
        int focused;  // and so the default
        bool goesAhead;
    };
    const Keys cases[] = {
        {"Enter at once", {Key::Enter}, IDC_WAIT_NOW, true},
        {"Tab, Enter", {Key::Tab, Key::Enter}, IDC_WAIT_CANCEL, false},
        {"Shift+Tab, Enter", {Key::BackTab, Key::Enter}, IDC_WAIT_CANCEL, false},
        {"Tab, Space", {Key::Tab, Key::Space}, IDC_WAIT_CANCEL, false},
        {"Tab, Tab, Enter", {Key::Tab, Key::Tab, Key::Enter}, IDC_WAIT_NOW, true},
        // Escape keeps its meaning wherever the focus is: the step goes ahead.
        {"Tab, Escape", {Key::Tab, Key::Escape}, IDC_WAIT_CANCEL, true},
    };
    for (const Countdown& countdown : kCountdowns) {
        for (const Keys& c : cases) {
            SCOPED_TRACE(::testing::Message() << countdown.what << " countdown, " << c.what);
            ProgramDriver program;
            bringUp(program, countdown);
            EXPECT_EQ(focusedControl(program), IDC_WAIT_NOW);
            EXPECT_EQ(defaultButton(program), IDC_WAIT_NOW);
            for (std::size_t i = 0; i + 1 < c.keys.size(); ++i) program.key(c.keys[i]);
            EXPECT_EQ(focusedControl(program), c.focused);
            EXPECT_EQ(defaultButton(program), c.focused) << "the focused push button";
            program.key(c.keys.back());
            EXPECT_FALSE(program.modal() && program.modal()->text == "Wait...");
            if (c.goesAhead) {
                if (countdown.endOption < 0) {
                    EXPECT_EQ(g_nGraphMode, GRAPH_DV_TO_FILE);
                } else if (countdown.endOption == END_OPTION_STANDBY) {
                    EXPECT_TRUE(said(program, kStandby));
                } else {
                    EXPECT_TRUE(program.finished());
                }
            } else {
                EXPECT_FALSE(program.finished());
                expectNothingFollowed(program);
            }
            if (!program.finished()) program.closeBox();
            EXPECT_EQ(program.exitCode(), 0);
        }
    }
}

TEST(DialogKeyboard, TheSyncRecDialogStartsOnItsBoxAndTheArrowsChooseWithinTheGroup) {
    ProgramDriver program;
    program.writeSettings("[SYNC_REC]\nENABLE=1\nEND_OPTION=1\n");
    program.start();
    program.choose(IDM_SYNC_REC);
    ASSERT_TRUE(program.modal());
    EXPECT_EQ(focusedControl(program), IDC_SYNCREC_CHECK);
    EXPECT_EQ(defaultButton(program), IDOK) << "the box is no push button: OK stays the default";

    // Space is the box's: the dialog stays, and sync recording goes off and on again.
    program.key(Key::Space);
    ASSERT_TRUE(program.modal());
    EXPECT_EQ(g_bSyncRec, 0);
    program.key(Key::Space);
    EXPECT_EQ(g_bSyncRec, 1);

    // Tab reaches the group at its checked button; the arrows move and choose within it, round
    // from its last to its first, and never out to the group box or OK.
    program.key(Key::Tab);
    EXPECT_EQ(focusedControl(program), IDC_END_QUIT);
    const std::pair<Key, int> moves[] = {{Key::Down, IDC_END_STANDBY},
                                         {Key::Right, IDC_END_POWEROFF},
                                         {Key::Down, IDC_END_NONE},
                                         {Key::Up, IDC_END_POWEROFF},
                                         {Key::Left, IDC_END_STANDBY}};
    for (const auto& [key, reached] : moves) {
        program.key(key);
        EXPECT_EQ(focusedControl(program), reached);
        for (const auto& control : program.modalControls()) {
            if (control.controlId >= IDC_END_NONE && control.controlId <= IDC_END_POWEROFF) {
                EXPECT_EQ(control.checked, control.controlId == reached) << control.text;
            }
        }
    }
    EXPECT_EQ(g_nEndOption, END_OPTION_STANDBY);
    program.key(Key::Tab);
    EXPECT_EQ(focusedControl(program), IDOK);
    program.key(Key::Tab);
    EXPECT_EQ(focusedControl(program), IDC_SYNCREC_CHECK) << "round to the first tab stop";
    program.key(Key::BackTab);
    EXPECT_EQ(focusedControl(program), IDOK);
    program.key(Key::BackTab);
    EXPECT_EQ(focusedControl(program), IDC_END_STANDBY);

    // With sync recording off the group is grayed, and Tab passes it by.
    program.click(IDC_SYNCREC_CHECK);
    EXPECT_EQ(focusedControl(program), IDC_SYNCREC_CHECK) << "a click gives the focus";
    program.key(Key::Tab);
    EXPECT_EQ(focusedControl(program), IDOK);
    program.key(Key::Enter);
    EXPECT_FALSE(program.modal());
    const std::string settings = program.readSettings().value_or("");
    EXPECT_NE(settings.find("ENABLE=0\nEND_OPTION=2\n"), std::string::npos) << settings;
}

// Ctrl+C is the close box whatever is up: the dialog is given up unanswered, then the program
// ends as the close box ends it.
TEST(Interrupt, DuringEachCountdownNothingFollowsAndTheProgramEndsAsByItsCloseBox) {
    for (const Countdown& countdown : kCountdowns) {
        SCOPED_TRACE(countdown.what);
        ProgramDriver program;
        bringUp(program, countdown);
        program.interrupt();
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(program.recordings().empty());
        EXPECT_FALSE(said(program, kStandby));
        EXPECT_FALSE(said(program, kPowerOff));
        const std::string settings = program.readSettings().value_or("");
        EXPECT_NE(settings.find("[WINDOW]\nTOP=0\nLEFT=0\n"), std::string::npos) << settings;
    }
}

TEST(Interrupt, DuringTheSyncRecDialogTheSettingsAreSavedAsTheyStand) {
    ProgramDriver program;
    program.writeSettings("[SYNC_REC]\nENABLE=0\nEND_OPTION=0\n");
    program.start();
    program.choose(IDM_SYNC_REC);
    program.click(IDC_SYNCREC_CHECK);
    program.click(IDC_END_STANDBY);
    ASSERT_TRUE(program.modal());
    program.interrupt();
    EXPECT_EQ(program.exitCode(), 0);
    const std::string settings = program.readSettings().value_or("");
    EXPECT_NE(settings.find("[WINDOW]\nTOP=0\nLEFT=0\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("ENABLE=1\nEND_OPTION=2\n"), std::string::npos) << settings;
}

TEST(Interrupt, WithNoDialogUpItIsTheCloseBox) {
    ProgramDriver program;
    program.start();
    program.interrupt();
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.readSettings());
}

}  // namespace
}  // namespace tavrel::testing
