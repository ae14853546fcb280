// The built program with its GTK window on a virtual display, used with the mouse and the
// keyboard as a person would; what it shows is read from its dump file and from screenshots.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>

#include <sys/stat.h>

#include "../tavrel/pipe_writer.h"
#include "../tavrel/running_program.h"
#include "dump_watch.h"
#include "x_display.h"

namespace tavrel::e2e {
namespace {

struct Point {
    int x = 0;
    int y = 0;
};

// Where the middle of a control of a window is on the screen, from the description: the
// window's line gives its place and its client area, the control's line its rectangle there.
std::optional<Point> controlCentre(const std::string& description, const std::string& window,
                                   const std::string& control) {
    const auto windowAt = description.find(window);
    if (windowAt == std::string::npos) return std::nullopt;
    std::smatch match;
    const std::string rest = description.substr(windowAt);
    static const std::regex windowLine(
        R"(\((\d+)x(\d+) at (-?\d+),(-?\d+), client at (\d+),(\d+)\))");
    if (!std::regex_search(rest, match, windowLine)) return std::nullopt;
    const int left = std::stoi(match[3]) + std::stoi(match[5]);
    const int top = std::stoi(match[4]) + std::stoi(match[6]);
    const auto controlAt = rest.find("  " + control);
    if (controlAt == std::string::npos) return std::nullopt;
    static const std::regex controlRect(R"((-?\d+),(-?\d+) (\d+)x(\d+))");
    const std::string line = rest.substr(controlAt, rest.find('\n', controlAt) - controlAt);
    if (!std::regex_search(line, match, controlRect)) return std::nullopt;
    return Point{left + std::stoi(match[1]) + std::stoi(match[3]) / 2,
                 top + std::stoi(match[2]) + std::stoi(match[4]) / 2};
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class GtkProgramTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string why;
        if (auto started = XDisplay::start(why))
            display_ = std::make_shared<XDisplay>(std::move(*started));
        skipReason_ = why;
    }
    static void TearDownTestSuite() { display_.reset(); }

    void SetUp() override {
        if (!display_) GTEST_SKIP() << "no virtual display: " << skipReason_;
    }

    void start(const std::string& camera) {
        dump_ = std::make_unique<DumpWatch>(folder_.path() / "dump.txt");
        program_ = std::make_unique<RunningProgram>(
            folder_.path(), std::vector<std::string>{},
            std::map<std::string, std::string>{
                {"TAVREL_FRONTEND", "gtk"},
                {"DISPLAY", display_->name()},
                {"TAVREL_GTK_DUMP", (folder_.path() / "dump.txt").string()},
                {"TAVREL_CAMERA", camera},
                {"HOME", folder_.path().string()},
                {"GSETTINGS_BACKEND", "memory"},
                {"PULSE_SERVER", "unix:/nonexistent/tavrel-test"}});
    }

    // Screenshots stay for a person to look at when TAVREL_SCREENSHOTS names a folder.
    void keepScreenshot(const std::string& name) {
        if (const char* folder = std::getenv("TAVREL_SCREENSHOTS"); folder && *folder)
            display_->savePng(std::string(folder) + "/" + name + ".png");
    }

    void click(Point at) {
        display_->xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                          " click 1");
    }

    // The item's key reaches the Options menu once the menu is up: it is sent when the menu has
    // been drawn where it opens, at 110 to 150 pixels from the screen's left, 52 from its top,
    // which nothing else changes with the window in the top-left corner: the toolbar's empty
    // stretch right of its buttons at full size (the pointer's hover lights a button), the
    // screen beside the window at DC size.
    bool openDecoderPage() {
        const auto menuRow = [](const Screenshot& shot) {
            std::vector<std::uint32_t> row;
            if (shot.width < 150 || shot.height <= 52) return row;  // no screenshot
            for (int x = 110; x < 150; ++x) row.push_back(shot.at(x, 52));
            return row;
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto closed = menuRow(display_->screenshot());
            // Without a window manager the keys go to the window under the pointer.
            display_->xdotool("mousemove 40 60 key alt+o");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool open = false;
            while (!open && std::chrono::steady_clock::now() < deadline)
                open = menuRow(display_->screenshot()) != closed;
            if (open) {
                display_->xdotool("key d");
                if (dump_->waitFor("dialog: DV Video Decoder")) return true;
            }
            display_->xdotool("key Escape");
        }
        return false;
    }

    void keys(const std::string& window, const std::string& sequence) {
        const std::string id = display_->findWindow(window);
        ASSERT_FALSE(id.empty()) << "no window " << window << "\n" << dump_->text();
        display_->xdotool("windowfocus --sync " + id);
        display_->xdotool("key --delay 50 " + sequence);
    }

