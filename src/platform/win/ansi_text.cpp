#include "win/ansi_text.h"

#include "system/codepage.h"

namespace tavrel::win {
namespace {

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

// What a person sees must always come out, so bytes that are not text in the code page become
// replacement characters rather than an error.
std::string ansiToUtf8(std::string_view ansi) {
    if (isAscii(ansi)) return std::string(ansi);
    codepage::Lossy lossy;
    return codepage::cp932ToUtf8(ansi, lossy);
}

std::string utf8ToAnsi(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    codepage::Lossy lossy;
    return codepage::utf8ToCp932(utf8, lossy);
}

}  // namespace tavrel::win
