/*
 * Runs the program on a thread of its own and stands in for the person using it, with the state
 * shared among a temporary folder, the virtual clock, the headless front end and the installed
 * desktop. The constructor makes that folder the current directory and the runtime directory,
 * clears the program's global state and installs the desktop; start then runs WinMain on the
 * thread, and its return value reaches finished and exitCode through a promise. Each action goes
 * through the desktop's input and is followed by settle, which waits in real time for the
 * program's queue to fall idle. Reads come from the desktop's window model, and the destructor
 * undoes the setup in reverse.
 */
#include "program_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <random>

#include "app/app.h"
#include "dshow/dshow_platform.h"
#include "res/resources.h"
#include "settings/settings.h"
#include "startup/headless_commands.h"
#include "state/app_state.h"
#include "win/device_notify.h"
#include "win/session.h"

#include "file_contents.h"

namespace tavrel::testing {
namespace {

using namespace std::chrono_literals;

// create_directory returns false when the name is already taken, so another random name is tried;
// other failures throw.
std::filesystem::path makeTempFolder() {
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto path = base / ("tavrel-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(path)) return path;
    }
}

// Returns the first direct child of that kind, or 0 when there is none; callers pass the 0 on to
// the model's queries.
ui::WindowId findChild(ui::Model& model, ui::WindowId parent, ui::WindowKind kind) {
    for (auto id : model.children(parent))
        if (auto view = model.window(id); view && view->kind == kind) return id;
    return 0;
}

}  // namespace

ProgramDriver::ProgramDriver(Clock::TimePoint start)
    : clock_(start), exit_(result_.get_future().share()) {
    folder_ = makeTempFolder();
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_);
    // hadRuntimeDir_ tells a variable that was unset from one set to an empty value, so the
    // destructor can restore either.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        hadRuntimeDir_ = true;
        previousRuntimeDir_ = runtime;
    }
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    setenv("TAVREL_POWER", "log", 1);
    setenv("TAVREL_DRIVE_C", folder_.c_str(), 1);

    // The program's globals are cleared before the front end and desktop are built, so whatever an
    // earlier driver in the same process left does not carry over.
    ResetAppState();
    ResetSettings();
    frontEnd_ = std::make_unique<ui::HeadlessFrontEnd>(output_);
    desktop_ = std::make_unique<win::Desktop>(clock_, *frontEnd_);
    // The desktop is installed process-wide here and uninstalled with nullptr in the destructor
    // before it is destroyed.
    win::Desktop::install(desktop_.get());
    frontEnd_->attach(desktop_->model(), desktop_->input());
    startup::addToolbarCommands(*frontEnd_, *desktop_);
}

