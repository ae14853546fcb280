// The About box.

#include "app/app.h"
#include "res/resource.h"

void ShowAboutBox(HWND hwnd) {
    // The dialog template loads from the instance of the owner window.
    HINSTANCE instance =
        reinterpret_cast<HINSTANCE>(static_cast<LONG_PTR>(GetWindowLongA(hwnd, GWL_HINSTANCE)));
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_ABOUT), hwnd, AboutDlgProc, 0);
}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            return TRUE;
        // Any command closes the box with IDOK, whichever control sent it.
        case WM_COMMAND:
            EndDialog(dialog, IDOK);
            return TRUE;
        default:
            return FALSE;
    }
}
