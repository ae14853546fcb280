// Sending and posting, timers and modal loops, on a desktop driven by the test's own thread.

#include <gtest/gtest.h>

#include <commctrl.h>

#include <thread>
#include <vector>

#include "win/desktop.h"

namespace tavrel::win {
namespace {

using namespace std::chrono_literals;

// Discards every front-end callback, for tests that only look at the message queue.
class SilentFrontEnd final : public ui::FrontEnd {
  public:
    void attach(ui::Model&, ui::Input&) override {}
    void changed(ui::WindowId, ui::Change, int) override {}
    void saveDialogOpened(const ui::SaveDialogRequest&) override {}
    void saveDialogClosed() override {}
    void executionStateChanged(std::uint32_t) override {}
    void notice(const std::string&) override {}
};

// LoggingProc is a plain function, so it reaches the fixture's log through this pointer; the
// fixture sets it before creating the window and clears it in its destructor.
std::vector<std::string>* g_log = nullptr;

// Logs the start and end of each WM_USER by its wParam; the message with wParam 1 also posts 3 and
// sends 2, which makes the order of nested and queued handling visible.
LRESULT CALLBACK LoggingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        g_log->push_back("user " + std::to_string(wParam) + " begin");
        if (wParam == 1) {
            // A send runs at once, nested; a post waits behind what is queued.
            PostMessageA(hwnd, WM_USER, 3, 0);
            SendMessageA(hwnd, WM_USER, 2, 0);
        }
        g_log->push_back("user " + std::to_string(wParam) + " end");
        return 0;
    }
    // Every other message gets the default handling, including those sent during window creation.
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Installs the desktop first, so the class registration and window creation that follow go to it.
class DesktopTest : public ::testing::Test {
  protected:
    DesktopTest() : desktop_(clock_, frontEnd_) {
        Desktop::install(&desktop_);
        g_log = &log_;
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = LoggingProc;
        wc.lpszClassName = "Test";
        RegisterClassExA(&wc);
        hwnd_ = CreateWindowExA(0, "Test", "test", WS_CAPTION, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
    }
    ~DesktopTest() override {
        Desktop::install(nullptr);
        g_log = nullptr;
    }

    VirtualClock clock_;
    SilentFrontEnd frontEnd_;
    // Built in the constructor's initializer from clock_ and frontEnd_, which are declared before
    // it and so already exist.
    Desktop desktop_;
    std::vector<std::string> log_;
    HWND hwnd_ = nullptr;
};

// Trace: the queue holds 1, 4. Dispatching 1 posts 3 behind 4, then sends 2, which runs nested
// inside 1. Next come 4, then 3. Three GetMessageA calls drain 1, 4 and 3; 2 never enters the
// queue.
TEST_F(DesktopTest, SendNestsInTheSenderWhilePostWaitsInOrder) {
    ASSERT_TRUE(hwnd_);
    PostMessageA(hwnd_, WM_USER, 1, 0);
    PostMessageA(hwnd_, WM_USER, 4, 0);
    MSG msg;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
        DispatchMessageA(&msg);
    }
    EXPECT_EQ(log_, (std::vector<std::string>{"user 1 begin", "user 2 begin", "user 2 end",
                                              "user 1 end", "user 4 begin", "user 4 end",
                                              "user 3 begin", "user 3 end"}));
}

TEST_F(DesktopTest, PostFromAnotherThreadWakesTheWaitingLoop) {
    // The test thread blocks in GetMessageA until this thread's post arrives; the join follows,
    // once the message has been taken.
    std::thread poster([this] { PostMessageA(hwnd_, WM_USER, 7, 0); });
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    poster.join();
    EXPECT_EQ(msg.message, WM_USER);
    EXPECT_EQ(msg.wParam, 7u);
}

// RecordTick is a plain callback, so it reaches the test's list through this pointer.
std::vector<DWORD>* g_ticks = nullptr;
// Keeps the time argument, the tick count the timer message was made with.
void CALLBACK RecordTick(HWND, UINT, UINT_PTR, DWORD time) {
    g_ticks->push_back(time);
}

TEST(Timers, FireFromDispatchWithTheTickOfTheirGenerationAndWrapAt32Bits) {
    // Start the clock just before the 32-bit millisecond count wraps.
    VirtualClock clock(Clock::TimePoint{std::chrono::milliseconds(0xFFFFFFFFull - 1500)});
    SilentFrontEnd frontEnd;
    Desktop desktop(clock, frontEnd);
    Desktop::install(&desktop);
    std::vector<DWORD> ticks;
    g_ticks = &ticks;

    EXPECT_EQ(GetTickCount(), 0xFFFFFFFFu - 1500);
    SetTimer(nullptr, 1, 1000, RecordTick);
    // The second SetTimer with the same id leaves a single timer; two would record two ticks per
    // period.
    SetTimer(nullptr, 1, 1000, RecordTick);  // setting it again replaces it
    // Timer messages are picked up and dispatched on this thread while the test thread moves the
    // clock.
    std::thread loop([] {
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
    });
    for (int i = 0; i < 3; ++i) {
        clock.advance(1000ms);
        // Waiting for the queue to go idle after each step keeps the ticks one per advance, in
        // order.
        desktop.queue().waitIdle(1s);
    }
    KillTimer(nullptr, 1);
    // After KillTimer, five more periods pass and add no tick.
    clock.advance(5000ms);
    desktop.queue().waitIdle(1s);
    // The call is queued and run by the loop's dispatch; PostQuitMessage then makes GetMessageA
    // return zero, ending the loop so it can be joined.
    desktop.queue().run([] { PostQuitMessage(0); });
    loop.join();
    Desktop::install(nullptr);

    // Worked numbers: 0xFFFFFFFF - 1500 + 1000 gives 0xFFFFFFFF - 500; another 1000 passes 2^32
    // and wraps to 499; then 1499.
    EXPECT_EQ(ticks, (std::vector<DWORD>{0xFFFFFFFFu - 500, 499, 1499}));
}

// Ends the dialog with the id of the command as its result; for WM_INITDIALOG it returns nonzero,
// and for every other message zero, so the default handling runs.
INT_PTR CALLBACK EndOnCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

TEST_F(DesktopTest, AModalLoopKeepsDispatchingTheOwnersMessages) {
    // A resource table holding one dialog, id 200, with an OK button and a Cancel button.
    static const ModuleResources resources{
        {},
        {DialogTemplate{200,
                        1033,
                        WS_POPUP | WS_CAPTION,
                        0,
                        0,
                        100,
                        50,
                        "Modal",
                        "MS Shell Dlg",
                        8,
                        {{"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON, 10, 10, 30, 14},
                         {"BUTTON", "Cancel", IDCANCEL, BS_PUSHBUTTON, 50, 10, 30, 14}}}},
        {},
        {},
        {}};
    HINSTANCE instance = RegisterModule(&resources);
    PostMessageA(hwnd_, WM_USER, 9, 0);
    desktop_.input().pressKey(0, ui::Key::Enter);  // lost: no dialog yet
    // The queued call runs inside the modal loop, once the dialog exists, and presses Escape on
    // the topmost modal window, which gives IDCANCEL.
    desktop_.queue().run(
        [this] { desktop_.input().pressKey(desktop_.model().topmostModal(), ui::Key::Escape); });
    const INT_PTR result = DialogBoxParamA(instance, MAKEINTRESOURCEA(200), hwnd_, EndOnCommand, 0);
    EXPECT_EQ(result, IDCANCEL);
    // The WM_USER posted to the owner before the dialog opened was still dispatched during the
    // modal loop.
    EXPECT_EQ(log_, (std::vector<std::string>{"user 9 begin", "user 9 end"}));
    // The owner is enabled again after the dialog ends.
    EXPECT_TRUE(IsWindowEnabled(hwnd_));
}

TEST_F(DesktopTest, AutomaticRadioButtonsUncheckTheRestOfTheirGroup) {
    // Buttons a, b and c form one group, begun by WS_GROUP on a; "other" starts a second group
    // with a WS_GROUP of its own; "box" is a checkbox that no group touches.
    static const ModuleResources resources{
        {},
        {DialogTemplate{201,
                        1033,
                        WS_POPUP | WS_CAPTION,
                        0,
                        0,
                        100,
                        100,
                        "Radio",
                        "MS Shell Dlg",
                        8,
                        {{"BUTTON", "a", 10, BS_AUTORADIOBUTTON | WS_GROUP, 0, 0, 40, 10},
                         {"BUTTON", "b", 11, BS_AUTORADIOBUTTON, 0, 10, 40, 10},
                         {"BUTTON", "c", 12, BS_AUTORADIOBUTTON, 0, 20, 40, 10},
                         {"BUTTON", "other", 13, BS_AUTORADIOBUTTON | WS_GROUP, 0, 30, 40, 10},
                         {"BUTTON", "box", 14, BS_AUTOCHECKBOX, 0, 40, 40, 10}}}},
        {},
        {},
        {}};
    HINSTANCE instance = RegisterModule(&resources);
    struct Seen {
        UINT a, b, c, other, box;
    } seen{};
    // Static, so the inner callable, which captures only dialog, can still write the results.
    static Seen* s_seen = nullptr;
    s_seen = &seen;
    // Trace: clicking 13 checks "other" in its own group; 10 checks a; 12 checks c and unchecks a;
    // 14 checks the box; b is never clicked.
    desktop_.queue().run([this] {
        const auto dialog = desktop_.model().topmostModal();
        desktop_.input().clickControl(dialog, 13);
        desktop_.input().clickControl(dialog, 10);
        desktop_.input().clickControl(dialog, 12);
        desktop_.input().clickControl(dialog, 14);
        // Queued behind the clicks, this reads the states only after they have been handled, then
        // ends the dialog so DialogBoxParamA returns.
        desktop_.queue().run([dialog] {
            HWND d = reinterpret_cast<HWND>(dialog);
            *s_seen = Seen{IsDlgButtonChecked(d, 10), IsDlgButtonChecked(d, 11),
                           IsDlgButtonChecked(d, 12), IsDlgButtonChecked(d, 13),
                           IsDlgButtonChecked(d, 14)};
            EndDialog(d, 0);
        });
    });
    // The dialog procedure only accepts WM_INITDIALOG; the buttons toggle themselves without its
    // help.
    DialogBoxParamA(
        instance, MAKEINTRESOURCEA(201), hwnd_,
        [](HWND, UINT message, WPARAM, LPARAM) -> INT_PTR { return message == WM_INITDIALOG; }, 0);
    EXPECT_EQ(seen.a, BST_UNCHECKED);
    EXPECT_EQ(seen.b, BST_UNCHECKED);
    EXPECT_EQ(seen.c, BST_CHECKED);
    EXPECT_EQ(seen.other, BST_CHECKED);
    EXPECT_EQ(seen.box, BST_CHECKED);
}

}  // namespace
}  // namespace tavrel::win
