// The filter graph manager: the filters of one graph, their connections, running and stopping
// them together, the event queue that posts the notify message, and the video window of the
// graph's renderer.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dshow/dshow_platform.h"
#include "dshow/filter_base.h"
#include "dshow/graph_registry.h"
#include "win/desktop.h"
#include "win/process.h"

namespace tavrel::dshow {
namespace {

using com::Ref;

// One notification as Notify received it. GetEvent hands it out unchanged; the destructor passes
// any event never taken to freeEventParams.
struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// Every pin of a filter, with a reference each, through the filter's interface only: the graph
// also holds filters of other implementations.
std::vector<Ref<IPin>> pinsOf(IBaseFilter* filter) {
    std::vector<Ref<IPin>> pins;
    Ref<IEnumPins> pinEnum;
    if (FAILED(filter->EnumPins(pinEnum.put())) || !pinEnum) return pins;
    for (;;) {
        IPin* pin = nullptr;
        // Only one pin is asked for each time, so a null fetched count is allowed. Anything but
        // S_OK, including S_FALSE at the end of the list, ends the walk.
        if (pinEnum->Next(1, &pin, nullptr) != S_OK || !pin) break;
        pins.push_back(Ref<IPin>::adopt(pin));
    }
    return pins;
}

// A source feeds the graph: none of its input pins is connected.
bool isSource(IBaseFilter* filter) {
    for (auto& pin : pinsOf(filter)) {
        PIN_DIRECTION direction;
        // Output pins, and pins whose direction cannot be read, are skipped. So a filter with no
        // input pins at all counts as a source.
        if (FAILED(pin->QueryDirection(&direction)) || direction != PINDIR_INPUT) continue;
        Ref<IPin> peer;
        // One connected input pin is enough to make the filter a consumer.
        if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) return false;
    }
    return true;
}

// A snapshot of the graph's filters taken when EnumFilters ran. It holds a reference to each, so
// filters added or removed later do not change what it returns.
class FilterEnumerator final : public com::Object<IEnumFilters> {
  public:
    FilterEnumerator(std::vector<Ref<IBaseFilter>> filters, std::size_t position = 0)
        : filters_(std::move(filters)), position_(position) {}

    // Copies up to count filters from the current position and adds a reference to each for the
    // caller. E.g. with 3 filters, position 2 and count 4, one filter is returned, fetched is 1
    // and the result is S_FALSE.
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        if (!filters) return E_POINTER;
        // A null fetched is accepted only for a request of one, since the caller could not
        // otherwise tell how many came.
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && position_ < filters_.size()) {
            filters[n] = filters_[position_++].get();
            filters[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    // When the skip goes past the end, position_ stays past it, so every later Next returns no
    // filter.
    HRESULT Skip(ULONG count) override {
        position_ += count;
        return position_ <= filters_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The copy takes the list and the current position, then moves on independently of this one.
    HRESULT Clone(IEnumFilters** copy) override {
        if (!copy) return E_POINTER;
        *copy = new FilterEnumerator(filters_, position_);
        return S_OK;
    }

  private:
    std::vector<Ref<IBaseFilter>> filters_;
    std::size_t position_;
};

// Holds a reference to each added filter in filters_, in the order they were added. state_ changes
// only in Run and Stop. The event queue and the notify target are kept together under eventMutex_.
class FilterGraph final : public com::Object<IGraphBuilder, IMediaControl, IMediaEventEx,
                                             IVideoWindow, IMediaEventSink> {
  public:
    // Registration lets stopAllGraphs reach this graph; the destructor removes it again.
    FilterGraph() { graphCreated(this); }

    ~FilterGraph() override {
        // Stopping first finishes the files being written.
        Stop();
        graphDestroyed(this);
        // Each filter is cut from its peers and told it has left the graph before the references
        // are dropped. No filter is then left pointing at a graph that is going away.
        for (auto& entry : filters_) {
            disconnectAll(entry.filter.get());
            entry.filter->JoinFilterGraph(nullptr, nullptr);
        }
        filters_.clear();
        // Events never taken with GetEvent still own their parameters, so they are freed here.
        for (const Event& e : events_) freeEventParams(e.code, e.param1, e.param2);
    }

    // ---- IFilterGraph ----

    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (!filter) return E_POINTER;
        // The same filter added twice is refused with the duplicate-name code.
        if (find(filter) != filters_.end()) return VFW_E_DUPLICATE_NAME;
        std::u16string wanted = name ? std::u16string(name) : std::u16string(u"Filter");
        // Leaves room within MAX_FILTER_NAME for the 5 characters of a " %04d" suffix and the
        // terminator.
        wanted.resize(std::min<std::size_t>(wanted.size(), MAX_FILTER_NAME - 6));
        std::u16string unique = wanted;
        HRESULT result = S_OK;
        // Tries "Name 0001", "Name 0002" and so on until no filter has the name. E.g. a second
        // filter called "Tee" becomes "Tee 0001", and the call returns VFW_S_DUPLICATE_NAME, which
        // is a success code.
        for (int n = 1; byName(unique); ++n) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, " %04d", n);
            unique = wanted + std::u16string(suffix, suffix + std::strlen(suffix));
            result = VFW_S_DUPLICATE_NAME;
        }
        // The filter joins before it is recorded, so a failed join leaves the graph unchanged.
        const HRESULT joined = filter->JoinFilterGraph(this, unique.c_str());
        if (FAILED(joined)) return joined;
        filters_.push_back({Ref<IBaseFilter>::share(filter), unique});
        return result;
    }

