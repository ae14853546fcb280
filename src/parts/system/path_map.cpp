/*
 * Translates drive-letter paths into POSIX paths and back. A drive's folder comes from an alias
 * made by aliasFolder, else from TAVREL_DRIVE_<letter>, with HOME standing in for C.
 * mapWindowsPath joins the rest of a path under that folder, never above it, and windowsPathOf
 * picks the drive whose folder holds the path most deeply. The alias table is shared by the whole
 * process and guarded by one mutex.
 */
#include "system/path_map.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "system/codepage.h"

namespace tavrel {

// An unset variable gives nullopt; a variable that is set but empty gives an empty string, which
// driveRoot treats as unmapped.
std::optional<std::string> processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::mutex g_aliasMutex;
std::map<char, std::string> g_aliases;  // drive letter (upper case) to folder

std::optional<std::string> alias(char upper) {
    std::lock_guard lock(g_aliasMutex);
    auto found = g_aliases.find(upper);
    if (found == g_aliases.end()) return std::nullopt;
    return found->second;
}

Result<std::string> driveRoot(char letter, const EnvLookup& env) {
    // Lower-case letters fold to upper case, so "c" and "C" share one alias and one variable.
    const char upper = static_cast<char>(letter >= 'a' ? letter - 'a' + 'A' : letter);
    if (auto aliased = alias(upper)) return *aliased;
    const std::string variable = std::string("TAVREL_DRIVE_") + upper;
    std::optional<std::string> root = env(variable);
    if ((!root || root->empty()) && upper == 'C') root = env("HOME");
    if (!root || root->empty())
        return Error{std::string("drive ") + upper + ": is not mapped (set " + variable + ")"};
    while (root->size() > 1 && root->back() == '/') root->pop_back();
    return *root;
}

// The components below a drive's root with "." dropped and ".." taken back, never above the
// root: as on the classic platform, "c:\\..\\x" is "c:\\x", so a name cannot leave the folder
// that its drive stands for.
std::string underRoot(std::string_view rest) {
    std::vector<std::string_view> parts;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the root is dropped: "../../x" yields "x".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string joined;
    for (const std::string_view part : parts) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined;
}

std::string joinUnder(const std::string& root, std::string_view rest) {
    const std::string below = underRoot(rest);
    if (below.empty()) return root;
    if (root == "/") return "/" + below;
    return root + "/" + below;
}

}  // namespace

Result<std::string> mapWindowsPath(std::string_view path, const EnvLookup& env) {
    codepage::Lossy lossy;
    std::string text = codepage::cp932ToUtf8(path, lossy);
    // A path that already starts with "/" is taken as POSIX and returned as it is, with no ".."
    // resolved.
    if (!text.empty() && text.front() == '/') return text;

    // Example: with TAVREL_DRIVE_D=/mnt/d, "d:\a\..\b" becomes "d:/a/../b", and joinUnder gives
    // "/mnt/d/b".
    const bool hasDrive = text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':';
    std::replace(text.begin(), text.end(), '\\', '/');
    if (hasDrive) {
        auto root = driveRoot(text[0], env);
        if (!root) return root.error();
        return joinUnder(*root, std::string_view(text).substr(2));
    }
    // A leading "\\" (a server and share) is refused rather than read as rooted on drive C.
    if (text.starts_with("//")) return Error{"network paths are not supported: " + text};
    if (!text.empty() && text.front() == '/') {
        // Rooted on the current drive; the program only ever runs from drive C.
        auto root = driveRoot('C', env);
        if (!root) return root.error();
        return joinUnder(*root, text);
    }
    return text;
}

std::string windowsPathOf(const std::string& posixPath, const EnvLookup& env) {
    if (posixPath.empty() || posixPath.front() != '/') return posixPath;
    // best stays 0 while no drive's folder holds the path. bestLength is 0 for a root of "/", so
    // the whole path counts as lying below it.
    char best = 0;
    std::size_t bestLength = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        auto root = driveRoot(letter, env);
        if (!root || root->empty() || root->front() != '/') continue;
        const std::string& folder = *root;
        // A folder holds the path only at a component boundary: "/data" holds "/data/x" but not
        // "/database".
        const bool holds = folder == "/" ||
                           (posixPath.starts_with(folder) &&
                            (posixPath.size() == folder.size() || posixPath[folder.size()] == '/'));
        // A longer folder replaces the current best, so "/data/x" goes to the drive of "/data"
        // rather than to one mapped to "/".
        if (holds && (!best || folder.size() > bestLength)) {
            best = letter;
            bestLength = folder == "/" ? 0 : folder.size();
        }
    }
    if (!best) return posixPath;
    std::string below = underRoot(std::string_view(posixPath).substr(bestLength));
    std::replace(below.begin(), below.end(), '/', '\\');
    // Example: "/data/x/y" under D's "/data" gives "D:\x\y", and "/data" itself gives "D:\".
    return std::string(1, best) + ":\\" + below;
}

Result<std::string> aliasFolder(const std::string& posixPath, const EnvLookup& env) {
    std::lock_guard lock(g_aliasMutex);
    // A folder that already has an alias gets the same letter back, so repeated calls do not use
    // up letters.
    for (const auto& [letter, folder] : g_aliases)
        if (folder == posixPath) return std::string(1, letter) + ":\\";
    // D to Z first, as subst users choose; B and A, the floppy drives' letters, last.
    for (const char letter : std::string("ZYXWVUTSRQPONMLKJIHGFEDBA")) {
        if (g_aliases.contains(letter)) continue;
        const auto mapped = env(std::string("TAVREL_DRIVE_") + letter);
        // Letters mapped through the environment are skipped: driveRoot checks aliases first, so
        // an alias here would hide that mapping.
        if (mapped && !mapped->empty()) continue;
        g_aliases[letter] = posixPath;
        return std::string(1, letter) + ":\\";
    }
    return Error{"no drive letter is free to name " + posixPath};
}

}  // namespace tavrel
