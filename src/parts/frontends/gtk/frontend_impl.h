#pragma once
// The inside of the GTK front end, shared by its files: gtk_frontend.cpp (the GTK thread and the
// hand-over from the main thread); window_tree.cpp (the windows made and kept from snapshots),
// window_chrome.cpp (their frame and caption), window_manager.cpp (minimizing, moves and the rest
// of what a window manager reports), keyboard.cpp, menus.cpp, controls.cpp (the GTK widgets),
// drawn_controls.cpp (toolbar, status bar, video window) and pictures.cpp (the video's
// pictures); save_chooser.cpp (the Save dialog) and description.cpp (the dump for tests).

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frontends/gtk/classic_look.h"
#include "frontends/gtk/gtk_frontend.h"
#include "frontends/gtk/picture_slot.h"
#include "frontends/gtk/screen_saver.h"
#include "frontends/gtk/snapshot.h"
#include "frontends/gtk/sound_output.h"

namespace tavrel::ui {

struct ShownWindow;

// A new pixbuf holding the image; pictures.cpp.
GdkPixbuf* pixbufOf(const Image& image);

// A control as GTK shows it. GTK thread only, as everything below.
struct ShownControl {
    GtkFrontEnd::Impl* impl = nullptr;
    ShownWindow* owner = nullptr;
    gtk::ControlSnapshot snap;
    GtkWidget* widget = nullptr;
    GtkWidget* partner = nullptr;  // a radio button's hidden group mate: "none chosen"
    int pressedButton = -1;        // a toolbar's button under the pressed mouse
    // A video window drawn with its window since it was last mapped. Until then the window
    // around it is not drawn either, and a picture drawn into it at once would show alone.
    bool painted = false;

    ShownControl() = default;
    ShownControl(const ShownControl&) = delete;
    ShownControl& operator=(const ShownControl&) = delete;
    ~ShownControl();
};

struct ShownWindow {
    GtkFrontEnd::Impl* impl = nullptr;
    gtk::WindowSnapshot snap;
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    GtkWidget* chrome = nullptr;
    GtkWidget* menuClip = nullptr;  // holds the menu bar to the window's width
    GtkWidget* menubar = nullptr;
    GtkWidget* systemMenu = nullptr;
    // Where no window manager keeps minimized windows: the caption that stands for the window.
    GtkWidget* shelf = nullptr;
    GtkWidget* shelfCaption = nullptr;
    std::string menuKey;
    std::map<int, GtkWidget*> menuItems;  // by command
    std::map<WindowId, std::unique_ptr<ShownControl>> controls;
    std::vector<WindowId> controlOrder;
    gtk::CaptionBox pressed = gtk::CaptionBox::NoBox;
    // Moved with the arrow keys (the system menu's Move), from where it was when that began.
    std::optional<std::pair<int, int>> keyboardMoveFrom;
    bool presented = false;
    bool iconified = false;  // as the window manager last said
    bool obscured = false;   // wholly covered, where the display can tell
    // Moves: where this front end last placed the window and has not seen it arrive yet, and
    // the places a person moved it to that the model has not yet confirmed.
    std::optional<std::pair<int, int>> placing;
    std::vector<std::pair<int, int>> movesReported;
    // A dialog keeps its place on its owner: where it was last sent after its owner's move,
    // until it arrives.
    std::optional<std::pair<int, int>> following;
};

struct GtkFrontEnd::Impl {
    Options options;
    Model* model = nullptr;
    Input* input = nullptr;

    // Main thread
    std::set<WindowId> gone;
    gtk::ImageCache cache;
    std::shared_ptr<const gtk::ImageCache> sharedImages = std::make_shared<gtk::ImageCache>();

    // Hand-over to the GTK thread
    std::mutex handOver;
    std::optional<gtk::Snapshot> pendingSnapshot;
    std::shared_ptr<const gtk::ImageCache> pendingImages;
    std::uint32_t pendingKeepAwake = 0;
    std::vector<std::string> pendingNotices;
    bool applyQueued = false;

    gtk::PictureSlot pictures;
    // GTK thread: the source that takes each picture, ready while the slot awaits a take. The
    // streaming thread only wakes the main loop: it takes no lock of the loop's and makes no
    // source of its own thirty times a second.
    GSource* pictureSource = nullptr;
    // Video windows whose pictures nobody would see now: their window minimized or covered.
    // Written on the GTK thread, read by the streaming thread.
    mutable std::mutex hiddenMutex;
    std::set<WindowId> hiddenVideo;
    gtk::SoundOutput soundOutput{[this](const std::string& text) { notice(text); }};

