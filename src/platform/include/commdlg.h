#pragma once
// The common Save dialog.

#include "winuser.h"

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of description and pattern, ending with an empty string
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPVOID lpfnHook;
    LPCSTR lpTemplateName;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;

// Shows the modal Save dialog; non-zero when the user confirmed a name, which then stands in
// lpstrFile. Without OFN_NOCHANGEDIR the current directory follows the folder chosen.
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
