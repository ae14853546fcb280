// The message queue, message dispatch and timers.

#include "win/desktop.h"

using tavrel::win::Desktop;

// With no desktop installed, a sent message returns 0 and a post fails.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Desktop* desktop = Desktop::installed();
    return desktop ? desktop->send(hwnd, message, wParam, lParam) : 0;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Desktop* desktop = Desktop::installed();
    if (!desktop) return FALSE;
    desktop->queue().post(hwnd, message, wParam, lParam);
    return TRUE;
}

// The window and range filters are ignored. The result is FALSE when the queue's get says so, and
// -1 only for a null MSG.
BOOL GetMessageA(LPMSG msg, HWND, UINT, UINT) {
    if (!msg) return -1;
    return Desktop::current().queue().get(*msg) ? TRUE : FALSE;
}

// Keyboard input reaches windows as front-end actions, never as raw key messages, so there is
// nothing to translate.
BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    return Desktop::current().dispatch(*msg);
}

void PostQuitMessage(int exitCode) {
    Desktop::current().queue().postQuit(exitCode);
}

// A null hwnd is accepted, but a non-null one the desktop does not know gets no timer and returns
// 0.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC callback) {
    Desktop* desktop = Desktop::installed();
    if (!desktop || (hwnd && !desktop->find(hwnd))) return 0;
    return desktop->queue().setTimer(hwnd, id, elapse, callback);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    Desktop* desktop = Desktop::installed();
    return desktop && desktop->queue().killTimer(hwnd, id) ? TRUE : FALSE;
}

DWORD GetTickCount() {
    Desktop* desktop = Desktop::installed();
    // Without a desktop the tick count stays 0.
    return desktop ? desktop->queue().tickCount() : 0;
}

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags) {
    Desktop* desktop = Desktop::installed();
    // This returns the earlier state from ExecutionState::set, which gives ES_CONTINUOUS before
    // anything has been set, and 0 when no desktop is installed.
    return desktop ? desktop->executionState().set(flags) : 0;
}