    static inline std::shared_ptr<XDisplay> display_;
    static inline std::string skipReason_;
    TempFolder folder_;
    std::unique_ptr<DumpWatch> dump_;
    std::unique_ptr<RunningProgram> program_;
};

TEST_F(GtkProgramTest, WindowMenusAboutBoxSaveDialogAndCloseBox) {
    start("none");
    ASSERT_TRUE(dump_->waitFor("window: Waiting... (365x335 at 0,0")) << dump_->text();
    EXPECT_TRUE(dump_->waitFor("menu Options: [Change Decode Size... grayed] [Sync Rec...]"))
        << dump_->text();
    EXPECT_TRUE(dump_->waitFor("| SyncRec OFF |")) << dump_->text();
    keepScreenshot("waiting");

    keys("Waiting...", "alt+h a");
    ASSERT_TRUE(dump_->waitFor("dialog: About TAVREL...")) << dump_->text();
    EXPECT_TRUE(dump_->waitFor("\"OK\" default")) << dump_->text();
    EXPECT_TRUE(dump_->waitFor("\"Version\"")) << dump_->text();
    keepScreenshot("about");
    // The centred lines are centred on their place, and whole: the copyright line's ink lies
    // evenly about the middle of its rectangle.
    for (const char* line : {"text 15,47", "text 15,66"}) {
        SCOPED_TRACE(line);
        const auto middle = controlCentre(dump_->text(), "dialog: About TAVREL...", line);
        ASSERT_TRUE(middle) << dump_->text();
        const Screenshot shot = display_->screenshot();
        ASSERT_GT(shot.width, 0);
        int left = shot.width, right = -1;
        // Within the dialog's client area, which is 250 pixels wide about the same middle.
        for (int y = middle->y - 5; y <= middle->y + 5; ++y)
            for (int x = middle->x - 118; x <= middle->x + 118; ++x)
                if (shot.at(x, y) != 0xC0C0C0u) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, 0) << "no text";
        EXPECT_NEAR((left + right) / 2.0, middle->x, 3.0);
    }
    keys("About TAVREL...", "Return");
    ASSERT_TRUE(dump_->waitFor([](const std::string& d) {
        return d.find("dialog:") == std::string::npos;
    })) << dump_->text();

    // The sync-recording dialog in Japanese: its box switches the status bar at once.
    keys("Waiting...", "alt+o s");
    ASSERT_TRUE(dump_->waitFor("group")) << dump_->text();
    const std::string syncRec = dump_->text();
    EXPECT_NE(syncRec.find("\"終了後の動作\" disabled"), std::string::npos) << syncRec;
    EXPECT_NE(syncRec.find("\"プログラム終了\""), std::string::npos) << syncRec;
    const auto box = controlCentre(syncRec, "dialog: SyncRec", "check");
    ASSERT_TRUE(box) << syncRec;
    click(*box);
    EXPECT_TRUE(dump_->waitFor("| SyncRec ON |")) << dump_->text();
    EXPECT_TRUE(dump_->waitFor("\"SyncRec\" on")) << dump_->text();
    keepScreenshot("syncrec");
    keys("SyncRec", "Escape");  // does nothing here
    keys("SyncRec", "Return");
    ASSERT_TRUE(dump_->waitFor([](const std::string& d) {
        return d.find("dialog:") == std::string::npos;
    })) << dump_->text();

    // The Save dialog proposes the header of the template; the answer becomes the new one.
    keys("Waiting...", "alt+f o");
    ASSERT_TRUE(dump_->waitFor(
        "save dialog: Set output File Header Name | filter Microsoft AVI *.avi | name DV.avi"))
        << dump_->text();
    // c:\ is the home folder: the dialog opens there, not in the current directory.
    EXPECT_TRUE(dump_->waitFor("| name DV.avi | folder " + folder_.path().string() + "\n"))
        << dump_->text();
    keepScreenshot("save");
    const std::string chosen = (folder_.path() / "trip.avi").string();
    keys("Set output File Header Name", "ctrl+a");
    display_->xdotool("type --delay 10 '" + chosen + "'");
    display_->xdotool("key Return");
    ASSERT_TRUE(dump_->waitFor([](const std::string& d) {
        return d.find("save dialog:") == std::string::npos;
    })) << dump_->text();

    // The close box ends the program, which keeps the new template in its settings.
    click(Point{365 - 2 - 14 - 4 + 8, 2 + 7});
    EXPECT_EQ(program_->wait(), 0) << program_->output();
    const std::string settings = readFile(folder_.path() / "TAVREL.ini");
    EXPECT_NE(settings.find((folder_.path() / "trip_").string()), std::string::npos) << settings;
}

