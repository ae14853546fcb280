#pragma once

// The command line of one tavrel-dv command, read the way GNU tools read theirs: long options
// with their value after a space or "=", short flags, "--" before operands that start with "-",
// and an error that names the option and says what is wrong with it.

#include "system/result.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct OptionDef {
    const char* name;      // long name without "--"
    char letter;           // short form, or 0
    const char* argument;  // the value's name in help ("N", "FILE"), or nullptr for a flag
    const char* help;
};

struct CommandHelp {
    const char* name;      // "to-avi"
    const char* operands;  // "IN OUT.avi"
    const char* summary;   // one line
    const char* details;   // paragraphs after the options, or nullptr
    std::span<const OptionDef> options;
};

class Args {
  public:
    // Every command takes --help (-h) beside its own options.
    static tavrel::Result<Args> parse(const CommandHelp& help, int argc, char** argv);

    bool has(const std::string& name) const { return values_.count(name) > 0; }
    std::optional<std::string> value(const std::string& name) const;
    const std::vector<std::string>& operands() const { return operands_; }

  private:
    std::map<std::string, std::string> values_;
    std::vector<std::string> operands_;
};

// The exit statuses every command shares.
inline constexpr int kExitOk = 0;      // done, perhaps with warnings about skipped damage
inline constexpr int kExitFailed = 1;  // nothing usable, refused, or the output failed
inline constexpr int kExitUsage = 2;   // the command line is wrong
// Finished, every frame that came written, but frames were missing or damaged (to-avi, split,
// capture): the files are whole; the report beside them says where.
inline constexpr int kExitLossy = 3;

// "a size", "an audio mode ...": the reason a part began, after an article.
inline std::string withArticle(const std::string& noun) {
    const bool vowel =
        !noun.empty() && std::string("aeiouAEIOU").find(noun[0]) != std::string::npos;
    return (vowel ? "an " : "a ") + noun;
}

void printHelp(const CommandHelp& help);
// "tavrel-dv CMD: MESSAGE" and a pointer to --help on standard error; returns kExitUsage.
int usageError(const CommandHelp& help, const std::string& message);
// "tavrel-dv CMD: MESSAGE" on standard error; returns kExitFailed.
int failure(const char* command, const std::string& message);
void warning(const char* command, const std::string& message);

// Numbers in option values: the whole text must be one, within [min, max].
tavrel::Result<double> parseNumber(const std::string& option, const std::string& text, double min,
                                   double max);
tavrel::Result<std::int64_t> parseInteger(const std::string& option, const std::string& text,
                                          std::int64_t min, std::int64_t max);
// "700M", "4G", "1048576": bytes, powers of 1024.
tavrel::Result<std::uint64_t> parseSize(const std::string& option, const std::string& text);
// The same for a file's size limit, which must hold at least one frame.
tavrel::Result<std::uint64_t> parseFileSizeLimit(const std::string& option,
                                                 const std::string& text);
