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
    EXPECT_TRUE(slot.put(7, filled(4, 2, 0x111111)));
    EXPECT_FALSE(slot.put(7, filled(4, 2, 0x222222)));  // a wake-up is already on its way
    EXPECT_FALSE(slot.put(8, filled(2, 2, 0x333333)));
    WindowId window = 0;
    std::shared_ptr<const Image> shown;
    ASSERT_TRUE(slot.take(window, shown));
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

TEST(Paths, BaseNameTakesEitherSeparator) {
    EXPECT_EQ(baseName("c:\\DV.avi"), "DV.avi");
    EXPECT_EQ(baseName("/home/a/trip.avi"), "trip.avi");
    EXPECT_EQ(baseName("DV.avi"), "DV.avi");
}

}  // namespace
}  // namespace tavrel::ui::gtk
