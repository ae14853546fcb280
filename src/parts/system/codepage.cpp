/*
 * Converts text between code page 932, UTF-8 and UTF-16 through iconv, with one cached descriptor
 * per thread and direction. transcode() is the single conversion loop: it grows the output on
 * E2BIG and, at a bad sequence, either reports the byte offset or writes one replacement and skips
 * the whole bad character as badSequenceLength() measures it. Strict conversions into code page
 * 932 also convert the result back and fail unless the original returns, then search character by
 * character for the offset to report. UTF-16 travels as raw bytes in native order, turned into and
 * out of char16_t by bytesOf() and unitsOf().
 */
#include "system/codepage.h"

#include <iconv.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace tavrel::codepage {
namespace {

constexpr int kEncodings = 3;

const char* iconvName(Encoding encoding) {
    switch (encoding) {
        case Encoding::Cp932:
            return "CP932";
        case Encoding::Utf8:
            return "UTF-8";
        case Encoding::Utf16:
            // Explicit byte order so that iconv neither writes nor expects a byte-order mark.
            return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    }
    // Reached only for a value outside the enum.
    return "UTF-8";
}

// iconv descriptors are not thread-safe, and opening one costs a module lookup: keep one per
// direction and thread.
class Converters {
  public:
    ~Converters() {
        for (iconv_t cd : open_)
            if (cd != invalid()) iconv_close(cd);
    }
    iconv_t get(Encoding from, Encoding to) {
        // Slot from * 3 + to: Utf8 to Utf16 is 1 * 3 + 2 = 5. A failed iconv_open leaves -1 there,
        // so opening is tried again on the next call.
        iconv_t& cd = open_[static_cast<int>(from) * kEncodings + static_cast<int>(to)];
        if (cd == invalid()) cd = iconv_open(iconvName(to), iconvName(from));
        return cd;
    }

  private:
    // (iconv_t)-1 is what iconv_open returns on failure, so it also marks a slot never opened.
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    std::array<iconv_t, kEncodings * kEncodings> open_{invalid(), invalid(), invalid(),
                                                       invalid(), invalid(), invalid(),
                                                       invalid(), invalid(), invalid()};
};

// Each thread opens its own descriptors, and they are closed when that thread ends.
thread_local Converters converters;

void appendReplacement(std::string& out, std::size_t& used, Encoding to, char narrow) {
    std::string piece;
    switch (to) {
        case Encoding::Cp932:
            piece.assign(1, narrow);
            break;
        case Encoding::Utf8:
            piece = "\xEF\xBF\xBD";
            break;
        case Encoding::Utf16: {
            char16_t unit = u'\uFFFD';
            piece.assign(reinterpret_cast<const char*>(&unit), sizeof unit);
            break;
        }
    }
    // Cuts the buffer back to the bytes written so far before appending, then counts the piece as
    // written.
    out.resize(used);
    out += piece;
    used = out.size();
}

bool isCp932TrailByte(unsigned char byte) {
    return (byte >= 0x40 && byte <= 0x7e) || (byte >= 0x80 && byte <= 0xfc);
}

// How many input bytes make up the character iconv stopped at, so that a lossy conversion
// replaces a whole character (valid but unrepresentable, or broken) by one replacement.
std::size_t badSequenceLength(std::string_view rest, Encoding from) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    switch (from) {
        case Encoding::Cp932:
            if (rest.size() >= 2 && isCp932LeadByte(byte(0)) && isCp932TrailByte(byte(1))) return 2;
            return 1;
        case Encoding::Utf8: {
            const unsigned char lead = byte(0);
            // Length from the lead byte: 0xE3 gives 3, while a lead below 0xC2 (ASCII, a
            // continuation byte or an overlong lead) counts as one byte. A missing or
            // non-continuation byte after it also makes it one.
            std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 1;
            if (length > rest.size()) return 1;
            for (std::size_t i = 1; i < length; ++i)
                if ((byte(i) & 0xc0) != 0x80) return 1;
            return length;
        }
        case Encoding::Utf16: {
            // A lone trailing byte is skipped whole; a high surrogate followed by a low one is one
            // four-byte character, anything else one two-byte unit.
            if (rest.size() < 2) return rest.size();
            char16_t units[2] = {};
            std::memcpy(&units[0], rest.data(), 2);
            if (rest.size() >= 4) std::memcpy(&units[1], rest.data() + 2, 2);
            const bool pair = units[0] >= 0xd800 && units[0] <= 0xdbff && units[1] >= 0xdc00 &&
                              units[1] <= 0xdfff;
            return pair ? 4 : 2;
        }
    }
    return 1;
}

// Converts `in`; on a bad sequence either stops (strict: returns false with its offset) or
// writes a replacement and goes on (lossy).
bool transcode(std::string_view in, Encoding from, Encoding to, Lossy* lossy, std::string& out,
               std::size_t& badOffset) {
    iconv_t cd = converters.get(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        badOffset = 0;
        return false;
    }
    // Resets the descriptor's shift state, which may be left over from an earlier call on this
    // thread.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Starts at twice the input plus 16 bytes; E2BIG doubles it.
    out.assign(in.size() * 2 + 16, '\0');
    std::size_t used = 0;
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    while (inLeft > 0) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        // used is recomputed from the space iconv left free, so output written before an error is
        // kept.
        used = out.size() - outLeft;
        // -1 is iconv's only error return; anything else means all input was consumed.
        if (result != static_cast<std::size_t>(-1)) break;
        if (error == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        const std::size_t offset = in.size() - inLeft;
        if (lossy == nullptr) {
            badOffset = offset;
            return false;
        }
        lossy->replaced = true;
        appendReplacement(out, used, to, lossy->narrowReplacement);
        // inLeft > 0 makes badSequenceLength return at least one byte here, so each error moves
        // the input on and the loop ends.
        const std::size_t skip = std::min(inLeft, badSequenceLength(in.substr(offset), from));
        inPtr += skip;
        inLeft -= skip;
        // Keeps room for the next replacement, at most three bytes, before iconv runs again.
        if (out.size() - used < 16) out.resize(out.size() * 2 + 16);
    }
    out.resize(used);
    return true;
}

