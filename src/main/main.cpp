// Builds the platform from the environment and runs the program. The command line belongs to
// the program: platform choices come only from environment variables.

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "app/app.h"
#include "devices/camera_provider.h"
#include "frontends/headless/headless_frontend.h"
#include "dshow/dshow_platform.h"
#include "win/desktop.h"
#include "win/device_notify.h"
#include "win/profile_problems.h"
#include "win/session.h"
#include "res/resources.h"
#include "startup/environment.h"
#include "startup/headless_commands.h"
#include "startup/signal_watch.h"
#include "startup/usage.h"
#include "system/clock.h"
#include "system/keep_awake.h"
#include "tavrel_build.h"

#if TAVREL_WITH_GTK_BUILT
#include "frontends/gtk/gtk_frontend.h"
#endif

namespace {

// The arguments joined with single blanks, then blanks and control characters skipped at the
// start, as the program would find its command line after its own name.
std::string commandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    std::size_t start = 0;
    while (start < line.size() && static_cast<unsigned char>(line[start]) < '!') ++start;
    return line.substr(start);
}

// SIGINT is the close box, in every state: a dialog that is up ends unanswered first, so that
// nothing it stood before (a recording, an end action) follows. SIGTERM is the end of the user's
// session, and so is SIGHUP, which a closing terminal sends. They reach the main thread as input.
void handleSignal(tavrel::win::Desktop& desktop, int signal) {
    if (signal == SIGINT)
        desktop.queue().run([&desktop] { desktop.interrupt(); });
    else
        desktop.queue().run([] { tavrel::win::endSession(); });
}

}  // namespace

int main(int argc, char** argv) {
    tavrel::startup::catchSignals();
    std::error_code noFolder;
    if (auto text = tavrel::startup::informationRequested(
            argc, argv, std::filesystem::current_path(noFolder).string())) {
        std::cout << *text;
        return 0;
    }
    // Every mistake at once, before anything opens.
    const auto problems =
        tavrel::startup::environmentProblems(tavrel::startup::processEnvironment());
    for (const std::string& problem : problems) std::cerr << "tavrel: " << problem << "\n";
    if (!problems.empty()) return 2;

    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // The window when there is a desktop to show it on and the window was built; lines of text
    // otherwise. The environment check has refused an explicit choice of a window not built.
#if TAVREL_WITH_GTK_BUILT
    const bool explicitChoice = set("TAVREL_FRONTEND");
    const std::string frontEndChoice =
        explicitChoice ? std::getenv("TAVREL_FRONTEND")
                       : (set("DISPLAY") || set("WAYLAND_DISPLAY") ? "gtk" : "headless");
    std::unique_ptr<tavrel::ui::GtkFrontEnd> window;
    if (frontEndChoice == "gtk") {
        tavrel::ui::GtkFrontEnd::Options options;
        if (set("TAVREL_GTK_DUMP")) options.dumpPath = std::getenv("TAVREL_GTK_DUMP");
        auto made = tavrel::ui::GtkFrontEnd::create(options);
        if (made) {
            window = std::move(made.value());
        } else if (explicitChoice) {
            std::cerr << "tavrel: " << made.error().message << "\n";
            return 2;
        } else {
            std::cerr << "tavrel: " << made.error().message << "; running headless\n";
        }
    }
#else
    const std::unique_ptr<tavrel::ui::FrontEnd> window;
#endif

    tavrel::MonotonicClock clock;
    tavrel::ui::HeadlessFrontEnd headless(std::cout);
    // Text shows no pixels: the preview decodes nothing unless asked to, for "show" to count.
    if (set("TAVREL_HEADLESS_PICTURES")) headless.decodePictures(true);
    tavrel::ui::FrontEnd& frontEnd =
        window ? static_cast<tavrel::ui::FrontEnd&>(*window) : headless;
    tavrel::win::Desktop desktop(clock, frontEnd);
    tavrel::win::Desktop::install(&desktop);
    frontEnd.attach(desktop.model(), desktop.input());
    // What the person must hear: in the front end, and on standard error, where the GTK window
    // puts its notices itself. Called on the main thread.
    const auto tell = [&frontEnd, toStandardError = !window](const std::string& text) {
        frontEnd.notice(text);
        if (toStandardError) std::cerr << "tavrel: " << text << std::endl;
    };
    // The program's keep-awake requests reach logind, from inside SetThreadExecutionState.
    desktop.executionState().setKeepAwake(std::make_unique<tavrel::KeepAwake>(tell));
    tavrel::win::setProfileProblemListener(tell);
    if (!window) tavrel::startup::addToolbarCommands(headless, desktop);
    auto signals = std::make_unique<tavrel::startup::SignalWatch>(
        [&desktop](int signal) { handleSignal(desktop, signal); });

    // The camera: TAVREL_CAMERA names the provider (see devices/camera_provider.h). What it has
    // to tell the user (no FireWire stack, no permission, which device is which) may come from
    // its own threads: it reaches the front end through the main thread's queue, once the
    // window is up (a second instance, which ends before that, says nothing).
    auto provider = tavrel::devices::makeDefaultCameraProvider(
        clock, [&desktop, &frontEnd](const std::string& text) {
            desktop.queue().run([&frontEnd, text] { frontEnd.notice(text); });
        });
    if (!provider) {
        std::cerr << "tavrel: " << provider.error().message << "\n";
        signals.reset();
        tavrel::win::Desktop::install(nullptr);
        return 2;
    }
    std::shared_ptr<tavrel::devices::CameraProvider> camera = std::move(provider).value();
    camera->setChangeListener([] { tavrel::win::reportDeviceTreeChanged(); });
    tavrel::dshow::setCameraProvider(camera);
    tavrel::dshow::addSessionEndHandler();
    // A recording that cannot be written says so where an unattended run leaves its traces too,
    // also when the failure comes as the program ends and no window shows it any more.
    tavrel::dshow::setFailureReport(
        [](const std::string& text) { std::cerr << "tavrel: Error: " << text << std::endl; });
    if (!window) {
        tavrel::startup::addCameraCommands(headless, camera.get(), clock);
        headless.startReading(STDIN_FILENO);
    }

    HINSTANCE instance = RegisterModule(&TavrelResources());
    std::string line = commandLine(argc, argv);
    const int result = WinMain(instance, nullptr, line.data(), SW_SHOWDEFAULT);
    // Every thread that reaches the desktop ends before it does.
    headless.stopReading();
    signals.reset();
    camera->setChangeListener(nullptr);
    tavrel::dshow::setCameraProvider(nullptr);
    camera.reset();
    tavrel::win::setProfileProblemListener(nullptr);
    tavrel::win::Desktop::install(nullptr);
    return result;
}
