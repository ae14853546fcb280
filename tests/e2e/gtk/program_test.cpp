// The built program with its GTK window on a virtual display, used with the mouse and the
// keyboard as a person would; what it shows is read from its dump file and from screenshots.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <sys/stat.h>

#include "display_suite.h"
#include "dump_watch.h"
#include "file_contents.h"
#include "pipe_writer.h"
#include "running_program.h"
#include "x_display.h"
#include "text_pattern.h"

namespace tavrel::e2e {
namespace {

struct Point {
    int x = 0;
    int y = 0;
};

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a control of a window is on the screen, from the description: the window's line gives
// its place and its client area, the control's line its rectangle there.
std::optional<Box> controlBox(const std::string& description, const std::string& window,
                              const std::string& control) {
    const auto windowAt = description.find(window);
    if (windowAt == std::string::npos) return std::nullopt;
    const std::string rest = description.substr(windowAt);
    const auto placed = testsupport::firstMatch(
        rest, R"(\((\d+)x(\d+) at (-?\d+),(-?\d+), client at (\d+),(\d+)\))");
    if (!placed) return std::nullopt;
    const int left = std::stoi((*placed)[3]) + std::stoi((*placed)[5]);
    const int top = std::stoi((*placed)[4]) + std::stoi((*placed)[6]);
    const auto controlAt = rest.find("  " + control);
    if (controlAt == std::string::npos) return std::nullopt;
    const std::string line = rest.substr(controlAt, rest.find('\n', controlAt) - controlAt);
    const auto rect = testsupport::firstMatch(line, R"((-?\d+),(-?\d+) (\d+)x(\d+))");
    if (!rect) return std::nullopt;
    return Box{left + std::stoi((*rect)[1]), top + std::stoi((*rect)[2]), std::stoi((*rect)[3]),
               std::stoi((*rect)[4])};
}

// The middle of such a control.
std::optional<Point> controlCentre(const std::string& description, const std::string& window,
                                   const std::string& control) {
    const auto box = controlBox(description, window, control);
    if (!box) return std::nullopt;
    return Point{box->x + box->width / 2, box->y + box->height / 2};
}

class GtkProgramTest : public DisplaySuite {
  protected:
    // On the tests' display, or on `display` (of a size of its own, with a window manager),
    // which the mouse and the keys below then go to.
    void start(const std::string& camera, const XDisplay* display = nullptr,
               const std::map<std::string, std::string>& more = {}) {
        screen_ = display ? display : display_.get();
        dump_ = std::make_unique<DumpWatch>(folder_.path() / "dump.txt");
        std::map<std::string, std::string> environment{
            {"TAVREL_FRONTEND", "gtk"},
            {"DISPLAY", screen_->name()},
            {"TAVREL_GTK_DUMP", (folder_.path() / "dump.txt").string()},
            {"TAVREL_CAMERA", camera},
            {"HOME", folder_.path().string()},
            {"GSETTINGS_BACKEND", "memory"},
            {"PULSE_SERVER", "unix:/nonexistent/tavrel-test"}};
        for (const auto& [name, value] : more) environment[name] = value;
        program_ = std::make_unique<RunningProgram>(folder_.path(), std::vector<std::string>{},
                                                    environment);
    }

    // Screenshots stay for a person to look at when TAVREL_SCREENSHOTS names a folder.
    void keepScreenshot(const std::string& name) {
        if (const char* folder = std::getenv("TAVREL_SCREENSHOTS"); folder && *folder)
            screen_->savePng(std::string(folder) + "/" + name + ".png");
    }

    void click(Point at) {
        screen_->xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) +
                         " click 1");
    }

