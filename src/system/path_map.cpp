/*
 * Turns a program path into a POSIX path. The bytes become UTF-8 first. A POSIX path that is
 * already rooted is returned unchanged. A drive-letter path or a backslash-rooted path is placed
 * under a root read through the lookup. Anything else stays relative, with its backslashes turned
 * into slashes.
 */
#include "system/path_map.h"

#include <algorithm>
#include <cstdlib>

#include "system/codepage.h"

namespace tavrel {

std::optional<std::string> processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

Result<std::string> driveRoot(char letter, const EnvLookup& env) {
    // Lower-case letters are raised, so "d:" and "D:" both read TAVREL_DRIVE_D.
    const char upper = static_cast<char>(letter >= 'a' ? letter - 'a' + 'A' : letter);
    const std::string variable = std::string("TAVREL_DRIVE_") + upper;
    std::optional<std::string> root = env(variable);
    // Only drive C falls back to HOME, and an empty value counts as unset.
    if ((!root || root->empty()) && upper == 'C') root = env("HOME");
    if (!root || root->empty())
        return Error{std::string("drive ") + upper + ": is not mapped (set " + variable + ")"};
    while (root->size() > 1 && root->back() == '/') root->pop_back();
    return *root;
}

std::string joinUnder(const std::string& root, std::string_view rest) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return root;
    // This avoids a doubled slash: root "/" and rest "x" give "/x", not "//x".
    if (root == "/") return "/" + std::string(rest);
    return root + "/" + std::string(rest);
}

}  // namespace

Result<std::string> mapWindowsPath(std::string_view path, const EnvLookup& env) {
    codepage::Lossy lossy;
    std::string text = codepage::cp932ToUtf8(path, lossy);
    if (!text.empty() && text.front() == '/') return text;

    const bool hasDrive = text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':';
    std::replace(text.begin(), text.end(), '\\', '/');
    if (hasDrive) {
        auto root = driveRoot(text[0], env);
        if (!root) return root.error();
        return joinUnder(*root, std::string_view(text).substr(2));
    }
    // The check runs after the replacement, so "\\server\share" is caught here as
    // "//server/share".
    if (text.starts_with("//")) return Error{"network paths are not supported: " + text};
    if (!text.empty() && text.front() == '/') {
        // Rooted on the current drive; the program only ever runs from drive C.
        auto root = driveRoot('C', env);
        if (!root) return root.error();
        return joinUnder(*root, text);
    }
    return text;
}

}  // namespace tavrel
