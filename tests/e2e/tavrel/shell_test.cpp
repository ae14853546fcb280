// The program's start and end as a person or a session manager brings them about.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "running_program.h"

namespace tavrel::e2e {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Shell, InterruptActsAsTheCloseBoxAndSavesTheSettings) {
    TempFolder folder;
    RunningProgram program(folder.path(), {});
    ASSERT_TRUE(program.waitFor("title: Waiting...")) << program.output();
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.output();
    const std::string settings = readFile(folder.path() / "TAVREL.ini");
    EXPECT_NE(settings.find("[WINDOW]\nTOP=0\nLEFT=0\n[FILE]\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("WAIT_POWEROFF=30\n"), std::string::npos) << settings;
}

TEST(Shell, TheEndOfTheSessionEndsTheProgramWithoutSavingTheSettings) {
    TempFolder folder;
    RunningProgram program(folder.path(), {});
    ASSERT_TRUE(program.waitFor("title: Waiting...")) << program.output();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "TAVREL.ini"));
}

TEST(Shell, ASecondInstanceEndsAtOnceAndTouchesNoFile) {
    TempFolder folder;
    RunningProgram first(folder.path(), {});
    ASSERT_TRUE(first.waitFor("title: Waiting...")) << first.output();

    RunningProgram second(folder.path(), {});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_EQ(second.output(), "");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "TAVREL.ini"));

    first.send("close");
    EXPECT_EQ(first.wait(), 0) << first.output();
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "TAVREL.ini"));
}

TEST(Shell, TheEndOfStandardInputChangesNothing) {
    TempFolder folder;
    RunningProgram program(folder.path(), {"/q"});
    ASSERT_TRUE(program.waitFor("title: SyncRec Waiting...")) << program.output();
    program.closeInput();
    EXPECT_EQ(program.wait(std::chrono::milliseconds(300)), -2000);
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(), 0) << program.output();
    // A command-line run never writes its settings.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "TAVREL.ini"));
}

}  // namespace
}  // namespace tavrel::e2e
