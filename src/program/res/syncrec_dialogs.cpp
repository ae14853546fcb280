// The two dialogs of sync recording, in Japanese: the SyncRec dialog and the countdown.
// Texts are Shift_JIS bytes, written as octal escapes (never more than three digits, so no
// character after one can be taken into it), each with its meaning beside it.

#include "res/resource.h"
#include "res/resources_internal.h"

namespace {

constexpr WORD LANG_JAPANESE = 1041;
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT;

// "ＭＳ Ｐゴシック"
const char kFont[] = "\202l\202r \202o\203S\203V\203b\203N";

}  // namespace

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
            {"BUTTON", "\211\275\202\340\202\265\202\310\202\242", IDC_END_NONE,
             BS_AUTORADIOBUTTON | WS_GROUP, 16, 39, 48, 14},
            // "プログラム終了" (exit the program)
            {"BUTTON", "\203v\203\215\203O\203\211\203\200\217I\227\271", IDC_END_QUIT,
             BS_AUTORADIOBUTTON, 16, 54, 60, 14},
            // "スタンバイ" (standby)
            {"BUTTON", "\203X\203^\203\223\203o\203C", IDC_END_STANDBY, BS_AUTORADIOBUTTON, 16, 69,
             51, 14},
            // "電源OFF" (power off)
            {"BUTTON", "\223d\214\271OFF", IDC_END_POWEROFF, BS_AUTORADIOBUTTON, 16, 85, 51, 14},
            // "終了後の動作" (action after the end)
            {"BUTTON", "\217I\227\271\214\343\202\314\223\256\215\354", IDC_END_GROUP,
             BS_GROUPBOX | WS_GROUP, 7, 27, 77, 78},
            {"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 21, 112, 49, 14},
        }};
}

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
                              {"BUTTON", "\221\246\201@\216\300\215s", IDC_WAIT_NOW,
                               BS_DEFPUSHBUTTON | WS_TABSTOP, 70, 24, 50, 14},
                              // "ｷｬﾝｾﾙ" (cancel, in half-width katakana)
                              {"BUTTON", "\267\254\335\276\331", IDC_WAIT_CANCEL,
                               BS_PUSHBUTTON | WS_TABSTOP, 7, 24, 50, 14},
                              // "ＸＸＸＸまで　ＸＸ秒", replaced before the dialog is first shown
                              {"STATIC", "\202w\202w\202w\202w\202\334\202\305\201@\202w\202w\225b",
                               IDC_WAIT_TEXT, SS_LEFT | WS_GROUP, 7, 7, 113, 11},
                          }};
}
