// Modal dialogs from templates, dialog controls, and message boxes. Every modal loop runs over
// the one message queue, so the main window keeps receiving its messages while a dialog is up.

#include <algorithm>
#include <cstring>

#include "win/builtin_classes.h"
#include "win/desktop.h"
#include "win/dialog_keyboard.h"

using tavrel::win::Desktop;
using tavrel::win::Kind;
using tavrel::win::Window;

namespace {

// Only integer resource ids are looked up; a string name, a module without resources or an unknown
// id gives null, and the first template with the id wins.
const DialogTemplate* findDialog(HINSTANCE instance, LPCSTR name) {
    const ModuleResources* resources = GetModuleResources(instance);
    if (!resources || !IS_INTRESOURCE(name)) return nullptr;
    const WORD id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
    for (const DialogTemplate& dialog : resources->dialogs)
        if (dialog.id == id) return &dialog;
    return nullptr;
}

// A dialog or message box lies wholly on the work area where it fits, and shows at least its
// top-left corner, caption included, where it does not.
RECT clampedToWorkArea(Desktop& desktop, RECT rect) {
    const RECT area = tavrel::win::workArea(desktop.frontEnd());
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // With an 800-wide area at 0, a 300-wide dialog at left 600 gets min(600, 500) = 500; a
    // 900-wide one gets min(600, -100) = -100, raised by max to 0.
    const int x = std::max(std::min(rect.left, area.right - width), area.left);
    const int y = std::max(std::min(rect.top, area.bottom - height), area.top);
    return tavrel::win::rectAt(x, y, width, height);
}

// In the middle of its owner, or of the work area.
RECT centredOn(Desktop& desktop, HWND owner, int width, int height) {
    RECT area = tavrel::win::workArea(desktop.frontEnd());
    // The owner's whole window rect, frame and caption included, is what gets centred on.
    if (owner) GetWindowRect(owner, &area);
    // An 800-wide area and a 320-wide box give x = 240.
    const int x = area.left + ((area.right - area.left) - width) / 2;
    const int y = area.top + ((area.bottom - area.top) - height) / 2;
    return clampedToWorkArea(desktop, tavrel::win::rectAt(x, y, width, height));
}

// A template's DS_CENTER centres the dialog on the work area; otherwise its position counts
// from the owner's client area (from the screen with DS_ABSALIGN), 0, 0 included.
RECT placeDialog(Desktop& desktop, const DialogTemplate& dialog, HWND owner, int width,
                 int height) {
    if (dialog.style & DS_CENTER) return centredOn(desktop, nullptr, width, height);
    // Only the position is converted; the size comes from the caller.
    const RECT offset = tavrel::win::dialogUnitsToPixels(dialog.x, dialog.y, 0, 0);
    POINT origin{0, 0};
    if (!(dialog.style & DS_ABSALIGN) && owner) {
        if (const Window* w = desktop.find(owner))
            origin = tavrel::win::clientOrigin(desktop.windows(), *w);
    }
    return clampedToWorkArea(
        desktop, tavrel::win::rectAt(origin.x + offset.left, origin.y + offset.top, width, height));
}

// Builds the window hidden: WS_VISIBLE is cleared so it first appears in runModal, after its
// controls exist and WM_INITDIALOG has run. The caller's procedure is kept apart from the window
// procedure.
HWND createDialogWindow(Desktop& desktop, Kind kind, const std::string& caption, DWORD style,
                        RECT rect, HWND owner, HINSTANCE instance, DLGPROC proc) {
    auto window = std::make_unique<Window>();
    window->kind = kind;
    window->className = "#32770";
    window->text = caption;
    window->style = style & ~WS_VISIBLE;
    window->owner = owner;
    window->instance = instance;
    window->proc = tavrel::win::DialogProc;
    window->dialogProc = proc;
    window->rect = rect;
    HWND hwnd = desktop.create(std::move(window));
    desktop.notify(hwnd, tavrel::ui::Change::Created);
    return hwnd;
}

// A class the registry doesn't know gets Generic kind and StaticProc; WS_CHILD is always added,
// and enabled and visible follow the style.
HWND addControl(Desktop& desktop, HWND dialog, const std::string& className,
                const std::string& text, int id, DWORD style, RECT rect) {
    const tavrel::win::ClassInfo* info = desktop.classes().find(className);
    auto control = std::make_unique<Window>();
    control->kind = info ? info->kind : Kind::Generic;
    control->className = className;
    control->text = text;
    control->style = style | WS_CHILD;
    control->parent = dialog;
    control->id = id;
    control->proc = info ? info->proc : tavrel::win::StaticProc;
    control->enabled = !(style & WS_DISABLED);
    control->visible = (style & WS_VISIBLE) != 0;
    control->everShown = control->visible;
    control->rect = rect;
    HWND hwnd = desktop.create(std::move(control));
    desktop.notify(hwnd, tavrel::ui::Change::Created);
    return hwnd;
}

// Runs the modal loop of `dialog`: the owner is disabled meanwhile, as on Windows.
INT_PTR runModal(Desktop& desktop, HWND dialog, HWND owner) {
    // The owner is re-enabled afterwards only if this call disabled it, so one already disabled
    // stays so.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    desktop.modals().push(dialog);
    // A dialog ended during WM_INITDIALOG is never shown, and the loop's condition already holds.
    if (Window* w = desktop.find(dialog); w && !w->dialogEnded) desktop.showWindow(*w, true);
    // The loop ends once the dialog is destroyed or EndDialog has marked it.
    desktop.runModalLoop([&] {
        Window* w = desktop.find(dialog);
        return !w || w->dialogEnded;
    });
    INT_PTR result = 0;
    // Read before the dialog is destroyed; a dialog that vanished some other way returns 0.
    if (Window* w = desktop.find(dialog)) result = w->dialogResult;
    // Popped before the owner is re-enabled and the dialog destroyed, so topmostModal stops naming
    // it first.
    desktop.modals().pop(dialog);
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    desktop.destroy(dialog);
    return result;
}

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                        LPARAM initParam) {
    Desktop* desktop = Desktop::installed();
    const DialogTemplate* dialogTemplate = findDialog(instance, templateName);
    // -1, with nothing created, when no desktop is installed, the template isn't found or no
    // procedure is given.
    if (!desktop || !dialogTemplate || !proc) return -1;

    const RECT client = tavrel::win::dialogUnitsToPixels(dialogTemplate->x, dialogTemplate->y,
                                                         dialogTemplate->cx, dialogTemplate->cy);
    // The window adds one frame width on each side, and one caption height, to the template's
    // client size.
    const int width = (client.right - client.left) + 2 * tavrel::win::Metrics::frame;
    const int height = (client.bottom - client.top) + 2 * tavrel::win::Metrics::frame +
                       tavrel::win::Metrics::caption;
    HWND dialog = createDialogWindow(
        *desktop, Kind::Dialog, dialogTemplate->caption, dialogTemplate->style,
        placeDialog(*desktop, *dialogTemplate, owner, width, height), owner, instance, proc);
    for (const DialogControlTemplate& c : dialogTemplate->controls) {
        const RECT rect = tavrel::win::dialogUnitsToPixels(c.x, c.y, c.cx, c.cy);
        // Every template control is made visible, whatever its style says.
        addControl(*desktop, dialog, c.className, c.text, c.id, c.style | WS_VISIBLE, rect);
    }
    // A procedure that answers FALSE has set the focus itself.
    const bool focusFirst = desktop->send(dialog, WM_INITDIALOG, 0, initParam) != 0;
    // WM_INITDIALOG may have destroyed the dialog; focus setup is then skipped.
    if (Window* w = desktop->find(dialog)) tavrel::win::startDialogFocus(*desktop, *w, focusFirst);
    return runModal(*desktop, dialog, owner);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    Desktop* desktop = Desktop::installed();
    Window* w = desktop ? desktop->find(dialog) : nullptr;
    // FALSE for any window that is not a dialog or message box.
    if (!w || (w->kind != Kind::Dialog && w->kind != Kind::MessageBox)) return FALSE;
    // Only marks the dialog; runModal reads the result and destroys it. The queue is woken so the
    // modal loop checks its condition again.
    w->dialogEnded = true;
    w->dialogResult = result;
    desktop->queue().wake();
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    Desktop* desktop = Desktop::installed();
    Window* w = desktop ? desktop->find(dialog) : nullptr;
    if (!w) return nullptr;
    // Only direct children are searched, in the children list's order, and the first with the id
    // is returned.
    for (HWND child : w->children)
        if (Window* c = desktop->find(child); c && c->id == id) return child;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
    return static_cast<int>(GetWindowLongPtrA(hwnd, GWL_ID));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    return SetWindowTextA(GetDlgItem(dialog, id), text);
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount) {
    return static_cast<UINT>(GetWindowTextA(GetDlgItem(dialog, id), text, maxCount));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(GetDlgItem(dialog, id), message, wParam, lParam);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND button = GetDlgItem(dialog, id);
    if (!button) return FALSE;
    SendMessageA(button, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

// Each id in the range is set, checkId checked and the rest unchecked; ids without a control are
// skipped, and the result is TRUE regardless.
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    for (int id = firstId; id <= lastId; ++id)
        CheckDlgButton(dialog, id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    Desktop* desktop = Desktop::installed();
    if (!desktop) return 0;
    const std::string body = text ? text : "";
    const std::string title = caption ? caption : "Error";
    // Sized roughly to the text: a line of up to 60 characters per row.
    const int rows = 1 + static_cast<int>(body.size()) / 60;
    const int width = 320;
    const int height = 100 + 16 * rows;
    HWND box = createDialogWindow(
        *desktop, Kind::MessageBox, title, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
        centredOn(*desktop, owner, width, height), owner, nullptr, nullptr);
    addControl(*desktop, box, "STATIC", body, -1, SS_LEFT | WS_VISIBLE,
               RECT{12, 12, width - 12, 12 + 16 * rows});
    // Buttons sit 40 pixels above the height less one caption.
    const int buttonTop = height - tavrel::win::Metrics::caption - 40;
    // The low four bits of type choose the buttons: MB_OKCANCEL gets OK and Cancel, any other
    // value a single OK.
    if ((type & 0xF) == MB_OKCANCEL) {
        addControl(*desktop, box, "BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
                   RECT{width / 2 - 90, buttonTop, width / 2 - 10, buttonTop + 24});
        addControl(*desktop, box, "BUTTON", "Cancel", IDCANCEL,
                   BS_PUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
                   RECT{width / 2 + 10, buttonTop, width / 2 + 90, buttonTop + 24});
    } else {
        addControl(*desktop, box, "BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP,
                   RECT{width / 2 - 40, buttonTop, width / 2 + 40, buttonTop + 24});
    }
    if (Window* w = desktop->find(box)) tavrel::win::startDialogFocus(*desktop, *w);
    // Returns what EndDialog recorded for the box, or 0 if it was destroyed without it.
    return static_cast<int>(runModal(*desktop, box, owner));
}
