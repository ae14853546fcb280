/*
 * Normalizes command text: trims blanks, lowers case byte by byte and strips '&' mnemonic marks.
 * plainLabel also drops trailing dots and spaces, so a typed label and a menu or control label
 * compare equal.
 */
#include "frontends/headless/command_text.h"

#include <algorithm>
#include <cctype>

namespace tavrel::ui::headless {

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string plainLabel(const std::string& text) {
    // Example: "Save &As..." becomes "Save As...", then "Save As", then "save as".
    std::string plain = shownLabel(text);
    while (!plain.empty() && (plain.back() == '.' || plain.back() == ' ')) plain.pop_back();
    return lower(plain);
}

std::string shownLabel(const std::string& text) {
    std::string shown;
    for (char c : text)
        if (c != '&') shown += c;
    return shown;
}

}  // namespace tavrel::ui::headless
