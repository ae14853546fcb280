// Byte-string helpers of the program's code page (932) and the conversions to and from UTF-16.

#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>

#include "system/codepage.h"
#include "windows.h"

namespace {

// Output stops growing once it reaches this many bytes and is then cut to 1023, so the text plus
// its terminator never passes 1024 bytes.
constexpr std::size_t kWsprintfLimit = 1024;  // bytes, terminator included

// One conversion's flags, width, precision and size letter, read in that order from the spec; a
// precision of -1 means none was written.
struct FieldFormat {
    bool left = false;
    bool zero = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;
    char size = 0;  // 'l', 'h' or 0
};

// The fill is the width less the prefix and body lengths, or 0 if the width is not larger. For
// width 6, prefix "0x" and body "1f" the fill is 2. That gives "0x1f  " when left-aligned,
// "0x001f" with zero fill, and "  0x1f" otherwise. Zero fill goes between the sign or prefix and
// the digits, and only for numbers.
void pad(std::string& out, const FieldFormat& field, std::string_view prefix, std::string_view body,
         bool numeric) {
    const std::size_t length = prefix.size() + body.size();
    const std::size_t fill = field.width > 0 && static_cast<std::size_t>(field.width) > length
                                 ? static_cast<std::size_t>(field.width) - length
                                 : 0;
    if (field.left) {
        out.append(prefix).append(body).append(fill, ' ');
    } else if (field.zero && numeric) {
        out.append(prefix).append(fill, '0').append(body);
    } else {
        out.append(fill, ' ').append(prefix).append(body);
    }
}

// Digits are built from the least significant end by prepending. Precision 0 turns a zero into
// nothing, so "%.0d" of 0 prints no digit. A positive precision pads on the left with zeros, so 7
// with precision 3 gives "007".
std::string digits(unsigned long long value, unsigned base, bool upper, int precision) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    do {
        text.insert(text.begin(), set[value % base]);
        value /= base;
    } while (value != 0);
    if (precision == 0 && text == "0") text.clear();
    if (precision > 0 && text.size() < static_cast<std::size_t>(precision))
        text.insert(0, static_cast<std::size_t>(precision) - text.size(), '0');
    return text;
}

// Each '%' is read as flags, then width, then precision, then an 'l' or 'h', then the conversion
// letter; every other byte is copied as it is.
std::string format(const char* format, va_list args) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            out.push_back(*p);
            continue;
        }
        FieldFormat field;
        for (++p;; ++p) {
            if (*p == '-') {
                field.left = true;
            } else if (*p == '0') {
                field.zero = true;
            } else if (*p == '#') {
                field.alternate = true;
            } else {
                break;
            }
        }
        while (*p >= '0' && *p <= '9') field.width = field.width * 10 + (*p++ - '0');
        if (*p == '.') {
            field.precision = 0;
            for (++p; *p >= '0' && *p <= '9'; ++p)
                field.precision = field.precision * 10 + (*p - '0');
        }
        if (*p == 'l' || *p == 'h') field.size = *p++;
        // Once a precision is given, the digits get their zeros from it and the width is filled
        // with spaces, so "%08.3d" of 5 gives "     005".
        if (field.precision >= 0) field.zero = false;
        switch (*p) {
            case 'd':
            case 'i': {
                // On Windows long is 32 bits, so %ld takes an int as well.
                long long value = va_arg(args, int);
                // 'h' keeps only the low 16 bits as signed, so 70000 prints as 4464.
                if (field.size == 'h') value = static_cast<short>(value);
                const bool negative = value < 0;
                // The magnitude is taken in unsigned arithmetic, so -5 gives 5 and the sign goes
                // into the prefix for pad to place.
                const unsigned long long magnitude =
                    negative ? 0ull - static_cast<unsigned long long>(value)
                             : static_cast<unsigned long long>(value);
                pad(out, field, negative ? "-" : "", digits(magnitude, 10, false, field.precision),
                    true);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned long long value = va_arg(args, unsigned);
                if (field.size == 'h') value = static_cast<unsigned short>(value);
                const unsigned base = *p == 'u' ? 10 : 16;
                std::string_view prefix;
                // The '#' prefix is added only for nonzero hex values, so "%#x" of 0 prints "0"
                // and of 31 prints "0x1f".
                if (base == 16 && field.alternate && value != 0) prefix = *p == 'x' ? "0x" : "0X";
                pad(out, field, prefix, digits(value, base, *p == 'X', field.precision), true);
                break;
            }
            case 'c': {
                // A char passed through "..." arrives promoted to int.
                const char c = static_cast<char>(va_arg(args, int));
                pad(out, field, "", std::string_view(&c, 1), false);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                // A null pointer prints as "(null)". The precision counts bytes, not characters.
                std::string_view body = text ? text : "(null)";
                if (field.precision >= 0 && body.size() > static_cast<std::size_t>(field.precision))
                    body = body.substr(0, static_cast<std::size_t>(field.precision));
                pad(out, field, "", body, false);
                break;
            }
            case '\0':
                // Stepping back lets the loop's ++p land on the terminator and end the scan,
                // instead of reading past it.
                --p;  // a lone "%" at the end
                break;
            default:
                // So "%%" gives a single "%".
                out.push_back(*p);  // "%%" and anything unknown stand for themselves
                break;
        }
        // Scanning stops once the limit is reached, even with format text left.
        if (out.size() >= kWsprintfLimit) break;
    }
    if (out.size() > kWsprintfLimit - 1) out.resize(kWsprintfLimit - 1);
    return out;
}

