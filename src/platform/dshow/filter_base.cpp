/*
 * Pins are connected by a two-sided handshake: the output pin's Connect offers its first media
 * kind, and the input pin's ReceiveConnection checks it against its own list and the shared graph.
 * Each side then records its peer and tells its filter. A pin has no reference count of its own:
 * AddRef and Release go to the filter, so any pin handed out keeps the whole filter alive.
 * Samples, wanted() and shownSize() go from an output pin straight into the peer pin's filter on
 * the caller's thread. The free functions back the IBaseFilter methods that every Filter
 * instantiation shares.
 */
#include "dshow/filter_base.h"

#include <cstring>

#include "system/codepage.h"

namespace tavrel::dshow {
namespace {

// Only major type and subtype are compared; format blocks play no part in matching.
bool sameKind(const MediaKind& a, const MediaKind& b) {
    return a.major == b.major && a.sub == b.sub;
}

// Holds a reference to the filter because the raw Pin pointers it lists live only as long as the
// filter does.
class PinEnumerator final : public com::Object<IEnumPins> {
  public:
    PinEnumerator(com::Ref<IBaseFilter> filter, std::vector<Pin*> pins, std::size_t position = 0)
        : filter_(std::move(filter)), pins_(std::move(pins)), position_(position) {}

    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (!pins) return E_POINTER;
        // With more than one pin asked for, the caller needs to know how many came back, so
        // `fetched` is required.
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && position_ < pins_.size()) {
            // Each pin handed out is AddRef'd, which raises the filter's count.
            pins[n] = pins_[position_++];
            pins[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // Skipping past the end is allowed: with 2 pins at position 1, Skip(3) leaves position 4,
        // returns S_FALSE, and Next then yields nothing.
        position_ += count;
        return position_ <= pins_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumPins** copy) override {
        if (!copy) return E_POINTER;
        *copy = new PinEnumerator(filter_, pins_, position_);
        return S_OK;
    }

  private:
    com::Ref<IBaseFilter> filter_;
    std::vector<Pin*> pins_;
    std::size_t position_;
};

}  // namespace

void copyName(const std::u16string& name, WCHAR* to, std::size_t capacity) {
    // One slot is kept for the terminator: a 200-character name with MAX_PIN_NAME (128) copies 127
    // characters, then a 0.
    const std::size_t n = std::min(name.size(), capacity - 1);
    std::memcpy(to, name.data(), n * sizeof(WCHAR));
    to[n] = 0;
}

Pin* ownPin(IPin* pin) {
    return dynamic_cast<Pin*>(pin);
}

Pin::Pin(FilterCore& filter, std::u16string name, PIN_DIRECTION direction,
         std::vector<MediaKind> kinds, const GUID* category)
    : filter_(filter),
      name_(std::move(name)),
      direction_(direction),
      kinds_(std::move(kinds)),
      category_(category) {}

HRESULT Pin::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IAMDroppedFrames is offered only when counters have been reported, and the three counter
    // methods dereference counters_ without checking it.
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *object = static_cast<IPin*>(this);
    } else if (riid == IID_IAMDroppedFrames && counters_) {
        *object = static_cast<IAMDroppedFrames*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG Pin::AddRef() {
    return filter_.baseFilter()->AddRef();
}

ULONG Pin::Release() {
    return filter_.baseFilter()->Release();
}

bool Pin::accepts(const MediaKind& kind) const {
    for (const MediaKind& k : kinds_)
        if (sameKind(k, kind)) return true;
    return false;
}

// Output side of the handshake. Only the first of the pin's kinds is offered, and a requested type
// can narrow the major type only; its subtype is not looked at.
HRESULT Pin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    if (!receivePin) return E_POINTER;
    if (direction_ != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (filter_.running()) return VFW_E_NOT_STOPPED;
    if (!filter_.graph()) return VFW_E_NOT_IN_GRAPH;
    if (kinds_.empty()) return VFW_E_CANNOT_CONNECT;
    const MediaKind kind = kinds_.front();
    // A null or GUID_NULL major type means any type: a video pin asked for audio fails here.
    if (type && !(type->majortype == GUID_NULL || type->majortype == kind.major))
        return VFW_E_TYPE_NOT_ACCEPTED;
    AM_MEDIA_TYPE offered{};
    offered.majortype = kind.major;
    offered.subtype = kind.sub;
    const HRESULT hr = receivePin->ReceiveConnection(this, &offered);
    if (FAILED(hr)) return hr;
    // The peer is recorded only after it has accepted, so a refusal leaves both pins unconnected.
    peer_ = ownPin(receivePin);
    connected_ = kind;
    filter_.connected(*this);
    return S_OK;
}

HRESULT Pin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    if (direction_ != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    if (filter_.running()) return VFW_E_NOT_STOPPED;
    Pin* from = ownPin(connector);
    if (!from) return VFW_E_CANNOT_CONNECT;
    // Both filters must be in the same graph.
    if (!filter_.graph() || filter_.graph() != from->filter().graph()) return VFW_E_NOT_IN_GRAPH;
    const MediaKind kind{type->majortype, type->subtype};
    if (!accepts(kind)) return VFW_E_TYPE_NOT_ACCEPTED;
    peer_ = from;
    connected_ = kind;
    filter_.connected(*this);
    return S_OK;
}

HRESULT Pin::Disconnect() {
    if (filter_.running()) return VFW_E_NOT_STOPPED;
    if (!peer_) return S_FALSE;
    // Only this side is cleared; the peer keeps its link until its own Disconnect is called.
    peer_ = nullptr;
    filter_.disconnected(*this);
    return S_OK;
}

HRESULT Pin::ConnectedTo(IPin** peer) {
    if (!peer) return E_POINTER;
    *peer = peer_;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    peer_->AddRef();
    return S_OK;
}

HRESULT Pin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    // The type is zeroed on every path; only major type and subtype are filled in, with no format
    // block.
    std::memset(type, 0, sizeof *type);
    if (!peer_) return VFW_E_NOT_CONNECTED;
    type->majortype = connected_.major;
    type->subtype = connected_.sub;
    return S_OK;
}

