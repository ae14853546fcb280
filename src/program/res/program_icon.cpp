// The program's icon: a small camcorder in front of a tape, 32 by 32 with a 256-colour palette.

#include "res/resources_internal.h"

namespace {

// Palette indices: Clear is 0 and the others run 1 to 8 in order, so each name is also its own
// palette entry.
enum Colour : BYTE { Clear = 0, Body, Shade, Lens, Glass, Glint, Tape, Label, Lamp };

}  // namespace

IconResource MakeProgramIcon() {
    // The icon starts fully transparent: every pixel is Clear and every mask bit is 1, and palette
    // entries past Lamp stay 0.
    IconResource icon{"DVICON",
                      32,
                      32,
                      std::vector<DWORD>(256, 0x000000),
                      std::vector<BYTE>(32 * 32, Clear),
                      std::vector<BYTE>(32 * 32, 1)};
    icon.palette[Body] = 0x2B3A55;
    icon.palette[Shade] = 0x1A2335;
    icon.palette[Lens] = 0x101010;
    icon.palette[Glass] = 0x3C7DD9;
    icon.palette[Glint] = 0xE8F1FF;
    icon.palette[Tape] = 0x303030;
    icon.palette[Label] = 0xF2C14E;
    icon.palette[Lamp] = 0xE53935;
    // Clips to the 32 by 32 grid and clears the mask bit, which makes the pixel opaque.
    auto set = [&](int x, int y, BYTE colour) {
        if (x < 0 || x >= 32 || y < 0 || y >= 32) return;
        icon.pixels[static_cast<std::size_t>(y * 32 + x)] = colour;
        icon.mask[static_cast<std::size_t>(y * 32 + x)] = 0;
    };
    auto rect = [&](int x0, int y0, int x1, int y1, BYTE colour) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, colour);
    };
    // Fills the points whose squared distance from the centre is at most r squared; an r of 1
    // gives five pixels in a plus, since the corners lie at 2.
    auto disc = [&](int cx, int cy, int r, BYTE colour) {
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, colour);
    };

    // Later shapes paint over earlier ones: the body's top row, y 12, covers the cassette's bottom
    // row from x 14 to 24.
    rect(14, 3, 30, 12, Tape);  // the cassette behind
    rect(17, 5, 27, 7, Label);
    disc(19, 10, 1, Label);
    disc(25, 10, 1, Label);
    rect(2, 12, 24, 27, Body);  // the camcorder body
    rect(2, 25, 24, 27, Shade);
    rect(24, 15, 30, 24, Shade);  // the lens hood
    disc(12, 19, 6, Lens);
    disc(12, 19, 4, Glass);
    disc(10, 17, 1, Glint);
    disc(21, 14, 1, Lamp);  // the recording lamp
    return icon;
}