TEST_F(GtkProgramTest, PreviewShowsTheMovingTestPatternInThePictureAreaOnly) {
    start("sim");
    ASSERT_TRUE(dump_->waitFor("window: ")) << dump_->text();
    ASSERT_TRUE(dump_->waitFor("[1000 at 40]")) << "the simulated camera is not bound:\n"
                                                << dump_->text();
    const std::string shown = dump_->text();
    // The window may preview from the start; otherwise the Preview button, the first one, 9
    // to 32 pixels from the toolbar's left end, starts it.
    if (shown.find("[1001 at 9]") != std::string::npos) {
        const auto toolbar = controlCentre(shown, "window:", "toolbar");
        ASSERT_TRUE(toolbar) << shown;
        click(Point{toolbar->x - 361 / 2 + 20, toolbar->y});
    }
    ASSERT_TRUE(dump_->waitFor([](const std::string& d) {
        return numberAfter(d, "pictures: ") >= 2;
    })) << dump_->text();
    const auto video = controlCentre(dump_->text(), "window:", "video");
    ASSERT_TRUE(video) << dump_->text();
    // The camera's pattern loops over one second of pictures, and the description counts them
    // only every so often: two screenshots a fixed count apart may show the same picture. So
    // screenshots are taken until the picture has changed from one to the next more than once
    // and a second of pictures has gone by. Each may differ from the first only in the picture
    // (360x240 about its centre) and the status bar below it.
    const Screenshot first = display_->screenshot();
    ASSERT_GT(first.width, 0);
    const long count = numberAfter(dump_->text(), "pictures: ");
    const auto pictureChanged = [&](const Screenshot& before, const Screenshot& after) {
        for (int y = video->y - 120; y < video->y + 120; ++y)
            for (int x = video->x - 180; x < video->x + 180; ++x)
                if (before.at(x, y) != after.at(x, y)) return true;
        return false;
    };
    Screenshot previous = first;
    int moves = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        Screenshot later = display_->screenshot();
        ASSERT_EQ(later.width, first.width);
        const auto changed = Screenshot::difference(first, later);
        if (changed.width > 0) {
            ASSERT_GE(changed.x, video->x - 180)
                << "changed from " << changed.x << "," << changed.y;
            ASSERT_GE(changed.y, video->y - 120)
                << "changed from " << changed.x << "," << changed.y;
            ASSERT_LE(changed.x + changed.width, video->x + 180 + 3)
                << "changed up to " << changed.x + changed.width;
        }
        if (pictureChanged(previous, later)) ++moves;
        previous = std::move(later);
        if (moves >= 2 && numberAfter(dump_->text(), "pictures: ") >= count + 30) break;
    }
    keepScreenshot("preview");
    ASSERT_GE(moves, 2) << "the picture does not move";
    EXPECT_TRUE(dump_->waitFor("| Preview Only |")) << dump_->text();
    click(Point{365 - 2 - 14 - 4 + 8, 2 + 7});
    EXPECT_EQ(program_->wait(), 0) << program_->output();
}

TEST_F(GtkProgramTest, AWindowMovedByItsCaptionIsSavedWhereItWasLeft) {
    start("none");
    ASSERT_TRUE(dump_->waitFor("window: Waiting... (365x335 at 0,0")) << dump_->text();
    display_->xdotool("mousemove 150 9 mousedown 1 mousemove 250 100 mousemove 330 150 mouseup 1");
    ASSERT_TRUE(dump_->waitFor("window: Waiting... (365x335 at 180,141")) << dump_->text();
    click(Point{180 + 365 - 2 - 14 - 4 + 8, 141 + 2 + 7});
    EXPECT_EQ(program_->wait(), 0) << program_->output();
    const std::string settings = readFile(folder_.path() / "TAVREL.ini");
    EXPECT_NE(settings.find("TOP=141"), std::string::npos) << settings;
    EXPECT_NE(settings.find("LEFT=180"), std::string::npos) << settings;
}

