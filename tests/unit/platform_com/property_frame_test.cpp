// The property frame: the pages' controls with OK and Cancel in one modal dialog; OK applies
// every page, Cancel none.

#include <gtest/gtest.h>

#include <objbase.h>

#include <sstream>

#include "frontends/headless/headless_frontend.h"
#include "com/com_object.h"
#include "win/desktop.h"
#include "system/clock.h"

namespace {

using tavrel::win::Desktop;

// The page class that SetUp registers and TearDown unregisters for every test.
constexpr CLSID kPageClass = TAVREL_GUID(0xf20);
// The checkbox's control id: declared in GetControls, then looked up in Activate and read in
// Apply.
constexpr int kCheckBox = 501;
// Not a control id: a marker in g_clicks meaning close the window rather than click a control.
constexpr int kCloseBox = -1;

// What the page saw, kept apart from the page, which the frame destroys.
struct PageLog {
    int activated = 0;
    int applied = 0;
    bool checkedAtApply = false;
    std::vector<std::string> controlsSeen;
    ULONG objects = 0;
};
// Global so that the counts survive the page's destruction; SetUp resets it, and the Cancel test
// also resets it per iteration.
PageLog g_log;
// The buttons the "person" clicks, in order, once the frame is up.
std::vector<int> g_clicks;

// A property page that describes its controls through GetControls, so the frame builds them into
// its own dialog next to OK and Cancel.
class RecordingPage final : public tavrel::com::Object<IPropertyPage> {
  public:
    HRESULT SetObjects(ULONG count, IUnknown**) override {
        g_log.objects = count;
        return S_OK;
    }
    HRESULT GetPageInfo(PROPPAGEINFO*) override { return E_NOTIMPL; }
    HRESULT GetControls(DialogTemplate* controls) override {
        // Page area of 100 by 20 holding one auto-checkbox at the top-left, 100 by 12, reachable
        // by Tab.
        controls->cx = 100;
        controls->cy = 20;
        controls->controls.push_back(
            {"BUTTON", "Remember", kCheckBox, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 0, 100, 12});
        return S_OK;
    }
    // Activate runs once the frame's window exists; finding the page's checkbox and the frame's OK
    // and Cancel on that same window shows they share one dialog.
    HRESULT Activate(HWND frame, LPCRECT, BOOL) override {
        frame_ = frame;
        ++g_log.activated;
        if (GetDlgItem(frame, kCheckBox)) g_log.controlsSeen.push_back("Remember");
        if (GetDlgItem(frame, IDOK)) g_log.controlsSeen.push_back("OK");
        if (GetDlgItem(frame, IDCANCEL)) g_log.controlsSeen.push_back("Cancel");
        // The clicks arrive as input, so they run inside the frame's own loop.
        const auto id = reinterpret_cast<tavrel::ui::WindowId>(frame);
        for (int control : g_clicks) {
            if (control == kCloseBox)
                Desktop::current().input().closeWindow(id);
            else
                Desktop::current().input().clickControl(id, control);
        }
        return S_OK;
    }
    HRESULT Deactivate() override { return S_OK; }
    HRESULT Command(WPARAM) override { return S_OK; }
    HRESULT IsPageDirty() override { return S_FALSE; }
    // The checkbox state is read from the live window at apply time, so checkedAtApply shows the
    // earlier click reached the control before OK applied.
    HRESULT Apply() override {
        ++g_log.applied;
        g_log.checkedAtApply = IsDlgButtonChecked(frame_, kCheckBox) == BST_CHECKED;
        return S_OK;
    }

  private:
    // Kept from Activate because Apply receives no window.
    HWND frame_ = nullptr;
};

class PropertyFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        // The desktop is installed and the front end attached before anything creates windows;
        // registration comes after CoInitialize, and g_log is cleared for each test.
        Desktop::install(&desktop_);
        frontEnd_.attach(desktop_.model(), desktop_.input());
        CoInitialize(nullptr);
        tavrel::com::registerClass(kPageClass, [](REFIID riid, void** out) {
            return tavrel::com::createAs<RecordingPage>(riid, out);
        });
        g_log = {};
    }
    void TearDown() override {
        // TearDown undoes SetUp in reverse order, ending with no desktop installed.
        tavrel::com::unregisterClass(kPageClass);
        CoUninitialize();
        Desktop::install(nullptr);
    }

    // Declaration order matters: members initialise top to bottom, and desktop_ needs clock_ and
    // frontEnd_, which in turn needs out_.
    tavrel::VirtualClock clock_;
    std::ostringstream out_;
    tavrel::ui::HeadlessFrontEnd frontEnd_{out_};
    Desktop desktop_{clock_, frontEnd_};
};

TEST_F(PropertyFrame, OkAppliesThePagesWithWhatThePersonChose) {
    const auto before = tavrel::com::liveObjects();
    // Clicks are consumed in order: tick the box, then OK.
    g_clicks = {kCheckBox, IDOK};
    CLSID pages[] = {kPageClass};
    // No owner window, one page class and no objects; the call returns only after the frame's
    // modal loop ends.
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"DV Video Decoder", 0, nullptr, 1, pages, 0, 0,
                                     nullptr),
              S_OK);
    EXPECT_EQ(g_log.activated, 1);
    EXPECT_EQ(g_log.applied, 1);
    EXPECT_TRUE(g_log.checkedAtApply);
    EXPECT_EQ(g_log.controlsSeen, (std::vector<std::string>{"Remember", "OK", "Cancel"}));
    // The headless front end writes "dialog: " followed by the title to out_ when the frame is
    // shown.
    EXPECT_NE(out_.str().find("dialog: DV Video Decoder"), std::string::npos);
    // No modal window remains, and the live count shows the page object was released.
    EXPECT_EQ(desktop_.model().topmostModal(), 0u);
    EXPECT_EQ(tavrel::com::liveObjects(), before);
}

TEST_F(PropertyFrame, CancelAndTheCloseBoxApplyNothing) {
    // Both Cancel and the close marker are tried; g_log is reset each time because SetUp runs only
    // once for the whole loop.
    for (int answer : {IDCANCEL, kCloseBox}) {
        g_log = {};
        g_clicks = {kCheckBox, answer};
        CLSID pages[] = {kPageClass};
        EXPECT_EQ(
            OleCreatePropertyFrame(nullptr, 0, 0, u"Page", 0, nullptr, 1, pages, 0, 0, nullptr),
            S_OK);
        EXPECT_EQ(g_log.activated, 1) << answer;
        EXPECT_EQ(g_log.applied, 0) << answer;
    }
}

TEST_F(PropertyFrame, APageThatCannotBeMadeFailsTheFrameBeforeAnythingShows) {
    // An id never registered, so page creation fails; the empty "dialog:" search shows the frame
    // never appeared.
    CLSID pages[] = {TAVREL_GUID(0xf2f)};
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Page", 0, nullptr, 1, pages, 0, 0, nullptr),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out_.str().find("dialog:"), std::string::npos);
}

}  // namespace