    // Clicks a control of the dialog titled `title` once X shows the dialog over that point: on
    // a busy machine the program describes a dialog a moment before it is on the screen, and a
    // click made then lands on the window beneath and is lost.
    void clickInDialog(const std::string& title, Point at) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto box = screen_->windowGeometry(title);
            if (box && at.x >= box->x && at.y >= box->y && at.x < box->x + box->width &&
                at.y < box->y + box->height)
                break;
        }
        click(at);
    }

    // Clicks the close box of the main window where the window is now, until the program has
    // ended, and returns its exit status: on a busy machine a click made just as a modal page
    // goes away can reach the page's window instead of the main one, and a window may still be
    // taking the size a page gave it.
    int closeWithTheCloseBox() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::string shown = dump_->text();
            if (const auto at = testsupport::firstMatch(
                    shown, R"(window: [^\n(]*\((\d+)x\d+ at (-?\d+),(-?\d+))")) {
                const int width = std::stoi((*at)[1]), x = std::stoi((*at)[2]),
                          y = std::stoi((*at)[3]);
                click(Point{x + width - 2 - 14 - 4 + 8, y + 2 + 7});
            }
            if (const int status = program_->wait(std::chrono::seconds(15)); status != -2000)
                return status;
        }
        return program_->wait();
    }

    // The item's key reaches the Options menu once the menu is up: it is sent when the menu has
    // been drawn where it opens, at 110 to 150 pixels from the screen's left, 52 from its top,
    // which nothing else changes with the window in the top-left corner: the toolbar's empty
    // stretch right of its buttons at full size (the pointer's hover lights a button), the
    // screen beside the window at DC size.
    bool openOptionsItem(const std::string& key, const std::string& dialog) {
        const auto menuRow = [](const Screenshot& shot) {
            std::vector<std::uint32_t> row;
            if (shot.width < 150 || shot.height <= 52) return row;  // no screenshot
            for (int x = 110; x < 150; ++x) row.push_back(shot.at(x, 52));
            return row;
        };
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto closed = menuRow(display_->screenshot());
            // Without a window manager the keys go to the window under the pointer.
            display_->xdotool("mousemove 40 60 key alt+o");
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (menuRow(display_->screenshot()) == closed &&
                   std::chrono::steady_clock::now() < deadline) {
            }
            // Sent even when the menu was not seen to open: one drawn before the first
            // screenshot looks the same in both.
            display_->xdotool("key " + key);
            if (dump_->waitFor(dialog, std::chrono::seconds(15))) return true;
            display_->xdotool("key Escape");
        }
        return false;
    }
    bool openDecoderPage() { return openOptionsItem("d", "dialog: DV Video Decoder"); }

    void keys(const std::string& window, const std::string& sequence) {
        const std::string id = screen_->findWindow(window, true);
        ASSERT_FALSE(id.empty()) << "no window " << window << "\n" << dump_->text();
        screen_->xdotool("windowfocus --sync " + id);
        screen_->xdotool("key --delay 50 " + sequence);
    }

    // A run of a table of cases starts afresh: no program, an empty folder.
    void startAfresh() {
        program_.reset();
        dump_.reset();
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            std::filesystem::remove_all(entry.path());
    }

    // The recordings in the folder (drive C).
    int recordings() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            count += entry.path().extension() == ".avi";
        return count;
    }

    // A camera fed through a pipe, so that it comes and goes when the test is ready for it.
    std::unique_ptr<PipeWriter> pipeCamera(const std::string& settings,
                                           const XDisplay* display = nullptr,
                                           const std::map<std::string, std::string>& more = {}) {
        std::ofstream(folder_.path() / "TAVREL.ini") << settings;
        const auto fifo = folder_.path() / "camera.dv";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        start("pipe:" + fifo.string(), display, more);
        EXPECT_TRUE(dump_->waitFor("window: ")) << dump_->text();
        return std::make_unique<PipeWriter>(TAVREL_DV_BINARY, fifo, 600,
                                            folder_.path() / "camera.log");
    }

    // The program on the simulated camera, once that is bound (its Record button is there).
    void startOnTheSimulatedCamera() {
        start("sim");
        ASSERT_TRUE(dump_->waitFor("window: ")) << dump_->text();
        ASSERT_TRUE(dump_->waitFor("[1000 at 40]")) << "the simulated camera is not bound:\n"
                                                    << dump_->text();
    }

    // DC size chosen on the decoder's page, which is then closed: the window takes that size.
    void chooseDcSize() {
        ASSERT_TRUE(openDecoderPage()) << dump_->text();
        const auto dc = controlCentre(dump_->text(), "dialog: DV Video Decoder", "radio 25,102");
        ASSERT_TRUE(dc) << dump_->text();
        clickInDialog("DV Video Decoder", *dc);
        ASSERT_TRUE(dump_->waitFor("\"DC Square (88 x 60)\" on")) << dump_->text();
        display_->xdotool("key Return");
        ASSERT_TRUE(dump_->waitFor("window: Tavrel (93x155 at 0,0")) << dump_->text();
    }

    // Until no dialog of the kind is up ("save dialog:" for the save dialog alone).
    void waitForNoDialog(const std::string& kind = "dialog:") {
        ASSERT_TRUE(dump_->waitFor([&kind](const std::string& d) {
            return d.find(kind) == std::string::npos;
        })) << dump_->text();
    }

    // The dialog of that title lies wholly on the tests' screen, where the dump places it.
    void expectOnTheScreen(const std::string& title) {
        const std::string shown = dump_->text();
        const auto at = testsupport::firstMatch(shown, "dialog: " + testsupport::literally(title) +
                                                           R"( \((\d+)x(\d+) at (-?\d+),(-?\d+))");
        ASSERT_TRUE(at) << shown;
        const int width = std::stoi((*at)[1]), height = std::stoi((*at)[2]);
        const int x = std::stoi((*at)[3]), y = std::stoi((*at)[4]);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + width, XDisplay::kWidth);
        EXPECT_LE(y + height, XDisplay::kHeight);
    }

    const XDisplay* screen_ = nullptr;  // where the program runs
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
    ASSERT_NO_FATAL_FAILURE(waitForNoDialog());

    // The sync-recording dialog in Japanese: its box switches the status bar at once.
    keys("Waiting...", "alt+o s");
    ASSERT_TRUE(dump_->waitFor("group")) << dump_->text();
    const std::string syncRec = dump_->text();
    EXPECT_NE(syncRec.find("\"終了後の動作\" disabled"), std::string::npos) << syncRec;
    EXPECT_NE(syncRec.find("\"プログラム終了\""), std::string::npos) << syncRec;
    const auto box = controlCentre(syncRec, "dialog: SyncRec", "check");
    ASSERT_TRUE(box) << syncRec;
    clickInDialog("SyncRec", *box);
    EXPECT_TRUE(dump_->waitFor("| SyncRec ON |")) << dump_->text();
    EXPECT_TRUE(dump_->waitFor("\"SyncRec\" on")) << dump_->text();
    keepScreenshot("syncrec");
    keys("SyncRec", "Escape");  // does nothing here
    keys("SyncRec", "Return");
    ASSERT_NO_FATAL_FAILURE(waitForNoDialog());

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
    ASSERT_NO_FATAL_FAILURE(waitForNoDialog("save dialog:"));

    // The close box ends the program, which keeps the new template in its settings.
    EXPECT_EQ(closeWithTheCloseBox(), 0) << program_->output();
    const std::string settings = testsupport::readText(folder_.path() / "TAVREL.ini");
    // The answer is held by the drive whose folder holds it.
    EXPECT_NE(settings.find("PATH=C:\\trip_"), std::string::npos) << settings;
}

