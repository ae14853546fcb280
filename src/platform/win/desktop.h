#pragma once
// The one desktop of the process: the window tree, the thread's message queue, the timers and
// the clock. The Win32 functions of this folder are thin wrappers over it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "commctrl.h"
#include "commdlg.h"
#include "frontends/frontend.h"
#include "system/clock.h"
#include "system/keep_awake.h"
#include "windows.h"

// The class of the window a video renderer draws its pictures into.
#define VIDEO_WINDOW_CLASSA "VideoRenderer"

namespace tavrel::win {

enum class Kind {
    Generic,
    Dialog,
    MessageBox,
    StatusBar,
    Toolbar,
    Button,
    Static,
    VideoWindow,
};

struct ToolButton {
    int image;
    int command;
    BYTE state;
    BYTE style;
};

struct MenuItem {
    std::string text;
    UINT id = 0;
    UINT flags = 0;
    HMENU popup = nullptr;
};

struct Menu {
    std::vector<MenuItem> items;
};

struct ClassInfo {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    Kind kind = Kind::Generic;
    HBRUSH background = nullptr;
};

struct Window {
    HWND handle = nullptr;
    Kind kind = Kind::Generic;
    std::string className;
    std::string text;  // CP932
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};  // top-level: screen; child: the parent's client area
    HWND parent = nullptr;
    HWND owner = nullptr;
    std::vector<HWND> children;
    HMENU menu = nullptr;
    int id = 0;
    HINSTANCE instance = nullptr;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    bool visible = false;
    bool enabled = true;
    bool minimized = false;
    bool everShown = false;
    HBRUSH background = nullptr;  // the class's: what shows where nothing else is drawn
    // Buttons
    int check = BST_UNCHECKED;
    // Status bar
    std::vector<int> statusEdges;
    std::vector<std::string> statusTexts;
    // Toolbar
    std::vector<ToolButton> buttons;
    const BitmapResource* bitmap = nullptr;
    int bitmapCount = 0;
    // Dialogs and message boxes
    DLGPROC dialogProc = nullptr;
    HWND focus = nullptr;  // the control with the keyboard's focus
    int defaultId = 0;     // the template's default push button, default again off push buttons
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
};

// Metrics of the window frame: a top-level window with a caption has thin borders, a caption
// and, with a menu, a menu bar, so its client area is smaller than the window.
struct Metrics {
    static constexpr int border = 1;  // SM_CXBORDER, SM_CYBORDER
    static constexpr int frame = 2;   // each side of a captioned window
    static constexpr int caption = 18;
    static constexpr int menuBar = 19;
    static constexpr int toolbarHeight = 28;  // 16-pixel buttons, padding and border
    static constexpr int statusBarHeight = 20;
    static constexpr int screenWidth = 1920;
    static constexpr int screenHeight = 1080;
    // Dialog base units of the 8-point dialog font
    static constexpr int dialogBaseX = 6;
    static constexpr int dialogBaseY = 13;
};

// The rectangle of a window placed at x, y with the given size. Positions come from the settings
// file unchecked: one too near the int limit moves back just far enough for the far edge to fit.
RECT rectAt(int x, int y, int width, int height);

class Desktop final : public ui::Model, public ui::Input {
  public:
    Desktop(Clock& clock, ui::FrontEnd& frontEnd);
    ~Desktop() override;

    // The desktop of the process. Installed by main (or a test) before WinMain runs.
    static Desktop& current();
    static Desktop* installed();
    static void install(Desktop* desktop);

    Clock& clock() { return clock_; }
    ui::FrontEnd& frontEnd() { return frontEnd_; }

    // Window registry
    Window* find(HWND hwnd);
    HWND create(std::unique_ptr<Window> window);
    void destroy(HWND hwnd);
    void notify(HWND hwnd, ui::Change what, int detail = 0);

    // Window classes, by name without regard to case; the built-in ones are there from the start.
    std::map<std::string, ClassInfo>& classes() { return classes_; }

    HMENU createMenu();
    Menu* findMenu(HMENU menu);
    void destroyMenu(HMENU menu);

    // Geometry
    // The screen's work area as the front end knows it, else a screen of Metrics' size.
    RECT workArea() const;
    // A top-level window wholly off every monitor is lost to a person without a window manager
    // to fetch it: it moves onto the nearest monitor's work area, just far enough. One that is
    // partly on a monitor stays where it was put. Without a screen nothing moves.
    RECT onAMonitor(RECT rect) const;
    RECT clientRect(const Window& window) const;
    POINT clientOrigin(const Window& window) const;  // in screen coordinates
    void moveWindow(Window& window, RECT rect);
    void placeControl(Window& control);  // a toolbar or status bar places itself
    void showWindow(Window& window, bool visible);

