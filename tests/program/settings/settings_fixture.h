#pragma once
// The settings store on its own: a fresh current directory, the settings as at process start,
// and a desktop on a virtual clock with a main window whose rectangle the test chooses. The
// Save dialog is answered by the test through a front end of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "settings/output_naming.h"
#include "settings/settings.h"
#include "state/app_state.h"
#include "system/clock.h"
#include "win/desktop.h"
#include "file_contents.h"
#include "temp_dir.h"

namespace tavrel::testing {

class ScriptedFrontEnd final : public ui::FrontEnd {
  public:
    void attach(ui::Model&, ui::Input& input) override { input_ = &input; }
    void changed(ui::WindowId, ui::Change, int) override {}
    void saveDialogOpened(const ui::SaveDialogRequest& request) override {
        requests.push_back(request);
        std::optional<std::string> next = answer;
        if (!answers.empty()) {
            next = answers.front();
            answers.pop_front();
        }
        if (input_) input_->answerSaveDialog(next);
    }
    void saveDialogClosed() override {}
    void executionStateChanged(std::uint32_t) override {}
    void notice(const std::string&) override {}

    std::optional<std::string> answer;               // UTF-8, as a person types it; nullopt cancels
    std::deque<std::optional<std::string>> answers;  // taken first, one for each time it asks
    std::vector<ui::SaveDialogRequest> requests;

  private:
    ui::Input* input_ = nullptr;
};

// 5 April 2002, 21:30:00 in UTC, which the tests make the local time zone.
constexpr std::int64_t kRecordingStart = 1'018'042'200;

class SettingsTest : public ::testing::Test {
  protected:
    SettingsTest() : clock_(Clock::TimePoint{0}, kRecordingStart), desktop_(clock_, frontEnd_) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Drive C is the home directory: keep what the Save dialog may change to inside.
        if (const char* home = std::getenv("HOME")) previousHome_ = home;
        ::setenv("HOME", dir_.path().c_str(), 1);
        frontEnd_.attach(desktop_.model(), desktop_.input());
        win::Desktop::install(&desktop_);
        ResetSettings();
        ResetAppState();
        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "SettingsTestWindow";
        RegisterClassExA(&windowClass);
        g_hwndMain = CreateWindowExA(0, "SettingsTestWindow", "TAVREL", WS_OVERLAPPEDWINDOW, 0, 0,
                                     365, 335, nullptr, nullptr, nullptr, nullptr);
    }
    ~SettingsTest() override {
        DestroyWindow(g_hwndMain);
        ResetAppState();
        ResetSettings();
        win::Desktop::install(nullptr);
        if (previousHome_) ::setenv("HOME", previousHome_->c_str(), 1);
        ::unsetenv("TZ");
        ::tzset();
    }

    static void writeFile(const std::string& text) {
        std::ofstream("TAVREL.ini", std::ios::binary) << text;
    }
    static std::optional<std::string> readFile(const std::filesystem::path& path = "TAVREL.ini") {
        return testsupport::readTextIfThere(path);
    }

    TempDir dir_;
    std::optional<std::string> previousHome_;
    VirtualClock clock_;
    ScriptedFrontEnd frontEnd_;
    win::Desktop desktop_;
};

}  // namespace tavrel::testing
