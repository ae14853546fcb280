#pragma once
// A module's resources, as our resource compiler would lay them out: the program describes its
// menus, dialogs, bitmaps, icons and version record in C++ and registers them as its module.

#include <string>
#include <vector>

#include "windef.h"

struct MenuTemplateItem {
    std::string text;  // "" with MF_SEPARATOR for a separator
    UINT id = 0;
    UINT flags = 0;                       // MF_POPUP, MF_SEPARATOR, MF_GRAYED...
    std::vector<MenuTemplateItem> items;  // of a popup
};

struct MenuTemplate {
    WORD id;
    std::vector<MenuTemplateItem> items;
};

struct DialogControlTemplate {
    std::string className;  // "BUTTON", "STATIC"
    std::string text;       // for an icon static, the icon's resource name
    int id;                 // -1 for a static without id
    DWORD style;
    short x, y, cx, cy;  // dialog units
};

struct DialogTemplate {
    WORD id;
    WORD language;  // 1033 English, 1041 Japanese
    DWORD style;
    short x, y, cx, cy;  // dialog units
    std::string caption;
    std::string fontName;
    WORD pointSize;
    std::vector<DialogControlTemplate> controls;
};

// A device-independent bitmap: palette entries as 0x00RRGGBB, one palette index per pixel,
// rows top to bottom.
struct BitmapResource {
    WORD id;
    int width;
    int height;
    int bitsPerPixel;
    std::vector<DWORD> palette;
    std::vector<BYTE> pixels;
};

struct IconResource {
    std::string name;
    int width;
    int height;
    std::vector<DWORD> palette;  // 0x00RRGGBB
    std::vector<BYTE> pixels;    // palette indexes, rows top to bottom
    std::vector<BYTE> mask;      // 1 where transparent, one byte per pixel
};

struct VersionResource {
    WORD fileVersion[4];
    WORD productVersion[4];
    DWORD fileOS;
    DWORD fileType;
    std::string stringTable;  // "041104b0"
    std::vector<std::pair<std::string, std::string>> strings;
    WORD translationLanguage;
    WORD translationCodePage;
};

constexpr DWORD VOS__WINDOWS32 = 0x00000004;
constexpr DWORD VFT_APP = 0x00000001;

struct ModuleResources {
    std::vector<MenuTemplate> menus;
    std::vector<DialogTemplate> dialogs;
    std::vector<BitmapResource> bitmaps;
    std::vector<IconResource> icons;
    VersionResource version;
};

// Makes `resources` a module of the process and returns its instance handle. The resources
// must outlive every use of the handle.
HINSTANCE RegisterModule(const ModuleResources* resources);
const ModuleResources* GetModuleResources(HINSTANCE instance);
