// The property frame: the pages' controls stacked in one dialog made at run time, with OK and
// Cancel below, shown as a modal dialog over the one message queue.

#include <algorithm>
#include <string>
#include <vector>

#include <objbase.h>

#include "com/com_object.h"
#include "win/process.h"

namespace {

using tavrel::com::Ref;

// The frame's one template is registered under this id in its own module each time a frame is
// shown.
constexpr WORD kFrameDialogId = 1;
constexpr short kMargin = 7;
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;

// Lives on OleCreatePropertyFrame's stack for the whole modal loop; the dialog reaches it through
// GWL_USERDATA.
struct FrameState {
    std::vector<Ref<IPropertyPage>> pages;
};

ModuleResources& frameModule() {
    return tavrel::win::process().propertyFrameModule;
}

// Converts through the ANSI code page. The first call's size counts the terminator, which the
// resize drops. A null, empty or unconvertible text gives an empty caption.
std::string toAnsi(LPCOLESTR text) {
    if (!text || !*text) return "";
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return "";
    std::string ansi(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, ansi.data(), size, nullptr, nullptr);
    ansi.resize(static_cast<std::size_t>(size - 1));
    return ansi;
}

INT_PTR FrameProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null for messages that come before WM_INITDIALOG stores the state, hence the check under
    // WM_COMMAND.
    auto* state = reinterpret_cast<FrameState*>(GetWindowLongPtrA(dialog, GWL_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            state = reinterpret_cast<FrameState*>(lParam);
            SetWindowLongPtrA(dialog, GWL_USERDATA, lParam);
            RECT area{};
            GetClientRect(dialog, &area);
            // Every page is activated over the whole client area. Their controls are already
            // placed in the frame's template, each page offset below the one before.
            for (auto& page : state->pages) page->Activate(dialog, &area, TRUE);
            return TRUE;
        }
        case WM_COMMAND:
            if (!state) return FALSE;
            if (LOWORD(wParam) == IDOK) {
                // OK applies every page, ignoring each Apply result, and then closes the dialog.
                for (auto& page : state->pages) page->Apply();
                EndDialog(dialog, IDOK);
            } else if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
            } else {
                // Any other command goes to every page in turn.
                for (auto& page : state->pages) page->Command(wParam);
            }
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

HRESULT OleCreatePropertyFrame(HWND owner, UINT, UINT, LPCOLESTR caption, ULONG objectCount,
                               IUnknown** objects, ULONG pageCount, LPCLSID pages, LCID, DWORD,
                               LPVOID) {
    // A count of zero lets its array be null.
    if ((pageCount && !pages) || (objectCount && !objects)) return E_POINTER;
    FrameState state;
    DialogTemplate frame{kFrameDialogId,
                         1033,
                         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
                         0,
                         0,
                         0,
                         0,
                         toAnsi(caption),
                         "MS Shell Dlg",
                         8,
                         {}};
    // top runs down the dialog. width starts at what the two buttons need: 2 * 50 + 3 * 7 = 121.
    short top = kMargin;
    short width = 2 * kButtonWidth + 3 * kMargin;
    for (ULONG i = 0; i < pageCount; ++i) {
        Ref<IPropertyPage> page;
        HRESULT hr = CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                      reinterpret_cast<void**>(page.put()));
        // The first page that cannot be made, given its objects or asked for its controls ends the
        // frame with that error; the pages made so far are released by their Refs.
        if (FAILED(hr)) return hr;
        if (FAILED(hr = page->SetObjects(objectCount, objects))) return hr;
        DialogTemplate controls{};
        if (FAILED(hr = page->GetControls(&controls))) return hr;
        for (DialogControlTemplate control : controls.controls) {
            control.x = static_cast<short>(control.x + kMargin);
            control.y = static_cast<short>(control.y + top);
            frame.controls.push_back(control);
        }
        // A first page 100 high moves top from 7 to 7 + 100 + 7 = 114, where the next page or the
        // buttons begin.
        top = static_cast<short>(top + controls.cy + kMargin);
        width = std::max<short>(width, static_cast<short>(controls.cx + 2 * kMargin));
        state.pages.push_back(std::move(page));
    }
    // The buttons are right-aligned. With width 121, buttonsLeft is 121 - 100 - 14 = 7: OK at 7,
    // Cancel at 7 + 50 + 7 = 64, ending at 114, one margin from the edge.
    const short buttonsLeft = static_cast<short>(width - 2 * kButtonWidth - 2 * kMargin);
    frame.controls.push_back({"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, buttonsLeft, top,
                              kButtonWidth, kButtonHeight});
    frame.controls.push_back({"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP,
                              static_cast<short>(buttonsLeft + kButtonWidth + kMargin), top,
                              kButtonWidth, kButtonHeight});
    frame.cx = width;
    frame.cy = static_cast<short>(top + kButtonHeight + kMargin);

    // The module's dialog list is replaced on each call, so the one id always names this frame's
    // template.
    frameModule().dialogs = {frame};
    HINSTANCE module = RegisterModule(&frameModule());
    const INT_PTR shown = DialogBoxParamA(module, MAKEINTRESOURCEA(kFrameDialogId), owner,
                                          FrameProc, reinterpret_cast<LPARAM>(&state));
    // Pages are deactivated after OK and after Cancel alike, before state and its references go.
    for (auto& page : state.pages) page->Deactivate();
    // Only a DialogBoxParamA failure (-1) is an error; OK and Cancel both give S_OK.
    return shown == -1 ? E_FAIL : S_OK;
}
