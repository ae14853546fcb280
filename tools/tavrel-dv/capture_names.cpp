/*
 * Turns a name pattern into file names. walk steps through the pattern, calling one callback per
 * literal character and one per field, and rejects malformed braces, unknown fields and misplaced
 * formats. parse runs it only to check the pattern and keeps the text; expand, usesRecordingDate
 * and usesLabel walk that text again on each call. Date fields go through strftime, and dates and
 * the label go through flat.
 */
#include "capture_names.h"

#include <cstdio>

using tavrel::Error;
using tavrel::Result;

namespace {

std::tm localTm(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string formatTm(const std::tm& tm, const std::string& format) {
    // Room for formats past a file name's length, which the capture refuses up front.
    char text[4096];
    // strftime gives 0 when the text would not fit, and the field then adds nothing. A field
    // without ':' uses the default, which gives 2024-05-01_14-03-59.
    const std::size_t n = std::strftime(text, sizeof text,
                                        format.empty() ? "%Y-%m-%d_%H-%M-%S" : format.c_str(), &tm);
    return std::string(text, n);
}

// Whatever a field holds, it names one file, not a folder.
std::string flat(std::string text) {
    // A '/' would make a folder and a NUL would cut the name short, so both become '-': a label
    // a/b gives a-b.
    for (char& c : text)
        if (c == '/' || c == '\0') c = '-';
    return text;
}

struct Field {
    std::string name;
    std::string format;
};

// Calls `literal(text)` and `field(Field)` along the pattern; an error when it is malformed.
template <typename Literal, typename OnField>
Result<void> walk(const std::string& pattern, Literal literal, OnField field) {
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        // A doubled brace is one literal brace, and it is tested first: {{n}} gives the text {n},
        // not a number.
        if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            literal(std::string(1, c));
            i += 2;
            continue;
        }
        if (c == '}') return Error{"\"" + pattern + "\": a '}' without its '{' (write }} for one)"};
        if (c != '{') {
            literal(std::string(1, c));
            ++i;
            continue;
        }
        // The field ends at the first '}', and only the first ':' splits it, so {rec:%H:%M} has
        // the format %H:%M.
        const auto close = pattern.find('}', i);
        if (close == std::string::npos)
            return Error{"\"" + pattern + "\": a '{' without its '}' (write {{ for one)"};
        const std::string inside = pattern.substr(i + 1, close - i - 1);
        const auto colon = inside.find(':');
        Field f{inside.substr(0, colon),
                colon == std::string::npos ? "" : inside.substr(colon + 1)};
        const bool dated = f.name == "rec" || f.name == "start";
        if (!dated && f.name != "tc" && f.name != "label" && f.name != "n")
            return Error{"\"" + pattern + "\": unknown field {" + inside +
                         "} (rec, start, tc, label, n)"};
        if (colon != std::string::npos && !dated)
            return Error{"\"" + pattern + "\": {" + inside + "}: only rec and start take a format"};
        if (colon != std::string::npos && f.format.empty())
            return Error{"\"" + pattern + "\": {" + inside + "}: a strftime format goes after ':'"};
        field(f);
        i = close + 1;
    }
    return {};
}

}  // namespace

Result<NamePattern> NamePattern::parse(const std::string& pattern) {
    bool any = false;
    TAVREL_TRY_VOID(walk(
        pattern, [&](const std::string& text) { any = any || text != "/"; },
        [&](const Field&) { any = true; }));
    // An empty pattern stops at !any before back() is reached. A pattern of '/' alone, or one
    // ending in '/', names no file.
    if (!any || pattern.back() == '/')
        return Error{"\"" + pattern + "\": the pattern makes no file name"};
    NamePattern p;
    p.pattern_ = pattern;
    return p;
}

// The walk's result is dropped because parse has already checked the pattern, so each field is one
// of the five names below.
std::string NamePattern::expand(const NameFields& fields) const {
    std::string out;
    (void)walk(
        pattern_, [&](const std::string& text) { out += text; },
        [&](const Field& f) {
            if (f.name == "rec")
                out += flat(formatTm(fields.recorded ? tavrel::media::toTm(*fields.recorded)
                                                     : localTm(fields.fileStart),
                                     f.format));
            else if (f.name == "start")
                out += flat(formatTm(localTm(fields.captureStart), f.format));
            else if (f.name == "tc") {
                const auto tc = fields.timecode.value_or(tavrel::media::DvTimecode{});
                char text[32];
                std::snprintf(text, sizeof text, "%02d-%02d-%02d-%02d", tc.hours, tc.minutes,
                              tc.seconds, tc.frames);
                out += text;
            } else if (f.name == "label")
                out += flat(fields.label);
            else {
                char text[16];
                // %03d pads but does not cut: 7 gives 007, and 1234 gives 1234.
                std::snprintf(text, sizeof text, "%03d", fields.number);
                out += text;
            }
        });
    return out;
}

bool NamePattern::usesRecordingDate() const {
    bool uses = false;
    (void)walk(
        pattern_, [](const std::string&) {},
        [&](const Field& f) { uses = uses || f.name == "rec"; });
    return uses;
}

bool NamePattern::usesLabel() const {
    bool uses = false;
    (void)walk(
        pattern_, [](const std::string&) {},
        [&](const Field& f) { uses = uses || f.name == "label"; });
    return uses;
}