TEST_F(GtkProgramTest, PreviewShowsTheMovingTestPatternInThePictureAreaOnly) {
    ASSERT_NO_FATAL_FAILURE(startOnTheSimulatedCamera());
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
    EXPECT_EQ(closeWithTheCloseBox(), 0) << program_->output();
}

TEST_F(GtkProgramTest, AWindowMovedByItsCaptionIsSavedWhereItWasLeft) {
    start("none");
    ASSERT_TRUE(dump_->waitFor("window: Waiting... (365x335 at 0,0")) << dump_->text();
    display_->xdotool("mousemove 150 9 mousedown 1 mousemove 250 100 mousemove 330 150 mouseup 1");
    ASSERT_TRUE(dump_->waitFor("window: Waiting... (365x335 at 180,141")) << dump_->text();
    EXPECT_EQ(closeWithTheCloseBox(), 0) << program_->output();
    const std::string settings = testsupport::readText(folder_.path() / "TAVREL.ini");
    EXPECT_NE(settings.find("TOP=141"), std::string::npos) << settings;
    EXPECT_NE(settings.find("LEFT=180"), std::string::npos) << settings;
}

// The decoder's page opened from the smallest window, in the top-left corner of the screen,
// would be centred on it and so lie partly off the screen; it is kept wholly on it.
TEST_F(GtkProgramTest, AtDcSizeTheWindowFitsAndTheDecoderPageLiesOnTheScreen) {
    ASSERT_NO_FATAL_FAILURE(startOnTheSimulatedCamera());
    ASSERT_NO_FATAL_FAILURE(chooseDcSize());
    ASSERT_NO_FATAL_FAILURE(waitForNoDialog());

    // The frame's right and bottom edges are the window's, and the menu bar ends inside it. The
    // description changes before the window is drawn at its new size: on a busy machine the
    // screen is looked at again until the frame is drawn, or for as long as the test waits.
    Screenshot small;
    const auto drawn = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        small = display_->screenshot();
    } while ((small.width == 0 || small.at(92, 30) != 0x000000u) &&
             std::chrono::steady_clock::now() < drawn);
    ASSERT_GT(small.width, 0);
    for (int y : {30, 100})
        EXPECT_EQ(small.at(92, y), 0x000000u) << "no frame at the right edge, y " << y;
    EXPECT_EQ(small.at(50, 154), 0x000000u) << "no frame at the bottom edge";
    EXPECT_EQ(small.at(91, 29), 0x808080u) << "the menu bar covers the frame";
    keepScreenshot("dc-size");

    // Its status bar's first edge lies left of the bar: the part seen is the run status, which
    // tells the recording when one starts.
    ASSERT_TRUE(dump_->waitFor("| SyncRec OFF (not shown) | Stop |")) << dump_->text();
    const std::string previewing = dump_->text();
    const auto status = controlBox(previewing, "window:", "status");
    const auto toolbar = controlBox(previewing, "window:", "toolbar");
    const auto record = testsupport::firstMatch(previewing, R"(\[1003 at (\d+)\])");
    ASSERT_TRUE(status && toolbar && record) << previewing;
    const Screenshot before = display_->screenshot();
    click(Point{toolbar->x + std::stoi((*record)[1]) + 5, toolbar->y + toolbar->height / 2});
    ASSERT_TRUE(dump_->waitFor([](const std::string& d) {
        return testsupport::matchesSomewhere(
            d, R"(\| SyncRec OFF \(not shown\) \| Capt \d+ frames \(\d+ drop\)[^|(]*\|)");
    })) << dump_->text();
    bool redrawn = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!redrawn && std::chrono::steady_clock::now() < deadline) {
        const Screenshot shot = display_->screenshot();
        for (int y = status->y; shot.width > 0 && y < status->y + status->height; ++y)
            for (int x = status->x; x < status->x + status->width; ++x)
                redrawn = redrawn || shot.at(x, y) != before.at(x, y);
    }
    EXPECT_TRUE(redrawn) << "the status bar does not show the recording";
    keepScreenshot("dc-size-recording");
    const auto stop = testsupport::firstMatch(previewing, R"(\[1000 at (\d+)\])");
    ASSERT_TRUE(stop);
    click(Point{toolbar->x + std::stoi((*stop)[1]) + 5, toolbar->y + toolbar->height / 2});
    ASSERT_TRUE(dump_->waitFor("menu Options: [Change Decode Size...] [Sync Rec...]"))
        << dump_->text();

    ASSERT_TRUE(openDecoderPage()) << dump_->text();
    ASSERT_NO_FATAL_FAILURE(expectOnTheScreen("DV Video Decoder"));
    keepScreenshot("dc-decoder-page");
    // The page is modal: the close box answers only once it has gone.
    keys("DV Video Decoder", "Escape");
    ASSERT_NO_FATAL_FAILURE(waitForNoDialog());
    // The recording's graph has a decoder of its own, at Half size: the page read that back,
    // and the window takes that size, perhaps only after the page has gone on a busy machine.
    // The close box is where it is at that size.
    ASSERT_TRUE(dump_->waitFor("window: Tavrel (365x335 at 0,0")) << dump_->text();
    EXPECT_EQ(closeWithTheCloseBox(), 0) << program_->output();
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
    clickInDialog("Wait...", *cancel);
    ASSERT_TRUE(dump_->waitFor("| Preview Only |")) << dump_->text();
    ASSERT_NO_FATAL_FAILURE(chooseDcSize());

    // The camera goes: the window keeps its size and the exit countdown opens over it.
    camera.stop();
    ASSERT_TRUE(dump_->waitFor("dialog: Wait...")) << dump_->text();
    ASSERT_NO_FATAL_FAILURE(expectOnTheScreen("Wait..."));
    keepScreenshot("dc-wait");
    display_->xdotool("key Return");  // go ahead: the program exits
    EXPECT_EQ(program_->wait(), 0) << program_->output();
}