// The decoder's page opened from the smallest window, in the top-left corner of the screen,
// would be centred on it and so lie partly off the screen; it is kept wholly on it.
TEST_F(GtkProgramTest, AtDcSizeTheWindowFitsAndTheDecoderPageLiesOnTheScreen) {
    start("sim");
    ASSERT_TRUE(dump_->waitFor("window: ")) << dump_->text();
    ASSERT_TRUE(dump_->waitFor("[1000 at 40]")) << "the simulated camera is not bound:\n"
                                                << dump_->text();
    ASSERT_TRUE(openDecoderPage()) << dump_->text();
    const auto dc = controlCentre(dump_->text(), "dialog: DV Video Decoder", "radio 25,102");
    ASSERT_TRUE(dc) << dump_->text();
    click(*dc);
    ASSERT_TRUE(dump_->waitFor("\"DC Square (88 x 60)\" on")) << dump_->text();
    display_->xdotool("key Return");
    ASSERT_TRUE(dump_->waitFor("window: Tavrel (93x155 at 0,0")) << dump_->text();
    ASSERT_TRUE(dump_->waitFor([](const std::string& d) {
        return d.find("dialog:") == std::string::npos;
    })) << dump_->text();

    // The frame's right and bottom edges are the window's, and the menu bar ends inside it.
    const Screenshot small = display_->screenshot();
    ASSERT_GT(small.width, 0);
    for (int y : {30, 100})
        EXPECT_EQ(small.at(92, y), 0x000000u) << "no frame at the right edge, y " << y;
    EXPECT_EQ(small.at(50, 154), 0x000000u) << "no frame at the bottom edge";
    EXPECT_EQ(small.at(91, 29), 0x808080u) << "the menu bar covers the frame";
    keepScreenshot("dc-size");

    ASSERT_TRUE(openDecoderPage()) << dump_->text();
    std::smatch at;
    const std::string shown = dump_->text();
    ASSERT_TRUE(std::regex_search(
        shown, at, std::regex(R"(dialog: DV Video Decoder \((\d+)x(\d+) at (-?\d+),(-?\d+))")))
        << shown;
    const int width = std::stoi(at[1]), height = std::stoi(at[2]);
    const int x = std::stoi(at[3]), y = std::stoi(at[4]);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, XDisplay::kWidth);
    EXPECT_LE(y + height, XDisplay::kHeight);
    keepScreenshot("dc-decoder-page");
    // The page is modal: the close box answers only once it has gone.
    keys("DV Video Decoder", "Escape");
    ASSERT_TRUE(dump_->waitFor([](const std::string& d) {
        return d.find("dialog:") == std::string::npos;
    })) << dump_->text();
    click(Point{93 - 2 - 14 - 4 + 8, 2 + 7});
    EXPECT_EQ(program_->wait(), 0) << program_->output();
}

// The exit countdown of a window left at DC size (the camera gone, the size kept) opens on the
// screen too. The camera is fed through a pipe, so that it goes when the test is ready for it.
TEST_F(GtkProgramTest, TheWaitDialogOfADcSizeWindowLiesOnTheScreen) {
    std::ofstream(folder_.path() / "TAVREL.ini")
        << "[SYNC_REC]\nENABLE=1\nEND_OPTION=1\nWAIT_REC=30\nWAIT_QUIT=30\n";
    const auto fifo = folder_.path() / "camera.dv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    start("pipe:" + fifo.string());
    ASSERT_TRUE(dump_->waitFor("window: ")) << dump_->text();
    PipeWriter camera(TAVREL_DV_BINARY, fifo, 300, folder_.path() / "camera.log");
    // The record countdown is cancelled: the camera is then previewed, and its size may change.
    ASSERT_TRUE(dump_->waitFor("dialog: Wait...")) << dump_->text();
    const auto cancel = controlCentre(dump_->text(), "dialog: Wait...", "button 10,39");
    ASSERT_TRUE(cancel) << dump_->text();
    click(*cancel);
    ASSERT_TRUE(dump_->waitFor("| Preview Only |")) << dump_->text();
    ASSERT_TRUE(openDecoderPage()) << dump_->text();
    const auto dc = controlCentre(dump_->text(), "dialog: DV Video Decoder", "radio 25,102");
    ASSERT_TRUE(dc) << dump_->text();
    click(*dc);
    ASSERT_TRUE(dump_->waitFor("\"DC Square (88 x 60)\" on")) << dump_->text();
    display_->xdotool("key Return");
    ASSERT_TRUE(dump_->waitFor("window: Tavrel (93x155 at 0,0")) << dump_->text();

    // The camera goes: the window keeps its size and the exit countdown opens over it.
    camera.stop();
    ASSERT_TRUE(dump_->waitFor("dialog: Wait...")) << dump_->text();
    std::smatch at;
    const std::string shown = dump_->text();
    ASSERT_TRUE(std::regex_search(
        shown, at, std::regex(R"(dialog: Wait\.\.\. \((\d+)x(\d+) at (-?\d+),(-?\d+))")))
        << shown;
    const int width = std::stoi(at[1]), height = std::stoi(at[2]);
    const int x = std::stoi(at[3]), y = std::stoi(at[4]);
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 0);
    EXPECT_LE(x + width, XDisplay::kWidth);
    EXPECT_LE(y + height, XDisplay::kHeight);
    keepScreenshot("dc-wait");
    display_->xdotool("key Return");  // go ahead: the program exits
    EXPECT_EQ(program_->wait(), 0) << program_->output();
}

}  // namespace
}  // namespace tavrel::e2e
