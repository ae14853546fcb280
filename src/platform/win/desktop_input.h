#pragma once
// What a person does on the desktop, from the front end's thread: each action runs on the main
// thread as the window it reaches would take it there.

#include "frontends/frontend.h"

namespace tavrel::win {

class Desktop;

class DesktopInput final : public ui::Input {
  public:
    explicit DesktopInput(Desktop& desktop) : desktop_(desktop) {}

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

  private:
    Desktop& desktop_;
};

}  // namespace tavrel::win
