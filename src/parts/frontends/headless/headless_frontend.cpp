#include "frontends/headless/headless_frontend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <sstream>

namespace tavrel::ui {
namespace {

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return "";
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "Set &Output File Header..." is chosen as "set output file header".
std::string plainLabel(const std::string& text) {
    std::string plain;
    for (char c : text)
        if (c != '&') plain += c;
    while (!plain.empty() && (plain.back() == '.' || plain.back() == ' ')) plain.pop_back();
    return lower(plain);
}

std::string shownLabel(const std::string& text) {
    std::string shown;
    for (char c : text)
        if (c != '&') shown += c;
    return shown;
}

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

const char* const kWindowCommands[] = {"menu <item>",
                                       "click <control>",
                                       "press <toolbar command id>",
                                       "enter",
                                       "escape",
                                       "key <tab|shift+tab|up|down|left|right|space>",
                                       "save <path>",
                                       "cancel",
                                       "close",
                                       "show",
                                       "help"};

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

HeadlessFrontEnd::HeadlessFrontEnd(std::ostream& out) : out_(out) {}

HeadlessFrontEnd::~HeadlessFrontEnd() {
    stopReading();
}

void HeadlessFrontEnd::startReading(int fd) {
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
        std::lock_guard lock(linesMutex_);
        reading_ = true;
    }
    reader_ = std::thread([this, fd] { readLines(fd); });
}

void HeadlessFrontEnd::stopReading() {
    {
        std::lock_guard lock(linesMutex_);
        stopping_ = true;
    }
    roomMade_.notify_all();
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    }
    if (reader_.joinable()) reader_.join();
    if (stopFd_ >= 0) close(stopFd_);
    stopFd_ = -1;
}

void HeadlessFrontEnd::readLines(int fd) {
    std::string line;
    bool refused = false;  // the rest of an overlong line is skipped up to its end
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (!refused && !line.empty()) enqueue(std::move(line), false);
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (!refused && !enqueue(std::move(line), false)) return;
                line.clear();
                refused = false;
            } else if (!refused) {
                if (line.size() < kMaxLineBytes) {
                    line += c;
                    continue;
                }
                refused = true;
                line.clear();
                if (!enqueue("line too long: more than " + std::to_string(kMaxLineBytes) +
                                 " bytes; ignored",
                             true))
                    return;
            }
        }
    }
    std::lock_guard lock(linesMutex_);
    reading_ = false;
}

bool HeadlessFrontEnd::enqueue(std::string text, bool refusal) {
    if (!refusal) {
        text = trim(text);
        if (text.empty() || text[0] == '#') return true;
    }
    {
        std::unique_lock lock(linesMutex_);
        roomMade_.wait(lock, [this] { return stopping_ || lines_.size() < kMaxWaiting; });
        if (stopping_) {
            reading_ = false;
            return false;
        }
        lines_.push_back(Line{std::move(text), refusal});
    }
    if (input_) input_->run([] {});  // the main thread's loop comes to idle() again
    return true;
}

void HeadlessFrontEnd::addCommand(const std::string& name, const std::string& usage,
                                  CommandHandler handler) {
    if (!commands_.contains(lower(name))) usages_.push_back(usage);
    commands_[lower(name)] = std::move(handler);
}

void HeadlessFrontEnd::command(const std::string& rawLine) {
    const std::string line = trim(rawLine);
    if (line.empty() || line[0] == '#' || !input_) return;
    {
        std::lock_guard lock(linesMutex_);
        lines_.push_back(Line{line, false});
    }
    input_->run([] {});
}

std::size_t HeadlessFrontEnd::waiting() const {
    std::lock_guard lock(linesMutex_);
    return lines_.size();
}

std::uint64_t HeadlessFrontEnd::begun() const {
    std::lock_guard lock(linesMutex_);
    return begun_;
}

bool HeadlessFrontEnd::reading() const {
    std::lock_guard lock(linesMutex_);
    return reading_;
}

void HeadlessFrontEnd::idle() {
    if (settling_ && !settling_()) return;
    settling_ = nullptr;
    Line next;
    bool more = false;
    {
        std::lock_guard lock(linesMutex_);
        if (lines_.empty()) return;
        next = std::move(lines_.front());
        lines_.pop_front();
        ++begun_;
        more = !lines_.empty();
    }
    roomMade_.notify_one();
    if (next.refusal)
        print("? " + next.text);
    else
        carryOut(next.text);
    // What the command queued runs first; the loop then comes back here for the next one.
    if (more && !settling_) input_->run([] {});
}

