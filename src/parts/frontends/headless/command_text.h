#pragma once
// Texts as the headless front end reads them in command lines and writes them in its lines.

#include <string>

namespace tavrel::ui::headless {

// Without the blanks and line ends around it.
std::string trim(const std::string& text);
std::string lower(std::string text);
// A label as a command names it: "Set &Output File Header..." is "set output file header".
std::string plainLabel(const std::string& text);
// A label as a line shows it: without its mnemonic marks.
std::string shownLabel(const std::string& text);

}  // namespace tavrel::ui::headless
