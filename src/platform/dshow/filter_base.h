#pragma once
// What the filters of this platform share: pins that connect and carry samples, and the
// IBaseFilter side of a filter. Samples travel by direct calls from an output pin into the
// filter of the input pin it is connected to, on the thread that delivers them.

#include <optional>
#include <utility>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <dshow.h>

#include "frontends/frontend.h"
#include "com/com_object.h"
#include "system/clock.h"

namespace tavrel::dshow {

// Releases what an event's parameters hold: the lost device's filter, the error's text.
void freeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2);

struct MediaKind {
    GUID major;
    GUID sub;
};

// One unit of a stream: a DV frame, a frame's PCM audio, or a decoded picture. The bytes are
// borrowed for the call that carries it unless `owner` holds them.
struct Sample {
    std::span<const std::uint8_t> data;
    // Keeps `data` alive and unchanged for as long as anyone holds it: the capture filter's one
    // copy of a frame, shared by every branch. A consumer that keeps the sample past the call
    // keeps this instead of copying. Null when the bytes are only borrowed.
    std::shared_ptr<const void> owner;
    // Pictures: the same pixels as the front end takes them.
    std::shared_ptr<const ui::Image> picture;
    Clock::TimePoint time{};
    std::int64_t index = 0;  // frame number since the stream started
    // Audio: interleaved 16-bit samples
    int sampleRate = 0;
    int channels = 0;
    // Pictures: 0x00RRGGBB, rows top to bottom, `stride` bytes apart
    int width = 0;
    int height = 0;
    int stride = 0;

    // This sample with bytes of its own for a consumer that keeps it: itself when an owner
    // already holds them, otherwise a copy.
    Sample kept() const;
};

// Whether the consumer took a sample or had to refuse it because its queue was full.
enum class Delivery { Accepted, Refused };

// The frame counters a capture pin reports.
class FrameCounters {
  public:
    virtual ~FrameCounters() = default;
    virtual LONG dropped() const = 0;
    virtual LONG notDropped() const = 0;
    virtual LONG averageFrameSize() const = 0;
};

class FilterCore;

// Where a picture is shown: its window's size in the screen's pixels, and how many of those
// make one of the window's (2 on a high-density display).
struct ShownSize {
    int width = 0;
    int height = 0;
    int scale = 1;
};

class Pin final : public IPin, public IAMDroppedFrames {
  public:
    Pin(FilterCore& filter, std::u16string name, PIN_DIRECTION direction,
        std::vector<MediaKind> kinds, const GUID* category = nullptr);

    // A pin lives as long as its filter and counts its references there.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** peer) override;
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT QueryPinInfo(PIN_INFO* info) override;
    HRESULT QueryDirection(PIN_DIRECTION* direction) override;
    HRESULT QueryId(LPWSTR* id) override;

    HRESULT GetNumDropped(LONG* dropped) override;
    HRESULT GetNumNotDropped(LONG* notDropped) override;
    HRESULT GetAverageFrameSize(LONG* averageSize) override;

    // Output pins: hands the sample to the connected filter. Accepted when nothing is connected.
    Delivery deliver(const Sample& sample) const;
    // Output pins: whether the connected filter would do anything with a sample now, so that
    // one that would not is not made at all. Streaming thread.
    bool wanted() const;
    // Output pins: the size at which the connected filter shows a picture, when it shows one at
    // a size of its own (a video renderer's window). Streaming thread.
    std::optional<ShownSize> shownSize() const;

    FilterCore& filter() const { return filter_; }
    const std::u16string& name() const { return name_; }
    PIN_DIRECTION direction() const { return direction_; }
    const GUID* category() const { return category_; }
    // An output pin's kind; what an input pin takes is any of its kinds.
    const std::vector<MediaKind>& kinds() const { return kinds_; }
    const MediaKind& connectedKind() const { return connected_; }
    Pin* peer() const { return peer_; }
    bool isConnected() const { return peer_ != nullptr; }
    bool accepts(const MediaKind& kind) const;
    void reportCounters(const FrameCounters* counters) { counters_ = counters; }

  private:
    FilterCore& filter_;
    std::u16string name_;
    PIN_DIRECTION direction_;
    std::vector<MediaKind> kinds_;
    const GUID* category_;
    MediaKind connected_{};
    // Connections change only while the graph is stopped; streaming threads only read them.
    Pin* peer_ = nullptr;
    const FrameCounters* counters_ = nullptr;
};

