#include "win/desktop.h"

#include "win/builtin_classes.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <limits>

namespace tavrel::win {
namespace {

// Streaming threads and the clock's alarm thread read it to post.
std::atomic<Desktop*> g_current = nullptr;

template <typename Handle>
Handle toHandle(std::uintptr_t value) {
    return reinterpret_cast<Handle>(value);
}

}  // namespace

Desktop::Desktop(Clock& clock, ui::FrontEnd& frontEnd)
    : clock_(clock), frontEnd_(frontEnd), mainThread_(std::this_thread::get_id()) {
    registerBuiltInClasses(*this);
}

RECT rectAt(int x, int y, int width, int height) {
    // The whole window stays inside the int range, so that no edge or point within it overflows.
    const auto start = [](int at, int size) {
        return std::min(at, std::numeric_limits<int>::max() - std::max(size, 0));
    };
    x = start(x, width);
    y = start(y, height);
    return RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

Desktop::~Desktop() {
    Desktop* self = this;
    g_current.compare_exchange_strong(self, nullptr);
}

Desktop& Desktop::current() {
    Desktop* desktop = g_current.load();
    assert(desktop && "no desktop installed");
    return *desktop;
}

Desktop* Desktop::installed() {
    return g_current.load();
}

void Desktop::install(Desktop* desktop) {
    if (desktop) {
        std::lock_guard lock(desktop->mutex_);
        desktop->mainThread_ = std::this_thread::get_id();
    }
    g_current.store(desktop);
}

Window* Desktop::find(HWND hwnd) {
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second.get();
}

HWND Desktop::create(std::unique_ptr<Window> window) {
    HWND hwnd = toHandle<HWND>(nextHandle_++);
    window->handle = hwnd;
    if (window->parent) {
        if (Window* parent = find(window->parent)) parent->children.push_back(hwnd);
    } else {
        topLevels_.push_back(hwnd);
    }
    windows_.emplace(hwnd, std::move(window));
    return hwnd;
}

void Desktop::destroy(HWND hwnd) {
    Window* window = find(hwnd);
    if (!window) return;
    for (HWND child : std::vector<HWND>(window->children)) destroy(child);
    {
        std::lock_guard lock(mutex_);
        std::erase_if(timers_, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
    }
    if (window->proc) window->proc(hwnd, WM_DESTROY, 0, 0);
    notify(hwnd, ui::Change::Destroyed);
    if (Window* parent = find(window->parent)) std::erase(parent->children, hwnd);
    std::erase(topLevels_, hwnd);
    std::erase(modals_, hwnd);
    if (window->menu && !window->parent) destroyMenu(window->menu);
    windows_.erase(hwnd);
}

void Desktop::notify(HWND hwnd, ui::Change what, int detail) {
    frontEnd_.changed(reinterpret_cast<ui::WindowId>(hwnd), what, detail);
}

HMENU Desktop::createMenu() {
    HMENU menu = toHandle<HMENU>(nextMenu_++);
    menus_.emplace(menu, std::make_unique<Menu>());
    return menu;
}

Menu* Desktop::findMenu(HMENU menu) {
    auto it = menus_.find(menu);
    return it == menus_.end() ? nullptr : it->second.get();
}

void Desktop::destroyMenu(HMENU menu) {
    Menu* m = findMenu(menu);
    if (!m) return;
    for (const MenuItem& item : m->items)
        if (item.popup) destroyMenu(item.popup);
    menus_.erase(menu);
}

RECT Desktop::workArea() const {
    if (const auto area = frontEnd_.workArea(); area && area->width > 0 && area->height > 0)
        return rectAt(area->x, area->y, area->width, area->height);
    return RECT{0, 0, Metrics::screenWidth, Metrics::screenHeight};
}

RECT Desktop::onAMonitor(RECT rect) const {
    const std::vector<ui::Rect> areas = frontEnd_.monitorWorkAreas();
    using Wide = long long;
    const Wide width = Wide{rect.right} - rect.left;
    const Wide height = Wide{rect.bottom} - rect.top;
    const ui::Rect* nearest = nullptr;
    Wide nearestDistance = 0;
    for (const ui::Rect& area : areas) {
        const Wide right = Wide{area.x} + area.width;
        const Wide bottom = Wide{area.y} + area.height;
        const Wide dx = std::max({Wide{0}, area.x - Wide{rect.right}, rect.left - right});
        const Wide dy = std::max({Wide{0}, area.y - Wide{rect.bottom}, rect.top - bottom});
        if (rect.left < right && rect.right > area.x && rect.top < bottom && rect.bottom > area.y)
            return rect;
        const Wide distance = dx * dx + dy * dy;
        if (!nearest || distance < nearestDistance) {
            nearest = &area;
            nearestDistance = distance;
        }
    }
    if (!nearest) return rect;
    const Wide x = std::max<Wide>(
        std::min<Wide>(rect.left, Wide{nearest->x} + nearest->width - width), nearest->x);
    const Wide y = std::max<Wide>(
        std::min<Wide>(rect.top, Wide{nearest->y} + nearest->height - height), nearest->y);
    return rectAt(static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                  static_cast<int>(height));
}

RECT Desktop::clientRect(const Window& window) const {
    int width = window.rect.right - window.rect.left;
    int height = window.rect.bottom - window.rect.top;
    if (window.minimized) return RECT{0, 0, 0, 0};
    if (!(window.style & WS_CHILD)) {
        if ((window.style & WS_CAPTION) == WS_CAPTION) {
            width -= 2 * Metrics::frame;
            height -= 2 * Metrics::frame + Metrics::caption;
        } else if (window.style & WS_BORDER) {
            width -= 2 * Metrics::border;
            height -= 2 * Metrics::border;
        }
        if (window.menu) height -= Metrics::menuBar;
    } else if (window.style & WS_BORDER) {
        width -= 2 * Metrics::border;
        height -= 2 * Metrics::border;
    }
    return RECT{0, 0, std::max(width, 0), std::max(height, 0)};
}

POINT Desktop::clientOrigin(const Window& window) const {
    POINT origin{window.rect.left, window.rect.top};
    if (!(window.style & WS_CHILD) && (window.style & WS_CAPTION) == WS_CAPTION) {
        origin.x += Metrics::frame;
        origin.y += Metrics::frame + Metrics::caption + (window.menu ? Metrics::menuBar : 0);
    } else if (window.style & WS_BORDER) {
        origin.x += Metrics::border;
        origin.y +=
            Metrics::border + (!(window.style & WS_CHILD) && window.menu ? Metrics::menuBar : 0);
    }
    if (window.parent) {
        auto it = windows_.find(window.parent);
        if (it != windows_.end()) {
            const POINT parentOrigin = clientOrigin(*it->second);
            origin.x += parentOrigin.x;
            origin.y += parentOrigin.y;
        }
    }
    return origin;
}

void Desktop::moveWindow(Window& window, RECT rect) {
    const RECT old = window.rect;
    const bool resized = (old.right - old.left) != (rect.right - rect.left) ||
                         (old.bottom - old.top) != (rect.bottom - rect.top);
    window.rect = rect;
    if (window.kind == Kind::StatusBar) placeControl(window);
    const RECT now = window.rect;
    if (now.left == old.left && now.top == old.top && now.right == old.right &&
        now.bottom == old.bottom)
        return;
    notify(window.handle, ui::Change::Geometry);
    if (resized && window.proc) {
        const RECT client = clientRect(window);
        send(window.handle, WM_SIZE, SIZE_RESTORED,
             MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
    }
}

void Desktop::placeControl(Window& control) {
    Window* parent = find(control.parent);
    if (!parent) return;
    const RECT client = clientRect(*parent);
    if (control.kind == Kind::Toolbar) {
        control.rect = RECT{0, 0, client.right, Metrics::toolbarHeight};
    } else if (control.kind == Kind::StatusBar) {
        // Keeps its own height along the bottom; a border lies just outside the client area.
        const int border = (control.style & WS_BORDER) ? Metrics::border : 0;
        const int bottom = client.bottom + border;
        control.rect.top = bottom - Metrics::statusBarHeight;
        control.rect.bottom = bottom;
    }
}

void Desktop::showWindow(Window& window, bool visible) {
    if (window.visible == visible) return;
    window.visible = visible;
    notify(window.handle, ui::Change::Visible);
    if (visible && !window.everShown) {
        window.everShown = true;
        // A window shown for the first time learns its size, as it would on Windows.
        if (!(window.style & WS_CHILD) && window.proc) {
            const RECT client = clientRect(window);
            send(window.handle, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
        }
    }
}

LRESULT Desktop::send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = find(hwnd);
    if (!window || !window->proc) return 0;
    return window->proc(hwnd, message, wParam, lParam);
}

bool Desktop::post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{hwnd, message, wParam, lParam, tickCount(), POINT{0, 0}};
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(msg);
        idle_ = false;
    }
    wakeup_.notify_all();
    return true;
}

void Desktop::postQuit(int exitCode) {
    std::lock_guard lock(mutex_);
    quitPosted_ = true;
    quitCode_ = exitCode;
}

void Desktop::endSession() {
    {
        std::lock_guard lock(mutex_);
        sessionEnded_ = true;
        quitCode_ = 0;
        idle_ = false;
    }
    wakeup_.notify_all();
}

bool Desktop::sessionEnded() const {
    std::lock_guard lock(mutex_);
    return sessionEnded_;
}

std::optional<MSG> Desktop::dueTimerMessage() {
    const Clock::TimePoint now = clock_.now();
    Timer* due = nullptr;
    for (Timer& timer : timers_)
        if (timer.due <= now && (!due || timer.due < due->due)) due = &timer;
    if (!due) return std::nullopt;
    due->due = now + std::chrono::milliseconds(due->elapse);
    return MSG{due->hwnd,   WM_TIMER,   due->id, reinterpret_cast<LPARAM>(due->callback),
               tickCount(), POINT{0, 0}};
}

bool Desktop::getMessage(MSG& msg) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (sessionEnded_) {
            msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, tickCount(), {0, 0}};
            return false;
        }
        if (!queue_.empty()) {
            Entry entry = std::move(queue_.front());
            queue_.pop_front();
            if (auto* task = std::get_if<Task>(&entry)) {
                lock.unlock();
                (*task)();
                // The task may have ended a modal loop: let the caller's loop look again.
                msg = MSG{nullptr, WM_NULL, 0, 0, tickCount(), {0, 0}};
                return true;
            }
            msg = std::get<MSG>(entry);
            return true;
        }
        if (quitPosted_) {
            quitPosted_ = false;
            msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, tickCount(), {0, 0}};
            return false;
        }
        if (auto timer = dueTimerMessage()) {
            msg = *timer;
            return true;
        }
        lock.unlock();
        frontEnd_.idle();
        lock.lock();
        if (!queue_.empty()) continue;

        Clock::TimePoint next = Clock::TimePoint::max();
        for (const Timer& timer : timers_) next = std::min(next, timer.due);
        idle_ = true;
        idleChanged_.notify_all();
        clock_.waitUntil(lock, wakeup_, next);
        idle_ = false;
    }
}