// CP_ACP means the same code page that GetACP reports. Any code page other than the three checked
// here gives nullopt, which both conversion functions reject with ERROR_INVALID_PARAMETER.
std::optional<tavrel::codepage::Encoding> encodingOf(UINT codePage) {
    if (codePage == CP_ACP || codePage == CP_SHIFT_JIS) return tavrel::codepage::Encoding::Cp932;
    if (codePage == CP_UTF8) return tavrel::codepage::Encoding::Utf8;
    return std::nullopt;
}

// Both strings are folded with foldCp932Case, then compared bytewise, and the result is clamped to
// -1, 0 or 1.
int compareFolded(LPCSTR a, LPCSTR b) {
    const std::string left = tavrel::codepage::foldCp932Case(a);
    const std::string right = tavrel::codepage::foldCp932Case(b);
    const int order = std::strcmp(left.c_str(), right.c_str());
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// This follows the Win32 sizing rule. A targetLength of 0 only asks for the size and writes
// nothing. Otherwise every unit is copied, or the call fails with ERROR_INSUFFICIENT_BUFFER if it
// does not fit. The count includes the terminator whenever the input held one, so "ab" passed with
// length -1 needs 3.
template <typename Out>
int deliver(const Out& converted, typename Out::value_type* target, int targetLength) {
    if (converted.size() > static_cast<std::size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    if (targetLength == 0) return needed;
    if (target == nullptr || needed > targetLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(target, converted.data(), converted.size() * sizeof(typename Out::value_type));
    return needed;
}

}  // namespace

// The caller's buffer must take up to 1024 bytes. The return value is the length without the
// terminator.
int wsprintfA(LPSTR buffer, LPCSTR formatText, ...) {
    if (buffer == nullptr || formatText == nullptr) return 0;
    va_list args;
    va_start(args, formatText);
    const std::string text = format(formatText, args);
    va_end(args);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<int>(text.size());
}

// Letters first compare without regard to case; only text that is otherwise equal is ordered
// by case, lower case first, which is how the system's word sort treats "a" and "A".
int lstrcmpA(LPCSTR a, LPCSTR b) {
    // A null string sorts before any other, and two nulls are equal.
    if (a == nullptr || b == nullptr) return a == b ? 0 : a == nullptr ? -1 : 1;
    const int folded = compareFolded(a, b);
    if (folded != 0) return folded;
    // Only reached when the folded texts are equal. The first differing byte decides, and a
    // lower-case letter in a sorts first, so "a" against "A" gives -1.
    for (std::size_t i = 0; a[i] != '\0'; ++i)
        if (a[i] != b[i]) return a[i] >= 'a' && a[i] <= 'z' ? -1 : 1;
    return 0;
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
    if (a == nullptr || b == nullptr) return a == b ? 0 : a == nullptr ? -1 : 1;
    return compareFolded(a, b);
}

int lstrlenA(LPCSTR text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
    if (destination == nullptr || source == nullptr) return nullptr;
    return std::strcpy(destination, source);
}

// At most maxLength - 1 bytes are copied and a terminator is always written, so "hello" with 3
// gives "he". A null source copies as empty.
LPSTR lstrcpynA(LPSTR destination, LPCSTR source, int maxLength) {
    if (destination == nullptr || maxLength <= 0) return destination;
    if (source == nullptr) source = "";
    const std::size_t length = strnlen(source, static_cast<std::size_t>(maxLength - 1));
    std::memcpy(destination, source, length);
    destination[length] = '\0';
    return destination;
}

void ZeroMemory(void* destination, std::size_t length) {
    if (destination != nullptr) std::memset(destination, 0, length);
}

// This is the same code page that encodingOf maps CP_ACP to.
UINT GetACP() {
    return CP_SHIFT_JIS;
}

BOOL IsDBCSLeadByte(BYTE byte) {
    return tavrel::codepage::isCp932LeadByte(byte) ? TRUE : FALSE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int textLength, LPWSTR wide,
                        int wideLength) {
    const auto from = encodingOf(codePage);
    // A textLength of -1 means the text ends in a zero that is converted and counted; 0 and values
    // below -1 are rejected.
    if (!from || text == nullptr || textLength == 0 || textLength < -1 || wideLength < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string_view input(
        text, textLength == -1 ? std::strlen(text) + 1 : static_cast<std::size_t>(textLength));
    std::u16string converted;
    // With MB_ERR_INVALID_CHARS any byte that cannot be converted fails the whole call. Without it
    // the lossy converters substitute and go on.
    if (flags & MB_ERR_INVALID_CHARS) {
        auto strict = *from == tavrel::codepage::Encoding::Cp932
                          ? tavrel::codepage::cp932ToUtf16(input)
                          : tavrel::codepage::utf8ToUtf16(input);
        if (!strict) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        converted = std::move(*strict);
    } else {
        tavrel::codepage::Lossy lossy;
        converted = *from == tavrel::codepage::Encoding::Cp932
                        ? tavrel::codepage::cp932ToUtf16(input, lossy)
                        : tavrel::codepage::utf8ToUtf16(input, lossy);
    }
    return deliver(converted, wide, wideLength);
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int wideLength, LPSTR text,
                        int textLength, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    const auto to = encodingOf(codePage);
    const bool utf8 = to == tavrel::codepage::Encoding::Utf8;
    // For UTF-8, a default character and its flag must both be null, or the call fails.
    if (!to || wide == nullptr || wideLength == 0 || wideLength < -1 || textLength < 0 ||
        (utf8 && (defaultChar != nullptr || usedDefaultChar != nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A wideLength of -1 counts up to and including the terminating zero.
    std::size_t length = static_cast<std::size_t>(wideLength);
    if (wideLength == -1) {
        length = 0;
        while (wide[length] != u'\0') ++length;
        ++length;
    }
    const std::u16string_view input(wide, length);
    tavrel::codepage::Lossy lossy;
    // Only the first byte of defaultChar is used as the replacement; an empty one leaves the
    // converter's own replacement in place.
    if (defaultChar != nullptr && *defaultChar != '\0') lossy.narrowReplacement = *defaultChar;
    std::string converted = utf8 ? tavrel::codepage::utf16ToUtf8(input, lossy)
                                 : tavrel::codepage::utf16ToCp932(input, lossy);
    // Reports whether any character had to be replaced while narrowing.
    if (usedDefaultChar != nullptr) *usedDefaultChar = lossy.replaced ? TRUE : FALSE;
    return deliver(converted, text, textLength);
}