// Whether a push button shows the default's frame: black on its two outer columns, where any
// other button has its lighter border.
bool framedAsDefault(const Screenshot& shot, const Box& button) {
    const int y = button.y + button.height / 2;
    return shot.at(button.x, y) == 0x000000u && shot.at(button.x + 1, y) == 0x000000u &&
           shot.at(button.x + button.width - 1, y) == 0x000000u;
}

// Each countdown with the keyboard alone: it opens with its default framed and focused, Tab
// takes the focus and the frame to Cancel, and Enter then cancels: no recording, no end action.
TEST_F(GtkProgramTest, TabThenEnterCancelsEveryCountdown) {
    for (const int endOption : {1, 2, 4}) {  // exit, standby, power off
        SCOPED_TRACE(::testing::Message() << "END_OPTION=" << endOption);
        startAfresh();
        auto camera =
            pipeCamera("[SYNC_REC]\nENABLE=1\nEND_OPTION=" + std::to_string(endOption) +
                       "\nWAIT_REC=60\nWAIT_QUIT=60\nWAIT_STANDBY=60\nWAIT_POWEROFF=60\n");
        for (const char* countdown : {"録画開始まで", "まで　あと"}) {
            SCOPED_TRACE(countdown);
            if (std::string(countdown) != "録画開始まで") camera->stop();
            ASSERT_TRUE(dump_->waitFor(countdown)) << dump_->text();
            ASSERT_TRUE(dump_->waitFor("\"即　実行\" default")) << dump_->text();
            const std::string shown = dump_->text();
            const auto now = controlBox(shown, "dialog: Wait...", "button 105,39");
            const auto cancel = controlBox(shown, "dialog: Wait...", "button 10,39");
            ASSERT_TRUE(now && cancel) << shown;
            // The frame is there from the moment the dialog is drawn, before any key.
            bool framed = false;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!framed && std::chrono::steady_clock::now() < deadline) {
                const Screenshot shot = display_->screenshot();
                framed = shot.width > 0 && framedAsDefault(shot, *now) &&
                         !framedAsDefault(shot, *cancel);
            }
            EXPECT_TRUE(framed) << "no default frame on the execute-now button";
            if (endOption == 1) keepScreenshot("wait-default");

            keys("Wait...", "Tab");
            ASSERT_TRUE(dump_->waitFor("\"ｷｬﾝｾﾙ\" default")) << dump_->text();
            framed = false;
            while (!framed && std::chrono::steady_clock::now() < deadline) {
                const Screenshot shot = display_->screenshot();
                framed = shot.width > 0 && framedAsDefault(shot, *cancel) &&
                         !framedAsDefault(shot, *now);
            }
            EXPECT_TRUE(framed) << "the default frame did not follow the focus";
            keys("Wait...", "Return");
            waitForNoDialog();
        }
        EXPECT_EQ(recordings(), 0);
        EXPECT_EQ(dump_->text().find("requested"), std::string::npos) << dump_->text();
        EXPECT_EQ(program_->wait(std::chrono::milliseconds(500)), -2000)
            << "the program exited: " << program_->output();
        EXPECT_EQ(closeWithTheCloseBox(), 0) << program_->output();
    }
}

