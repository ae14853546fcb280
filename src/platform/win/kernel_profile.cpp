// The private-profile functions over real INI files. Every call reads the file afresh and
// every write replaces it atomically, so the file on disk is always whole and current.

#include <cstring>
#include <string>

#include "system/ini_file.h"
#include "system/path_map.h"
#include "windows.h"

namespace {

std::optional<tavrel::IniFile> loadProfile(LPCSTR fileName) {
    auto path = tavrel::mapWindowsPath(fileName);
    if (!path) return std::nullopt;
    auto file = tavrel::IniFile::load(*path);
    if (!file) return std::nullopt;
    return std::move(*file);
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

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                               DWORD size, LPCSTR fileName) {
    if (returned == nullptr || size == 0) return 0;
    const std::optional<tavrel::IniFile> file = fileName ? loadProfile(fileName) : std::nullopt;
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
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    auto file = tavrel::IniFile::load(*path);
    if (!file) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (key == nullptr) {
        file->removeSection(section);
    } else if (value == nullptr) {
        file->removeKey(section, key);
    } else {
        file->set(section, key, value);
    }
    if (!file->save(*path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