LRESULT Desktop::dispatch(const MSG& msg) {
    if (msg.message == WM_TIMER && msg.lParam) {
        auto callback = reinterpret_cast<TIMERPROC>(msg.lParam);
        if (msg.hwnd && !find(msg.hwnd)) return 0;
        callback(msg.hwnd, WM_TIMER, msg.wParam, msg.time);
        return 0;
    }
    return send(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

bool Desktop::runModalLoop(const std::function<bool()>& done) {
    ++modalLoops_;
    bool answered = true;
    MSG msg;
    while (!done()) {
        if (abandonModals_) {
            answered = false;
            break;
        }
        if (!getMessage(msg)) {
            postQuit(static_cast<int>(msg.wParam));
            answered = false;
            break;
        }
        TranslateMessage(&msg);
        dispatch(msg);
    }
    if (--modalLoops_ == 0) abandonModals_ = false;
    return answered;
}

void Desktop::interrupt() {
    if (modalLoops_ > 0) {
        abandonModals_ = true;
        wake();
    }
    // The close box comes once the loops have returned and their owners are enabled again.
    run([this] {
        if (HWND main = mainWindow()) send(main, WM_SYSCOMMAND, SC_CLOSE, 0);
    });
}

UINT_PTR Desktop::setTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC callback) {
    std::lock_guard lock(mutex_);
    const Clock::TimePoint due = clock_.now() + std::chrono::milliseconds(elapse);
    for (Timer& timer : timers_) {
        if (timer.hwnd == hwnd && timer.id == id) {
            timer = Timer{hwnd, id, elapse, callback, due};
            return id;
        }
    }
    timers_.push_back(Timer{hwnd, id, elapse, callback, due});
    return id;
}

bool Desktop::killTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard lock(mutex_);
    // A WM_TIMER already queued stays; a timer's message is generated at dispatch time here, so
    // killing the timer also ends its pending tick.
    return std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }) > 0;
}

