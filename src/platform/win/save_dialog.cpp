// The common Save dialog: the front end shows it and answers it, while a modal loop keeps the
// program's messages flowing.

#include <cstring>
#include <filesystem>

#include "win/ansi_text.h"
#include "win/desktop.h"
#include "system/codepage.h"
#include "system/path_map.h"
#include "system/result.h"

using tavrel::win::Desktop;

namespace {

// The record's size in the 32-bit layout the program was written for, or this platform's own.
constexpr DWORD kLegacyStructSize = 76;

std::vector<std::pair<std::string, std::string>> filters(LPCSTR list) {
    std::vector<std::pair<std::string, std::string>> result;
    while (list && *list) {
        std::string description = list;
        list += description.size() + 1;
        if (!*list) break;
        std::string pattern = list;
        list += pattern.size() + 1;
        result.emplace_back(tavrel::win::ansiToUtf8(description), tavrel::win::ansiToUtf8(pattern));
    }
    return result;
}

// The answer in the ANSI code page, or why the program cannot take it.
tavrel::Result<std::string> heldName(const std::string& utf8, DWORD capacity) {
    namespace codepage = tavrel::codepage;
    auto ansi = codepage::utf8ToCp932(utf8);
    if (!ansi) {
        // Name the first character that has no place in code page 932.
        std::string character;
        for (std::size_t at = 0; at < utf8.size();) {
            std::size_t length = 1;
            while (at + length < utf8.size() && (utf8[at + length] & 0xC0) == 0x80) ++length;
            character = utf8.substr(at, length);
            if (!codepage::utf8ToCp932(character)) break;
            at += length;
        }
        return tavrel::Error{"\"" + utf8 + "\" cannot be used: Tavrel keeps its file names in " +
                             "the Japanese code page 932, which has no \"" + character +
                             "\". Choose a name without it."};
    }
    if (ansi->empty() || ansi->size() >= capacity)
        return tavrel::Error{"\"" + utf8 + "\" cannot be used: a name may have at most " +
                             std::to_string(capacity - 1) + " bytes."};
    return std::move(ansi).value();
}

// The folder of a file on this system, or the nearest folder above it that there is (the
// recordings' folder on a drive not plugged in, say); empty when none is.
std::string folderOf(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(file, error).parent_path();
    if (error) return "";
    while (!std::filesystem::is_directory(folder, error)) {
        if (!folder.has_relative_path()) return "";
        folder = folder.parent_path();
    }
    return folder.string();
}

}  // namespace

BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) {
    Desktop* desktop = Desktop::installed();
    if (!desktop || !ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
    if (ofn->lStructSize != kLegacyStructSize && ofn->lStructSize != sizeof(OPENFILENAMEA))
        return FALSE;

    tavrel::ui::SaveDialogRequest request;
    request.title = tavrel::win::ansiToUtf8(ofn->lpstrTitle ? ofn->lpstrTitle : "Save As");
    request.initialName = tavrel::win::ansiToUtf8(
        std::string(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile)));
    request.filters = filters(ofn->lpstrFilter);
    // The program's own name, in its code page and its drives: the folder is where it maps to.
    if (auto mapped = tavrel::mapWindowsPath(
            std::string(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile))))
        request.initialFolder = folderOf(mapped.value());

    const bool ownerWasEnabled = ofn->hwndOwner && IsWindowEnabled(ofn->hwndOwner);
    if (ownerWasEnabled) EnableWindow(ofn->hwndOwner, FALSE);
    std::optional<std::optional<std::string>> answer;
    std::string chosen;
    for (;;) {
        desktop->saveDialog().open(request);
        desktop->runModalLoop([&] { return desktop->saveDialog().answer().has_value(); });
        answer = desktop->saveDialog().answer();
        if (!answer || !*answer) break;
        // A name the program cannot hold would be written somewhere else, or nowhere: the
        // dialog says why and stays open, as it does for a name the system refuses. The
        // dialog's own answer is a path of this system: the program holds it by its drive,
        // whose folder's own name (a home folder "andré") is none of its business.
        auto name = heldName(tavrel::windowsPathOf(**answer), ofn->nMaxFile);
        if (name) {
            chosen = std::move(name).value();
            break;
        }
        request.problem = name.error().message;
        request.initialName = **answer;
        request.initialFolder = folderOf(**answer);
    }
    desktop->saveDialog().close();
    if (ownerWasEnabled) EnableWindow(ofn->hwndOwner, TRUE);

    if (!answer || !*answer || chosen.empty()) return FALSE;
    std::memcpy(ofn->lpstrFile, chosen.c_str(), chosen.size() + 1);

    const std::size_t slash = chosen.find_last_of("\\/");
    if (!(ofn->Flags & OFN_NOCHANGEDIR) && slash != std::string::npos) {
        std::string folder = slash == 0 ? chosen.substr(0, 1) : chosen.substr(0, slash);
        if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // a drive's root
        SetCurrentDirectoryA(folder.c_str());
    }
    return TRUE;
}
