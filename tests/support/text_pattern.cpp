/*
 * Puts std::regex behind plain string functions and compiles each distinct pattern string once
 * into a process-wide cache guarded by a mutex. The whole-text functions call regex_match and the
 * anywhere functions call regex_search. Their std::smatch groups are copied into vectors of
 * strings. literally() escapes text so that it can be used as a pattern.
 */
#include "text_pattern.h"

#include <map>
#include <mutex>
#include <regex>
#include <string_view>

namespace tavrel::testsupport {
namespace {

// A pattern is compiled once however often a test asks with it (a line at a time, say).
const std::regex& compiled(const std::string& pattern) {
    static std::mutex mutex;
    static std::map<std::string, std::regex> patterns;
    const std::lock_guard lock(mutex);
    // std::map nodes never move, so the returned reference stays valid after later insertions and
    // after the lock is released.
    auto it = patterns.find(pattern);
    if (it == patterns.end()) it = patterns.emplace(pattern, std::regex(pattern)).first;
    return it->second;
}

PatternMatch groupsOf(const std::smatch& match) {
    PatternMatch groups;
    // str() of a group that took no part in the match is empty.
    for (const auto& group : match) groups.push_back(group.str());
    return groups;
}

}  // namespace

bool matchesWhole(const std::string& text, const std::string& pattern) {
    return std::regex_match(text, compiled(pattern));
}

std::optional<PatternMatch> wholeMatch(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_match(text, match, compiled(pattern))) return std::nullopt;
    return groupsOf(match);
}

std::optional<PatternMatch> firstMatch(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, compiled(pattern))) return std::nullopt;
    return groupsOf(match);
}

bool matchesSomewhere(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, compiled(pattern));
}

std::vector<PatternMatch> everyMatch(const std::string& text, const std::string& pattern) {
    std::vector<PatternMatch> matches;
    // A default-constructed sregex_iterator marks the end; each step resumes searching after the
    // previous match.
    for (std::sregex_iterator it(text.begin(), text.end(), compiled(pattern)), end; it != end; ++it)
        matches.push_back(groupsOf(*it));
    return matches;
}

std::string literally(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        // Example: "a.b(1)" becomes "a\.b\(1\)".
        if (std::string_view(R"(.^$|()[]{}*+?\)").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace tavrel::testsupport
