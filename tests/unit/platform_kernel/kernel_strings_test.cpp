/*
 * Checks the Win32 string and code-page functions as the program relies on them: wsprintfA
 * formatting and its 1024-byte cap, the lstr* byte-string helpers, the ANSI code page and its lead
 * bytes, and both conversion directions between multibyte and wide text. Each conversion test
 * covers three things: the count reported with and without the terminator, the handling of bytes
 * or characters that cannot be converted, and the error code left by GetLastError on refusal.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <functional>
#include <string>
#include <windows.h>

namespace {

// One formatting check: call writes into the buffer it is given and returns the length wsprintfA
// reported, which must equal strlen of expected.
struct FormatCase {
    std::function<int(char*)> call;
    const char* expected;
};

// Worked numbers: -2147483647 - 1 is the smallest int, written out in full; "%u" of -1 is 2^32 - 1
// = 4294967295; "%hd" of 70000 keeps the low 16 bits, 70000 - 65536 = 4464.
TEST(Wsprintf, FormatsWhatTheProgramUses) {
    const FormatCase cases[] = {
        {[](char* b) { return wsprintfA(b, "%d", -2147483647 - 1); }, "-2147483648"},
        {[](char* b) { return wsprintfA(b, "%d:%2d:%2d", 1, 2, 34); }, "1: 2:34"},
        {[](char* b) { return wsprintfA(b, "%3d|%3d", 7, 1234); }, "  7|1234"},
        {[](char* b) { return wsprintfA(b, "%02d%03d", 5, -7); }, "05-07"},
        {[](char* b) { return wsprintfA(b, "%-4d|%-3s|", 5, "a"); }, "5   |a  |"},
        {[](char* b) { return wsprintfA(b, "%s %s", "Rec", "\x98\x5e\x89\xe6"); },
         "Rec \x98\x5e\x89\xe6"},
        {[](char* b) { return wsprintfA(b, "%.2s|%5.3d", "abc", 4); }, "ab|  004"},
        {[](char* b) { return wsprintfA(b, "%u %x %#X", -1, 255, 255); }, "4294967295 ff 0XFF"},
        {[](char* b) { return wsprintfA(b, "%ld %hd %c%%", 7, 70000, 'q'); }, "7 4464 q%"},
        {[](char* b) { return wsprintfA(b, "%s", static_cast<const char*>(nullptr)); }, "(null)"},
    };
    for (const FormatCase& c : cases) {
        // 1024 bytes is enough for every case here, so no case reaches the cap tested below.
        char buffer[1024];
        const int length = c.call(buffer);
        EXPECT_STREQ(buffer, c.expected);
        // The returned length excludes the terminator; streaming expected names the failing case.
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected))) << c.expected;
    }
}

// Output stops at 1023 characters plus the terminator, even though the 2000-character argument
// would need more; the buffer is 1100 bytes of '#' so a write past index 1023 would show.
TEST(Wsprintf, WritesAtMost1024BytesWithTheTerminator) {
    const std::string longText(2000, 'x');
    std::string buffer(1100, '#');
    EXPECT_EQ(wsprintfA(buffer.data(), "%s%d", longText.c_str(), 5), 1023);
    EXPECT_EQ(buffer[1023], '\0');
    // Index 1024 must still be '#': nothing is written past the terminator.
    EXPECT_EQ(buffer[1024], '#');
}

TEST(ByteStrings, CompareCopyAndMeasure) {
    EXPECT_EQ(lstrcmpA("Microsoft DV Camera and VCR", "Microsoft DV Camera and VCR"), 0);
    // Ordering compares letters first, so "a" sorts before "B" although 'B' has the smaller byte
    // value.
    EXPECT_EQ(lstrcmpA("a", "B"), -1);  // letters before case
    EXPECT_EQ(lstrcmpA("a", "A"), -1);  // lower case first when otherwise equal
    EXPECT_EQ(lstrcmpA("abc", "ab"), 1);
    EXPECT_EQ(lstrcmpiA("Sync_Rec", "SYNC_REC"), 0);
    EXPECT_NE(lstrcmpiA("\x83\x61", "\x83\x41"), 0);  // trail bytes are not letters
    // A null string orders before a non-null one instead of failing.
    EXPECT_EQ(lstrcmpA(nullptr, "a"), -1);
    EXPECT_EQ(lstrlenA("\x98\x5e\x89\xe6"), 4);  // bytes, not characters
    EXPECT_EQ(lstrlenA(nullptr), 0);

    char buffer[8] = "#######";
    // A count of 4 copies three characters and then the terminator; lstrcpynA returns its
    // destination.
    EXPECT_EQ(lstrcpynA(buffer, "abcdef", 4), buffer);
    EXPECT_STREQ(buffer, "abc");
    // buffer[4] keeps its '#', so nothing past the terminator was touched.
    EXPECT_EQ(buffer[4], '#');
    EXPECT_STREQ(lstrcpyA(buffer, "xy"), "xy");
    // ZeroMemory clears all 8 bytes, checked by building the string from an explicit length so
    // embedded zeros count.
    ZeroMemory(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0'));
}

TEST(CodePage, AnsiIsShiftJis) {
    // 932 is the ANSI code page the rest of these tests assume through CP_ACP.
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_TRUE(IsDBCSLeadByte(0x82));
    EXPECT_TRUE(IsDBCSLeadByte(0xfa));
    EXPECT_FALSE(IsDBCSLeadByte('a'));
    EXPECT_FALSE(IsDBCSLeadByte(0xb1));  // half-width katakana is one byte
}

TEST(MultiByteToWideChar, LengthConventions) {
    const char* text = "\x87\x40\xb1z";                                  // ①, half-width ｱ, z
    // With a length of -1 the count includes the terminator: three characters plus one gives 4.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0), 4);  // with the terminator
    // With an explicit length of 3 only the first three bytes are read: the two-byte character and
    // the single byte give 2, and no terminator is counted.
    EXPECT_EQ(MultiByteToWideChar(932, 0, text, 3, nullptr, 0), 2);      // no terminator
    WCHAR wide[8] = {};
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"\u2460\uFF71z");

    // Clearing the error first shows that the failing call below is what sets it.
    SetLastError(0);
    // Four wide characters are needed but only 3 fit, so nothing is reported as converted.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xe2\x91\xa0", 3, wide, 8), 1);
    EXPECT_EQ(wide[0], u'\u2460');

    // Without flags an invalid byte becomes U+FFFD and still counts as one character.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\x80", 2, wide, 8), 2);
    EXPECT_EQ(wide[1], u'\uFFFD');
    // With MB_ERR_INVALID_CHARS the same input is refused outright.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\x80", 2, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

    // Code page 1252 is not accepted here and is reported as a bad parameter.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A source length of 0 is a bad parameter, not an empty success.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WideCharToMultiByte, LengthConventionsAndTheDefaultCharacter) {
    const WCHAR* wide = u"\u2460\uFF71z";
    // Counting with -1 includes the terminator: 2 bytes for the first character, 1 each for the
    // other two, plus 1, gives 5.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 5);
    char text[8] = {};
    // usedDefault starts TRUE so that the FALSE read back proves the call wrote it.
    BOOL usedDefault = TRUE;
    ASSERT_EQ(WideCharToMultiByte(932, 0, wide, -1, text, 8, nullptr, &usedDefault), 5);
    EXPECT_STREQ(text, "\x87\x40\xb1z");
    EXPECT_FALSE(usedDefault);

    // An explicit length of 3 converts no terminator; the unmappable middle character becomes the
    // given default "*" and usedDefault is set.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u00e9b", 3, text, 8, "*", &usedDefault), 3);
    EXPECT_EQ(std::string(text, 3), "a*b");  // é has no code in 932
    EXPECT_TRUE(usedDefault);

    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u2460", 1, text, 8, nullptr, nullptr), 3);
    EXPECT_EQ(std::string(text, 3), "\xe2\x91\xa0");
    // CP_UTF8 takes no default character; passing one makes the call fail with
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, text, 8, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Five bytes are needed and only 2 are given, so the call fails rather than truncating.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, text, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
