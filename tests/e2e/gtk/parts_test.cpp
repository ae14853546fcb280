// The pieces of the GTK front end that need no display: the picture hand-over, the sound
// buffer, and the translation of the model's texts and images.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/picture_slot.h"
#include "frontends/gtk/snapshot.h"
#include "frontends/gtk/sound_output.h"

namespace tavrel::ui::gtk {
namespace {

std::shared_ptr<const Image> filled(int width, int height, std::uint32_t colour) {
    return std::make_shared<const Image>(
        Image{width, height,
              std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, colour)});
}

TEST(PictureSlot, KeepsTheNewestAndWakesTheReaderOncePerTake) {
    PictureSlot slot;
    EXPECT_FALSE(slot.awaited());
    EXPECT_TRUE(slot.put(7, filled(4, 2, 0x111111)));
    EXPECT_FALSE(slot.put(7, filled(4, 2, 0x222222)));  // a wake-up is already on its way
    EXPECT_FALSE(slot.put(8, filled(2, 2, 0x333333)));
    EXPECT_TRUE(slot.awaited());
    WindowId window = 0;
    std::shared_ptr<const Image> shown;
    ASSERT_TRUE(slot.take(window, shown));
    EXPECT_FALSE(slot.awaited());
    EXPECT_EQ(window, 8u);
    EXPECT_EQ(shown->width, 2);
    EXPECT_EQ(shown->pixels, filled(2, 2, 0x333333)->pixels);
    EXPECT_EQ(slot.replaced(), 2u);
    EXPECT_FALSE(slot.take(window, shown));  // nothing new
    EXPECT_TRUE(slot.put(8, filled(2, 2, 0x444444)));
}

TEST(PictureSlot, RefusesPicturesWithoutTheirPixels) {
    PictureSlot slot;
    const Image cases[] = {{0, 0, {}}, {4, 4, std::vector<std::uint32_t>(15)}, {-1, 2, {}}};
    for (const Image& image : cases)
        EXPECT_FALSE(slot.put(1, std::make_shared<const Image>(image)));
    EXPECT_FALSE(slot.put(1, nullptr));
    EXPECT_EQ(slot.received(), 0u);
}

TEST(SoundOutput, WithoutAServerSoundIsDroppedAndTheCallerNeverWaits) {
    setenv("PULSE_SERVER", "unix:/nonexistent/tavrel-test", 1);
    SoundOutput output;
    std::vector<std::int16_t> block(1602 * 2, 1000);  // one NTSC frame of 48 kHz stereo
    constexpr int kBlocks = 300;                      // ten seconds of it
    for (int i = 0; i < kBlocks; ++i) output.play(block.data(), 1602, 48000, 2);
    // At most the short buffer (a fifth of a second) can be waiting; the rest is dropped.
    EXPECT_GE(output.droppedFrames(), 1602u * kBlocks - 48000u / 5);
    // Nonsense is ignored rather than played.
    output.play(nullptr, 10, 48000, 2);
    output.play(block.data(), 10, 0, 2);
    output.play(block.data(), 10, 48000, 0);
}

TEST(Labels, MnemonicsBecomeGtksAndPlainTextLosesThem) {
    const struct {
        const char* model;
        const char* mnemonic;
        const char* plain;
    } cases[] = {
        {"Set &Output File Header...", "Set _Output File Header...", "Set Output File Header..."},
        {"E&xit", "E_xit", "Exit"},
        {"Save && Go", "Save & Go", "Save & Go"},
        {"snake_case &name", "snake__case _name", "snake_case name"},
        {"何もしない", "何もしない", "何もしない"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mnemonicLabel(c.model), c.mnemonic) << c.model;
        EXPECT_EQ(plainLabel(c.model), c.plain) << c.model;
        EXPECT_EQ(fromMnemonic(mnemonicLabel(c.model)), c.plain) << c.model;
    }
}

TEST(Images, GrayedButtonShowsTheShapeInShadowWithAHighlightBelowRight) {
    constexpr std::uint32_t kFace = 0xC0C0C0;
    Image image = *filled(4, 4, kFace);
    image.pixels[1 * 4 + 1] = 0xFF0000;  // one red pixel at 1,1
    const Image grayed = grayedImage(image, kFace);
    EXPECT_EQ(grayed.pixels[1 * 4 + 1], 0x808080u);
    EXPECT_EQ(grayed.pixels[2 * 4 + 2], 0xFFFFFFu);
    EXPECT_EQ(grayed.pixels[0], kFace);
    EXPECT_EQ(grayed.pixels[3 * 4 + 3], kFace);
}

// The status bar of the 365-pixel window: parts end at 70 and 290, the last at the bar's end.
TEST(StatusBar, APartIsFoundByItsPlaceAndALongTextIsKnownToBeCut) {
    const StatusBarView status{
        {70, 290, -1},
        {"SyncRec OFF", "Error: c:\\DV_20261216_093000.avi: No space left on device", "Cam Mode"}};
    const int width = 363;
    const std::pair<double, int> places[] = {{0, -1},  {5, 0},   {69, 0},  {71, -1},
                                             {100, 1}, {300, 2}, {362, -1}};
    for (const auto& [x, part] : places) EXPECT_EQ(statusPartAt(status, width, x), part) << x;
    EXPECT_TRUE(statusTextFits(status, width, 0));
    EXPECT_FALSE(statusTextFits(status, width, 1));
    EXPECT_TRUE(statusTextFits(status, width, 2));
}

// Only -1 runs to the bar's end; any other edge is where it says, off the bar included. The
// DC-size window's bar is 89 pixels wide and its first edge at -21: its middle part is the one
// seen, the recording status.
TEST(StatusBar, PartsLieWhereTheirEdgesSayClippedToTheBar) {
    struct Case {
        std::vector<int> edges;
        int width;
        std::vector<bool> shown;
        std::vector<std::pair<double, int>> places;
    };
    const Case cases[] = {
        {{-21, 108, -1}, 89, {false, true, false}, {{0, -1}, {5, 1}, {87, 1}}},
        {{70, 290, -1}, 363, {true, true, true}, {{5, 0}, {100, 1}, {300, 2}}},
        {{-5, -1, 50}, 200, {false, true, false}, {{10, 1}, {198, 1}}},
        {{30, 500}, 200, {true, true}, {{10, 0}, {199, -1}, {150, 1}}},
        {{30, 20, -1}, 200, {true, false, true}, {{25, 0}, {40, 2}}},
    };
    for (const Case& c : cases) {
        StatusBarView status{c.edges, std::vector<std::string>(c.edges.size(), "Capt 30 frames")};
        for (std::size_t i = 0; i < c.shown.size(); ++i)
            EXPECT_EQ(statusPartShown(status, c.width, static_cast<int>(i)), c.shown[i])
                << "part " << i << " of edges starting " << c.edges[0];
        for (const auto& [x, part] : c.places)
            EXPECT_EQ(statusPartAt(status, c.width, x), part) << x << " of edges " << c.edges[0];
        // Drawn within the bar whatever the edges: nothing but the bar's face and its parts.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, c.width, 20);
        cairo_t* cr = cairo_create(surface);
        drawStatusBar(cr, c.width, 20, status);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

// A status message cut in its middle keeps whole words at both ends of the cut: "No such file"
// never loses its "No".
TEST(StatusBar, AMiddleCutFallsBetweenWords) {
    const std::string message = "Error: c:\\DV_20261216_093000.avi: No such file or directory";
    const std::string ellipsis = "\u2026";
    for (int width = 60; width <= 400; width += 7) {
        SCOPED_TRACE(width);
        const std::string shown = middleEllipsized(message, width);
        if (shown == message) break;  // wide enough for all of it
        const auto at = shown.find(ellipsis);
        ASSERT_NE(at, std::string::npos) << shown;
        const std::string head = shown.substr(0, at);
        const std::string tail = shown.substr(at + ellipsis.size());
        EXPECT_TRUE(message.starts_with(head)) << shown;
        EXPECT_TRUE(message.ends_with(tail)) << shown;
        // The tail starts at a word's edge, unless no blank was near its cut.
        const std::size_t tailAt = message.size() - tail.size();
        if (tailAt > 0 && message[tailAt - 1] != ' ' && message[tailAt] != ' ') {
            const auto blank = message.find(' ', tailAt);
            EXPECT_TRUE(blank == std::string::npos || blank - tailAt >= 8) << shown;
        }
        EXPECT_EQ(shown.find("\u2026o such"), std::string::npos) << shown;
    }
    EXPECT_EQ(middleEllipsized(message, 2000), message);
}

// A picture drawn in the client area has the window's frame drawn beneath it under a clip, thirty
// times a second, and the caption is left out where the clip does not reach it. Inside any clip
// the frame is exactly the frame drawn whole.
TEST(Chrome, UnderAClipItIsInsideTheClipTheWholeChrome) {
    WindowSnapshot window;
    window.view.kind = WindowKind::TopLevel;
    window.view.text = "Tavrel";
    window.view.rect = {0, 0, 365, 335};
    window.view.client = {2, 39, 361, 294};  // a frame of 2, a caption of 18 and a menu bar
    window.view.hasCaption = window.view.hasCloseBox = window.view.hasMinimizeBox = true;
    window.menu = {MenuItemView{"&File", 1, false, false, {}}};
    const Image icon = *filled(16, 16, 0x336699);
    ChromeState state;
    state.active = true;
    state.icon = &icon;
    const auto draw = [&](const Rect* clip) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 365, 335);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 0, 1);  // a colour the frame has nowhere
        cairo_paint(cr);
        if (clip) {
            cairo_rectangle(cr, clip->x, clip->y, clip->width, clip->height);
            cairo_clip(cr);
        }
        drawChrome(cr, window, state);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        return surface;
    };
    const auto pixel = [](cairo_surface_t* surface, int x, int y) {
        const unsigned char* row =
            cairo_image_surface_get_data(surface) +
            static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFFu;
    };
    cairo_surface_t* whole = draw(nullptr);
    const Rect clips[] = {
        {2, 67, 360, 240},  // the picture: client area only
        {0, 19, 365, 2},    // the caption's last row and the menu bar's first
        {3, 18, 16, 1},     // the icon's last row
        {340, 0, 25, 6},    // the frame's corner and the close box's top
        {0, 300, 365, 35},  // the bottom of the frame
    };
    for (const Rect& clip : clips) {
        cairo_surface_t* clipped = draw(&clip);
        int differing = 0;
        for (int y = clip.y; y < clip.y + clip.height; ++y)
            for (int x = clip.x; x < clip.x + clip.width; ++x)
                differing += pixel(clipped, x, y) != pixel(whole, x, y);
        EXPECT_EQ(differing, 0) << "clip at " << clip.x << "," << clip.y;
        cairo_surface_destroy(clipped);
    }
    cairo_surface_destroy(whole);
}

TEST(Paths, BaseNameTakesEitherSeparator) {
    EXPECT_EQ(baseName("c:\\DV.avi"), "DV.avi");
    EXPECT_EQ(baseName("/home/a/trip.avi"), "trip.avi");
    EXPECT_EQ(baseName("DV.avi"), "DV.avi");
}

}  // namespace
}  // namespace tavrel::ui::gtk