// Ctrl+C is the close box whatever is up: the dialog is given up, nothing it stood before
// follows, and the settings are saved as the close box saves them.
TEST_F(GtkProgramTest, CtrlCEndsTheProgramFromEveryDialogAndNothingFollows) {
    enum class Up { RecordCountdown, PowerOffCountdown, SyncRecDialog };
    for (const Up up : {Up::RecordCountdown, Up::PowerOffCountdown, Up::SyncRecDialog}) {
        SCOPED_TRACE(static_cast<int>(up));
        startAfresh();
        auto camera =
            pipeCamera("[SYNC_REC]\nENABLE=1\nEND_OPTION=4\nWAIT_REC=60\nWAIT_POWEROFF=60\n");
        ASSERT_TRUE(dump_->waitFor("dialog: Wait...")) << dump_->text();
        if (up != Up::RecordCountdown) {
            keys("Wait...", "Tab Return");
            ASSERT_TRUE(dump_->waitFor("| Preview Only")) << dump_->text();
            if (up == Up::PowerOffCountdown) {
                camera->stop();
                ASSERT_TRUE(dump_->waitFor("電源OFFまで")) << dump_->text();
            } else {
                ASSERT_TRUE(openOptionsItem("s", "dialog: SyncRec")) << dump_->text();
            }
        }
        program_->signal(SIGINT);
        EXPECT_EQ(program_->wait(), 0) << program_->output();
        EXPECT_EQ(recordings(), 0);
        EXPECT_EQ(dump_->text().find("requested"), std::string::npos) << dump_->text();
        const std::string settings = testsupport::readText(folder_.path() / "TAVREL.ini");
        EXPECT_NE(settings.find("[WINDOW]\nTOP=0\nLEFT=0\n"), std::string::npos) << settings;
    }
}