Clock::TimePoint Desktop::nextTimerDue() const {
    std::lock_guard lock(mutex_);
    Clock::TimePoint next = Clock::TimePoint::max();
    for (const Timer& timer : timers_) next = std::min(next, timer.due);
    return next;
}

DWORD Desktop::tickCount() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now()).count();
    return static_cast<DWORD>(static_cast<std::uint64_t>(ms));
}

void Desktop::openSaveDialog(const ui::SaveDialogRequest& request) {
    // Called again while open, the dialog asks once more: the last answer is forgotten.
    saveDialogOpen_ = true;
    saveAnswer_.reset();
    frontEnd_.saveDialogOpened(request);
}

void Desktop::closeSaveDialog() {
    saveDialogOpen_ = false;
    saveAnswer_.reset();
    frontEnd_.saveDialogClosed();
}

EXECUTION_STATE Desktop::setExecutionState(EXECUTION_STATE flags) {
    const EXECUTION_STATE previous = executionState_ ? executionState_ : ES_CONTINUOUS;
    // Without ES_CONTINUOUS the request is a one-off reset of the idle timers and changes nothing
    // that lasts.
    if (flags & ES_CONTINUOUS) {
        executionState_ = flags;
        if (keepAwake_) {
            // The display cannot stay on through a sleep, so asking for it keeps the system up.
            if (flags & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED))
                keepAwake_->hold();
            else
                keepAwake_->release();
        }
        frontEnd_.executionStateChanged(flags);
    }
    return previous;
}

bool Desktop::waitIdle(std::chrono::milliseconds realTimeout) {
    std::unique_lock lock(mutex_);
    return idleChanged_.wait_for(lock, realTimeout, [&] {
        if (!idle_ || !queue_.empty() || quitPosted_ || sessionEnded_) return false;
        const Clock::TimePoint now = clock_.now();
        return std::none_of(timers_.begin(), timers_.end(),
                            [&](const Timer& t) { return t.due <= now; });
    });
}

void Desktop::wake() {
    {
        std::lock_guard lock(mutex_);
        idle_ = false;
    }
    wakeup_.notify_all();
}

void Desktop::popModal(HWND hwnd) {
    std::erase(modals_, hwnd);
}

HWND Desktop::mainWindow() const {
    return topLevels_.empty() ? nullptr : topLevels_.front();
}

}  // namespace tavrel::win
