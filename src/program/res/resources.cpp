// The program's resource script.

#include "res/resources.h"

#include "res/resource.h"
#include "res/resources_internal.h"

namespace {

// Language ids: the About dialog is English (US), while the version record is Japanese, like the
// sync dialogs.
constexpr WORD LANG_ENGLISH_US = 1033;
constexpr WORD LANG_JAPANESE = 1041;

// "α" in the program's code page.
#define ALPHA "\x83\xbf"

// The About dialog and the version record share this line, so both show the same text.
const char kCopyright[] = "Copyright (C) 2002-2026 The Tavrel developers";

// Popups carry id 0; DV_SetupGraph greys IDM_DECODE_SIZE when no device is found and enables it
// when one is.
MenuTemplate MainMenu() {
    return MenuTemplate{
        IDR_MAINMENU,
        {
            {"&File",
             0,
             MF_POPUP,
             {
                 {"Set &Output File Header...", IDM_SET_OUTPUT_HEADER, MF_STRING, {}},
                 {"E&xit", IDM_EXIT, MF_STRING, {}},
             }},
            {"&Options",
             0,
             MF_POPUP,
             {
                 {"Change &Decode Size...", IDM_DECODE_SIZE, MF_STRING, {}},
                 {"", 0, MF_SEPARATOR, {}},
                 {"&Sync Rec...", IDM_SYNC_REC, MF_STRING, {}},
             }},
            {"&Help",
             0,
             MF_POPUP,
             {
                 {"&About...", IDM_ABOUT, MF_STRING, {}},
             }},
        }};
}

// The SS_ICON static names DVICON, the name MakeProgramIcon gives its icon, so the dialog shows
// that icon; only the OK button has an id, IDOK, and the statics take -1.
DialogTemplate AboutDialog() {
    return DialogTemplate{
        IDD_ABOUT,
        LANG_ENGLISH_US,
        WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
        10,
        20,
        167,
        107,
        "About TAVREL...",
        "MS Shell Dlg",
        8,
        {
            {"STATIC", DVICON, -1, SS_ICON, 9, 5, 20, 20},
            {"STATIC", "TAVREL", -1, SS_CENTER, 43, 11, 79, 8},
            {"STATIC", "Tavrel", -1, SS_CENTER, 10, 29, 146, 8},
            {"STATIC", kCopyright, -1, SS_CENTER, 10, 41, 146, 8},
            {"STATIC", "Version", -1, SS_LEFT, 66, 53, 26, 8},
            {"STATIC", "0.01" ALPHA "6", -1, SS_LEFT, 96, 53, 33, 8},
            {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 70, 84, 32, 14},
        }};
}

VersionResource Version() {
    return VersionResource{{0, 0, 1, 6},
                           {0, 0, 1, 6},
                           VOS__WINDOWS32,
                           VFT_APP,
                           "041104b0",
                           {
                               {"Comments", "Tavrel"},
                               {"CompanyName", "The Tavrel developers"},
                               {"FileDescription", "Tavrel"},
                               {"FileVersion", "0.01" ALPHA "6"},
                               {"InternalName", "Tavrel"},
                               {"LegalCopyright", kCopyright},
                               {"LegalTrademarks", ""},
                               {"OriginalFilename", "TAVREL.EXE"},
                               {"PrivateBuild", ""},
                               {"ProductName", ""},
                               {"ProductVersion", "0, 0, 1, 6"},
                               {"SpecialBuild", ""},
                           },
                           LANG_JAPANESE,
                           0x04B0};
}

}  // namespace

const ModuleResources& TavrelResources() {
    // Built on the first call only, as a function-local static, and kept until the program exits;
    // the dialogs go in the order About, SyncRec, Wait.
    static const ModuleResources resources{{MainMenu()},
                                           {AboutDialog(), MakeSyncRecDialog(), MakeWaitDialog()},
                                           {MakeToolbarBitmap()},
                                           {MakeProgramIcon()},
                                           Version()};
    return resources;
}
