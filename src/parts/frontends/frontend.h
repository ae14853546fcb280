#pragma once
// What stands between the window model and a person: a front end shows the model and turns a
// person's actions into input. The model and the input are the platform's; the front end knows
// nothing of Win32. Texts here are UTF-8.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::ui {

using WindowId = std::uintptr_t;

enum class WindowKind {
    TopLevel,
    Dialog,
    MessageBox,
    StatusBar,
    Toolbar,
    PushButton,
    CheckBox,
    RadioButton,
    GroupBox,
    Static,
    Icon,
    VideoWindow,
    Other,
};

struct Rect {
    int x = 0;  // top-level windows: screen; children: the parent's client area
    int y = 0;
    int width = 0;
    int height = 0;
};

// How a static text lies in its rectangle.
enum class TextAlign { Left, Centre, Right };

struct WindowView {
    WindowId id = 0;
    WindowId parent = 0;
    WindowKind kind = WindowKind::Other;
    int controlId = 0;
    std::string text;
    Rect rect;
    Rect client;  // the client area, relative to rect's top-left corner
    bool visible = false;
    bool enabled = true;
    bool checked = false;
    bool isDefault = false;  // the default push button of a dialog: Enter presses it
    bool focused = false;    // the control of a dialog that has the keyboard's focus
    bool minimized = false;
    bool hasCaption = false;
    bool hasCloseBox = false;
    bool hasMinimizeBox = false;
    TextAlign align = TextAlign::Left;
    std::uint32_t background = 0xC0C0C0;  // 0xRRGGBB of the client area where nothing is drawn
};

struct MenuItemView {
    std::string text;  // with its "&" mnemonic marker
    int command = 0;
    bool separator = false;
    bool grayed = false;
    std::vector<MenuItemView> items;  // of a popup
};

struct ToolbarButtonView {
    int command = 0;
    int image = -1;
    bool separator = false;
    bool enabled = false;
    bool indeterminate = false;
    bool hidden = false;
};

struct StatusBarView {
    std::vector<int> rightEdges;
    std::vector<std::string> texts;
};

// A palette-free picture: 0x00RRGGBB pixels, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

struct SaveDialogRequest {
    std::string title;
    std::string initialName;
    std::vector<std::pair<std::string, std::string>> filters;  // description, pattern
    // Set when the dialog asks again because the last answer could not be taken: why, in words
    // for the person. The dialog stays open meanwhile.
    std::string problem;
    // The folder the dialog opens in: that of the initial name, mapped to this system's paths.
    std::string initialFolder;
};

enum class Change {
    Created,
    Destroyed,
    Text,
    Visible,
    Enabled,
    Geometry,
    Check,
    Menu,
    Toolbar,
    StatusParts,
    StatusText,  // detail: the part
    Focus,       // the focus came or went, and with it perhaps the default button
};

// The window model as a front end reads it. Main thread only.
class Model {
  public:
    virtual ~Model() = default;
    virtual std::vector<WindowId> topLevelWindows() const = 0;  // in creation order
    virtual std::optional<WindowView> window(WindowId id) const = 0;
    virtual std::vector<WindowId> children(WindowId id) const = 0;
    virtual std::vector<MenuItemView> menu(WindowId id) const = 0;
    virtual std::vector<ToolbarButtonView> toolbarButtons(WindowId id) const = 0;
    virtual std::optional<Image> toolbarImage(WindowId id, int image) const = 0;
    virtual StatusBarView statusBar(WindowId id) const = 0;
    virtual std::optional<Image> icon(const std::string& name) const = 0;
    virtual WindowId topmostModal() const = 0;  // 0 when no dialog or message box is up
};

// The keys a dialog answers: Enter presses the default button, Escape cancels, Tab and
// Shift+Tab (BackTab) go from tab stop to tab stop, the arrows move within a group, and Space
// presses the control that has the focus.
enum class Key { Enter, Escape, Tab, BackTab, Up, Down, Left, Right, Space };

// A person's actions. Any thread may call these; each runs later on the main thread, in order,
// and does nothing when its target is gone.
class Input {
  public:
    virtual ~Input() = default;
    virtual void pressToolbarButton(int command) = 0;
    virtual void chooseMenuItem(int command) = 0;
    virtual void clickControl(WindowId dialog, int controlId) = 0;
    virtual void pressKey(WindowId dialog, Key key) = 0;
    virtual void closeWindow(WindowId window) = 0;     // the close box
    virtual void minimizeWindow(WindowId window) = 0;  // the minimize box, or the window manager
    virtual void restoreWindow(WindowId window) = 0;   // a minimized window brought back
    // The person moved a top-level window to x, y on the screen (dragging its caption).
    virtual void windowMoved(WindowId window, int x, int y) = 0;
    virtual void answerSaveDialog(std::optional<std::string> path) = 0;  // nullopt: cancel
    // Runs `task` on the main thread; for front-end commands beyond the window model.
    virtual void run(std::function<void()> task) = 0;
};

class FrontEnd {
  public:
    virtual ~FrontEnd() = default;

    // Main thread, once, before any window exists.
    virtual void attach(Model& model, Input& input) = 0;

    // Main thread: the part of the screen that windows may cover (without panels and docks),
    // in screen coordinates; nullopt where the front end has no screen.
    virtual std::optional<Rect> workArea() const { return std::nullopt; }
    // Main thread: the work area of every monitor, the primary's first; empty without a screen.
    virtual std::vector<Rect> monitorWorkAreas() const { return {}; }

    // Main thread: something a person would see has changed. `detail` says which part of it.
    virtual void changed(WindowId id, Change what, int detail) = 0;

    // Main thread: the Save dialog opened, or asks again with a problem; answer through
    // Input::answerSaveDialog.
    virtual void saveDialogOpened(const SaveDialogRequest& request) = 0;
    virtual void saveDialogClosed() = 0;

    // Main thread: the keep-awake request changed (flags of SetThreadExecutionState).
    virtual void executionStateChanged(std::uint32_t flags) = 0;

    // Main thread: a line for the person that no window shows (a power request on the log
    // backend, a device problem).
    virtual void notice(const std::string& text) = 0;

    // Main thread, from inside the message wait, when nothing is queued: a front end that reads
    // its input on the main thread polls here. Returns without blocking.
    virtual void idle() {}

    // Any thread (the graph's streaming thread in real runs): the newest decoded picture for a
    // video window. The image is shared, never changed after this call: a front end keeps it as
    // long as it likes without a copy. One that cannot keep up keeps the newest and drops the
    // rest, and never holds the caller up.
    virtual void picture(WindowId videoWindow, std::shared_ptr<const Image> image) {}

    // Any thread: whether a picture for the video window would be seen now. When it would not
    // (no screen, a minimized or covered window), the video renderer asks for none and the
    // frames are not decoded at all. Cheap: asked for every frame.
    virtual bool picturesWanted(WindowId videoWindow) const { return true; }

    // Any thread: the screen's pixels to one pixel of a window (2 on a high-density display,
    // GDK_SCALE=2). A picture this many times the video window's size is shown pixel for pixel.
    virtual int pictureScale() const { return 1; }

    // Any thread: interleaved 16-bit sound of the preview to play, or to drop where there is
    // no sound server. Never blocks the caller for long.
    virtual void sound(const std::int16_t* samples, std::size_t frames, int sampleRate,
                       int channels) {}
};

}  // namespace tavrel::ui