    // Set on the GTK thread before create() returns, read-only after.
    std::optional<Rect> workArea;
    std::vector<Rect> monitorWorkAreas;  // the primary's first
    int scale = 1;                       // the primary monitor's, fixed from the start

    // GTK thread
    std::thread thread;
    std::map<WindowId, std::unique_ptr<ShownWindow>> shown;
    std::vector<WindowId> shownOrder;
    std::shared_ptr<const gtk::ImageCache> images = std::make_shared<gtk::ImageCache>();
    WindowId mainWindow = 0;
    WindowId modal = 0;
    bool applying = false;  // state set from the model must not echo back as input
    // The next snapshot draws every window again whatever changed: new images, another modal.
    bool redrawAll = false;
    std::shared_ptr<const Image> shownPicture;
    WindowId pictureWindow = 0;
    // Counted when drawn: a picture taken before its window was first drawn waits for it.
    std::uint64_t picturesShown = 0;
    bool pictureAwaitsPaint = false;  // the last picture, till its window's next frame
    guint dumpTimer = 0;              // a dumpSoon() waiting
    GtkWidget* saveDialog = nullptr;
    std::string saveDescription;
    std::uint32_t keepAwake = 0;
    std::unique_ptr<gtk::ScreenSaver> screenSaver;
    std::vector<std::string> shownNotices;
    GdkPixbuf* iconPixbuf = nullptr;

    // Any thread: runs `task` on the GTK thread.
    static void post(std::function<void()> task);
    // Any thread: makes the GTK thread take what was handed over, once for many calls.
    void queueApply();

    // Any thread: a line for the person, on standard error and among the window's notices.
    void notice(const std::string& text);
    // The last few notices, one a line, newest last, as the status bar's tooltip shows them.
    std::string latestNotices() const;

    // GTK thread from here on.
    void applyPending();

    // window_tree.cpp
    void apply(const gtk::Snapshot& snapshot);
    void destroyAll();

    // pictures.cpp
    void pictureArrived();
    void pictureDrawn();
    void updateHiddenVideo();

    // save_chooser.cpp
    void openSaveDialog(const SaveDialogRequest& request);
    void closeSaveDialog();

    // description.cpp
    std::string describe();
    void writeDump();
    // The dump rewritten within half a second, once for any number of calls: for the
    // count of pictures shown, which changes at every picture.
    void dumpSoon();

    // window_manager.cpp
    void showMinimized(ShownWindow& w, bool minimized);
    // The owner moved by another hand than the program's, by (dx, dy): its dialogs go along.
    void moveDialogsWith(const ShownWindow& owner, int dx, int dy);

    // menus.cpp: at the pointer for a click on the icon; under the icon for Alt+Space (no
    // event).
    void popUpSystemMenu(ShownWindow& w, GdkEventButton* event);

  private:
    // window_tree.cpp
    void destroyShown(ShownWindow& w);
    ShownWindow& createWindow(const gtk::WindowSnapshot& snap);
    void update(const gtk::WindowSnapshot& snap);

    // menus.cpp
    void updateMenu(ShownWindow& w);
    void buildMenu(ShownWindow& w, GtkMenuShell* shell, const std::vector<MenuItemView>& items);

    // controls.cpp
    void updateControl(ShownWindow& w, const gtk::ControlSnapshot& snap);
    GtkWidget* createControlWidget(ShownControl& control);
};

// What the files give one another besides the Impl's members. Each file connects the signal
// handlers it holds. GTK thread only.

// window_chrome.cpp: `caption` (the window's own, or the shelf's of a minimized window) draws
// the frame and caption and takes the clicks on their boxes.
void connectChrome(ShownWindow& w, GtkWidget* caption);
bool chromeChanged(const gtk::WindowSnapshot& before, const gtk::WindowSnapshot& now);

// window_manager.cpp
void connectWindowManager(ShownWindow& w);

// keyboard.cpp
void connectKeyboard(ShownWindow& w);

// drawn_controls.cpp: the drawing area of a toolbar, status bar or video window.
GtkWidget* drawnControlWidget(ShownControl& control);
bool sameDrawing(const gtk::ControlSnapshot& before, const gtk::ControlSnapshot& now);

}  // namespace tavrel::ui
