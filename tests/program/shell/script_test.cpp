// Headless commands sent all at once, as a script does, against the same commands sent one by
// one after each has settled, as a person at a terminal does.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_driver.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Feeds `script` in one write to the front end's reader and lets the program carry it out. The
// virtual clock moves only while a command waits for the camera's switch, which acts from an
// alarm, just as runOneByOne moves it after each camera command.
std::vector<std::string> runAsScript(const std::string& script) {
    ProgramDriver program;
    program.useCamera(true);
    program.start();
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    program.readCommands(fds[0]);
    EXPECT_EQ(write(fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    close(fds[1]);
    // The reader takes the whole script at once (it is far below the cap on waiting lines).
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (program.frontEnd().reading() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_FALSE(program.frontEnd().reading());
    for (int i = 0; i < 1000; ++i) {
        program.settle();
        // Settled with lines left: the last one taken waits for the camera.
        if (program.frontEnd().waiting() == 0) break;
        program.advance(0ms);
    }
    EXPECT_EQ(program.frontEnd().waiting(), 0u) << join(program.lines());
    program.frontEnd().stopReading();
    close(fds[0]);
    return program.lines();
}

std::vector<std::string> runOneByOne(const std::string& script) {
    ProgramDriver program;
    program.useCamera(true);
    program.start();
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);) {
        program.command(line);
        if (line.starts_with("camera")) program.advance(0ms);
    }
    return program.lines();
}

TEST(Script, CommandsSentAtOnceGiveWhatTheyGiveOneByOne) {
    const std::string script =
        "help\n"
        "menu about\n"
        "show\n"
        "enter\n"
        "menu sync rec\n"
        "click syncrec\n"
        "click スタンバイ\n"
        "click syncrec\n"
        "enter\n"
        "menu set output file header\n"
        "save c:\\trip.avi\n"
        "show\n"
        "preview\n"
        "show\n"
        "stop\n"
        "record\n"
        "show\n"
        "stop\n"
        "camera off\n"
        "show\n"
        "menu sync rec\n"
        "click syncrec\n"
        "enter\n"
        "camera on\n"
        "show\n"
        "click ｷｬﾝｾﾙ\n"
        "menu about\n"
        "close\n"
        "show\n";
    const auto atOnce = runAsScript(script);
    const auto oneByOne = runOneByOne(script);
    EXPECT_EQ(join(atOnce), join(oneByOne));

    // Every command was taken, and did what it says.
    const std::string text = join(atOnce);
    EXPECT_EQ(text.find("? "), std::string::npos) << text;
    for (const char* expected :
         {"commands: preview | stop | record | camera on|off | menu <item>",
          "| press <toolbar command id> |", "dialog closed: About", "check: スタンバイ on",
          "save dialog closed", "check: SyncRec on", "dialog: Wait...", "dialog closed: Wait..."})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// `show` marks a grayed control as the line told when it was grayed; the keys go where the
// focus is, which each move tells.
TEST(Script, ShowMarksGrayedControlsAndKeysFollowTheFocus) {
    ProgramDriver program;
    program.writeSettings("[SYNC_REC]\nENABLE=0\nEND_OPTION=2\n");
    program.start();
    for (const char* line : {"menu sync rec", "show", "key space", "key tab", "key down", "show"})
        program.command(line);
    const std::string text = join(program.lines());
    for (const char* expected :
         {"— [ ] SyncRec | ( ) 何もしない (disabled) | ( ) プログラム終了 (disabled) | "
          "(o) スタンバイ (disabled) | ( ) 電源OFF (disabled) | 終了後の動作: | [OK*]\n",
          "check: SyncRec on\n", "focus: スタンバイ\nfocus: 電源OFF\n",
          "— [x] SyncRec | ( ) 何もしない | ( ) プログラム終了 | ( ) スタンバイ | (o) 電源OFF | "
          "終了後の動作: | [OK*]\n"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    program.command("key sideways");
    EXPECT_NE(join(program.lines()).find("? no such key: sideways"), std::string::npos);
}

TEST(Script, AnOverlongLineIsRefusedAndTheNextOneTaken) {
    const std::string tooLong(ui::HeadlessFrontEnd::kMaxLineBytes + 1, 'x');
    const std::string longest = "show" + std::string(ui::HeadlessFrontEnd::kMaxLineBytes - 4, ' ');
    const auto lines = runAsScript("help\n" + tooLong + "\n" + longest + "\nhelp\n");
    const auto refusal =
        std::find(lines.begin(), lines.end(), "? line too long: more than 4096 bytes; ignored");
    ASSERT_NE(refusal, lines.end()) << join(lines);
    EXPECT_TRUE(std::next(refusal) != lines.end() && std::next(refusal)->starts_with("title: "))
        << join(lines);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("commands:"); }),
              2);
}

// A writer far ahead of the program fills no memory: the reader stops taking lines at the cap,
// and stopping it wakes it there even though its input stays open.
TEST(Script, AReaderAheadOfTheProgramWaitsAtTheCapAndEndsWhenTold) {
    ProgramDriver program;
    program.useCamera(true);
    program.start();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    program.readCommands(fds[0]);
    // The camera's switch waits for the virtual clock, which stays put: nothing after it runs.
    // The rest is written only once it has begun, so the main thread takes no line while the
    // reader fills the queue.
    const std::string first = "camera off\n";
    ASSERT_EQ(write(fds[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (program.frontEnd().begun() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(program.frontEnd().begun(), 1u);
    std::string script;
    for (std::size_t i = 0; i < 2 * ui::HeadlessFrontEnd::kMaxWaiting; ++i) script += "show\n";
    ASSERT_EQ(write(fds[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    deadline = std::chrono::steady_clock::now() + 10s;
    while (program.frontEnd().waiting() < ui::HeadlessFrontEnd::kMaxWaiting &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    program.frontEnd().stopReading();
    EXPECT_FALSE(program.frontEnd().reading());
    EXPECT_EQ(program.frontEnd().waiting(), ui::HeadlessFrontEnd::kMaxWaiting);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace tavrel::testing
