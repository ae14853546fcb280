#include "platform/win/ansi_text.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace tavrel::win {
namespace {

std::string convert(std::string_view in, const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) break;
        // A byte that is not text in the source code page stands for itself as '?'.
        ++src;
        --srcLeft;
        if (dstLeft > 0) {
            *dst++ = '?';
            --dstLeft;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string ansiToUtf8(std::string_view ansi) {
    if (isAscii(ansi)) return std::string(ansi);
    return convert(ansi, "UTF-8", "CP932");
}

std::string utf8ToAnsi(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    return convert(utf8, "CP932", "UTF-8");
}

}  // namespace tavrel::win