ProgramDriver::~ProgramDriver() {
    // The front end's reader is stopped first, so no headless command arrives while the program is
    // being ended.
    frontEnd_->stopReading();
    if (program_.joinable()) {
        if (!finished()) {
            // End a program the test left running, as a logoff would.
            desktop_->queue().run([] { PostQuitMessage(0); });
        }
        program_.join();
    }
    // A graph the program left behind goes before the camera and the desktop it uses.
    ResetAppState();
    ResetSettings();
    // The change listener is cleared and the global provider unset before the last references to
    // the camera are dropped.
    if (provider_) {
        provider_->setChangeListener(nullptr);
        dshow::setCameraProvider(nullptr);
        camera_.reset();
        provider_.reset();
    }
    // Uninstalled before the reset, so the global never points at a destroyed desktop.
    win::Desktop::install(nullptr);
    desktop_.reset();
    std::filesystem::current_path(previousDirectory_);
    if (hadRuntimeDir_)
        setenv("XDG_RUNTIME_DIR", previousRuntimeDir_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

devices::SimulatedCamera& ProgramDriver::useCamera(bool on, devices::SimCameraOptions options,
                                                   bool reportChanges) {
    options.startOff = !on;
    auto made = devices::SimulatedCamera::create(options, clock_);
    if (!made) ADD_FAILURE() << made.error().message;
    // camera_ and provider_ share one camera, so switching it on and off and the program's view of
    // it refer to the same object.
    camera_ = std::shared_ptr<devices::SimulatedCamera>(std::move(made).value());
    provider_ = camera_;
    // With the listener set, each change in the camera's power reaches the program as a
    // device-tree change.
    if (reportChanges) camera_->setChangeListener([] { win::reportDeviceTreeChanged(); });
    dshow::setCameraProvider(camera_);
    startup::addCameraCommands(*frontEnd_, camera_.get(), clock_);
    return *camera_;
}

void ProgramDriver::useCameraProvider(std::shared_ptr<devices::CameraProvider> provider) {
    // Only provider_ is set; camera_ is left as it was.
    provider_ = std::move(provider);
    provider_->setChangeListener([] { win::reportDeviceTreeChanged(); });
    dshow::setCameraProvider(provider_);
}

void ProgramDriver::camera(bool on) {
    camera_->setPowered(on);
    // Advancing by zero lets the program handle, at the current time, whatever the power change
    // made due.
    advance(std::chrono::milliseconds(0));
}

std::vector<std::filesystem::path> ProgramDriver::recordings() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        if (entry.path().extension() == ".avi") found.push_back(entry.path());
    // Sorted by full path, which within the one folder orders them by file name.
    std::sort(found.begin(), found.end());
    return found;
}

void ProgramDriver::writeSettings(const std::string& text) {
    // Replaces any existing file; binary mode writes the text byte for byte, with no line-ending
    // translation.
    std::ofstream(folder_ / "TAVREL.ini", std::ios::binary) << text;
}

std::optional<std::string> ProgramDriver::readSettings() const {
    return testsupport::readTextIfThere(folder_ / "TAVREL.ini");
}

void ProgramDriver::start(const std::string& commandLine) {
    // WinMain takes a mutable, NUL-terminated char*, and the copy lives in a member so it outlives
    // the thread that reads it.
    commandLine_.assign(commandLine.begin(), commandLine.end());
    commandLine_.push_back('\0');
    HINSTANCE instance = RegisterModule(&TavrelResources());
    program_ = std::thread([this, instance] {
        // Setting the promise is what makes finished true and lets exitCode return.
        result_.set_value(WinMain(instance, nullptr, commandLine_.data(), SW_SHOWDEFAULT));
    });
    settle();
}

bool ProgramDriver::finished() const {
    // A zero wait polls the future without blocking.
    return exit_.wait_for(0s) == std::future_status::ready;
}

void ProgramDriver::settle() {
    // At most 200 waits of 25 ms, about five seconds of real time, before settling is reported as
    // failed.
    for (int i = 0; i < 200; ++i) {
        if (finished()) return;
        if (desktop_->queue().waitIdle(25ms)) return;
    }
    ADD_FAILURE() << "the program did not settle";
}

void ProgramDriver::advance(std::chrono::milliseconds by) {
    // Step from deadline to deadline, so that every timer tick and camera frame on the way is
    // handled at its own time, as it would be in a real run.
    const Clock::TimePoint target = clock_.now() + by;
    settle();
    // A zero step still calls advanceTo, so alarms due at the present time fire and are handled.
    if (by.count() == 0) {
        clock_.advanceTo(target, [this] { settle(); });
        settle();
        return;
    }
    while (clock_.now() < target) {
        // The next stop is the earliest of the target, the next timer and the next clock alarm:
        // from 0 by 100 ms with a timer due at 40 and an alarm at 70, the clock stops at 40, 70
        // and 100.
        const Clock::TimePoint next =
            std::min({target, desktop_->queue().nextTimerDue(), clock_.nextAlarm()});
        // The max keeps the clock from moving back when a deadline has already passed.
        clock_.advanceTo(std::max(next, clock_.now()), [this] { settle(); });
        settle();
        if (finished()) {
            // Once the program has ended nothing is left to handle, so the clock jumps straight to
            // the target.
            clock_.advanceTo(target);
            return;
        }
    }
}

int ProgramDriver::exitCode() {
    // Waits up to ten seconds of real time; -999 is returned only when the program has not ended
    // by then.
    if (exit_.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the program did not end";
        return -999;
    }
    return exit_.get();
}

void ProgramDriver::endSession() {
    // The handlers are the process's, as in main: registered once.
    static const bool registered = (dshow::addSessionEndHandler(), true);
    (void)registered;
    desktop_->queue().run([] { win::endSession(); });
    settle();
}

void ProgramDriver::interrupt() {
    desktop_->queue().run([this] { desktop_->interrupt(); });
    settle();
}

void ProgramDriver::press(int command) {
    desktop_->input().pressToolbarButton(command);
    settle();
}

void ProgramDriver::choose(int command) {
    desktop_->input().chooseMenuItem(command);
    settle();
}

void ProgramDriver::click(int controlId) {
    // The click and the key below go to whichever modal window is topmost at the time of the call.
    desktop_->input().clickControl(desktop_->model().topmostModal(), controlId);
    settle();
}

void ProgramDriver::key(ui::Key key) {
    desktop_->input().pressKey(desktop_->model().topmostModal(), key);
    settle();
}

void ProgramDriver::answerSave(std::optional<std::string> path) {
    desktop_->input().answerSaveDialog(std::move(path));
    settle();
}

void ProgramDriver::closeBox() {
    ui::WindowId target = desktop_->model().topmostModal();
    if (!target) {
        auto tops = desktop_->model().topLevelWindows();
        // With no window at all nothing is closed and no settling is done.
        if (tops.empty()) return;
        target = tops.front();
    }
    desktop_->input().closeWindow(target);
    settle();
}

void ProgramDriver::command(const std::string& line) {
    frontEnd_->command(line);
    settle();
}

void ProgramDriver::readCommands(int fd) {
    // Unlike the other actions, no settling follows: the commands arrive later, from the front
    // end's own reader.
    frontEnd_->startReading(fd);
}

std::optional<ui::WindowView> ProgramDriver::mainWindow() {
    auto tops = desktop_->model().topLevelWindows();
    // The first top-level window of the top-level kind is taken as the main one; dialogs and
    // message boxes among the top-level windows are passed over.
    for (auto id : tops)
        if (auto view = desktop_->model().window(id);
            view && view->kind == ui::WindowKind::TopLevel)
            return view;
    return std::nullopt;
}

std::string ProgramDriver::title() {
    auto view = mainWindow();
    return view ? view->text : "";
}

std::string ProgramDriver::status(int part) {
    auto view = mainWindow();
    if (!view) return "";
    auto bar = desktop_->model().statusBar(
        findChild(desktop_->model(), view->id, ui::WindowKind::StatusBar));
    // A negative part becomes a huge unsigned value, so it, like any part past the last, gives an
    // empty string.
    return static_cast<std::size_t>(part) < bar.texts.size()
               ? bar.texts[static_cast<std::size_t>(part)]
               : "";
}

std::vector<int> ProgramDriver::statusEdges() {
    auto view = mainWindow();
    if (!view) return {};
    return desktop_->model()
        .statusBar(findChild(desktop_->model(), view->id, ui::WindowKind::StatusBar))
        .rightEdges;
}

std::optional<ui::WindowView> ProgramDriver::child(int controlId) {
    auto view = mainWindow();
    if (!view) return std::nullopt;
    for (auto id : desktop_->model().children(view->id))
        if (auto c = desktop_->model().window(id); c && c->controlId == controlId) return c;
    return std::nullopt;
}

std::vector<ui::ToolbarButtonView> ProgramDriver::toolbar() {
    auto view = mainWindow();
    if (!view) return {};
    return desktop_->model().toolbarButtons(
        findChild(desktop_->model(), view->id, ui::WindowKind::Toolbar));
}

bool ProgramDriver::toolbarVisible() {
    auto view = mainWindow();
    if (!view) return false;
    auto bar =
        desktop_->model().window(findChild(desktop_->model(), view->id, ui::WindowKind::Toolbar));
    return bar && bar->visible;
}

bool ProgramDriver::menuGrayed(int command) {
    auto view = mainWindow();
    if (!view) return false;
    // Held in a std::function so the lambda can call itself; items with a submenu are searched
    // depth-first and are never matched themselves.
    std::function<std::optional<bool>(const std::vector<ui::MenuItemView>&)> find =
        [&](const std::vector<ui::MenuItemView>& items) -> std::optional<bool> {
        for (const auto& item : items) {
            if (!item.items.empty()) {
                if (auto found = find(item.items)) return found;
            } else if (item.command == command) {
                return item.grayed;
            }
        }
        return std::nullopt;
    };
    auto grayed = find(desktop_->model().menu(view->id));
    // A command not found in the menu is reported as a failure and read as not grayed.
    EXPECT_TRUE(grayed.has_value()) << "no menu item " << command;
    return grayed.value_or(false);
}

std::optional<ui::WindowView> ProgramDriver::modal() {
    const auto id = desktop_->model().topmostModal();
    // An id of 0 means no modal window is up.
    return id ? desktop_->model().window(id) : std::nullopt;
}

std::vector<ui::WindowView> ProgramDriver::modalControls() {
    std::vector<ui::WindowView> controls;
    const auto id = desktop_->model().topmostModal();
    if (!id) return controls;
    // Only direct children are listed; ids the model has no view for are skipped.
    for (auto child : desktop_->model().children(id))
        if (auto view = desktop_->model().window(child)) controls.push_back(*view);
    return controls;
}

std::vector<std::string> ProgramDriver::lines() {
    std::vector<std::string> result;
    // The whole output is split again on each call, so the result is a copy of everything printed
    // so far, and a last line without a newline is still included.
    std::istringstream in(output_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

}  // namespace tavrel::testing
