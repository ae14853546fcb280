/*
 * Serves a window model from public fields that the test fills in. Each input call from the front
 * end becomes a text line, and nextInput hands these lines back in order. record and nextInput
 * share the line queue under a mutex, so inputs may be recorded on another thread than the one
 * waiting.
 */
#pragma once
// A window model written by the test, and input that records what the front end asked for.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frontends/frontend.h"

namespace tavrel::e2e {

class FakeModel final : public ui::Model, public ui::Input {
  public:
    // Model
    std::vector<ui::WindowId> topLevelWindows() const override { return tops; }
    std::optional<ui::WindowView> window(ui::WindowId id) const override {
        auto it = views.find(id);
        if (it == views.end()) return std::nullopt;
        return it->second;
    }
    // Windows listed in tops are left out even when their parent matches, so a dialog parented to
    // the main window is not reported as its child. The order follows the map's ids.
    std::vector<ui::WindowId> children(ui::WindowId id) const override {
        std::vector<ui::WindowId> ids;
        for (const auto& [child, view] : views)
            if (view.parent == id && std::find(tops.begin(), tops.end(), child) == tops.end())
                ids.push_back(child);
        return ids;
    }
    std::vector<ui::MenuItemView> menu(ui::WindowId id) const override {
        auto it = menus.find(id);
        return it == menus.end() ? std::vector<ui::MenuItemView>{} : it->second;
    }
    std::vector<ui::ToolbarButtonView> toolbarButtons(ui::WindowId) const override {
        return buttons;
    }
    // An index outside images, such as -1, gives no image.
    std::optional<ui::Image> toolbarImage(ui::WindowId, int image) const override {
        if (image < 0 || image >= static_cast<int>(images.size())) return std::nullopt;
        return images[static_cast<std::size_t>(image)];
    }
    ui::StatusBarView statusBar(ui::WindowId) const override { return status; }
    std::optional<ui::Image> icon(const std::string&) const override { return iconImage; }
    ui::WindowId topmostModal() const override { return modal; }

    // Input: each call becomes a line such as "click 20 4000".
    void pressToolbarButton(int command) override { record("press " + std::to_string(command)); }
    void chooseMenuItem(int command) override { record("menu " + std::to_string(command)); }
    void clickControl(ui::WindowId dialog, int controlId) override {
        record("click " + std::to_string(dialog) + " " + std::to_string(controlId));
    }
    void pressKey(ui::WindowId dialog, ui::Key key) override {
        // Names are picked by the key's numeric value, so their order follows that of ui::Key.
        static const char* const kNames[] = {"enter", "escape", "tab",   "backtab", "up",
                                             "down",  "left",   "right", "space"};
        record("key " + std::to_string(dialog) + " " + kNames[static_cast<int>(key)]);
    }
    void closeWindow(ui::WindowId window) override { record("close " + std::to_string(window)); }
    void minimizeWindow(ui::WindowId window) override {
        record("minimize " + std::to_string(window));
    }
    void restoreWindow(ui::WindowId window) override {
        record("restore " + std::to_string(window));
    }
    void windowMoved(ui::WindowId window, int x, int y) override {
        record("move " + std::to_string(window) + " to " + std::to_string(x) + "," +
               std::to_string(y));
    }
    void answerSaveDialog(std::optional<std::string> path) override {
        // A cancelled dialog is recorded as "save (cancel)".
        record("save " + path.value_or("(cancel)"));
    }
    // Runs the task at once on the calling thread, so it is done before run returns.
    void run(std::function<void()> task) override { task(); }

    // Waits for the next recorded input; "" when none came within the bound (a person's
    // action reaches GTK through the X server, which takes no time worth waiting for).
    std::string nextInput() {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wake-ups and against an input recorded before the
        // wait began.
        arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return !inputs_.empty(); });
        if (inputs_.empty()) return "";
        // Lines come out oldest first, in the order they were recorded.
        std::string line = inputs_.front();
        inputs_.erase(inputs_.begin());
        return line;
    }

    // These fields are public so the test can edit the model directly before calling the front
    // end's changed.
    std::vector<ui::WindowId> tops;
    std::map<ui::WindowId, ui::WindowView> views;
    std::map<ui::WindowId, std::vector<ui::MenuItemView>> menus;
    std::vector<ui::ToolbarButtonView> buttons;
    std::vector<ui::Image> images;
    ui::StatusBarView status;
    std::optional<ui::Image> iconImage;
    // This is the id of the modal window the model reports; the test sets it to 0 once its dialog
    // is gone.
    ui::WindowId modal = 0;

  private:
    void record(const std::string& line) {
        {
            std::lock_guard lock(mutex_);
            inputs_.push_back(line);
        }
        // The notification comes after the lock is released, so the woken waiter can take the lock
        // at once.
        arrived_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> inputs_;
};

}  // namespace tavrel::e2e