    // Messages
    LRESULT send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void postQuit(int exitCode);
    // The user's session is over: from now on every message loop, modal ones included, gets only
    // WM_QUIT, as if the process had been ended. Nothing queued or due runs any more, so no
    // handler can act on what a dialog ended by the session's end seems to have answered.
    void endSession();
    bool sessionEnded() const;
    bool getMessage(MSG& msg);  // false on WM_QUIT
    LRESULT dispatch(const MSG& msg);
    // Runs a modal loop until `done` holds; false when WM_QUIT ended it (the quit is re-posted).
    bool runModalLoop(const std::function<bool()>& done);

    // Timers
    UINT_PTR setTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC callback);
    bool killTimer(HWND hwnd, UINT_PTR id);
    DWORD tickCount() const;
    // When the earliest timer falls due; TimePoint::max() when there is none.
    Clock::TimePoint nextTimerDue() const;

    // Save dialog
    void openSaveDialog(const ui::SaveDialogRequest& request);
    std::optional<std::optional<std::string>> saveAnswer() const { return saveAnswer_; }
    void closeSaveDialog();

    // Execution state. With `keepAwake` installed (main does, tests may), a request for the
    // system or the display holds it until a request without either lets it go.
    EXECUTION_STATE setExecutionState(EXECUTION_STATE flags);
    void setKeepAwake(std::unique_ptr<KeepAwake> keepAwake) { keepAwake_ = std::move(keepAwake); }
    EXECUTION_STATE executionState() const { return executionState_; }

    // Test support: true while the main thread waits in getMessage with nothing to do.
    bool waitIdle(std::chrono::milliseconds realTimeout);
    // Wakes a main thread blocked in getMessage so that it looks again (front-end input).
    void wake();

    // ui::Model
    std::vector<ui::WindowId> topLevelWindows() const override;
    std::optional<ui::WindowView> window(ui::WindowId id) const override;
    std::vector<ui::WindowId> children(ui::WindowId id) const override;
    std::vector<ui::MenuItemView> menu(ui::WindowId id) const override;
    std::vector<ui::ToolbarButtonView> toolbarButtons(ui::WindowId id) const override;
    std::optional<ui::Image> toolbarImage(ui::WindowId id, int image) const override;
    ui::StatusBarView statusBar(ui::WindowId id) const override;
    std::optional<ui::Image> icon(const std::string& name) const override;
    ui::WindowId topmostModal() const override;

    // ui::Input
    void pressToolbarButton(int command) override;
    void chooseMenuItem(int command) override;
    void clickControl(ui::WindowId dialog, int controlId) override;
    void pressKey(ui::WindowId dialog, ui::Key key) override;
    void closeWindow(ui::WindowId window) override;
    void minimizeWindow(ui::WindowId window) override;
    void restoreWindow(ui::WindowId window) override;
    void windowMoved(ui::WindowId window, int x, int y) override;
    void answerSaveDialog(std::optional<std::string> path) override;
    void run(std::function<void()> task) override;

    // Modal windows, innermost last
    void pushModal(HWND hwnd) { modals_.push_back(hwnd); }
    void popModal(HWND hwnd);
    void clickButton(Window& button);

    // The dialog keyboard. A dialog's first focus is its first tab stop that takes it; a push
    // button with the focus is the default while it has it, the template's default otherwise.
    void startDialogFocus(Window& dialog, bool focusFirst = true);
    void setDialogFocus(Window& dialog, HWND control);
    void dialogKey(Window& dialog, ui::Key key);
    // Ctrl+C: every modal loop up ends unanswered, then the main window's close box.
    void interrupt();

  private:
    struct Timer {
        HWND hwnd;
        UINT_PTR id;
        UINT elapse;
        TIMERPROC callback;
        Clock::TimePoint due;
    };
    using Task = std::function<void()>;
    using Entry = std::variant<MSG, Task>;

    std::optional<MSG> dueTimerMessage();  // called with mutex_ held
    HWND mainWindow() const;

    Clock& clock_;
    ui::FrontEnd& frontEnd_;

    std::map<std::string, ClassInfo> classes_;
    std::map<HWND, std::unique_ptr<Window>> windows_;
    std::vector<HWND> topLevels_;
    std::uintptr_t nextHandle_ = 0x10;
    std::map<HMENU, std::unique_ptr<Menu>> menus_;
    std::uintptr_t nextMenu_ = 0x10;
    std::vector<HWND> modals_;
    int modalLoops_ = 0;          // modal loops running, nested
    bool abandonModals_ = false;  // every one of them ends unanswered

    mutable std::mutex mutex_;  // guards the queue, quit state and idle flag
    std::condition_variable wakeup_;
    std::condition_variable idleChanged_;
    std::deque<Entry> queue_;
    bool quitPosted_ = false;
    bool sessionEnded_ = false;
    int quitCode_ = 0;
    bool idle_ = false;
    std::thread::id mainThread_;

    std::vector<Timer> timers_;  // main thread only

    bool saveDialogOpen_ = false;
    std::optional<std::optional<std::string>> saveAnswer_;
    EXECUTION_STATE executionState_ = 0;
    std::unique_ptr<KeepAwake> keepAwake_;
};

}  // namespace tavrel::win
