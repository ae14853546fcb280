// The toolbar strip: ten 16-pixel images of transport controls, drawn into a 4-bit bitmap with
// the standard 16-colour palette on light grey.

#include <cstdlib>

#include "res/resource.h"
#include "res/resources_internal.h"

namespace {

enum Colour : BYTE { Black = 0, Green = 2, Navy = 4, Grey = 7, Red = 9, Blue = 12 };

constexpr int kWidth = 188;
constexpr int kHeight = 15;

class Canvas {
  public:
    explicit Canvas(std::vector<BYTE>& pixels) : pixels_(pixels) {}

    void set(int x, int y, BYTE colour) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight)
            pixels_[static_cast<std::size_t>(y * kWidth + x)] = colour;
    }
    void rect(int x0, int y0, int x1, int y1, BYTE colour) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, colour);
    }
    // A triangle with its flat side at `base` and its point `length` columns away, pointing
    // right (direction 1) or left (-1), centred on the image's middle row.
    void triangle(int base, int length, int direction, BYTE colour) {
        constexpr int middle = 7;
        for (int i = 0; i < length; ++i) {
            const int half = (length - 1 - i) * 6 / std::max(1, length - 1);
            for (int y = middle - half; y <= middle + half; ++y)
                set(base + direction * i, y, colour);
        }
    }
    void disc(int cx, int cy, int radius, BYTE colour) {
        for (int y = cy - radius; y <= cy + radius; ++y)
            for (int x = cx - radius; x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius + radius)
                    set(x, y, colour);
    }

  private:
    std::vector<BYTE>& pixels_;
};

}  // namespace

BitmapResource MakeToolbarBitmap() {
    BitmapResource bitmap{
        IDB_TOOLBAR,
        kWidth,
        kHeight,
        4,
        {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
         0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF},
        std::vector<BYTE>(kWidth * kHeight, Grey)};
    Canvas c(bitmap.pixels);
    auto at = [](int image) { return image * 16; };

    c.triangle(at(0) + 5, 7, 1, Black);          // 0 play
    c.rect(at(1) + 4, 2, at(1) + 6, 12, Black);  // 1 pause
    c.rect(at(1) + 9, 2, at(1) + 11, 12, Black);
    c.rect(at(2) + 3, 3, at(2) + 11, 11, Black);  // 2 stop
    c.disc(at(3) + 7, 7, 5, Red);                 // 3 record
    c.triangle(at(4) + 2, 6, 1, Black);           // 4 fast forward
    c.triangle(at(4) + 8, 6, 1, Black);
    c.triangle(at(5) + 13, 6, -1, Black);  // 5 rewind
    c.triangle(at(5) + 7, 6, -1, Black);
    c.triangle(at(6) + 2, 6, 1, Blue);  // 6 two blue, right
    c.triangle(at(6) + 8, 6, 1, Blue);
    c.triangle(at(7) + 3, 7, 1, Navy);  // 7 skip forward
    c.rect(at(7) + 10, 1, at(7) + 11, 13, Navy);
    c.rect(at(8) + 3, 1, at(8) + 4, 13, Navy);  // 8 skip back
    c.triangle(at(8) + 12, 7, -1, Navy);
    c.triangle(at(9) + 13, 6, -1, Blue);  // 9 two blue, left
    c.triangle(at(9) + 7, 6, -1, Blue);
    c.rect(at(10) + 6, 1, at(10) + 8, 9, Green);  // the unused exclamation mark
    c.rect(at(10) + 6, 11, at(10) + 8, 13, Green);
    return bitmap;
}