    HRESULT RemoveFilter(IBaseFilter* filter) override {
        auto it = find(filter);
        if (it == filters_.end()) return VFW_E_NOT_FOUND;
        // This reference keeps the filter alive until the method returns, past the erase of its
        // entry.
        Ref<IBaseFilter> kept = it->filter;
        // A filter of a running graph is stopped before its connections are broken, so it is not
        // streaming while they go.
        if (state_ != State_Stopped) kept->Stop();
        disconnectAll(kept.get());
        kept->JoinFilterGraph(nullptr, nullptr);
        filters_.erase(it);
        return S_OK;
    }

    HRESULT EnumFilters(IEnumFilters** filters) override {
        if (!filters) return E_POINTER;
        std::vector<Ref<IBaseFilter>> list;
        for (auto& entry : filters_) list.push_back(entry.filter);
        *filters = new FilterEnumerator(std::move(list));
        return S_OK;
    }

    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
        if (!name || !filter) return E_POINTER;
        *filter = byName(name);
        // Names are compared exactly, including any suffix AddFilter added.
        if (!*filter) return VFW_E_NOT_FOUND;
        (*filter)->AddRef();
        return S_OK;
    }

    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override {
        if (!output || !input) return E_POINTER;
        // Connections change only while the graph is stopped.
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        // inGraph asks each pin for its filter; a pin whose info cannot be read counts as outside
        // the graph.
        if (!inGraph(output) || !inGraph(input)) return VFW_E_NOT_IN_GRAPH;
        // The output pin drives the connection. A null type leaves the pins to agree on one
        // between themselves.
        return output->Connect(input, type);
    }

    HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }

    HRESULT Disconnect(IPin* pin) override {
        if (!pin) return E_POINTER;
        // Only this pin's side is broken; unlike disconnectAll, the peer stays connected.
        return pin->Disconnect();
    }

    HRESULT SetDefaultSyncSource() override { return S_OK; }

    // ---- IGraphBuilder ----

    HRESULT Connect(IPin* output, IPin* input) override {
        // No filters are inserted between the pins. This is ConnectDirect with no media type, so
        // it fails wherever a direct connection fails.
        return ConnectDirect(output, input, nullptr);
    }
    HRESULT Render(IPin*) override { return E_NOTIMPL; }

    // ---- IMediaControl ----

    HRESULT Run() override {
        // Running again restarts no filter.
        if (state_ == State_Running) return S_OK;
        // The session's end stopped every graph; code still running on to its return after
        // that (a handler whose message box the end took down) starts nothing, no file.
        if (auto* desktop = win::Desktop::installed(); desktop && desktop->queue().sessionEnded())
            return E_ABORT;
        // Consumers first, so that they are ready when the first frame comes.
        std::vector<IBaseFilter*> order;
        for (auto& entry : filters_)
            if (!isSource(entry.filter.get())) order.push_back(entry.filter.get());
        for (auto& entry : filters_)
            if (isSource(entry.filter.get())) order.push_back(entry.filter.get());
        for (IBaseFilter* filter : order) {
            // Every filter gets a start time of zero.
            const HRESULT hr = filter->Run(0);
            if (FAILED(hr)) {
                // On the first failure every filter is stopped, including those not yet started.
                // state_ is left unchanged, so the graph does not count as running.
                stopFilters();
                return hr;
            }
        }
        state_ = State_Running;
        return S_OK;
    }

    HRESULT Pause() override { return E_NOTIMPL; }

    HRESULT Stop() override {
        // Stop is also called by the destructor and by stopAllGraphs. On a graph already stopped
        // it stops every filter again.
        stopFilters();
        state_ = State_Stopped;
        return S_OK;
    }

    // The timeout is ignored: state changes here are complete once Run or Stop returns.
    HRESULT GetState(LONG, OAFilterState* state) override { return com::copyOut(state, state_); }

    // ---- IMediaEventEx ----

    HRESULT GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }

    // Hands out the oldest event first and ignores the timeout. An empty queue gives E_ABORT at
    // once with zeroed outputs, so a caller can loop on this until it fails.
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG) override {
        if (!code || !param1 || !param2) return E_POINTER;
        std::lock_guard lock(eventMutex_);
        if (events_.empty()) {
            *code = 0;
            *param1 = *param2 = 0;
            return E_ABORT;
        }
        const Event e = events_.front();
        events_.pop_front();
        *code = e.code;
        *param1 = e.param1;
        *param2 = e.param2;
        return S_OK;
    }

    HRESULT WaitForCompletion(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT CancelDefaultHandling(LONG) override { return S_OK; }
    HRESULT RestoreDefaultHandling(LONG) override { return S_OK; }

    HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) override {
        freeEventParams(code, param1, param2);
        return S_OK;
    }

    HRESULT SetNotifyWindow(OAHWND hwnd, LONG message, LONG_PTR instance) override {
        std::lock_guard lock(eventMutex_);
        notifyWindow_ = reinterpret_cast<HWND>(hwnd);
        notifyMessage_ = static_cast<UINT>(message);
        notifyInstance_ = instance;
        // Events queued before a window was set would otherwise go unannounced, so one message is
        // posted for them at once.
        if (notifyWindow_ && !events_.empty())
            PostMessageA(notifyWindow_, notifyMessage_, 0, notifyInstance_);
        return S_OK;
    }

    HRESULT SetNotifyFlags(LONG flags) override {
        notifyFlags_ = flags;
        return S_OK;
    }
    HRESULT GetNotifyFlags(LONG* flags) override { return com::copyOut(flags, notifyFlags_); }

    // ---- IMediaEventSink ----

    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
        std::lock_guard lock(eventMutex_);
        // Each event gets its own message, with wParam 0 and lParam the instance from
        // SetNotifyWindow. The message is posted under the lock, so it never goes to a window that
        // SetNotifyWindow is replacing at that moment.
        events_.push_back({code, param1, param2});
        // With no window set the event just waits in the queue until SetNotifyWindow announces it.
        if (notifyWindow_) PostMessageA(notifyWindow_, notifyMessage_, 0, notifyInstance_);
        return S_OK;
    }

    // ---- IVideoWindow, over the graph's renderer ----

    HRESULT put_Caption(BSTR caption) override {
        return withWindow([&](IVideoWindow* w) { return w->put_Caption(caption); });
    }
    HRESULT put_WindowStyle(LONG style) override {
        return withWindow([&](IVideoWindow* w) { return w->put_WindowStyle(style); });
    }
    HRESULT get_WindowStyle(LONG* style) override {
        return withWindow([&](IVideoWindow* w) { return w->get_WindowStyle(style); });
    }
    HRESULT put_Visible(LONG visible) override {
        return withWindow([&](IVideoWindow* w) { return w->put_Visible(visible); });
    }
    HRESULT get_Visible(LONG* visible) override {
        return withWindow([&](IVideoWindow* w) { return w->get_Visible(visible); });
    }
    HRESULT put_Owner(OAHWND owner) override {
        return withWindow([&](IVideoWindow* w) { return w->put_Owner(owner); });
    }
    HRESULT get_Owner(OAHWND* owner) override {
        return withWindow([&](IVideoWindow* w) { return w->get_Owner(owner); });
    }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        return withWindow(
            [&](IVideoWindow* w) { return w->SetWindowPosition(left, top, width, height); });
    }
    HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
        return withWindow(
            [&](IVideoWindow* w) { return w->GetWindowPosition(left, top, width, height); });
    }

  private:
    // A filter together with the unique name AddFilter gave it.
    struct Entry {
        Ref<IBaseFilter> filter;
        std::u16string name;
    };

    // Matches by the identity of the IBaseFilter pointer, not by name.
    std::vector<Entry>::iterator find(IBaseFilter* filter) {
        return std::find_if(filters_.begin(), filters_.end(),
                            [&](const Entry& e) { return e.filter.get() == filter; });
    }

    // Linear search with exact comparison; null when no filter has the name.
    IBaseFilter* byName(const std::u16string& name) {
        for (auto& entry : filters_)
            if (entry.name == name) return entry.filter.get();
        return nullptr;
    }

    bool inGraph(IPin* pin) {
        PIN_INFO info{};
        if (FAILED(pin->QueryPinInfo(&info))) return false;
        const bool found = info.pFilter && find(info.pFilter) != filters_.end();
        // QueryPinInfo returns the filter with a reference that has to be released here.
        if (info.pFilter) info.pFilter->Release();
        return found;
    }

    // Breaks both ends of every connection of the filter.
    void disconnectAll(IBaseFilter* filter) {
        for (auto& pin : pinsOf(filter)) {
            Ref<IPin> peer;
            // The peer is disconnected as well as the pin itself, so neither side is left pointing
            // at the other.
            if (SUCCEEDED(pin->ConnectedTo(peer.put())) && peer) peer->Disconnect();
            pin->Disconnect();
        }
    }

    // Sources first: once they are quiet, nothing new reaches the consumers, which then finish.
    void stopFilters() {
        std::vector<Ref<IBaseFilter>> order;
        for (auto& entry : filters_)
            if (isSource(entry.filter.get())) order.push_back(entry.filter);
        for (auto& entry : filters_)
            if (!isSource(entry.filter.get())) order.push_back(entry.filter);
        // Stop results are ignored, so every filter is asked to stop even if one fails.
        for (auto& filter : order) filter->Stop();
    }

    // Forwards to the first filter, in the order they were added, that exposes IVideoWindow; later
    // renderers are never reached. With none, every IVideoWindow call fails with E_NOINTERFACE.
    template <typename Call>
    HRESULT withWindow(Call call) {
        for (auto& entry : filters_) {
            Ref<IVideoWindow> window =
                Ref<IVideoWindow>::adopt(com::query<IVideoWindow>(entry.filter.get()));
            if (window) return call(window.get());
        }
        return E_NOINTERFACE;
    }

    std::vector<Entry> filters_;
    // Only State_Running or State_Stopped: Pause is not implemented.
    OAFilterState state_ = State_Stopped;

    std::mutex eventMutex_;  // events come from streaming threads
    // Filled by Notify and drained by GetEvent.
    std::deque<Event> events_;
    // Null until SetNotifyWindow; while null, Notify only queues.
    HWND notifyWindow_ = nullptr;
    UINT notifyMessage_ = 0;
    // Sent back as lParam with each notify message.
    LONG_PTR notifyInstance_ = 0;
    LONG notifyFlags_ = 0;
};

}  // namespace

void graphCreated(IMediaControl* graph) {
    std::lock_guard lock(win::process().graphsMutex);
    // A set, so each graph appears once, keyed by the IMediaControl pointer that stopAllGraphs
    // calls.
    win::process().graphs.insert(graph);
}

void graphDestroyed(IMediaControl* graph) {
    std::lock_guard lock(win::process().graphsMutex);
    win::process().graphs.erase(graph);
}

void stopAllGraphs() {
    std::vector<IMediaControl*> graphs;
    {
        std::lock_guard lock(win::process().graphsMutex);
        // The list is copied so that Stop runs without graphsMutex held; graphCreated and
        // graphDestroyed are not blocked during the stops.
        graphs.assign(win::process().graphs.begin(), win::process().graphs.end());
    }
    // Main thread, as every release of a graph: none goes away meanwhile.
    for (IMediaControl* graph : graphs) graph->Stop();
}

HRESULT createFilterGraph(REFIID riid, void** object) {
    // Builds a new graph, which registers itself in its constructor, and asks it for riid.
    return com::createAs<FilterGraph>(riid, object);
}

}  // namespace tavrel::dshow
