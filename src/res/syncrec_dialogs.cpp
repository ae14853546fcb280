// The two dialogs of sync recording, in Japanese: the SyncRec dialog and the countdown.
// Texts are Shift_JIS bytes; each is written out byte by byte with its meaning beside it.

#include "res/resource.h"
#include "res/resources_internal.h"

namespace {

// 1041 (0x0411) is the Windows language identifier of Japanese with its default sublanguage; both
// dialogs are built under it.
constexpr WORD LANG_JAPANESE = 1041;
// DS_SETFONT makes each template carry a face name and point size, here kFont at 9; DS_MODALFRAME
// with WS_CAPTION gives a captioned modal frame.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;

// "ＭＳ Ｐゴシック"
const char kFont[] =
    "\x82"
    "l"
    "\x82"
    "r "
    "\x82"
    "o"
    "\x83"
    "S"
    "\x83"
    "V"
    "\x83"
    "b"
    "\x83"
    "N";

}  // namespace

// The first radio button carries WS_GROUP and so does the group box after the four radio buttons,
// so those four form one group in which checking one clears the others, apart from the check box.
// String literals are split right after hex escapes because an escape goes on taking every
// following hex digit, so a letter such as b or C would otherwise become part of the byte.
DialogTemplate MakeSyncRecDialog() {
    return DialogTemplate{
        IDD_SYNCREC,
        LANG_JAPANESE,
        kDialogStyle,
        0,
        0,
        91,
        133,
        "SyncRec",
        kFont,
        9,
        {
            {"BUTTON", "SyncRec", IDC_SYNCREC_CHECK, BS_AUTOCHECKBOX | WS_TABSTOP, 7, 7, 70, 14},
            // "何もしない" (do nothing)
            {"BUTTON", "\x89\xbd\x82\xe0\x82\xb5\x82\xc8\x82\xa2", IDC_END_NONE,
             BS_AUTORADIOBUTTON | WS_GROUP, 16, 39, 48, 14},
            // "プログラム終了" (exit the program)
            {"BUTTON",
             "\x83"
             "v"
             "\x83\x8d\x83"
             "O"
             "\x83\x89\x83\x80\x8f"
             "I"
             "\x97\xb9",
             IDC_END_QUIT, BS_AUTORADIOBUTTON, 16, 54, 60, 14},
            // "スタンバイ" (standby)
            {"BUTTON",
             "\x83"
             "X"
             "\x83"
             "^"
             "\x83\x93\x83"
             "o"
             "\x83"
             "C",
             IDC_END_STANDBY, BS_AUTORADIOBUTTON, 16, 69, 51, 14},
            // "電源OFF" (power off)
            {"BUTTON",
             "\x93"
             "d"
             "\x8c\xb9"
             "OFF",
             IDC_END_POWEROFF, BS_AUTORADIOBUTTON, 16, 85, 51, 14},
            // "終了後の動作" (action after the end)
            {"BUTTON",
             "\x8f"
             "I"
             "\x97\xb9\x8c\xe3\x82\xcc\x93\xae\x8d\xec",
             IDC_END_GROUP, BS_GROUPBOX | WS_GROUP, 7, 27, 77, 78},
            {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 21, 112, 49, 14},
        }};
}

// IDC_WAIT_NOW is the default push button, so Enter acts on it rather than on IDC_WAIT_CANCEL; the
// static text starts a group of its own. The controls leave 7 units on either side of the 127
// width: the text spans 7 to 120 and the right button 70 to 120.
DialogTemplate MakeWaitDialog() {
    return DialogTemplate{IDD_WAIT,
                          LANG_JAPANESE,
                          kDialogStyle,
                          0,
                          0,
                          127,
                          45,
                          "Wait...",
                          kFont,
                          9,
                          {
                              // "即　実行" (execute now)
                              {"BUTTON",
                               "\x91\xa6\x81"
                               "@"
                               "\x8e\xc0\x8d"
                               "s",
                               IDC_WAIT_NOW, BS_DEFPUSHBUTTON | WS_TABSTOP, 70, 24, 50, 14},
                              // "ｷｬﾝｾﾙ" (cancel, in half-width katakana)
                              {"BUTTON", "\xb7\xac\xdd\xbe\xd9", IDC_WAIT_CANCEL,
                               BS_PUSHBUTTON | WS_TABSTOP, 7, 24, 50, 14},
                              // "ＸＸＸＸまで　ＸＸ秒", replaced before the dialog is first shown
                              {"STATIC",
                               "\x82"
                               "w"
                               "\x82"
                               "w"
                               "\x82"
                               "w"
                               "\x82"
                               "w"
                               "\x82\xdc\x82\xc5\x81"
                               "@"
                               "\x82"
                               "w"
                               "\x82"
                               "w"
                               "\x95"
                               "b",
                               IDC_WAIT_TEXT, SS_LEFT | WS_GROUP, 7, 7, 113, 11},
                          }};
}