// The part of a filter that pins and the graph see, apart from its COM interfaces.
class FilterCore {
  public:
    virtual ~FilterCore() = default;

    virtual IBaseFilter* baseFilter() = 0;

    // Streaming thread: a sample arrived on input pin `pin`.
    virtual Delivery receive(Pin& pin, const Sample& sample) { return Delivery::Accepted; }
    // Streaming thread: whether a sample on input pin `pin` would be used now; nothing on the
    // program's side of the graph depends on the answer.
    virtual bool wants(const Pin& pin) const { return true; }
    // Streaming thread: the size at which pictures arriving on input pin `pin` are shown.
    virtual std::optional<ShownSize> shownSize(const Pin& pin) const { return std::nullopt; }
    // Main thread, while stopped.
    virtual void connected(Pin& pin) {}
    virtual void disconnected(Pin& pin) {}
    // Main thread: starts and stops streaming.
    virtual HRESULT starting() { return S_OK; }
    virtual void stopping() {}

    bool running() const { return state_ == State_Running; }
    IFilterGraph* graph() const { return graph_; }
    const std::u16string& filterName() const { return name_; }
    const std::vector<std::unique_ptr<Pin>>& pins() const { return pins_; }
    Pin* findPin(PIN_DIRECTION direction, std::size_t index = 0) const;

    // Raises an event on the graph the filter is in. Any thread. The parameters become the
    // graph's to free; outside a graph they are freed at once.
    void notify(LONG code, LONG_PTR param1, LONG_PTR param2);
    // An event whose second parameter is a BSTR of `text` (UTF-8): EC_ERRORABORTEX, so that the
    // user reads why the stream stopped, or EC_OUTPUT_CONTINUED.
    void notifyText(LONG code, HRESULT hr, const std::string& text);

  protected:
    Pin& addPin(std::u16string name, PIN_DIRECTION direction, std::vector<MediaKind> kinds,
                const GUID* category = nullptr);

    std::atomic<FILTER_STATE> state_{State_Stopped};
    IFilterGraph* graph_ = nullptr;
    std::u16string name_;
    std::vector<std::unique_ptr<Pin>> pins_;
};

// IBaseFilter over a FilterCore, with the filter's further interfaces.
template <typename... Extra>
class Filter : public com::Object<IBaseFilter, Extra...>, public FilterCore {
  public:
    explicit Filter(const CLSID& clsid) : clsid_(clsid) {}

    IBaseFilter* baseFilter() override { return this; }

    HRESULT GetClassID(CLSID* clsid) override { return com::copyOut(clsid, clsid_); }
    HRESULT Stop() override {
        if (state_ != State_Stopped) {
            stopping();
            state_ = State_Stopped;
        }
        return S_OK;
    }
    HRESULT Pause() override {
        if (state_ == State_Running) stopping();
        state_ = State_Paused;
        return S_OK;
    }
    HRESULT Run(REFERENCE_TIME) override {
        if (state_ == State_Running) return S_OK;
        const HRESULT hr = starting();
        if (FAILED(hr)) return hr;
        state_ = State_Running;
        return S_OK;
    }
    HRESULT GetState(DWORD, FILTER_STATE* state) override { return com::copyOut(state, state_); }
    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(LPCWSTR id, IPin** pin) override;
    HRESULT QueryFilterInfo(FILTER_INFO* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        graph_ = graph;
        name_ = name ? std::u16string(name) : std::u16string();
        return S_OK;
    }

  private:
    CLSID clsid_;
};

// Shared implementations, so that each instantiation stays small.
HRESULT enumeratePins(FilterCore& filter, IEnumPins** pins);
HRESULT findPinById(FilterCore& filter, LPCWSTR id, IPin** pin);
HRESULT filterInfo(FilterCore& filter, FILTER_INFO* info);

template <typename... Extra>
HRESULT Filter<Extra...>::EnumPins(IEnumPins** pins) {
    return enumeratePins(*this, pins);
}
template <typename... Extra>
HRESULT Filter<Extra...>::FindPin(LPCWSTR id, IPin** pin) {
    return findPinById(*this, id, pin);
}
template <typename... Extra>
HRESULT Filter<Extra...>::QueryFilterInfo(FILTER_INFO* info) {
    return filterInfo(*this, info);
}

// Our own filter behind a pin, or null for a pin of another implementation.
Pin* ownPin(IPin* pin);

// Copies a name into a fixed WCHAR array, cut to fit.
void copyName(const std::u16string& name, WCHAR* to, std::size_t capacity);

}  // namespace tavrel::dshow
