#pragma once

// The lines the headless front end printed (ProgramDriver::lines), looked through.

#include <algorithm>
#include <string>
#include <vector>

namespace tavrel::testing {

// What the log-only power backend says when asked to end.
inline const std::string kStandby = "notice: power: standby requested (log only)";
inline const std::string kPowerOff = "notice: power: power off requested (log only)";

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
