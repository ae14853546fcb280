#pragma once
// Regular expressions (ECMAScript) for the tests' checks of what the programs print. <regex>
// costs seconds to compile in every file that instantiates it; behind these functions it is
// compiled once, in text_pattern.cpp.

#include <optional>
#include <string>
#include <vector>

namespace tavrel::testsupport {

// The whole match first, then each group; a group that took no part is empty.
using PatternMatch = std::vector<std::string>;

// Whether PATTERN matches the whole of TEXT.
bool matchesWhole(const std::string& text, const std::string& pattern);

// The whole of TEXT matched against PATTERN, with its groups.
std::optional<PatternMatch> wholeMatch(const std::string& text, const std::string& pattern);

// The first place in TEXT that PATTERN matches, with its groups.
std::optional<PatternMatch> firstMatch(const std::string& text, const std::string& pattern);

// Whether PATTERN matches anywhere in TEXT (where matchesWhole asks for all of it).
bool matchesSomewhere(const std::string& text, const std::string& pattern);

// Every place in TEXT that PATTERN matches, in order, none overlapping.
std::vector<PatternMatch> everyMatch(const std::string& text, const std::string& pattern);

// TEXT as a pattern that matches it, each of its special characters taken for itself.
std::string literally(const std::string& text);

}  // namespace tavrel::testsupport