void HeadlessFrontEnd::carryOut(const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = lower(line.substr(0, space));
    const std::string arguments = space == std::string::npos ? "" : trim(line.substr(space));
    const std::string problem = describe(verb, arguments);
    if (!problem.empty()) print("? " + problem);
}

// Carries out one command on the main thread; returns what was wrong with it, or "".
std::string HeadlessFrontEnd::describe(const std::string& verb, const std::string& arguments) {
    const WindowId modal = model_->topmostModal();
    if (auto it = commands_.find(verb); it != commands_.end()) {
        Outcome outcome = it->second(arguments);
        if (!outcome.understood) return "not understood: " + verb + " " + arguments;
        settling_ = std::move(outcome.settled);
        return "";
    }
    if (verb == "help") {
        std::string help = "commands:";
        const char* separator = " ";
        for (const std::string& usage : usages_) {
            help += separator + usage;
            separator = " | ";
        }
        for (const char* usage : kWindowCommands) {
            help += separator;
            help += usage;
            separator = " | ";
        }
        print(help);
        return "";
    }
    if (verb == "menu") {
        for (WindowId top : model_->topLevelWindows()) {
            const auto menu = model_->menu(top);
            const MenuItemView* item = findMenuItem(menu, plainLabel(arguments));
            if (!item) continue;
            if (item->grayed) return "menu item is grayed: " + shownLabel(item->text);
            if (modal) return "a dialog is open";
            input_->chooseMenuItem(item->command);
            return "";
        }
        return "no such menu item: " + arguments;
    }
    if (verb == "press") {
        if (modal) return "a dialog is open";
        input_->pressToolbarButton(std::atoi(arguments.c_str()));
        return "";
    }
    if (verb == "save" || verb == "cancel") {
        if (!saveDialogOpen_) {
            if (verb == "cancel" && modal) {
                input_->pressKey(modal, Key::Escape);
                return "";
            }
            return "no Save dialog is open";
        }
        if (verb == "save" && arguments.empty()) return "save needs a path";
        input_->answerSaveDialog(verb == "save" ? std::optional<std::string>(arguments)
                                                : std::nullopt);
        return "";
    }
    if (verb == "close") {
        if (modal) {
            input_->closeWindow(modal);
            return "";
        }
        auto tops = model_->topLevelWindows();
        if (tops.empty()) return "no window";
        input_->closeWindow(tops.front());
        return "";
    }
    if (verb == "enter" || verb == "escape") {
        if (!modal) return "no dialog is open";
        input_->pressKey(modal, verb == "enter" ? Key::Enter : Key::Escape);
        return "";
    }
    if (verb == "key") {
        if (!modal) return "no dialog is open";
        const auto key = keyNamed(lower(arguments));
        if (!key) return "no such key: " + arguments;
        input_->pressKey(modal, *key);
        return "";
    }
    if (verb == "click") {
        if (!modal) return "no dialog is open";
        const std::string wanted = plainLabel(arguments);
        for (WindowId child : model_->children(modal)) {
            auto view = model_->window(child);
            if (!view) continue;
            const bool clickable = view->kind == WindowKind::PushButton ||
                                   view->kind == WindowKind::CheckBox ||
                                   view->kind == WindowKind::RadioButton;
            if (!clickable) continue;
            if (plainLabel(view->text) == wanted || std::to_string(view->controlId) == arguments) {
                input_->clickControl(modal, view->controlId);
                return "";
            }
        }
        return "no such control: " + arguments;
    }
    if (verb == "show") {
        for (WindowId top : model_->topLevelWindows()) {
            auto view = model_->window(top);
            if (!view || !view->visible) continue;
            print("title: " + view->text);
            for (WindowId child : model_->children(top)) {
                auto c = model_->window(child);
                if (!c) continue;
                if (c->kind == WindowKind::StatusBar) {
                    const auto bar = model_->statusBar(child);
                    for (std::size_t i = 0; i < bar.texts.size(); ++i)
                        print("status " + std::to_string(i) + ": " + bar.texts[i]);
                } else if (c->kind == WindowKind::Toolbar) {
                    printToolbar(child);
                } else if (c->kind == WindowKind::VideoWindow && c->visible) {
                    std::lock_guard lock(pictureMutex_);
                    if (!picturesWanted_) {
                        print("picture: not decoded (no pixels shown here)");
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
        if (modal) printDialog(modal);
        return "";
    }
    return "unknown command: " + verb + " (try help)";
}

void HeadlessFrontEnd::attach(Model& model, Input& input) {
    model_ = &model;
    input_ = &input;
}

void HeadlessFrontEnd::print(const std::string& line) {
    out_ << line << '\n';
    out_.flush();
}

void HeadlessFrontEnd::printDialog(WindowId id) {
    auto view = model_->window(id);
    if (!view) return;
    std::ostringstream line;
    line << (view->kind == WindowKind::MessageBox ? "message box: " : "dialog: ") << view->text;
    const char* separator = " — ";
    for (WindowId child : model_->children(id)) {
        auto c = model_->window(child);
        if (!c || !c->visible || c->kind == WindowKind::Icon) continue;
        line << separator;
        separator = " | ";
        switch (c->kind) {
            case WindowKind::PushButton:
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
                line << c->text;
                break;
        }
    }
    print(line.str());
}

void HeadlessFrontEnd::printToolbar(WindowId id) {
    auto view = model_->window(id);
    if (!view) return;
    if (!view->visible) {
        print("toolbar: hidden");
        return;
    }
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
    if (text.back() == ',') text.pop_back();
    print(text);
}

void HeadlessFrontEnd::printMenuItem(WindowId id, int command) {
    const auto menu = model_->menu(id);
    const MenuItemView* item = findMenuCommand(menu, command);
    if (item) print("menu: " + shownLabel(item->text) + (item->grayed ? " grayed" : " enabled"));
}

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
    const bool inVisibleDialog =
        parentView &&
        (parentView->kind == WindowKind::Dialog || parentView->kind == WindowKind::MessageBox) &&
        parentView->visible;
    switch (what) {
        case Change::Created:
            break;
        case Change::Destroyed:
            if (modal && view->visible)
                print((view->kind == WindowKind::MessageBox ? "message box closed: "
                                                            : "dialog closed: ") +
                      view->text);
            break;
        case Change::Visible:
            if (topLevel) {
                if (view->visible) {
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
            printMenuItem(id, detail);
            break;
        case Change::Toolbar:
            if (view->visible) printToolbar(id);
            break;
        case Change::StatusParts: {
            std::ostringstream line;
            line << "status parts:";
            for (int edge : model_->statusBar(id).rightEdges) line << ' ' << edge;
            print(line.str());
            break;
        }
        case Change::StatusText: {
            const auto bar = model_->statusBar(id);
            if (detail >= 0 && static_cast<std::size_t>(detail) < bar.texts.size())
                print("status " + std::to_string(detail) + ": " +
                      bar.texts[static_cast<std::size_t>(detail)]);
            break;
        }
    }
}

void HeadlessFrontEnd::saveDialogOpened(const SaveDialogRequest& request) {
    saveDialogOpen_ = true;
    if (!request.problem.empty()) print("save dialog refused: " + request.problem);
    std::string line = "save dialog: " + request.title + " — " + request.initialName;
    for (const auto& [description, pattern] : request.filters)
        line += " (" + description + " " + pattern + ")";
    print(line + " — answer with: save <path> | cancel");
}

void HeadlessFrontEnd::saveDialogClosed() {
    saveDialogOpen_ = false;
    print("save dialog closed");
}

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

void HeadlessFrontEnd::decodePictures(bool wanted) {
    picturesWanted_ = wanted;
}

bool HeadlessFrontEnd::picturesWanted(WindowId) const {
    return picturesWanted_;
}

void HeadlessFrontEnd::picture(WindowId videoWindow, std::shared_ptr<const Image> image) {
    std::lock_guard lock(pictureMutex_);
    ++pictures_;
    lastPictureWindow_ = videoWindow;
    lastPicture_ = std::move(image);
}

void HeadlessFrontEnd::sound(const std::int16_t*, std::size_t frames, int, int) {
    std::lock_guard lock(pictureMutex_);
    soundFrames_ += frames;
}

std::uint64_t HeadlessFrontEnd::pictureCount() const {
    std::lock_guard lock(pictureMutex_);
    return pictures_;
}

std::optional<Image> HeadlessFrontEnd::lastPicture() const {
    std::lock_guard lock(pictureMutex_);
    if (!lastPicture_) return std::nullopt;
    return *lastPicture_;
}

WindowId HeadlessFrontEnd::lastPictureWindow() const {
    std::lock_guard lock(pictureMutex_);
    return lastPictureWindow_;
}

std::uint64_t HeadlessFrontEnd::soundFrames() const {
    std::lock_guard lock(pictureMutex_);
    return soundFrames_;
}

}  // namespace tavrel::ui
