// The current directory: a POSIX path, handed to the program in code page 932 and taken from
// it as a Windows-style path.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "system/codepage.h"
#include "system/path_map.h"
#include "windows.h"

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    std::string utf8(4096, '\0');
    while (::getcwd(utf8.data(), utf8.size()) == nullptr) {
        if (errno != ERANGE) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        utf8.resize(utf8.size() * 2);
    }
    utf8.resize(std::strlen(utf8.c_str()));
    const auto fits = [](const tavrel::Result<std::string>& name) {
        return name && name->size() < MAX_PATH;
    };
    auto ansi = tavrel::codepage::utf8ToCp932(utf8);
    // A name that code page 932 cannot spell, or one too long for the program's buffers, would
    // lead back to some other folder, or nowhere: the folder is named through the drive that
    // holds it, when what lies below that drive's folder can be spelt...
    if (!fits(ansi)) ansi = tavrel::codepage::utf8ToCp932(tavrel::windowsPathOf(utf8));
    if (!fits(ansi)) {
        // ...or else by a drive letter of its own, which leads back to it exactly.
        auto drive = tavrel::aliasFolder(utf8);
        if (!drive) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        ansi = std::move(drive).value();
    }
    if (buffer == nullptr || ansi->size() + 1 > bufferLength)
        return static_cast<DWORD>(ansi->size() + 1);
    std::memcpy(buffer, ansi->c_str(), ansi->size() + 1);
    return static_cast<DWORD>(ansi->size());
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
    if (path == nullptr || *path == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto mapped = tavrel::mapWindowsPath(path);
    if (!mapped) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (::chdir(mapped->c_str()) != 0) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