// A position saved off the screen (a larger monitor, since gone) would leave the window where
// nobody can reach it without a window manager: it opens on the screen instead, and shows on its
// white background why no camera is there, without a mouse on its status bar.
TEST_F(GtkProgramTest, AWindowSavedOffTheScreenOpensOnItAndShowsItsLatestNotice) {
    std::ofstream(folder_.path() / "TAVREL.ini") << "[WINDOW]\nTOP=1200\nLEFT=2000\n";
    start("");  // the camera the machine has: no FireWire here, which a notice says
    ASSERT_TRUE(dump_->waitFor("window: Waiting... (365x335 at 659,433")) << dump_->text();
    ASSERT_TRUE(dump_->waitFor("notice: ")) << dump_->text();
    const auto status = controlBox(dump_->text(), "window:", "status");
    ASSERT_TRUE(status) << dump_->text();
    // The client area above the status bar: white, with the notice's words in it.
    const int left = 659 + 2, top = 433 + 2 + 18 + 19;
    int ink = 0;
    std::uint32_t corner = 0;
    // Until the window has been drawn there: the bare screen's black would count as ink.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((ink < 20 || corner != 0xFFFFFFu) && std::chrono::steady_clock::now() < deadline) {
        const Screenshot shot = display_->screenshot();
        if (shot.width == 0) continue;
        corner = shot.at(left + 360, status->y - 2);
        ink = 0;
        for (int y = top; y < status->y; ++y)
            for (int x = left; x < left + 361; ++x) {
                const std::uint32_t rgb = shot.at(x, y);
                ink += (rgb >> 16) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) < 0x180;
            }
    }
    EXPECT_EQ(corner, 0xFFFFFFu) << "the background is not white";
    EXPECT_GE(ink, 20) << "no notice in the window";
    keepScreenshot("notice");
    EXPECT_EQ(closeWithTheCloseBox(), 0) << program_->output();
    const std::string settings = testsupport::readText(folder_.path() / "TAVREL.ini");
    EXPECT_NE(settings.find("TOP=433\nLEFT=659\n"), std::string::npos) << settings;
}

// On a small screen without a window manager the Save dialog fits the screen, its name field
// and its buttons on it.
TEST_F(GtkProgramTest, TheSaveDialogFitsASmallScreen) {
    std::string why;
    auto small = XDisplay::start(why, 1024, 600);
    if (!small) GTEST_SKIP() << why;
    start("none", &*small);
    ASSERT_TRUE(dump_->waitFor("window: Waiting...")) << dump_->text();
    const std::string id = small->findWindow("Waiting...");
    ASSERT_FALSE(id.empty());
    small->xdotool("windowfocus --sync " + id);
    small->xdotool("key --delay 50 alt+f o");
    ASSERT_TRUE(dump_->waitFor("save dialog: Set output File Header Name")) << dump_->text();
    std::optional<Screenshot::Box> at;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        at = small->windowGeometry("Set output File Header Name");
        if (at && at->width > 1) break;
    }
    ASSERT_TRUE(at);
    EXPECT_GE(at->x, 0);
    EXPECT_GE(at->y, 0);
    EXPECT_LE(at->x + at->width, 1024);
    EXPECT_LE(at->y + at->height, 600);
    if (const char* folder = std::getenv("TAVREL_SCREENSHOTS"); folder && *folder)
        small->savePng(std::string(folder) + "/save-small-screen.png");
    small->xdotool("key Escape");
    ASSERT_NO_FATAL_FAILURE(waitForNoDialog("save dialog:"));
    program_->signal(SIGINT);
    EXPECT_EQ(program_->wait(), 0) << program_->output();
}

// The display of a test of its own, with the window manager `name` on it ("" for none).
std::optional<XDisplay> displayWith(const std::string& name, std::string& why,
                                    int width = XDisplay::kWidth, int height = XDisplay::kHeight) {
    auto display = XDisplay::start(why, width, height);
    if (display && !name.empty() && !display->startWindowManager(name, why)) return std::nullopt;
    return display;
}

// Whether the window's caption has been drawn at the top of the screen, as after a restore:
// the screen there is the bare root window's black while the window is minimized.
bool captionShown(const XDisplay& display) {
    const Screenshot shot = display.screenshot();
    if (shot.width == 0) return false;
    for (int x = 30; x < 300; ++x)
        if (shot.at(x, 9) != 0x000000u) return true;
    return false;
}

