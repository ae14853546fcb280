// The end of the user's session while the program waits for an answer: nothing that the
// unanswered dialog stood for may happen afterwards.

#include <gtest/gtest.h>

#include <algorithm>

#include "printed_lines.h"
#include "program_driver.h"
#include "res/resource.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

void cameraGoes(ProgramDriver& program) {
    program.advance(2s);
    program.camera(false);
    program.advance(100ms);
}

void syncRecDialog(ProgramDriver& program) {
    program.choose(IDM_SYNC_REC);
}

void recordCountdown(ProgramDriver&) {}

// Enter goes ahead with a recording just after the camera went: the graph has no camera to
// build from, and says so in a box.
void recordWithoutCamera(ProgramDriver& program) {
    program.camera(false);
    program.key(ui::Key::Enter);
    const auto box = program.modal();
    EXPECT_TRUE(box && box->text == "TAVREL");
}

TEST(SessionEnd, DuringADialogNothingItStoodForHappens) {
    struct Case {
        const char* name;
        const char* settings;
        // Brings the dialog up once the program has started.
        void (*open)(ProgramDriver&);
    };
    const Case cases[] = {
        {"record countdown", "[SYNC_REC]\nENABLE=1\nWAIT_REC=30\n", recordCountdown},
        {"quit countdown", "[SYNC_REC]\nENABLE=1\nEND_OPTION=1\nWAIT_REC=0\nWAIT_QUIT=30\n",
         cameraGoes},
        {"standby countdown", "[SYNC_REC]\nENABLE=1\nEND_OPTION=2\nWAIT_REC=0\nWAIT_STANDBY=30\n",
         cameraGoes},
        {"power-off countdown",
         "[SYNC_REC]\nENABLE=1\nEND_OPTION=4\nWAIT_REC=0\nWAIT_POWEROFF=30\n", cameraGoes},
        {"SyncRec dialog", "[SYNC_REC]\nENABLE=0\nEND_OPTION=4\nWAIT_POWEROFF=0\n", syncRecDialog},
        {"nukefilters() failed", "[SYNC_REC]\nENABLE=1\nWAIT_REC=30\n", recordWithoutCamera},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramDriver program;
        program.writeSettings(c.settings);
        program.useCamera(true);
        program.start();
        c.open(program);
        ASSERT_TRUE(program.modal());
        const auto recordingsBefore = program.recordings();

        program.endSession();
        EXPECT_EQ(program.exitCode(), 0);
        program.advance(60s);
        EXPECT_EQ(program.readSettings(), c.settings) << "settings not saved";
        EXPECT_EQ(program.recordings(), recordingsBefore) << "no recording started";
        const auto lines = program.lines();
        EXPECT_EQ(countSaying(lines, "power:"), 0) << "no standby, no power off";
        for (const auto& line : lines)
            EXPECT_EQ(line.find("MakeDvToFileGraph_Type2"), std::string::npos) << "no graph built";
    }
}

}  // namespace
}  // namespace tavrel::testing