HRESULT Pin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = filter_.baseFilter();
    info->pFilter->AddRef();
    info->dir = direction_;
    copyName(name_, info->achName, MAX_PIN_NAME);
    return S_OK;
}

HRESULT Pin::QueryDirection(PIN_DIRECTION* direction) {
    return com::copyOut(direction, direction_);
}

HRESULT Pin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = com::taskString(name_.c_str());
    return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT Pin::GetNumDropped(LONG* dropped) {
    if (!dropped) return E_POINTER;
    *dropped = counters_->dropped();
    return S_OK;
}

HRESULT Pin::GetNumNotDropped(LONG* notDropped) {
    if (!notDropped) return E_POINTER;
    *notDropped = counters_->notDropped();
    return S_OK;
}

HRESULT Pin::GetAverageFrameSize(LONG* averageSize) {
    if (!averageSize) return E_POINTER;
    *averageSize = counters_->averageFrameSize();
    return S_OK;
}

Sample Sample::kept() const {
    // An empty sample or one that already has an owner is returned as it is. Otherwise the bytes
    // are copied into a shared vector, and the span points into that vector, which the owner keeps
    // alive.
    if (owner || data.empty()) return *this;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
    Sample copy = *this;
    copy.data = *bytes;
    copy.owner = std::move(bytes);
    return copy;
}

bool Pin::wanted() const {
    // Unlike deliver, an unconnected pin here answers false, so nothing is produced for it.
    return peer_ && peer_->filter().wants(*peer_);
}

std::optional<ShownSize> Pin::shownSize() const {
    if (!peer_) return std::nullopt;
    return peer_->filter().shownSize(*peer_);
}

Delivery Pin::deliver(const Sample& sample) const {
    if (!peer_) return Delivery::Accepted;
    // The peer filter's receive runs on the calling thread, and its answer is passed back to the
    // producer.
    return peer_->filter().receive(*peer_, sample);
}

Pin& FilterCore::addPin(std::u16string name, PIN_DIRECTION direction, std::vector<MediaKind> kinds,
                        const GUID* category) {
    pins_.push_back(
        std::make_unique<Pin>(*this, std::move(name), direction, std::move(kinds), category));
    return *pins_.back();
}

Pin* FilterCore::findPin(PIN_DIRECTION direction, std::size_t index) const {
    for (const auto& pin : pins_)
        if (pin->direction() == direction && index-- == 0) return pin.get();
    return nullptr;
}

void freeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Only these codes carry parameters that hold something: an interface reference to release or
    // a BSTR to free.
    if (code == EC_DEVICE_LOST && param1) reinterpret_cast<IUnknown*>(param1)->Release();
    if (code == EC_ERRORABORTEX || code == EC_OUTPUT_CONTINUED)
        SysFreeString(reinterpret_cast<BSTR>(param2));
}

void FilterCore::notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    com::Ref<IMediaEventSink> sink =
        com::Ref<IMediaEventSink>::adopt(com::query<IMediaEventSink>(graph_));
    // Without an event sink the parameters are freed here.
    if (sink)
        sink->Notify(code, param1, param2);
    else
        freeEventParams(code, param1, param2);  // nobody else will
}

void FilterCore::notifyText(LONG code, HRESULT hr, const std::string& text) {
    // What could not be converted is recorded in `lossy`, which is not checked, so the event
    // always goes out with the converted text.
    codepage::Lossy lossy;
    const std::u16string wide = codepage::utf8ToUtf16(text, lossy);
    notify(code, hr, reinterpret_cast<LONG_PTR>(SysAllocString(wide.c_str())));
}

HRESULT enumeratePins(FilterCore& filter, IEnumPins** pins) {
    if (!pins) return E_POINTER;
    std::vector<Pin*> list;
    for (const auto& pin : filter.pins()) list.push_back(pin.get());
    *pins = new PinEnumerator(com::Ref<IBaseFilter>::share(filter.baseFilter()), std::move(list));
    return S_OK;
}

HRESULT findPinById(FilterCore& filter, LPCWSTR id, IPin** pin) {
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    for (const auto& p : filter.pins()) {
        // A pin's id is its name, the same string QueryId returns; the first match wins.
        if (p->name() == id) {
            *pin = p.get();
            p->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT filterInfo(FilterCore& filter, FILTER_INFO* info) {
    if (!info) return E_POINTER;
    copyName(filter.filterName(), info->achName, MAX_FILTER_NAME);
    info->pGraph = filter.graph();
    // The caller gets its own reference to the graph and releases it.
    if (info->pGraph) info->pGraph->AddRef();
    return S_OK;
}

}  // namespace tavrel::dshow
