// The commands the headless front end understands, in one table that both the parsing of a line
// and `help` read: those the program adds (the toolbar's buttons by name, the camera's switch),
// then the window's own, which follow here.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>

#include "frontends/headless/command_text.h"
#include "frontends/headless/headless_frontend.h"

namespace tavrel::ui {

using headless::lower;
using headless::plainLabel;
using headless::shownLabel;
using headless::trim;

namespace {

// Searches depth first, in menu order. An item with subitems is only searched, never matched
// itself, and separators are skipped. label must already be plain, since it is compared with
// plainLabel of each item's text.
const MenuItemView* findMenuItem(const std::vector<MenuItemView>& items, const std::string& label) {
    for (const MenuItemView& item : items) {
        if (!item.items.empty()) {
            if (const MenuItemView* found = findMenuItem(item.items, label)) return found;
        } else if (!item.separator && plainLabel(item.text) == label) {
            return &item;
        }
    }
    return nullptr;
}

// Names match exactly, so the caller lowers them first; shift+tab gives BackTab.
std::optional<Key> keyNamed(const std::string& name) {
    static const std::pair<const char*, Key> kKeys[] = {
        {"tab", Key::Tab},     {"shift+tab", Key::BackTab}, {"up", Key::Up},
        {"down", Key::Down},   {"left", Key::Left},         {"right", Key::Right},
        {"space", Key::Space}, {"enter", Key::Enter},       {"escape", Key::Escape}};
    for (const auto& [key, value] : kKeys)
        if (name == key) return value;
    return std::nullopt;
}

}  // namespace

// Called from the constructor while added_ is 0, and it replaces commands_ whole. These handlers
// return a problem string directly and never touch settling_, so the next line follows as soon as
// the main loop is idle.
void HeadlessFrontEnd::addWindowCommands() {
    using Arguments = const std::string&;
    // A command that only prints, and so finds nothing wrong.
    const auto printing = [this](void (HeadlessFrontEnd::*printer)()) {
        // Wraps a printing member in a run that always reports no problem.
        return [this, printer](Arguments) {
            (this->*printer)();
            return std::string();
        };
    };
    commands_ = {
        {"menu", "menu <item>", [this](Arguments label) { return menuCommand(label); }},
        {"click", "click <control>", [this](Arguments control) { return clickCommand(control); }},
        {"press", "press <toolbar command id>", [this](Arguments id) { return pressCommand(id); }},
        {"enter", "enter", [this](Arguments) { return pressDialogKey(Key::Enter); }},
        {"escape", "escape", [this](Arguments) { return pressDialogKey(Key::Escape); }},
        {"key", "key <tab|shift+tab|up|down|left|right|space>",
         [this](Arguments name) { return keyCommand(name); }},
        {"save", "save <path>", [this](Arguments path) { return saveCommand(path); }},
        {"cancel", "cancel", [this](Arguments) { return cancelCommand(); }},
        {"close", "close", [this](Arguments) { return closeCommand(); }},
        {"show", "show", printing(&HeadlessFrontEnd::printWindows)},
        {"help", "help", printing(&HeadlessFrontEnd::printHelp)},
    };
}

void HeadlessFrontEnd::addCommand(const std::string& name, const std::string& usage,
                                  CommandHandler handler) {
    const std::string key = lower(name);
    // An Outcome that was not understood leaves settling_ as it was. An understood one replaces
    // it, and an empty settled clears any wait.
    auto run = [this, key, handler = std::move(handler)](const std::string& arguments) {
        Outcome outcome = handler(arguments);
        if (!outcome.understood) return "not understood: " + key + " " + arguments;
        settling_ = std::move(outcome.settled);
        return std::string();
    };
    // Only the first added_ entries are searched. A name the window already has is inserted ahead
    // of it, so carryOut finds it first. Example: with [camera, menu, click, ...] and added_ 1,
    // adding "Menu" searches only camera, inserts menu at index 1 and makes added_ 2; help then
    // lists menu twice.
    const auto added = std::next(commands_.begin(), static_cast<std::ptrdiff_t>(added_));
    const auto same =
        std::find_if(commands_.begin(), added, [&](const Command& c) { return c.name == key; });
    // Added again, a command keeps the place and usage it was first added with.
    if (same != added) {
        same->run = std::move(run);
        return;
    }
    commands_.insert(added, Command{key, usage, std::move(run)});
    ++added_;
}

// In commands_ order: added commands first, then the window's own. This is the same order carryOut
// searches and help prints.
std::vector<HeadlessFrontEnd::CommandUsage> HeadlessFrontEnd::commands() const {
    std::vector<CommandUsage> usages;
    for (const Command& command : commands_) usages.push_back({command.name, command.usage});
    return usages;
}

// The verb is the text before the first space, lowered; the rest is trimmed but keeps its case.
// Example: "MENU  Save &As..." gives verb menu and arguments "Save &As...". A line with no space
// has empty arguments. Success prints nothing here; a problem prints with "? " before it.
void HeadlessFrontEnd::carryOut(const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = lower(line.substr(0, space));
    const std::string arguments = space == std::string::npos ? "" : trim(line.substr(space));
    // The first of a name wins: one the program added over the window's own.
    const auto command = std::find_if(commands_.begin(), commands_.end(),
                                      [&](const Command& c) { return c.name == verb; });
    const std::string problem = command == commands_.end()
                                    ? "unknown command: " + verb + " (try help)"
                                    : command->run(arguments);
    if (!problem.empty()) print("? " + problem);
}

void HeadlessFrontEnd::printHelp() {
    // Builds one line, "commands: a | b | c", with the usages in table order.
    std::string help = "commands:";
    const char* separator = " ";
    for (const Command& command : commands_) {
        help += separator + command.usage;
        separator = " | ";
    }
    print(help);
}

// Top-level windows are tried in order, and the first whose menu has the label decides, even when
// that item is grayed. The grayed test comes before the open-dialog test.
std::string HeadlessFrontEnd::menuCommand(const std::string& label) {
    for (WindowId top : model_->topLevelWindows()) {
        const auto menu = model_->menu(top);
        const MenuItemView* item = findMenuItem(menu, plainLabel(label));
        if (!item) continue;
        if (item->grayed) return "menu item is grayed: " + shownLabel(item->text);
        if (model_->topmostModal()) return "a dialog is open";
        input_->chooseMenuItem(item->command);
        return "";
    }
    return "no such menu item: " + label;
}

std::string HeadlessFrontEnd::clickCommand(const std::string& control) {
    const WindowId modal = model_->topmostModal();
    if (!modal) return "no dialog is open";
    const std::string wanted = plainLabel(control);
    // Only push buttons, check boxes and radio buttons among the topmost modal window's children
    // count. A control matches by plain label, or by its id written exactly as typed: "click 2"
    // finds the control whose id is 2, but "click 02" does not match it by id.
    for (WindowId child : model_->children(modal)) {
        auto view = model_->window(child);
        if (!view) continue;
        const bool clickable = view->kind == WindowKind::PushButton ||
                               view->kind == WindowKind::CheckBox ||
                               view->kind == WindowKind::RadioButton;
        if (!clickable) continue;
        if (plainLabel(view->text) == wanted || std::to_string(view->controlId) == control) {
            input_->clickControl(modal, view->controlId);
            return "";
        }
    }
    return "no such control: " + control;
}

std::string HeadlessFrontEnd::pressCommand(const std::string& id) {
    if (model_->topmostModal()) return "a dialog is open";
    // std::atoi reads leading digits; text with none gives 0, which is passed on.
    input_->pressToolbarButton(std::atoi(id.c_str()));
    return "";
}

std::string HeadlessFrontEnd::pressDialogKey(Key key) {
    const WindowId modal = model_->topmostModal();
    if (!modal) return "no dialog is open";
    input_->pressKey(modal, key);
    return "";
}

std::string HeadlessFrontEnd::keyCommand(const std::string& name) {
    // The dialog test comes first, so a bad key name with no dialog open reports that no dialog is
    // open.
    if (!model_->topmostModal()) return "no dialog is open";
    const auto key = keyNamed(lower(name));
    if (!key) return "no such key: " + name;
    return pressDialogKey(*key);
}

std::string HeadlessFrontEnd::saveCommand(const std::string& path) {
    // Only saveDialogOpen_ decides whether a save can be answered; an empty path is refused before
    // anything reaches input.
    if (!saveDialogOpen_) return "no Save dialog is open";
    if (path.empty()) return "save needs a path";
    input_->answerSaveDialog(path);
    return "";
}

// Without a Save dialog, cancel is the Escape key of the dialog on top.
std::string HeadlessFrontEnd::cancelCommand() {
    // An open Save dialog takes precedence, and cancel answers it with no path.
    if (saveDialogOpen_) {
        input_->answerSaveDialog(std::nullopt);
        return "";
    }
    const WindowId modal = model_->topmostModal();
    if (!modal) return "no Save dialog is open";
    input_->pressKey(modal, Key::Escape);
    return "";
}

// The close box of the dialog on top, or else of the first main window.
std::string HeadlessFrontEnd::closeCommand() {
    if (const WindowId modal = model_->topmostModal()) {
        input_->closeWindow(modal);
        return "";
    }
    // With no dialog open, the first of topLevelWindows() gets the close.
    auto tops = model_->topLevelWindows();
    if (tops.empty()) return "no window";
    input_->closeWindow(tops.front());
    return "";
}

}  // namespace tavrel::ui
