#pragma once
// The keyboard in a dialog. A dialog's first focus is its first tab stop that takes it; a push
// button with the focus is the default while it has it, the template's default otherwise.

#include "frontends/frontend.h"
#include "win/desktop.h"

namespace tavrel::win {

// Called once the dialog's controls are made; without `focusFirst` the dialog's procedure has
// set the focus itself.
void startDialogFocus(Desktop& desktop, Window& dialog, bool focusFirst = true);
void setDialogFocus(Desktop& desktop, Window& dialog, HWND control);
// Tab, the arrows and Space; Enter and Escape are the dialog's own.
void dialogKey(Desktop& desktop, Window& dialog, ui::Key key);

}  // namespace tavrel::win