// Minimized, restored (by a double click on the caption left at the bottom of the screen
// where no window manager keeps it, by the window manager where there is one), given a
// double click on its caption, and minimized again by one click on the minimize box: no click
// is swallowed on the way.
TEST_F(GtkProgramTest, TheMinimizeBoxAnswersTheFirstClickAfterARestore) {
    constexpr Point kMinimizeBox{365 - 2 - 16 - 2 - 2 - 16 - 16 + 8, 2 + 2 + 7};
    for (const std::string manager : {"", "openbox", "xfwm4"}) {
        SCOPED_TRACE("window manager: " + (manager.empty() ? "none" : manager));
        startAfresh();
        std::string why;
        auto display = displayWith(manager, why);
        ASSERT_TRUE(display) << why;
        start("none", &*display);
        const std::string restored = "window: Waiting... (365x335 at 0,0, client at 2,39)\n";
        ASSERT_TRUE(dump_->waitFor(restored)) << dump_->text();
        const std::string id = display->findWindow("Waiting...", true);
        ASSERT_FALSE(id.empty());
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!captionShown(*display) && std::chrono::steady_clock::now() < deadline) {
            }
            ASSERT_TRUE(captionShown(*display)) << "the window is not shown";
            click(kMinimizeBox);
            ASSERT_TRUE(dump_->waitFor("client at 2,39) minimized\n")) << dump_->text();
            if (manager.empty())
                display->xdotool("mousemove 60 " + std::to_string(XDisplay::kHeight - 22 + 9) +
                                 " click --repeat 2 --delay 80 1");
            else
                display->xdotool("windowactivate " + id);
            ASSERT_TRUE(dump_->waitFor(restored)) << dump_->text();
            // A double click on the caption of a window that cannot be maximized does nothing,
            // and leaves nothing behind either.
            display->xdotool("mousemove 150 9 click --repeat 2 --delay 80 1");
        }
        program_->signal(SIGINT);
        EXPECT_EQ(program_->wait(), 0) << program_->output();
    }
}

// Where the dialog's owner lies in the description: {x, y} of its client area.
std::optional<Point> clientOrigin(const std::string& description, const std::string& window) {
    const auto at = testsupport::firstMatch(
        description, window + R"( \(\d+x\d+ at (-?\d+),(-?\d+), client at (\d+),(\d+)\))");
    if (!at) return std::nullopt;
    return Point{std::stoi((*at)[1]) + std::stoi((*at)[3]),
                 std::stoi((*at)[2]) + std::stoi((*at)[4])};
}

// The countdown is placed on its owner's client area, where its template puts it (its top-left
// corner). A window manager moves the main window after the countdown was placed (openbox and
// xfwm4 put a window saved partly off the screen wholly on it) or later, with its own keys: the
// countdown goes along, on the screen as in the description.
TEST_F(GtkProgramTest, UnderAWindowManagerTheCountdownStaysOnItsOwner) {
    for (const std::string manager : {"openbox", "xfwm4"}) {
        SCOPED_TRACE(manager);
        startAfresh();
        std::string why;
        auto display = displayWith(manager, why);
        ASSERT_TRUE(display) << why;
        auto camera = pipeCamera("[WINDOW]\nTOP=500\nLEFT=800\n[SYNC_REC]\nENABLE=1\nWAIT_REC=60\n",
                                 &*display);
        const auto onItsOwner = [&](const std::string& d) {
            const auto owner = clientOrigin(d, "window: Tavrel");
            const auto at =
                testsupport::firstMatch(d, R"(dialog: Wait\.\.\. \(194x95 at (-?\d+),(-?\d+),)");
            return owner && at && std::stoi((*at)[1]) == owner->x &&
                   std::stoi((*at)[2]) == owner->y;
        };
        const auto shownAt = [&](const std::string& title, Point where) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::optional<Screenshot::Box> box;
            while (std::chrono::steady_clock::now() < deadline) {
                box = display->windowGeometry(title);
                if (box && box->x == where.x && box->y == where.y) return true;
            }
            ADD_FAILURE() << title << " is at " << (box ? box->x : -1) << "," << (box ? box->y : -1)
                          << ", not " << where.x << "," << where.y;
            return false;
        };
        ASSERT_TRUE(dump_->waitFor("dialog: Wait...")) << dump_->text();
        // Wholly on the screen, moved there by the window manager.
        ASSERT_TRUE(dump_->waitFor("window: Tavrel (365x335 at 659,433")) << dump_->text();
        EXPECT_TRUE(dump_->waitFor(onItsOwner)) << dump_->text();
        EXPECT_TRUE(shownAt("Wait...", Point{661, 472}));
        keepScreenshot("countdown-" + manager);

        display->xdotool("windowmove " + display->findWindow("Tavrel", true) + " 100 100");
        ASSERT_TRUE(dump_->waitFor("window: Tavrel (365x335 at 100,100")) << dump_->text();
        EXPECT_TRUE(dump_->waitFor(onItsOwner)) << dump_->text();
        EXPECT_TRUE(shownAt("Wait...", Point{102, 139}));

        keys("Wait...", "Tab Return");
        waitForNoDialog();
        program_->signal(SIGINT);
        EXPECT_EQ(program_->wait(), 0) << program_->output();
        EXPECT_EQ(recordings(), 0);
    }
}

