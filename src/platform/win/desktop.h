#pragma once
// The one desktop of the process. It holds the parts a Win32 desktop is made of (the window
// tree, the menus, the window classes, the thread's message queue with its timers, the modal
// loops, the Save dialog and the execution state) and does what needs several of them at once:
// making and destroying windows, sending messages to their procedures, moving and showing
// them, and running modal loops. The Win32 functions of this folder are thin wrappers over it.

#include <functional>
#include <memory>

#include "commctrl.h"
#include "commdlg.h"
#include "frontends/frontend.h"
#include "system/clock.h"
#include "win/desktop_input.h"
#include "win/desktop_model.h"
#include "win/execution_state.h"
#include "win/menu_table.h"
#include "win/message_queue.h"
#include "win/modal_loops.h"
#include "win/save_dialog_state.h"
#include "win/window_classes.h"
#include "win/window_geometry.h"
#include "win/window_tree.h"
#include "windows.h"

namespace tavrel::win {

class Desktop final {
  public:
    Desktop(Clock& clock, ui::FrontEnd& frontEnd);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The desktop of the process. Installed by main (or a test) before WinMain runs.
    static Desktop& current();
    static Desktop* installed();
    static void install(Desktop* desktop);

    Clock& clock() { return clock_; }
    ui::FrontEnd& frontEnd() { return frontEnd_; }
    // What the front end is given to show the desktop and to act on it.
    ui::Model& model() { return model_; }
    ui::Input& input() { return input_; }

    WindowTree& windows() { return windows_; }
    MenuTable& menus() { return menus_; }
    WindowClasses& classes() { return classes_; }
    MessageQueue& queue() { return queue_; }
    ModalLoops& modals() { return modals_; }
    SaveDialogState& saveDialog() { return saveDialog_; }
    ExecutionState& executionState() { return executionState_; }

    // Windows
    Window* find(HWND hwnd) { return windows_.find(hwnd); }
    HWND create(std::unique_ptr<Window> window);
    // The window's children first; its timers and, for a top-level window, its menu go with it.
    void destroy(HWND hwnd);
    // Tells the front end what a person would see change.
    void notify(HWND hwnd, ui::Change what, int detail = 0);
    LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(const MSG& msg);

    void moveWindow(Window& window, RECT rect);
    void placeControl(Window& control);  // a toolbar or status bar places itself
    void showWindow(Window& window, bool visible);

    // Runs a modal loop until `done` holds; false when WM_QUIT ended it (the quit is re-posted).
    bool runModalLoop(const std::function<bool()>& done);
    // Ctrl+C: every modal loop up ends unanswered, then the main window's close box.
    void interrupt();

  private:
    Clock& clock_;
    ui::FrontEnd& frontEnd_;
    WindowTree windows_;
    MenuTable menus_;
    WindowClasses classes_;
    MessageQueue queue_;
    ModalLoops modals_;
    SaveDialogState saveDialog_;
    ExecutionState executionState_;
    DesktopModel model_;
    DesktopInput input_;
};

}  // namespace tavrel::win
