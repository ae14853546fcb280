// The common controls: the status bar and toolbar classes are built in, so initialising them
// only has to succeed.

#include "win/desktop.h"

using tavrel::win::Desktop;
using tavrel::win::ToolButton;

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init && init->dwSize == sizeof(INITCOMMONCONTROLSEX) ? TRUE : FALSE;
}

HWND CreateToolbarEx(HWND parent, DWORD style, UINT id, int bitmapCount, HINSTANCE bitmapInstance,
                     UINT_PTR bitmapId, LPCTBBUTTON buttons, int buttonCount, int, int, int, int,
                     UINT buttonStructSize) {
    if (buttonStructSize != sizeof(TBBUTTON) || (buttonCount > 0 && !buttons)) return nullptr;
    // Shown only once it has its buttons, so that nobody sees an empty bar.
    HWND toolbar = CreateWindowExA(
        0, TOOLBARCLASSNAMEA, "", (style | WS_CHILD) & ~WS_VISIBLE, 0, 0, 0, 0, parent,
        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), bitmapInstance, nullptr);
    if (!toolbar) return nullptr;
    Desktop& desktop = Desktop::current();
    auto* w = desktop.find(toolbar);
    if (const ModuleResources* resources = GetModuleResources(bitmapInstance)) {
        for (const BitmapResource& bitmap : resources->bitmaps)
            if (bitmap.id == bitmapId) w->bitmap = &bitmap;
    }
    w->bitmapCount = bitmapCount;
    for (int i = 0; i < buttonCount; ++i)
        w->buttons.push_back(ToolButton{buttons[i].iBitmap, buttons[i].idCommand,
                                        buttons[i].fsState, buttons[i].fsStyle});
    w->style = style | WS_CHILD;
    if (style & WS_VISIBLE) desktop.showWindow(*w, true);
    return toolbar;
}
