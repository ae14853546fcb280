// The private-profile functions over real INI files. Every call sees the file as it is on disk
// now, and every write replaces it atomically, so the file on disk is always whole and current.

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "win/desktop.h"
#include "win/process.h"
#include "win/profile_problems.h"
#include "system/ini_file.h"
#include "system/path_map.h"
#include "windows.h"

namespace {

using ParsedProfile = tavrel::win::Process::ParsedProfile;

bool sameFile(const ParsedProfile& parsed, const struct stat& st) {
    return parsed.file && parsed.device == st.st_dev && parsed.inode == st.st_ino &&
           parsed.size == st.st_size && parsed.modified.tv_sec == st.st_mtim.tv_sec &&
           parsed.modified.tv_nsec == st.st_mtim.tv_nsec;
}

std::shared_ptr<const tavrel::IniFile> loadProfile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        tavrel::win::Process& process = tavrel::win::process();
        std::lock_guard lock(process.parsedProfileMutex);
        if (sameFile(process.parsedProfile, st)) return process.parsedProfile.file;
    }
    auto file = tavrel::IniFile::load(path);
    if (!file) return nullptr;
    auto parsed = std::make_shared<const tavrel::IniFile>(std::move(file).value());
    struct stat after {};
    // Kept only when nothing changed the file while it was read.
    if (::stat(path.c_str(), &after) == 0 && after.st_ino == st.st_ino &&
        after.st_size == st.st_size && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec &&
        after.st_mtim.tv_sec == st.st_mtim.tv_sec) {
        std::lock_guard lock(tavrel::win::process().parsedProfileMutex);
        tavrel::win::process().parsedProfile =
            ParsedProfile{after.st_dev, after.st_ino, after.st_size, after.st_mtim, parsed};
    }
    return parsed;
}

std::shared_ptr<const tavrel::IniFile> loadProfile(LPCSTR fileName) {
    auto path = tavrel::mapWindowsPath(fileName);
    if (!path) return nullptr;
    return loadProfile(*path);
}

// A list of names, each followed by a zero, with one more zero at the end. A list that does not
// fit is cut so that the buffer still ends in two zeros, and size - 2 is returned.
DWORD copyList(const std::vector<std::string>& names, LPSTR returned, DWORD size) {
    std::string list;
    for (const std::string& name : names) list.append(name).push_back('\0');
    if (list.size() + 1 <= size) {
        std::memcpy(returned, list.data(), list.size());
        returned[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        returned[0] = '\0';
        return 0;
    }
    std::memcpy(returned, list.data(), size - 2);
    returned[size - 2] = '\0';
    returned[size - 1] = '\0';
    return size - 2;
}

// The program saves a setting at a time: a folder it may not write fails every one of them, and
// the person needs to hear it once.
void tellProblem(const std::string& what) {
    const std::string text = "settings not saved: " + what;
    std::function<void(const std::string&)> listener;
    {
        tavrel::win::Process& process = tavrel::win::process();
        std::lock_guard lock(process.profileProblemMutex);
        if (!process.profileProblemsTold.insert(text).second) return;
        listener = process.profileProblemListener;
    }
    if (listener) {
        listener(text);
    } else if (tavrel::win::Desktop* desktop = tavrel::win::Desktop::installed()) {
        desktop->frontEnd().notice(text);
    }
}

}  // namespace

void tavrel::win::setProfileProblemListener(std::function<void(const std::string&)> listener) {
    std::lock_guard lock(process().profileProblemMutex);
    process().profileProblemListener = std::move(listener);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName) {
    if (returned == nullptr || size == 0) return 0;
    const auto file = fileName ? loadProfile(fileName) : nullptr;
    if (section == nullptr)
        return copyList(file ? file->sectionNames() : std::vector<std::string>{}, returned, size);
    if (key == nullptr)
        return copyList(file ? file->keyNames(section) : std::vector<std::string>{}, returned,
                        size);

    std::optional<std::string> value = file ? file->get(section, key) : std::nullopt;
    const std::string text = value ? *value : std::string(defaultValue ? defaultValue : "");
    const std::size_t length = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(returned, text.data(), length);
    returned[length] = '\0';
    return static_cast<DWORD>(length);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    // All null asks to flush a cache; there is none.
    if (section == nullptr && key == nullptr && value == nullptr) return TRUE;
    if (section == nullptr || fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto path = tavrel::mapWindowsPath(fileName);
    if (!path) {
        tellProblem(path.error().message);
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The program names its settings file from the current directory (.\TAVREL.ini): a message
    // about it names the folder too.
    std::error_code noFolder;
    if (auto whole = std::filesystem::absolute(*path, noFolder); !noFolder)
        *path = whole.lexically_normal().string();
    const auto loaded = loadProfile(*path);
    if (!loaded) {
        const auto reason = tavrel::IniFile::load(*path);
        tellProblem(reason ? "cannot read " + *path : reason.error().message);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto file = std::make_optional<tavrel::IniFile>(*loaded);
    if (key == nullptr) {
        file->removeSection(section);
    } else if (value == nullptr) {
        file->removeKey(section, key);
    } else {
        file->set(section, key, value);
    }
    const auto saved = file->save(*path);
    {
        // A file rewritten in place keeps its inode, and may keep its size and, within the file
        // system's clock tick, its time: what was parsed is forgotten rather than trusted.
        std::lock_guard lock(tavrel::win::process().parsedProfileMutex);
        tavrel::win::process().parsedProfile = ParsedProfile{};
    }
    if (!saved) {
        tellProblem(saved.error().message);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
