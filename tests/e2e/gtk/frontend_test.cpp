// The GTK front end in this process on a virtual display, with a window model written by the
// test: what it shows, read back from its description and from screenshots, and what a
// person's clicks and keys turn into.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <unistd.h>

#include "display_suite.h"
#include "fake_model.h"
#include "frontends/gtk/gtk_frontend.h"
#include "mock_logind.h"
#include "x_display.h"

namespace tavrel::e2e {
namespace {

using ui::WindowKind;

constexpr ui::WindowId kMain = 1;
constexpr ui::WindowId kToolbar = 2;
constexpr ui::WindowId kVideo = 3;
constexpr ui::WindowId kStatus = 4;
constexpr ui::WindowId kDialog = 20;
constexpr std::uint32_t kFace = 0xC0C0C0;

// The main window as the program lays it out: frame 2, caption 18, menu bar 19.
constexpr ui::Rect kMainClient{2, 39, 361, 294};
constexpr ui::Rect kVideoRect{0, 28, 360, 240};

ui::WindowView view(ui::WindowId id, ui::WindowId parent, WindowKind kind, ui::Rect rect,
                    std::string text = "", int controlId = 0) {
    ui::WindowView v;
    v.id = id;
    v.parent = parent;
    v.kind = kind;
    v.rect = rect;
    v.text = std::move(text);
    v.controlId = controlId;
    v.visible = true;
    return v;
}

// A 16-pixel toolbar image: a 10-pixel square of one colour on the button face.
ui::Image squareImage(std::uint32_t colour) {
    ui::Image image{16, 16, std::vector<std::uint32_t>(256, kFace)};
    for (int y = 3; y < 13; ++y)
        for (int x = 3; x < 13; ++x) image.pixels[static_cast<std::size_t>(y * 16 + x)] = colour;
    return image;
}

// A picture that changes with every frame: a gradient with a white bar that moves.
ui::Image testPicture(int frame) {
    ui::Image image{kVideoRect.width, kVideoRect.height, {}};
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    const int bar = (frame * 37) % image.width;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            image.pixels[static_cast<std::size_t>(y * image.width + x)] =
                (x >= bar && x < bar + 8)
                    ? 0xFFFFFF
                    : static_cast<std::uint32_t>((x * 255 / image.width) << 16 |
                                                 (y * 255 / image.height) << 8 |
                                                 (frame * 20 % 256));
    return image;
}

void addMainWindow(FakeModel& model) {
    ui::WindowView main = view(kMain, 0, WindowKind::TopLevel, {0, 0, 365, 335}, "Tavrel");
    main.client = kMainClient;
    main.hasCaption = true;
    main.hasCloseBox = true;
    model.tops = {kMain};
    model.views[kMain] = main;
    model.views[kToolbar] = view(kToolbar, kMain, WindowKind::Toolbar, {0, 0, 361, 28});
    model.views[kVideo] = view(kVideo, kMain, WindowKind::VideoWindow, kVideoRect);
    model.views[kStatus] = view(kStatus, kMain, WindowKind::StatusBar, {-1, 275, 363, 20});
    ui::MenuItemView file{"&File", 0, false, false, {}};
    file.items = {{"Set &Output File Header...", 1020, false, true, {}},
                  {"E&xit", 1023, false, false, {}}};
    ui::MenuItemView help{"&Help", 0, false, false, {{"&About...", 1039, false, false, {}}}};
    model.menus[kMain] = {file, help};
    model.buttons = {{0, -1, true, true, false, false}, {1001, 0, false, true, false, false},
                     {0, -1, true, true, false, false}, {1000, 2, false, true, false, false},
                     {0, -1, true, true, false, false}, {1003, 3, false, false, true, false}};
    model.images = {squareImage(0x0000FF), squareImage(0x00FF00), squareImage(0x000000),
                    squareImage(0xFF0000)};
    model.status = {{71, 292, -1}, {"SyncRec ON", "Preview Only", "Cam Mode"}};
}

void addDialog(FakeModel& model) {
    ui::WindowView dialog = view(kDialog, kMain, WindowKind::Dialog, {60, 60, 200, 150}, "SyncRec");
    dialog.client = {2, 20, 196, 128};
    dialog.hasCaption = true;
    dialog.hasCloseBox = true;
    model.tops.push_back(kDialog);
    model.views[kDialog] = dialog;
    model.views[21] = view(21, kDialog, WindowKind::CheckBox, {10, 4, 100, 22}, "&SyncRec", 4000);
    model.views[22] =
        view(22, kDialog, WindowKind::RadioButton, {20, 30, 100, 22}, "何もしない", 4001);
    model.views[23] =
        view(23, kDialog, WindowKind::RadioButton, {20, 52, 100, 22}, "電源OFF", 4004);
    model.views[23].checked = true;
    model.views[23].enabled = false;
    model.views[24] = view(24, kDialog, WindowKind::Static, {110, 30, 80, 16}, "あと  5秒", -1);
    model.views[25] = view(25, kDialog, WindowKind::PushButton, {60, 100, 70, 22}, "OK", 1);
    model.views[25].isDefault = true;
    model.modal = kDialog;
}

class GtkFrontEndTest : public DisplaySuite {
  protected:
    static void SetUpTestSuite() {
        DisplaySuite::SetUpTestSuite();
        if (display_) setenv("DISPLAY", display_->name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        // Sound goes nowhere here, whatever the machine has.
        setenv("PULSE_SERVER", "unix:/nonexistent/tavrel-test", 1);
        // The file chooser keeps its settings in memory, not in a desktop session's store.
        setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    void SetUp() override {
        DisplaySuite::SetUp();
        if (IsSkipped()) return;
        auto made = ui::GtkFrontEnd::create({});
        ASSERT_TRUE(made.ok()) << made.error().message;
        frontEnd_ = std::move(made.value());
        frontEnd_->attach(model_, model_);
        addMainWindow(model_);
    }

    void show(ui::WindowId id, ui::Change what = ui::Change::Visible) {
        frontEnd_->changed(id, what, 0);
        frontEnd_->settle();
    }

    bool described(const std::string& text) {
        return frontEnd_->describe().find(text) != std::string::npos;
    }

    // Where a point of a window's client area is on the screen.
    static std::pair<int, int> onScreen(const ui::WindowView& window, int x, int y) {
        return {window.rect.x + window.client.x + x, window.rect.y + window.client.y + y};
    }

    void click(int x, int y) {
        display_->xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    void focus(const std::string& title) {
        const std::string window = display_->findWindow(title);
        ASSERT_FALSE(window.empty()) << "no window " << title;
        display_->xdotool("windowfocus --sync " + window);
    }

    FakeModel model_;
    std::unique_ptr<ui::GtkFrontEnd> frontEnd_;
};

TEST_F(GtkFrontEndTest, MainWindowHasTheModelsSizeMenuToolbarAndStatusBar) {
    show(kMain);
    const std::string shown = frontEnd_->describe();
    EXPECT_NE(shown.find("window: Tavrel (365x335 at 0,0, client at 2,39)"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("menu File: [Set Output File Header... grayed] [Exit]"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("menu Help: [About...]"), std::string::npos) << shown;
    EXPECT_NE(shown.find("toolbar 0,0 361x28 [1001 at 9] [1000 at 40] [1003 grayed at 71]"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("edges 71 292 -1 | SyncRec ON | Preview Only | Cam Mode"),
              std::string::npos)
        << shown;

    // The buttons' pictures come from the toolbar bitmap; a grayed one shows only its shadow.
    const Screenshot shot = display_->screenshot();
    ASSERT_GT(shot.width, 0);
    const auto [previewX, previewY] = onScreen(model_.views[kMain], 9 + 11, 3 + 11);
    EXPECT_EQ(shot.at(previewX, previewY), 0x0000FFu);
    const auto [recordX, recordY] = onScreen(model_.views[kMain], 71 + 11, 3 + 11);
    EXPECT_EQ(shot.at(recordX, recordY), 0x808080u);

    // The full-size picture makes the window larger; a hidden toolbar is not drawn.
    model_.views[kMain].rect = {0, 0, 725, 575};
    model_.views[kMain].client = {2, 39, 721, 534};
    model_.views[kToolbar].visible = false;
    show(kMain, ui::Change::Geometry);
    EXPECT_TRUE(described("window: Tavrel (725x575 at 0,0, client at 2,39)"))
        << frontEnd_->describe();
    EXPECT_TRUE(described("  toolbar hidden")) << frontEnd_->describe();
}

TEST_F(GtkFrontEndTest, VideoWindowShowsTheNewestPicturePixelForPixel) {
    show(kMain);
    const auto [left, top] = onScreen(model_.views[kMain], kVideoRect.x, kVideoRect.y);
    auto expectShown = [&, left = left, top = top](const Screenshot& shot, int frame) {
        const ui::Image picture = testPicture(frame);
        int wrong = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (shot.at(left + x, top + y) !=
                    picture.pixels[static_cast<std::size_t>(y * picture.width + x)])
                    ++wrong;
        EXPECT_EQ(wrong, 0) << "pixels unlike frame " << frame;
    };

    frontEnd_->picture(kVideo, std::make_shared<const ui::Image>(testPicture(1)));
    frontEnd_->settle();
    const Screenshot first = display_->screenshot();
    expectShown(first, 1);

    frontEnd_->picture(kVideo, std::make_shared<const ui::Image>(testPicture(2)));
    frontEnd_->settle();
    const Screenshot second = display_->screenshot();
    expectShown(second, 2);
    const auto changed = Screenshot::difference(first, second);
    EXPECT_GT(changed.width, 0);
    EXPECT_GE(changed.x, left);
    EXPECT_GE(changed.y, top);
    EXPECT_LE(changed.x + changed.width, left + kVideoRect.width);
    EXPECT_LE(changed.y + changed.height, top + kVideoRect.height);

    // A streaming thread hands pictures over faster than they can be drawn: it is never held
    // up, and the newest picture is the one on the screen.
    std::thread streaming([this] {
        for (int frame = 3; frame <= 200; ++frame)
            frontEnd_->picture(kVideo, std::make_shared<const ui::Image>(testPicture(frame)));
    });
    streaming.join();
    frontEnd_->settle();
    expectShown(display_->screenshot(), 200);
}

// A picture of four coloured quarters with a yellow band along its bottom sixth: stretched
// whole, each corner of the window shows its quarter and the bottom edge the band.
ui::Image quarters(int width, int height) {
    ui::Image image{width, height,
                    std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.pixels[static_cast<std::size_t>(y * width + x)] =
                y >= height - height / 6 ? 0xFFFF00u
                : y < height / 2         ? (x < width / 2 ? 0xFF0000u : 0x00FF00u)
                                         : (x < width / 2 ? 0x0000FFu : 0xFFFFFFu);
    return image;
}

TEST_F(GtkFrontEndTest, VideoWindowStretchesEachPictureWholeToItsRectangle) {
    struct Case {
        const char* what;
        ui::Rect window;
        int pictureWidth, pictureHeight;
    };
    const Case cases[] = {
        {"half-size NTSC picture in a full-size window", {0, 28, 720, 480}, 360, 240},
        {"half-size PAL picture in a half-size window", {0, 28, 360, 240}, 360, 288},
        {"half-size picture in a quarter-size window", {0, 28, 180, 120}, 360, 240},
        {"half-size picture in a DC-size window", {0, 28, 88, 60}, 360, 240},
    };
    model_.views[kMain].rect = {0, 0, 725, 575};
    model_.views[kMain].client = {2, 39, 721, 534};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model_.views[kVideo].rect = c.window;
        show(kMain, ui::Change::Geometry);
        frontEnd_->picture(
            kVideo, std::make_shared<const ui::Image>(quarters(c.pictureWidth, c.pictureHeight)));
        frontEnd_->settle();
        const Screenshot shot = display_->screenshot();
        ASSERT_GT(shot.width, 0);
        const auto [left, top] = onScreen(model_.views[kMain], c.window.x, c.window.y);
        const int right = left + c.window.width - 1;
        const int bottom = top + c.window.height - 1;
        EXPECT_EQ(shot.at(left + 1, top + 1), 0xFF0000u);
        EXPECT_EQ(shot.at(right - 1, top + 1), 0x00FF00u);
        EXPECT_EQ(shot.at(left + 1, bottom - c.window.height / 6 - 2), 0x0000FFu);
        EXPECT_EQ(shot.at(right - 1, bottom - c.window.height / 6 - 2), 0xFFFFFFu);
        EXPECT_EQ(shot.at((left + right) / 2, bottom), 0xFFFF00u) << "the bottom is lost";
        // Nothing of the picture outside its window.
        EXPECT_NE(shot.at(right + 2, top + 1), 0x00FF00u);
    }
}

TEST_F(GtkFrontEndTest, CaptionBoxesSystemMenuAndDraggingBecomeInput) {
    ui::WindowView& main = model_.views[kMain];
    main.hasMinimizeBox = true;
    model_.iconImage = squareImage(0xFF0000);
    show(kMain);
    // The minimize box: left of the grayed maximize box, which is 2 pixels left of the close box.
    const int minimizeX = 365 - 2 - 16 - 2 - 2 - 16 - 16 + 8;
    click(minimizeX, 2 + 2 + 7);
    EXPECT_EQ(model_.nextInput(), "minimize 1");

    // Minimized where no window manager keeps it: only its caption, at the bottom left.
    EXPECT_TRUE(frontEnd_->picturesWanted(kVideo));
    main.minimized = true;
    show(kMain, ui::Change::Geometry);
    EXPECT_TRUE(described("window: Tavrel (365x335 at 0,0, client at 2,39) minimized"))
        << frontEnd_->describe();
    EXPECT_FALSE(frontEnd_->picturesWanted(kVideo)) << "a minimized window's video is decoded";
    Screenshot shot = display_->screenshot();
    EXPECT_NE(shot.at(100, 100), kFace) << "the window is still shown";
    const int shelfTop = XDisplay::kHeight - 22;
    EXPECT_EQ(shot.at(1, shelfTop + 1), 0xFFFFFFu) << "no caption at the bottom left";
    click(160 - 2 - 16 - 2 - 2 - 16 - 16 + 8, shelfTop + 2 + 7);
    EXPECT_EQ(model_.nextInput(), "restore 1");
    main.minimized = false;
    show(kMain, ui::Change::Geometry);
    shot = display_->screenshot();
    EXPECT_EQ(shot.at(100, 100), 0x000000u) << "the window is not back";
    EXPECT_TRUE(frontEnd_->picturesWanted(kVideo));

    // The icon opens the system menu; its items that can be chosen are Move, then Minimize.
    click(2 + 1 + 8, 2 + 1 + 8);
    display_->xdotool("key Down Down Return");
    EXPECT_EQ(model_.nextInput(), "minimize 1");

    // Dragging the caption moves the window, and the model hears where it went.
    display_->xdotool("mousemove 150 9 mousedown 1 mousemove 250 109 mousemove 350 209 mouseup 1");
    std::string move;
    for (std::string next = model_.nextInput(); !next.empty(); next = model_.nextInput()) {
        move = next;
        if (next == "move 1 to 200,200") break;
    }
    EXPECT_EQ(move, "move 1 to 200,200");

    // Alt+Space opens it too, and its Move moves the window with the arrow keys, 8 pixels a
    // press, until Enter.
    display_->xdotool("mousemove 300 300 key alt+space");
    display_->xdotool("key --delay 100 Down Return Right Right Down Return");
    for (std::string next = model_.nextInput(); !next.empty(); next = model_.nextInput()) {
        move = next;
        if (next == "move 1 to 216,208") break;
    }
    EXPECT_EQ(move, "move 1 to 216,208");
}

TEST_F(GtkFrontEndTest, DialogShowsTheModelsControlsAndTurnsClicksAndKeysIntoInput) {
    show(kMain);
    addDialog(model_);
    show(kDialog);
    const std::string shown = frontEnd_->describe();
    EXPECT_NE(shown.find("dialog: SyncRec (200x150 at 60,60, client at 2,20) modal"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("check 10,4 100x22 \"SyncRec\" off\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("radio 20,30 100x22 \"何もしない\" off\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("radio 20,52 100x22 \"電源OFF\" on disabled\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("text 110,30 80x16 \"あと  5秒\""), std::string::npos) << shown;
    EXPECT_NE(shown.find("button 60,100 70x22 \"OK\" default"), std::string::npos) << shown;

    // A click asks the model; the box shows the model's answer, not its own guess.
    const auto [checkX, checkY] = onScreen(model_.views[kDialog], 10 + 8, 4 + 11);
    click(checkX, checkY);
    EXPECT_EQ(model_.nextInput(), "click 20 4000");
    frontEnd_->settle();
    EXPECT_TRUE(described("check 10,4 100x22 \"SyncRec\" off\n"));
    model_.views[21].checked = true;
    show(21, ui::Change::Check);
    EXPECT_TRUE(described("check 10,4 100x22 \"SyncRec\" on\n"));

    // A disabled control takes no clicks; a radio button is clicked like any other.
    const auto [offX, offY] = onScreen(model_.views[kDialog], 20 + 8, 52 + 11);
    click(offX, offY);
    const auto [noneX, noneY] = onScreen(model_.views[kDialog], 20 + 8, 30 + 11);
    click(noneX, noneY);
    EXPECT_EQ(model_.nextInput(), "click 20 4001");

    focus("SyncRec");
    display_->xdotool("key Return");
    EXPECT_EQ(model_.nextInput(), "key 20 enter");
    display_->xdotool("key Escape");
    EXPECT_EQ(model_.nextInput(), "key 20 escape");
    // The dialog manager's keys are the model's too: GTK moves no focus of its own.
    for (const auto& [key, input] :
         {std::pair{"Tab", "tab"}, std::pair{"shift+Tab", "backtab"}, std::pair{"Down", "down"},
          std::pair{"Left", "left"}, std::pair{"space", "space"}}) {
        display_->xdotool(std::string("key ") + key);
        EXPECT_EQ(model_.nextInput(), std::string("key 20 ") + input);
    }

    // The close box: 14 pixels high at the right end of the caption.
    click(60 + 200 - 2 - 14 - 4 + 8, 60 + 2 + 7);
    EXPECT_EQ(model_.nextInput(), "close 20");

    model_.modal = 0;
    frontEnd_->changed(kDialog, ui::Change::Destroyed, 0);
    frontEnd_->settle();
    EXPECT_FALSE(described("dialog:"));
}

TEST_F(GtkFrontEndTest, MenuMnemonicsToolbarButtonsAndCloseBoxBecomeCommands) {
    show(kMain);
    focus("Tavrel");
    // The grayed item's mnemonic does nothing; the next one chosen is Exit.
    display_->xdotool("key alt+f");
    display_->xdotool("key o");
    display_->xdotool("key x");
    EXPECT_EQ(model_.nextInput(), "menu 1023");

    const ui::WindowView& main = model_.views[kMain];
    const auto [recordX, recordY] = onScreen(main, 71 + 11, 3 + 11);
    click(recordX, recordY);
    const auto [stopX, stopY] = onScreen(main, 40 + 11, 3 + 11);
    click(stopX, stopY);
    EXPECT_EQ(model_.nextInput(), "press 1000");

    click(365 - 2 - 14 - 4 + 8, 2 + 7);
    EXPECT_EQ(model_.nextInput(), "close 1");
}

TEST_F(GtkFrontEndTest, SaveDialogOffersTheFilterAndAnswersWithThePath) {
    show(kMain);
    // The dialog opens in the folder the platform mapped the name's drive to, not in the
    // current directory.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tavrel-save-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const ui::SaveDialogRequest request{"Set output File Header Name",
                                        "c:\\DV.avi",
                                        {{"Microsoft AVI", "*.avi"}},
                                        {},
                                        folder.string()};
    frontEnd_->saveDialogOpened(request);
    frontEnd_->settle();
    EXPECT_TRUE(described(
        "save dialog: Set output File Header Name | filter Microsoft AVI *.avi | name DV.avi"))
        << frontEnd_->describe();
    focus("Set output File Header Name");
    display_->xdotool("key Return");
    const std::string answer = model_.nextInput();
    EXPECT_EQ(answer, "save " + (folder / "DV.avi").string());
    std::filesystem::remove_all(folder);
    frontEnd_->settle();
    EXPECT_FALSE(described("save dialog:"));

    // Closed by the program: gone without an answer.
    frontEnd_->saveDialogOpened(request);
    frontEnd_->saveDialogClosed();
    frontEnd_->settle();
    EXPECT_FALSE(described("save dialog:"));
}

// The flags of SetThreadExecutionState: the screen saver stays off while the display is asked
// for, and the window lets it go, once it has its cookie, when the display is no longer asked.
TEST_F(GtkFrontEndTest, TheDisplayRequestHoldsOffTheScreenSaverUntilItEnds) {
    constexpr std::uint32_t kContinuous = 0x80000000;
    constexpr std::uint32_t kSystem = 0x1;
    constexpr std::uint32_t kDisplay = 0x2;
    testing::PrivateBus bus;
    testing::ScopedVariable sessionBus("DBUS_SESSION_BUS_ADDRESS", bus.address());
    testing::MockScreenSaver screenSaver(bus);

    frontEnd_->executionStateChanged(kContinuous | kSystem | kDisplay);
    ASSERT_TRUE(screenSaver.waitForCalls(1));
    frontEnd_->executionStateChanged(kContinuous | kSystem);
    ASSERT_TRUE(screenSaver.waitForCalls(2));
    EXPECT_EQ(screenSaver.calls(),
              (std::vector<std::string>{"Inhibit [<'Tavrel'>, <'DV capture and recording'>]",
                                        "UnInhibit [<uint32 7>]"}));
    EXPECT_FALSE(described("notice:")) << frontEnd_->describe();
}

TEST_F(GtkFrontEndTest, WithoutASessionBusTheScreenSaverGivesANoticeAndTheWindowGoesOn) {
    testing::ScopedVariable sessionBus("DBUS_SESSION_BUS_ADDRESS",
                                       "unix:path=/nonexistent/tavrel-test-session");
    const std::string notice = "notice: keep awake: the screen saver is not held off";
    show(kMain);
    frontEnd_->executionStateChanged(0x80000003);
    // The failure comes from GDBus's own thread; the description is asked for until it shows,
    // for a bounded real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!described(notice) && std::chrono::steady_clock::now() < deadline) {
    }
    const std::string shown = frontEnd_->describe();
    EXPECT_NE(shown.find(notice), std::string::npos) << shown;
    EXPECT_NE(shown.find("keep awake: system display"), std::string::npos) << shown;
    EXPECT_NE(shown.find("window: Tavrel"), std::string::npos) << shown;
}

}  // namespace
}  // namespace tavrel::e2e
