#include "system/codepage.h"

#include <gtest/gtest.h>

namespace tavrel::codepage {
namespace {

struct Sample {
    const char* what;
    std::string cp932;
    std::string utf8;
};

// Characters where CP932 differs from plain Shift_JIS, or where a byte-wise reading goes wrong.
const Sample kSamples[] = {
    {"ASCII, backslash and tilde stay themselves", "c:\\a~b", "c:\\a~b"},
    {"hiragana", "\x82\xa0\x82\xa2", "\xe3\x81\x82\xe3\x81\x84"},
    {"half-width katakana", "\xb1\xdd", "\xef\xbd\xb1\xef\xbe\x9d"},
    {"NEC circled digit one", "\x87\x40", "\xe2\x91\xa0"},
    {"NEC roman numeral one", "\x87\x54", "\xe2\x85\xa0"},
    {"IBM extension kanji", "\xfa\x5c", "\xe7\xba\x8a"},
    {"wave dash is the full-width tilde", "\x81\x60", "\xef\xbd\x9e"},
    {"trail byte 0x5C is not a backslash", "\x95\x5c", "\xe8\xa1\xa8"},
    {"the countdown text", "\x98\x5e\x89\xe6\x8a\x4a\x8e\x6e",
     "\xe9\x8c\xb2\xe7\x94\xbb\xe9\x96\x8b\xe5\xa7\x8b"},
};

class RoundTrip : public ::testing::TestWithParam<Sample> {};

TEST_P(RoundTrip, ThroughUtf8AndUtf16) {
    const Sample& sample = GetParam();
    auto utf8 = cp932ToUtf8(sample.cp932);
    ASSERT_TRUE(utf8.ok()) << utf8.error().message;
    EXPECT_EQ(*utf8, sample.utf8);
    auto back = utf8ToCp932(*utf8);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, sample.cp932);

    auto wide = cp932ToUtf16(sample.cp932);
    ASSERT_TRUE(wide.ok());
    auto wideFromUtf8 = utf8ToUtf16(sample.utf8);
    ASSERT_TRUE(wideFromUtf8.ok());
    EXPECT_EQ(*wide, *wideFromUtf8);
    EXPECT_EQ(*utf16ToCp932(*wide), sample.cp932);
    EXPECT_EQ(*utf16ToUtf8(*wide), sample.utf8);
}

std::string sampleName(const ::testing::TestParamInfo<Sample>& sample) {
    return "Sample" + std::to_string(sample.index);
}
INSTANTIATE_TEST_SUITE_P(Cp932, RoundTrip, ::testing::ValuesIn(kSamples), sampleName);

TEST(Codepage, NecSelectedIbmDuplicatesMapToTheIbmCode) {
    // Two codes name the same kanji; going back picks the IBM one, as Windows does.
    EXPECT_EQ(*cp932ToUtf8("\xed\x40"), "\xe7\xba\x8a");
    EXPECT_EQ(*utf8ToCp932("\xe7\xba\x8a"), "\xfa\x5c");
}

TEST(Codepage, StrictConversionReportsTheOffendingByte) {
    auto broken = cp932ToUtf8("ab\x80z");
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().message.find("byte 2"), std::string::npos) << broken.error().message;
    EXPECT_FALSE(utf8ToCp932("\xf0\x9f\x98\x80").ok());            // an emoji has no code in CP932
    EXPECT_FALSE(utf8ToUtf16("\xc3").ok());                        // cut-off sequence
    EXPECT_FALSE(utf16ToUtf8(std::u16string(1, u'\xd800')).ok());  // lone surrogate
}

// Characters that code page 932 only resembles: taken, they would come back as another, and a
// name would change under the user's hands ("price¥100" would become a folder "price").
TEST(Codepage, CharactersThatWouldNotComeBackAreRefused) {
    const struct {
        const char* utf8;
        const char* lookAlike;  // what code page 932 has, taken and kept as it is
    } cases[] = {
        {"\xc2\xa5", "\\"},                // ¥ and the backslash
        {"\xe3\x80\x9c", "\xef\xbd\x9e"},  // 〜 and ～
        {"\xe2\x88\x92", "\xef\xbc\x8d"},  // − and －
        {"\xe2\x80\x94", "\xe2\x80\x95"},  // — and ―
        {"\xe2\x80\x96", "\xe2\x88\xa5"},  // ‖ and ∥
        {"\xc2\xa2", "\xef\xbf\xa0"},      // ¢ and ￠
        {"\xc2\xa3", "\xef\xbf\xa1"},      // £ and ￡
        {"\xc2\xac", "\xef\xbf\xa2"},      // ¬ and ￢
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::string text = std::string("ab") + c.utf8 + "z";
        auto narrow = utf8ToCp932(text);
        ASSERT_FALSE(narrow.ok()) << *narrow;
        EXPECT_NE(narrow.error().message.find("byte 2"), std::string::npos)
            << narrow.error().message;
        EXPECT_FALSE(utf16ToCp932(*utf8ToUtf16(text)).ok());
        const std::string kept = std::string("ab") + c.lookAlike + "z";
        auto lookAlike = utf8ToCp932(kept);
        ASSERT_TRUE(lookAlike.ok()) << lookAlike.error().message;
        EXPECT_EQ(*cp932ToUtf8(*lookAlike), kept);
    }
}

struct LossyCase {
    const char* what;
    std::function<std::string(Lossy&)> convert;
    std::string expected;
};

TEST(Codepage, LossyConversionReplacesOneCharacterAtATime) {
    const LossyCase cases[] = {
        {"invalid single byte", [](Lossy& l) { return cp932ToUtf8("a\x80z", l); },
         "a\xef\xbf\xbdz"},
        {"lead byte at the end", [](Lossy& l) { return cp932ToUtf8("a\x82", l); }, "a\xef\xbf\xbd"},
        {"unmappable four-byte character",
         [](Lossy& l) { return utf8ToCp932("a\xf0\x9f\x98\x80z", l); }, "a?z"},
        {"surrogate pair without a CP932 code",
         [](Lossy& l) { return utf16ToCp932(u"a\U0001F600z", l); }, "a?z"},
        {"lone surrogate", [](Lossy& l) { return utf16ToUtf8(u"a\xdc00z", l); }, "a\xef\xbf\xbdz"},
    };
    for (const LossyCase& c : cases) {
        Lossy lossy;
        EXPECT_EQ(c.convert(lossy), c.expected) << c.what;
        EXPECT_TRUE(lossy.replaced) << c.what;
    }
    Lossy clean;
    EXPECT_EQ(cp932ToUtf8("\x87\x40", clean), "\xe2\x91\xa0");
    EXPECT_FALSE(clean.replaced);
}

TEST(Codepage, CaseFoldingLeavesTrailBytesAlone) {
    EXPECT_TRUE(equalsCp932IgnoringCase("Sync_Rec", "SYNC_REC"));
    // 0x83 0x61 and 0x83 0x41 are two different katakana whose trail bytes are 'a' and 'A'.
    EXPECT_FALSE(equalsCp932IgnoringCase("\x83\x61", "\x83\x41"));
    EXPECT_FALSE(equalsCp932IgnoringCase("key", "keys"));
}

}  // namespace
}  // namespace tavrel::codepage