std::string_view bytesOf(std::u16string_view text) {
    return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)};
}

std::u16string unitsOf(const std::string& bytes) {
    // An odd trailing byte is dropped by the division.
    std::u16string units(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * sizeof(char16_t));
    return units;
}

// True when `text` comes back unchanged from code page 932: iconv also takes characters that
// code page 932 only resembles ("¥" as the backslash, "〜" as "～"), which would come back as
// something else, a path separator among them.
bool roundTrips(std::string_view text, std::string_view narrow, Encoding from) {
    std::string back;
    std::size_t ignored = 0;
    return transcode(narrow, Encoding::Cp932, from, nullptr, back, ignored) && back == text;
}

// The offset of the first character of `in` that does not come back unchanged.
std::size_t firstChangedCharacter(std::string_view in, Encoding from) {
    std::size_t offset = 0;
    while (offset < in.size()) {
        const std::string_view character =
            in.substr(offset, std::max<std::size_t>(1, badSequenceLength(in.substr(offset), from)));
        std::string narrow;
        std::size_t ignored = 0;
        // Each character is converted on its own; the first that fails or changes on the way back
        // ends the scan, and its offset is the one reported.
        if (!transcode(character, from, Encoding::Cp932, nullptr, narrow, ignored) ||
            !roundTrips(character, narrow, from))
            break;
        offset += character.size();
    }
    return offset;
}

Result<std::string> strict(std::string_view in, Encoding from, Encoding to) {
    std::string out;
    std::size_t badOffset = 0;
    bool converted = transcode(in, from, to, nullptr, out, badOffset);
    // Only conversions into code page 932 are converted back; a failed round trip becomes an error
    // at the first changed character.
    if (converted && to == Encoding::Cp932 && !roundTrips(in, out, from)) {
        converted = false;
        badOffset = firstChangedCharacter(in, from);
    }
    if (!converted)
        return Error{std::string("text cannot be converted from ") + iconvName(from) + " to " +
                     iconvName(to) + " at byte " + std::to_string(badOffset)};
    return out;
}

std::string lossyConvert(std::string_view in, Encoding from, Encoding to, Lossy& lossy) {
    std::string out;
    std::size_t badOffset = 0;
    transcode(in, from, to, &lossy, out, badOffset);
    return out;
}

}  // namespace

Result<std::string> cp932ToUtf8(std::string_view text) {
    return strict(text, Encoding::Cp932, Encoding::Utf8);
}
Result<std::string> utf8ToCp932(std::string_view text) {
    return strict(text, Encoding::Utf8, Encoding::Cp932);
}
Result<std::u16string> cp932ToUtf16(std::string_view text) {
    auto bytes = strict(text, Encoding::Cp932, Encoding::Utf16);
    // A strict failure passes its error on; otherwise the bytes become native-order char16_t
    // units.
    if (!bytes) return bytes.error();
    return unitsOf(*bytes);
}
Result<std::string> utf16ToCp932(std::u16string_view text) {
    return strict(bytesOf(text), Encoding::Utf16, Encoding::Cp932);
}
Result<std::u16string> utf8ToUtf16(std::string_view text) {
    auto bytes = strict(text, Encoding::Utf8, Encoding::Utf16);
    if (!bytes) return bytes.error();
    return unitsOf(*bytes);
}
Result<std::string> utf16ToUtf8(std::u16string_view text) {
    return strict(bytesOf(text), Encoding::Utf16, Encoding::Utf8);
}

std::string cp932ToUtf8(std::string_view text, Lossy& lossy) {
    return lossyConvert(text, Encoding::Cp932, Encoding::Utf8, lossy);
}
std::string utf8ToCp932(std::string_view text, Lossy& lossy) {
    return lossyConvert(text, Encoding::Utf8, Encoding::Cp932, lossy);
}
std::u16string cp932ToUtf16(std::string_view text, Lossy& lossy) {
    return unitsOf(lossyConvert(text, Encoding::Cp932, Encoding::Utf16, lossy));
}
std::string utf16ToCp932(std::u16string_view text, Lossy& lossy) {
    return lossyConvert(bytesOf(text), Encoding::Utf16, Encoding::Cp932, lossy);
}
std::u16string utf8ToUtf16(std::string_view text, Lossy& lossy) {
    return unitsOf(lossyConvert(text, Encoding::Utf8, Encoding::Utf16, lossy));
}
std::string utf16ToUtf8(std::u16string_view text, Lossy& lossy) {
    return lossyConvert(bytesOf(text), Encoding::Utf16, Encoding::Utf8, lossy);
}

std::string foldCp932Case(std::string_view text) {
    std::string folded(text);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(folded[i]);
        // Steps over the byte after a lead byte: in 0x82 0x61 the 0x61 is a trail byte, not 'a',
        // and stays.
        if (isCp932LeadByte(byte)) {
            ++i;
        } else if (byte >= 'a' && byte <= 'z') {
            folded[i] = static_cast<char>(byte - 'a' + 'A');
        }
    }
    return folded;
}

bool equalsCp932IgnoringCase(std::string_view a, std::string_view b) {
    // Folding never changes the length, so texts of different sizes cannot match.
    return a.size() == b.size() && foldCp932Case(a) == foldCp932Case(b);
}

}  // namespace tavrel::codepage
