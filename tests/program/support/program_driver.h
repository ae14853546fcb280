#pragma once
// Runs the program as a person would use it, on the headless front end and a virtual clock:
// WinMain on a thread of its own, the test acting through the front end's input and reading
// what the window shows once the program has nothing left to do.

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/sim/sim_camera.h"
#include "frontends/headless/headless_frontend.h"
#include "win/desktop.h"
#include "system/clock.h"

namespace tavrel::testing {

class ProgramDriver {
  public:
    // Makes a fresh temporary folder the current directory (where ".\TAVREL.ini" lives) and the
    // runtime directory (where the single-instance lock lives).
    // `start` is where the virtual clock begins (the tick count wraps at 2^32 ms).
    explicit ProgramDriver(Clock::TimePoint start = Clock::TimePoint{0});
    ~ProgramDriver();

    // Installs the simulated camera, on or off, before the program starts. Its coming and going
    // reaches the program as device-tree changes, unless `reportChanges` is false.
    devices::SimulatedCamera& useCamera(bool on = true, devices::SimCameraOptions options = {},
                                        bool reportChanges = true);
    // Installs another camera (a pipe camera playing a file, say) before the program starts.
    void useCameraProvider(std::shared_ptr<devices::CameraProvider> provider);
    // Switches the camera on or off; the program hears of it as time moves on.
    void camera(bool on);
    // The AVI files in the folder (drive C), oldest name first.
    std::vector<std::filesystem::path> recordings() const;

    const std::filesystem::path& folder() const { return folder_; }
    void writeSettings(const std::string& text);
    std::optional<std::string> readSettings() const;

    // Starts WinMain with `commandLine` and waits until it has nothing to do.
    void start(const std::string& commandLine = "");
    // Waits (in real time, briefly) until the program is idle or has ended.
    void settle();
    // Moves the virtual clock on, letting the program handle everything that falls due.
    void advance(std::chrono::milliseconds by);

    bool finished() const;
    int exitCode();  // waits for WinMain to return

    // A person's actions
    void press(int command);    // a toolbar button
    void choose(int command);   // a menu item
    void click(int controlId);  // in the topmost dialog or message box
    void key(ui::Key key);      // in the topmost dialog or message box
    void answerSave(std::optional<std::string> path);
    void closeBox();                        // of the topmost dialog, or else of the main window
    void command(const std::string& line);  // a headless command line
    // Headless commands read from `fd` by the front end's own reader, as main reads standard
    // input.
    void readCommands(int fd);
    // The end of the user's session, as SIGTERM brings it in a real run.
    void endSession();
    // Ctrl+C, as SIGINT brings it in a real run.
    void interrupt();

    // What the window shows
    std::string title();
    std::string status(int part);
    std::vector<int> statusEdges();
    std::optional<ui::WindowView> mainWindow();
    std::optional<ui::WindowView> child(int controlId);
    std::vector<ui::ToolbarButtonView> toolbar();
    bool toolbarVisible();
    bool menuGrayed(int command);
    std::optional<ui::WindowView> modal();  // the topmost dialog or message box
    std::vector<ui::WindowView> modalControls();
    std::vector<std::string> lines();  // everything the headless front end printed so far

    win::Desktop& desktop() { return *desktop_; }
    ui::HeadlessFrontEnd& frontEnd() { return *frontEnd_; }
    VirtualClock& clock() { return clock_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path previousDirectory_;
    std::string previousRuntimeDir_;
    bool hadRuntimeDir_ = false;
    VirtualClock clock_;
    std::shared_ptr<devices::SimulatedCamera> camera_;
    std::shared_ptr<devices::CameraProvider> provider_;  // the camera_, or another
    std::ostringstream output_;
    std::unique_ptr<ui::HeadlessFrontEnd> frontEnd_;
    std::unique_ptr<win::Desktop> desktop_;
    std::thread program_;
    std::promise<int> result_;
    std::shared_future<int> exit_;
    std::vector<char> commandLine_;
};

}  // namespace tavrel::testing
