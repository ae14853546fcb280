/*
 * Command-line handling for the tavrel-dv subcommands: parse walks argv once, matching options
 * against the command's CommandHelp definitions plus a built-in help option, storing each value
 * under its long name and keeping operands in order. printHelp and usageError render the same
 * CommandHelp, with printHelp wrapping its texts to 80 columns through wrapped. failure and
 * warning print messages headed by the command name, and the parse functions turn option texts
 * into range-checked numbers, integers and byte sizes, returning an Error that names the option.
 */
#include "args.h"

#include "media/dv/dv_frame.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using tavrel::Error;
using tavrel::Result;

namespace {

// Accepted by every command without being listed in its options, and printed last in the help.
const OptionDef kHelpOption{"help", 'h', nullptr, "show this help and exit"};

// Looks up by whichever key is given: a short option passes an empty name and a long one letter 0,
// so neither can match through the unused key. Help is checked first, so a definition reusing its
// name or letter is never found.
const OptionDef* find(const CommandHelp& help, const std::string& name, char letter) {
    if (name == kHelpOption.name || (letter && letter == kHelpOption.letter)) return &kHelpOption;
    for (const OptionDef& o : help.options)
        if ((!name.empty() && name == o.name) || (letter && letter == o.letter)) return &o;
    return nullptr;
}

// Help within 80 columns, whatever its texts' lengths: a line too long is broken at its last
// blank that fits, and goes on under `indent` (a line after the first under its own indent).
// `column` is where the text begins on the terminal's line.
std::string wrapped(std::string_view text, std::size_t column, std::size_t indent) {
    constexpr std::size_t kWidth = 80;
    std::string out;
    bool first = true;
    while (true) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Lines after the first start at column 0 and take their own leading blanks as the indent
        // for their continuations.
        if (!first) {
            column = 0;
            indent = line.find_first_not_of(' ');
            if (indent == std::string_view::npos) indent = 0;
        }
        // Example: at column 27 a 70-character line needs 97 > 80, so it is cut at its last blank
        // at or before position 53, the rest goes on under 27 spaces, and the check repeats.
        while (column + line.size() > kWidth) {
            const std::size_t cut = line.rfind(' ', kWidth - column);
            // A word longer than the line stays whole.
            if (cut == std::string_view::npos || cut <= line.find_first_not_of(' ')) break;
            out.append(line.substr(0, cut)).append("\n").append(indent, ' ');
            line.remove_prefix(cut + 1);
            column = indent;
        }
        out.append(line);
        if (end == std::string_view::npos) return out;
        out += '\n';
        text.remove_prefix(end + 1);
        first = false;
    }
}

}  // namespace

Result<Args> Args::parse(const CommandHelp& help, int argc, char** argv) {
    Args args;
    bool onlyOperands = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-", a one-character argument, anything not starting with '-', and everything
        // after "--" are operands.
        if (onlyOperands || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            args.operands_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyOperands = true;
            continue;
        }
        std::string name, shown, value;
        bool hasValue = false;
        const OptionDef* known = nullptr;
        if (arg[1] == '-') {
            const auto eq = arg.find('=');
            // Splits at the first '=', so a value may itself contain '=' and may be empty, as in
            // "--out=".
            name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            if (eq != std::string::npos) value = arg.substr(eq + 1), hasValue = true;
            shown = "--" + name;
            known = find(help, name, 0);
        } else {
            // Only the letter after the dash is looked up; errors name just "-x", not the whole
            // argument.
            shown = arg.substr(0, 2);
            known = find(help, "", arg[1]);
            if (arg.size() > 2) {
                // Short flags run together ("-yn" is not one), a short value follows directly.
                if (known && known->argument)
                    value = arg.substr(2), hasValue = true;
                else if (known)
                    return Error{"unknown option \"" + arg + "\""};
            }
        }
        // Unknown long options are named without their value: "--frobnicate=3" reports
        // "--frobnicate".
        if (!known) return Error{"unknown option \"" + shown + "\""};
        if (known->argument) {
            if (!hasValue) {
                if (i + 1 >= argc)
                    return Error{"option " + shown + " needs a value (" + known->argument + ")"};
                // The next argument is taken as the value even when it starts with '-'.
                value = argv[++i];
            }
        } else if (hasValue) {
            return Error{"option " + shown + " takes no value"};
        }
        // Flags store an empty string, and a repeated option keeps its last value.
        args.values_[known->name] = value;
    }
    return args;
}

