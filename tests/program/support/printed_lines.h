#pragma once

// The lines the headless front end printed (ProgramDriver::lines), looked through.

#include <algorithm>
#include <string>
#include <vector>

namespace tavrel::testing {

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// How many lines are `line` itself.
inline int count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// How many lines say `text` somewhere.
inline int countSaying(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(),
                      [&text](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace tavrel::testing
