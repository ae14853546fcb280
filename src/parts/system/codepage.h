#pragma once
// Text conversion between the program's code page 932 (Shift_JIS with the NEC and IBM
// extensions, as Windows defines it), UTF-8 and UTF-16.

#include <string>
#include <string_view>

#include "system/result.h"

namespace tavrel::codepage {

enum class Encoding { Cp932, Utf8, Utf16 };

// Strict conversions: the first sequence that is invalid in the source, or that the target
// cannot represent, is an error naming its byte offset in the input. Into code page 932 that
// includes every character that would not come back unchanged ("¥", which would become "\\").
Result<std::string> cp932ToUtf8(std::string_view text);
Result<std::string> utf8ToCp932(std::string_view text);
Result<std::u16string> cp932ToUtf16(std::string_view text);
Result<std::string> utf16ToCp932(std::u16string_view text);
Result<std::u16string> utf8ToUtf16(std::string_view text);
Result<std::string> utf16ToUtf8(std::u16string_view text);

// Lossy conversions never fail: each sequence that does not convert becomes one replacement
// character (U+FFFD, or `narrowReplacement` in code page 932) and `replaced` is set.
struct Lossy {
    char narrowReplacement = '?';
    bool replaced = false;
};
std::string cp932ToUtf8(std::string_view text, Lossy& lossy);
std::string utf8ToCp932(std::string_view text, Lossy& lossy);
std::u16string cp932ToUtf16(std::string_view text, Lossy& lossy);
std::string utf16ToCp932(std::u16string_view text, Lossy& lossy);
std::u16string utf8ToUtf16(std::string_view text, Lossy& lossy);
std::string utf16ToUtf8(std::u16string_view text, Lossy& lossy);

// True for the first byte of a two-byte character of code page 932. The second byte of such a
// character may look like ASCII ("\\", letters), so byte-wise scans must step over it.
constexpr bool isCp932LeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
}

// ASCII-only case folding that leaves the second byte of a two-byte character alone.
std::string foldCp932Case(std::string_view text);
bool equalsCp932IgnoringCase(std::string_view a, std::string_view b);

}  // namespace tavrel::codepage
