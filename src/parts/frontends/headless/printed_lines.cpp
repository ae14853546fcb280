// The lines that tell what a person would see: each change as it comes, and the windows whole
// when `show` asks.

#include <sstream>

#include "frontends/headless/command_text.h"
#include "frontends/headless/headless_frontend.h"

namespace tavrel::ui {

using headless::shownLabel;

namespace {

// Depth-first search of the menu tree, in order. An item with sub-items is only searched into and
// is never matched itself, and separators are skipped. It returns the first item whose command
// matches, or nullptr. The pointer points into `items`, so it is valid only while that vector
// lives.
const MenuItemView* findMenuCommand(const std::vector<MenuItemView>& items, int command) {
    for (const MenuItemView& item : items) {
        if (!item.items.empty()) {
            if (const MenuItemView* found = findMenuCommand(item.items, command)) return found;
        } else if (!item.separator && item.command == command) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

// Each line is flushed as soon as it is written, so whoever reads the output sees every change
// when it happens, not when the stream's buffer fills.
void HeadlessFrontEnd::print(const std::string& line) {
    out_ << line << '\n';
    out_.flush();
}

// Prints each visible top-level window's title and then its children in model order: every status
// bar part, the toolbar, and a visible video window's picture count. A hidden top-level window is
// skipped together with all its children. The topmost modal dialog comes last.
void HeadlessFrontEnd::printWindows() {
    for (WindowId top : model_->topLevelWindows()) {
        auto view = model_->window(top);
        if (!view || !view->visible) continue;
        print("title: " + view->text);
        for (WindowId child : model_->children(top)) {
            auto c = model_->window(child);
            if (!c) continue;
            if (c->kind == WindowKind::StatusBar) {
                const auto bar = model_->statusBar(child);
                // Parts are numbered from 0, one line each, e.g. "status 1: Recording".
                for (std::size_t i = 0; i < bar.texts.size(); ++i)
                    print("status " + std::to_string(i) + ": " + bar.texts[i]);
            } else if (c->kind == WindowKind::Toolbar) {
                printToolbar(child);
            } else if (c->kind == WindowKind::VideoWindow && c->visible) {
                // picturesWanted_, pictures_ and lastPicture_ are read under pictureMutex_.
                std::lock_guard lock(pictureMutex_);
                if (!picturesWanted_) {
                    print("picture: not decoded (no pixels shown here)");
                    // Skips only this child; the remaining children of the window are still
                    // printed.
                    continue;
                }
                std::string line = "picture: " + std::to_string(pictures_) + " shown";
                if (lastPicture_)
                    line += ", the last " + std::to_string(lastPicture_->width) + "x" +
                            std::to_string(lastPicture_->height);
                print(line);
            }
        }
    }
    // Printed only when the id tests true, i.e. when a modal window is open.
    if (const WindowId modal = model_->topmostModal()) printDialog(modal);
}

// Builds one line for the whole dialog: its kind and caption, then each visible child except
// icons. For example: "dialog: Save — [OK*] | [ ] Overwrite (disabled)".
void HeadlessFrontEnd::printDialog(WindowId id) {
    auto view = model_->window(id);
    if (!view) return;
    std::ostringstream line;
    line << (view->kind == WindowKind::MessageBox ? "message box: " : "dialog: ") << view->text;
    // The first child follows the caption after " — "; every later child follows after " | ".
    const char* separator = " — ";
    for (WindowId child : model_->children(id)) {
        auto c = model_->window(child);
        if (!c || !c->visible || c->kind == WindowKind::Icon) continue;
        line << separator;
        separator = " | ";
        switch (c->kind) {
            case WindowKind::PushButton:
                // "*" marks the default button.
                line << '[' << shownLabel(c->text) << (c->isDefault ? "*" : "")
                     << (c->enabled ? "" : " (disabled)") << ']';
                break;
            case WindowKind::CheckBox:
                line << (c->checked ? "[x] " : "[ ] ") << shownLabel(c->text)
                     << (c->enabled ? "" : " (disabled)");
                break;
            case WindowKind::RadioButton:
                line << (c->checked ? "(o) " : "( ) ") << shownLabel(c->text)
                     << (c->enabled ? "" : " (disabled)");
                break;
            case WindowKind::GroupBox:
                line << shownLabel(c->text) << ':';
                break;
            default:
                // Other kinds show their text as it is, without shownLabel.
                line << c->text;
                break;
        }
    }
    print(line.str());
}

// A hidden toolbar prints "toolbar: hidden". A visible one prints one line naming its shown
// buttons; separators and hidden buttons are left out.
void HeadlessFrontEnd::printToolbar(WindowId id) {
    auto view = model_->window(id);
    if (!view) return;
    if (!view->visible) {
        print("toolbar: hidden");
        return;
    }
    // Image indexes 0 to 9 pick a name from this table; any other index, negative included, shows
    // as "Button".
    static const char* const kImageNames[] = {"Play",   "Pause", "Stop", "Record", "Forward",
                                              "Rewind", "Next",  "Skip", "Back",   "Previous"};
    std::ostringstream line;
    line << "toolbar:";
    for (const ToolbarButtonView& button : model_->toolbarButtons(id)) {
        if (button.separator || button.hidden) continue;
        const std::string name =
            button.image >= 0 && button.image < 10 ? kImageNames[button.image] : "Button";
        line << ' ' << name << (button.enabled ? " enabled" : " grayed") << ',';
    }
    std::string text = line.str();
    // Drops the comma after the last button, so two buttons give "toolbar: Play enabled, Stop
    // grayed". With no buttons the line is "toolbar:" and nothing is dropped.
    if (text.back() == ',') text.pop_back();
    print(text);
}

// Searches the whole menu tree of `id` for `command`. Nothing is printed when the command is not
// in it.
void HeadlessFrontEnd::printMenuItem(WindowId id, int command) {
    const auto menu = model_->menu(id);
    const MenuItemView* item = findMenuCommand(menu, command);
    if (item) print("menu: " + shownLabel(item->text) + (item->grayed ? " grayed" : " enabled"));
}

// Turns one model change into at most a few lines. Changes to an unknown window, or with no model,
// print nothing. Changes to controls (text, check, enabled, focus) print only for children of a
// visible dialog or message box.
void HeadlessFrontEnd::changed(WindowId id, Change what, int detail) {
    if (!model_) return;
    auto view = model_->window(id);
    if (!view) {
        return;
    }
    const bool topLevel = view->kind == WindowKind::TopLevel;
    // Nobody sees the controls of a main window that is not shown yet; its first showing
    // prints them all.
    if (auto parent = model_->window(view->parent);
        parent && parent->kind == WindowKind::TopLevel && !parent->visible)
        return;
    const bool modal = view->kind == WindowKind::Dialog || view->kind == WindowKind::MessageBox;
    auto parentView = model_->window(view->parent);
    // True only for a direct child of a dialog or message box that is currently shown.
    const bool inVisibleDialog =
        parentView &&
        (parentView->kind == WindowKind::Dialog || parentView->kind == WindowKind::MessageBox) &&
        parentView->visible;
    switch (what) {
        case Change::Created:
            break;
        case Change::Destroyed:
            // Only a modal that was still shown reports its closing; destroying a hidden one
            // prints nothing.
            if (modal && view->visible)
                print((view->kind == WindowKind::MessageBox ? "message box closed: "
                                                            : "dialog closed: ") +
                      view->text);
            break;
        case Change::Visible:
            if (topLevel) {
                if (view->visible) {
                    // For example "window: Capture (720x480 at 10,20)". The controls that were
                    // suppressed while this window was hidden are then printed, by re-entering
                    // changed for each toolbar and status bar child; the parent is visible now, so
                    // they pass the check above.
                    print("window: " + view->text + " (" + std::to_string(view->rect.width) + "x" +
                          std::to_string(view->rect.height) + " at " +
                          std::to_string(view->rect.x) + "," + std::to_string(view->rect.y) + ")");
                    for (WindowId child : model_->children(id)) {
                        auto c = model_->window(child);
                        if (c && c->kind == WindowKind::Toolbar)
                            changed(child, Change::Visible, 0);
                        else if (c && c->kind == WindowKind::StatusBar)
                            changed(child, Change::StatusParts, 0);
                    }
                } else
                    print("window hidden");
            } else if (modal && view->visible) {
                printDialog(id);
            } else if (view->kind == WindowKind::Toolbar) {
                // A toolbar prints whether it was shown or hidden; printToolbar reports "toolbar:
                // hidden" itself.
                printToolbar(id);
            }
            break;
        case Change::Text:
            if (topLevel)
                print("title: " + view->text);
            else if (inVisibleDialog)
                print("text: " + view->text);
            break;
        case Change::Geometry:
            // Only top-level windows report geometry, e.g. "window size: 720x480 (minimized)".
            if (topLevel)
                print("window size: " + std::to_string(view->rect.width) + "x" +
                      std::to_string(view->rect.height) + (view->minimized ? " (minimized)" : ""));
            break;
        case Change::Check:
            if (inVisibleDialog)
                print("check: " + shownLabel(view->text) + (view->checked ? " on" : " off"));
            break;
        case Change::Enabled:
            if (inVisibleDialog)
                print((view->enabled ? "enabled: " : "disabled: ") + shownLabel(view->text));
            break;
        case Change::Focus:
            if (inVisibleDialog && view->focused) print("focus: " + shownLabel(view->text));
            break;
        case Change::Menu:
            // For a menu change, `detail` carries the command whose item changed.
            printMenuItem(id, detail);
            break;
        case Change::Toolbar:
            if (view->visible) printToolbar(id);
            break;
        case Change::StatusParts: {
            std::ostringstream line;
            line << "status parts:";
            // Prints the right edge of each part in order, e.g. "status parts: 200 400 -1".
            for (int edge : model_->statusBar(id).rightEdges) line << ' ' << edge;
            print(line.str());
            break;
        }
        case Change::StatusText: {
            const auto bar = model_->statusBar(id);
            // For a status text change, `detail` is the part index; an index outside the bar's
            // parts prints nothing.
            if (detail >= 0 && static_cast<std::size_t>(detail) < bar.texts.size())
                print("status " + std::to_string(detail) + ": " +
                      bar.texts[static_cast<std::size_t>(detail)]);
            break;
        }
    }
}

// saveDialogOpen_ is set before anything is printed. A refusal is printed on its own line, and the
// dialog line is still printed after it.
void HeadlessFrontEnd::saveDialogOpened(const SaveDialogRequest& request) {
    saveDialogOpen_ = true;
    if (!request.problem.empty()) print("save dialog refused: " + request.problem);
    std::string line = "save dialog: " + request.title + " — " + request.initialName;
    // Each filter is appended as " (description pattern)".
    for (const auto& [description, pattern] : request.filters)
        line += " (" + description + " " + pattern + ")";
    print(line + " — answer with: save <path> | cancel");
}

void HeadlessFrontEnd::saveDialogClosed() {
    saveDialogOpen_ = false;
    print("save dialog closed");
}

// Bit 0x1 means the system is kept awake and bit 0x2 the display; other bits are ignored. Flags 3
// give "keep awake: system display", and flags 0 give "keep awake: off".
void HeadlessFrontEnd::executionStateChanged(std::uint32_t flags) {
    constexpr std::uint32_t kSystem = 0x1;
    constexpr std::uint32_t kDisplay = 0x2;
    std::string line = "keep awake:";
    if (flags & kSystem) line += " system";
    if (flags & kDisplay) line += " display";
    if (!(flags & (kSystem | kDisplay))) line += " off";
    print(line);
}

void HeadlessFrontEnd::notice(const std::string& text) {
    print("notice: " + text);
}

}  // namespace tavrel::ui
