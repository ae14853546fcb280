// The common Save dialog: the front end shows it and answers it, while a modal loop keeps the
// program's messages flowing.

#include <cstring>

#include "platform/win/ansi_text.h"
#include "platform/win/desktop.h"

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

    const bool ownerWasEnabled = ofn->hwndOwner && IsWindowEnabled(ofn->hwndOwner);
    if (ownerWasEnabled) EnableWindow(ofn->hwndOwner, FALSE);
    desktop->openSaveDialog(request);
    desktop->runModalLoop([&] { return desktop->saveAnswer().has_value(); });
    const auto answer = desktop->saveAnswer();
    desktop->closeSaveDialog();
    if (ownerWasEnabled) EnableWindow(ofn->hwndOwner, TRUE);

    if (!answer || !*answer) return FALSE;
    const std::string chosen = tavrel::win::utf8ToAnsi(**answer);
    if (chosen.empty() || chosen.size() >= ofn->nMaxFile) return FALSE;  // FNERR_BUFFERTOOSMALL
    std::memcpy(ofn->lpstrFile, chosen.c_str(), chosen.size() + 1);

    const std::size_t slash = chosen.find_last_of("\\/");
    if (!(ofn->Flags & OFN_NOCHANGEDIR) && slash != std::string::npos) {
        std::string folder = slash == 0 ? chosen.substr(0, 1) : chosen.substr(0, slash);
        if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // a drive's root
        SetCurrentDirectoryA(folder.c_str());
    }
    return TRUE;
}