// Absence gives nullopt; a given flag gives an empty string, so presence and value are told apart.
std::optional<std::string> Args::value(const std::string& name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void printHelp(const CommandHelp& help) {
    std::printf("usage: tavrel-dv %s [OPTIONS] %s\n%s\n\noptions:\n", help.name, help.operands,
                wrapped(help.summary, 0, 0).c_str());
    auto line = [](const OptionDef& o) {
        std::string left = o.letter ? std::string("-") + o.letter + ", " : std::string("    ");
        left += std::string("--") + o.name;
        if (o.argument) left += std::string(" ") + o.argument;
        // The left column is two spaces, a field of at least 24 and one space, so help text starts
        // at column 27, or later when the left part is longer: 30 characters put it at 33.
        const std::size_t column = 3 + std::max<std::size_t>(24, left.size());
        std::printf("  %-24s %s\n", left.c_str(), wrapped(o.help, column, 27).c_str());
    };
    for (const OptionDef& o : help.options) line(o);
    line(kHelpOption);
    if (help.details) std::printf("\n%s", wrapped(help.details, 0, 0).c_str());
    std::printf(
        "\nexit status: 0 done (warnings name any damage skipped), 1 failed or refused,\n"
        "             2 bad command line\n");
}

int usageError(const CommandHelp& help, const std::string& message) {
    std::fprintf(stderr, "tavrel-dv %s: %s\nusage: tavrel-dv %s [OPTIONS] %s\n", help.name,
                 message.c_str(), help.name, help.operands);
    std::fprintf(stderr, "Try 'tavrel-dv %s --help' for more.\n", help.name);
    return kExitUsage;
}

int failure(const char* command, const std::string& message) {
    std::fprintf(stderr, "tavrel-dv %s: %s\n", command, message.c_str());
    return kExitFailed;
}

void warning(const char* command, const std::string& message) {
    std::fprintf(stderr, "tavrel-dv %s: warning: %s\n", command, message.c_str());
}

Result<double> parseNumber(const std::string& option, const std::string& text, double min,
                           double max) {
    char* end = nullptr;
    errno = 0;
    // errno is cleared so an ERANGE left by an earlier call cannot reject a good number; an empty
    // text, trailing text as in "3x", infinity, NaN and overflow are all refused.
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(v) || errno == ERANGE)
        return Error{"--" + option + ": \"" + text + "\" is not a number"};
    // Both bounds are inclusive.
    if (v < min || v > max) {
        char range[96];
        std::snprintf(range, sizeof range, "between %g and %g", min, max);
        return Error{"--" + option + ": " + text + " is out of range (" + range + ")"};
    }
    return v;
}

Result<std::int64_t> parseInteger(const std::string& option, const std::string& text,
                                  std::int64_t min, std::int64_t max) {
    char* end = nullptr;
    errno = 0;
    // Base 10, so "010" is ten and "0x10" is refused at the x.
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno == ERANGE)
        return Error{"--" + option + ": \"" + text + "\" is not a whole number"};
    if (v < min || v > max)
        return Error{"--" + option + ": " + text + " is out of range (" + std::to_string(min) +
                     " to " + std::to_string(max) + ")"};
    return static_cast<std::int64_t>(v);
}

Result<std::uint64_t> parseSize(const std::string& option, const std::string& text) {
    std::string digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
            case 'k':
            case 'K':
                unit = 1ull << 10;
                break;
            case 'm':
            case 'M':
                unit = 1ull << 20;
                break;
            case 'g':
            case 'G':
                unit = 1ull << 30;
                break;
            case 't':
            case 'T':
                unit = 1ull << 40;
                break;
            default:
                break;
        }
        if (unit > 1) digits.pop_back();
    }
    // Example: "700M" gives 700 × 2^20 = 734003200 bytes; fractions such as "1.5G" are allowed and
    // rounded down by the cast. Any failure here is reported with the size message, not
    // parseNumber's.
    auto n = parseNumber(option, digits, 0, 1e15);
    if (!n) return Error{"--" + option + ": \"" + text + "\" is not a size (such as 700M or 4G)"};
    const double bytes = *n * static_cast<double>(unit);
    // Zero and anything under one byte, such as "0.5", are refused.
    if (bytes < 1 || bytes > 1e15)
        return Error{"--" + option + ": " + text + " is out of range (1 byte to 1000T)"};
    return static_cast<std::uint64_t>(bytes);
}

Result<std::uint64_t> parseFileSizeLimit(const std::string& option, const std::string& text) {
    auto size = parseSize(option, text);
    // Errors from parseSize pass through unchanged; only a parsed size below the largest frame
    // size is refused.
    if (size && *size < tavrel::media::kMaxFrameSize)
        return Error{"--" + option + ": " + text + " is less than one frame"};
    return size;
}
