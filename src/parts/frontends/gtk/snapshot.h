#pragma once
// What the GTK thread needs to draw the windows, copied out of the window model on the main
// thread: the model may only be read there, and GTK may only be touched on its own thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frontends/frontend.h"

namespace tavrel::ui::gtk {

struct ControlSnapshot {
    WindowView view;
    std::vector<ToolbarButtonView> buttons;  // a toolbar's
    StatusBarView status;                    // a status bar's
};

struct WindowSnapshot {
    WindowView view;
    std::vector<MenuItemView> menu;
    std::vector<ControlSnapshot> controls;  // in creation order, hidden ones included
};

struct Snapshot {
    std::vector<WindowSnapshot> windows;  // the visible top-level windows, in creation order
    WindowId modal = 0;
    WindowId main = 0;  // the first top-level window: the program's own
};

// Images a model hands out once and never changes: toolbar bitmaps and icons.
struct ImageCache {
    std::map<WindowId, std::vector<std::optional<Image>>> toolbarImages;
    std::optional<Image> icon;
    bool iconLooked = false;
};

// Reads the whole visible state of the model; `gone` are windows being destroyed, which the
// model still holds while it tells of their end.
Snapshot takeSnapshot(const Model& model, const std::set<WindowId>& gone);

// Fills `cache` with the images of the toolbars in `snapshot` it does not hold yet; returns
// whether it added any.
bool cacheImages(const Model& model, const Snapshot& snapshot, ImageCache& cache);

// "Set &Output File Header..." becomes "Set _Output File Header..." for GTK's mnemonics; "&&"
// is a plain "&" and an underscore of the text stays one.
std::string mnemonicLabel(const std::string& text);

// The text as shown, without the mnemonic markers.
std::string plainLabel(const std::string& text);

// A GTK mnemonic label ("Set _Output") as shown ("Set Output").
std::string fromMnemonic(const std::string& label);

// The light-and-shadow picture of a grayed toolbar button: the shape of every pixel not of the
// button face, in white one pixel down and right, under it in dark grey.
Image grayedImage(const Image& image, std::uint32_t face);

// The file name part of a path in either form ("c:\DV.avi" gives "DV.avi").
std::string baseName(const std::string& path);

}  // namespace tavrel::ui::gtk