// With GDK_SCALE=2 every window is drawn at twice its size in screen pixels: the main window
// saved off the screen opens on it (the screen being half as large in the program's pixels),
// the countdown lies on its owner with its default framed, and the picture fills its area
// exactly, pixel for pixel.
TEST_F(GtkProgramTest, AtTwiceTheScaleWindowsDialogsAndThePictureAreTwiceAsLarge) {
    std::string why;
    auto display = displayWith("", why);
    ASSERT_TRUE(display) << why;
    auto camera = pipeCamera("[WINDOW]\nTOP=1200\nLEFT=2000\n[SYNC_REC]\nENABLE=1\nWAIT_REC=60\n",
                             &*display, {{"GDK_SCALE", "2"}});
    ASSERT_TRUE(dump_->waitFor("\"即　実行\" default")) << dump_->text();
    // 1024x768 screen pixels are 512x384 of the program's.
    ASSERT_TRUE(dump_->waitFor("window: Tavrel (365x335 at 147,49, client at 2,39)"))
        << dump_->text();
    ASSERT_TRUE(dump_->waitFor("dialog: Wait... (194x95 at 149,88, client at 2,20)"))
        << dump_->text();
    const auto shownAs = [&](const std::string& title, Screenshot::Box wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::optional<Screenshot::Box> box;
        while (std::chrono::steady_clock::now() < deadline) {
            box = display->windowGeometry(title);
            if (box && box->x == wanted.x && box->y == wanted.y && box->width == wanted.width &&
                box->height == wanted.height)
                return true;
        }
        ADD_FAILURE() << title << " is " << (box ? box->width : -1) << "x"
                      << (box ? box->height : -1) << " at " << (box ? box->x : -1) << ","
                      << (box ? box->y : -1);
        return false;
    };
    EXPECT_TRUE(shownAs("Tavrel", {294, 98, 730, 670}));
    EXPECT_TRUE(shownAs("Wait...", {298, 176, 388, 190}));

    // The default's frame, two screen pixels for each of the program's.
    const auto now = controlBox(dump_->text(), "dialog: Wait...", "button 105,39");
    ASSERT_TRUE(now) << dump_->text();
    const Box scaled{now->x * 2, now->y * 2, now->width * 2, now->height * 2};
    bool framed = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!framed && std::chrono::steady_clock::now() < deadline) {
        const Screenshot shot = display->screenshot();
        const int middle = scaled.y + scaled.height / 2;
        framed = shot.width > 0 && framedAsDefault(shot, scaled) &&
                 shot.at(scaled.x + 2, middle) == 0x000000u &&
                 shot.at(scaled.x + 3, middle) == 0x000000u;
    }
    EXPECT_TRUE(framed) << "no default frame at twice the size";
    keepScreenshot("scale-2-wait");

    // Cancelled: the camera is previewed. Its picture (colour bars at the top) fills the video
    // window's 720x480 screen pixels, and nothing of it lies beside them.
    keys("Wait...", "Tab Return");
    ASSERT_TRUE(dump_->waitFor([](const std::string& d) {
        return numberAfter(d, "pictures: ") >= 2;
    })) << dump_->text();
    const auto video = controlBox(dump_->text(), "window:", "video");
    ASSERT_TRUE(video) << dump_->text();
    ASSERT_EQ(video->width, 360);
    const int left = video->x * 2, right = left + 720, row = video->y * 2 + 10;
    bool fills = false;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fills && std::chrono::steady_clock::now() < deadline) {
        const Screenshot shot = display->screenshot();
        if (shot.width == 0) continue;
        fills = shot.at(left - 1, row) == 0xFFFFFFu && shot.at(right, row) == 0xFFFFFFu;
        for (int x = left; x < right; ++x) fills = fills && shot.at(x, row) != 0xFFFFFFu;
    }
    EXPECT_TRUE(fills) << "the picture does not fill its 720 screen pixels";
    keepScreenshot("scale-2-preview");
    program_->signal(SIGINT);
    EXPECT_EQ(program_->wait(), 0) << program_->output();
}

}  // namespace
}  // namespace tavrel::e2e
