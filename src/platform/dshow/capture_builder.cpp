// The capture graph builder: renders a pin of a capture filter through an optional
// intermediate filter into a sink, or into the default filters for its kind of stream (the DV
// Splitter, the DV Video Decoder, the video and audio renderers), and makes the AVI Mux and File
// Writer of an output file.

#include "dshow/classes.h"
#include "dshow/filter_base.h"

namespace tavrel::dshow {
namespace {

using com::Ref;

// Collects the filter's pins in enumeration order, each adopting the reference that Next hands
// out; a null filter or a failing EnumPins gives an empty list, and the walk stops at the first
// call that does not return S_OK.
std::vector<Ref<IPin>> pinsOf(IBaseFilter* filter) {
    std::vector<Ref<IPin>> pins;
    Ref<IEnumPins> pinEnum;
    if (!filter || FAILED(filter->EnumPins(pinEnum.put())) || !pinEnum) return pins;
    for (;;) {
        IPin* pin = nullptr;
        if (pinEnum->Next(1, &pin, nullptr) != S_OK || !pin) break;
        pins.push_back(Ref<IPin>::adopt(pin));
    }
    return pins;
}

bool isConnected(IPin* pin) {
    Ref<IPin> peer;
    // Connected only when ConnectedTo succeeds and gives a non-null peer; the peer's reference is
    // released with `peer`.
    return SUCCEEDED(pin->ConnectedTo(peer.put())) && peer;
}

// Whether `pin` has the direction, category and major type asked for (null: any). Pins of other
// implementations have no category and match only when none is asked.
bool matches(IPin* pin, PIN_DIRECTION direction, const GUID* category, const GUID* type) {
    PIN_DIRECTION d;
    if (FAILED(pin->QueryDirection(&d)) || d != direction) return false;
    Pin* own = ownPin(pin);
    if (category) {
        if (!own || !own->category() || !(*own->category() == *category)) return false;
    }
    if (type) {
        if (!own) return false;
        bool found = false;
        // Only the major type is compared: a pin with any kind of that major type matches,
        // whatever its subtype.
        for (const MediaKind& kind : own->kinds()) found = found || kind.major == *type;
        if (!found) return false;
    }
    return true;
}

class CaptureGraphBuilder final : public com::Object<ICaptureGraphBuilder2> {
  public:
    HRESULT SetFiltergraph(IGraphBuilder* graph) override {
        // The graph can be set once; a second call fails with E_UNEXPECTED, even with the same
        // graph.
        if (!graph) return E_POINTER;
        if (graph_) return E_UNEXPECTED;
        graph_ = Ref<IGraphBuilder>::share(graph);
        return S_OK;
    }

    HRESULT GetFiltergraph(IGraphBuilder** graph) override {
        if (!graph) return E_POINTER;
        *graph = graph_.get();
        // With no graph set, `*graph` is left null before the failure is returned.
        if (!*graph) return E_UNEXPECTED;
        (*graph)->AddRef();
        return S_OK;
    }

    HRESULT SetOutputFileName(const GUID* type, LPCOLESTR fileName, IBaseFilter** mux,
                              IFileSinkFilter** sink) override {
        if (!type || !fileName) return E_POINTER;
        // Both outputs are nulled first, so every failure after the pointer check leaves them
        // null; they are filled only after the mux and writer are connected.
        if (mux) *mux = nullptr;
        if (sink) *sink = nullptr;
        if (!(*type == MEDIASUBTYPE_Avi)) return E_INVALIDARG;
        if (!graph_) return E_UNEXPECTED;
        Ref<IBaseFilter> muxFilter;
        HRESULT hr = createAviMux(IID_IBaseFilter, reinterpret_cast<void**>(muxFilter.put()));
        if (FAILED(hr)) return hr;
        Ref<IFileSinkFilter> fileSink;
        hr = createFileWriter(IID_IFileSinkFilter, reinterpret_cast<void**>(fileSink.put()));
        if (FAILED(hr)) return hr;
        // The file name is set before the writer joins the graph, because the writer is added
        // under that name.
        if (FAILED(hr = fileSink->SetFileName(fileName, nullptr))) return hr;
        Ref<IBaseFilter> writer = Ref<IBaseFilter>::adopt(com::query<IBaseFilter>(fileSink.get()));
        if (FAILED(hr = graph_->AddFilter(muxFilter.get(), u"AVI Mux"))) return hr;
        // The writer goes by the name of its file, as a file writer does.
        if (FAILED(hr = graph_->AddFilter(writer.get(), fileName))) return hr;
        // ownFilterPin finds pins only on filters of this implementation, which both are, since
        // they were made just above.
        Pin* out = ownFilterPin(muxFilter.get(), PINDIR_OUTPUT);
        Pin* in = ownFilterPin(writer.get(), PINDIR_INPUT);
        if (!out || !in) return E_UNEXPECTED;
        if (FAILED(hr = graph_->ConnectDirect(out, in, nullptr))) return hr;
        if (mux) *mux = muxFilter.detach();
        if (sink) *sink = fileSink.detach();
        return S_OK;
    }

    HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter, REFIID riid,
                          void** object) override {
        if (!filter || !object) return E_POINTER;
        *object = nullptr;
        // With no category the filter itself is asked first; with a category it is asked only
        // after its pins and everything downstream of them.
        if (!category && SUCCEEDED(filter->QueryInterface(riid, object))) return S_OK;
        // The pins of the filter, those of the category first, then downstream of them.
        for (auto& pin : pinsOf(filter)) {
            // With neither a category nor a type every pin is tried, inputs included; otherwise
            // only output pins that match both are tried.
            if (!matches(pin.get(), PINDIR_OUTPUT, category, type) && (category || type)) continue;
            if (SUCCEEDED(pin->QueryInterface(riid, object))) return S_OK;
            Ref<IPin> peer;
            if (FAILED(pin->ConnectedTo(peer.put())) || !peer) continue;
            PIN_INFO info{};
            if (FAILED(peer->QueryPinInfo(&info))) continue;
            // QueryPinInfo hands out a reference to the pin's filter; adopting it releases that
            // reference when `next` goes.
            Ref<IBaseFilter> next = Ref<IBaseFilter>::adopt(info.pFilter);
            // The downstream filter is searched with no category or type, so it is asked itself
            // first, then each of its pins and their peers in turn, to the end of the chain.
            if (SUCCEEDED(FindInterface(nullptr, nullptr, next.get(), riid, object))) return S_OK;
        }
        if (category && SUCCEEDED(filter->QueryInterface(riid, object))) return S_OK;
        return E_NOINTERFACE;
    }

    HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                         IBaseFilter* intermediate, IBaseFilter* sink) override {
        if (!source) return E_POINTER;
        if (!graph_) return E_UNEXPECTED;
        // The source may be a pin or a filter: a pin given directly must be unconnected, while a
        // filter gives its first unconnected output that matches the category and type.
        Ref<IPin> pin = Ref<IPin>::adopt(com::query<IPin>(source));
        if (!pin) {
            Ref<IBaseFilter> filter = Ref<IBaseFilter>::adopt(com::query<IBaseFilter>(source));
            if (!filter) return E_NOINTERFACE;
            pin = firstPin(filter.get(), PINDIR_OUTPUT, category, type);
            if (!pin) return E_FAIL;
        } else if (isConnected(pin.get())) {
            return VFW_E_ALREADY_CONNECTED;
        }
        HRESULT hr = S_OK;
        if (intermediate) {
            if (FAILED(hr = connectInto(pin.get(), intermediate))) return hr;
            pin = firstPin(intermediate, PINDIR_OUTPUT, nullptr, nullptr);
            // An intermediate with no free output ends the stream there: success when no sink was
            // asked for, VFW_E_CANNOT_CONNECT when one was.
            if (!pin) return sink ? VFW_E_CANNOT_CONNECT : S_OK;
        }
        if (sink) return connectInto(pin.get(), sink);
        // With no sink the pin goes to the default filters for its stream kind.
        return renderDefault(pin.get());
    }

    HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                    const GUID* type, BOOL unconnected, int index, IPin** pin) override {
        if (!source || !pin) return E_POINTER;
        *pin = nullptr;
        if (Ref<IPin> given = Ref<IPin>::adopt(com::query<IPin>(source))) {
            // A pin given directly counts only as index 0, and only when it matches and, if asked,
            // is unconnected.
            if (index != 0 || !matches(given.get(), direction, category, type) ||
                (unconnected && isConnected(given.get())))
                return E_FAIL;
            *pin = given.detach();
            return S_OK;
        }
        Ref<IBaseFilter> filter = Ref<IBaseFilter>::adopt(com::query<IBaseFilter>(source));
        if (!filter) return E_NOINTERFACE;
        for (auto& candidate : pinsOf(filter.get())) {
            if (!matches(candidate.get(), direction, category, type)) continue;
            if (unconnected && isConnected(candidate.get())) continue;
            // The index counts only pins that pass the checks: with pins A (matching), B (not
            // matching) and C (matching), index 1 gives C. A negative index never reaches 0, so it
            // ends in E_FAIL.
            if (index-- == 0) {
                *pin = candidate.detach();
                return S_OK;
            }
        }
        return E_FAIL;
    }

  private:
    static Pin* ownFilterPin(IBaseFilter* filter, PIN_DIRECTION direction) {
        auto* core = dynamic_cast<FilterCore*>(filter);
        // Null for any filter that does not derive from FilterCore.
        return core ? core->findPin(direction) : nullptr;
    }

    // The first unconnected pin of the filter that matches.
    static Ref<IPin> firstPin(IBaseFilter* filter, PIN_DIRECTION direction, const GUID* category,
                              const GUID* type) {
        for (auto& pin : pinsOf(filter))
            if (matches(pin.get(), direction, category, type) && !isConnected(pin.get()))
                return pin;
        return nullptr;
    }

    // Connects `output` to the first free input of `filter` that takes it.
    HRESULT connectInto(IPin* output, IBaseFilter* filter) {
        // Returns the result of the last input tried, or VFW_E_CANNOT_CONNECT when the filter has
        // no free input.
        HRESULT last = VFW_E_CANNOT_CONNECT;
        for (auto& input : pinsOf(filter)) {
            if (!matches(input.get(), PINDIR_INPUT, nullptr, nullptr) || isConnected(input.get()))
                continue;
            last = graph_->ConnectDirect(output, input.get(), nullptr);
            if (SUCCEEDED(last)) return S_OK;
        }
        return last;
    }

    // Adds a default filter for the stream and connects `output` to it.
    HRESULT addAndConnect(IPin* output, HRESULT (*create)(REFIID, void**), LPCWSTR name,
                          Ref<IBaseFilter>& filter) {
        // `filter` keeps the created filter even when adding or connecting fails, so the caller
        // can walk its pins after success.
        HRESULT hr = create(IID_IBaseFilter, reinterpret_cast<void**>(filter.put()));
        if (FAILED(hr)) return hr;
        if (FAILED(hr = graph_->AddFilter(filter.get(), name))) return hr;
        return connectInto(output, filter.get());
    }

    HRESULT renderDefault(IPin* output) {
        Pin* own = ownPin(output);
        // Only pins of this implementation can be rendered, and only by the first media kind they
        // list.
        if (!own || own->kinds().empty()) return VFW_E_CANNOT_RENDER;
        const MediaKind kind = own->kinds().front();
        Ref<IBaseFilter> filter;
        HRESULT hr;
        if (kind.major == MEDIATYPE_Interleaved) {
            if (FAILED(hr = addAndConnect(output, createDvSplitter, u"DV Splitter", filter)))
                return hr;
            // Each output of the splitter is rendered in turn; the first failure stops the walk
            // and is returned, leaving the outputs rendered so far in place.
            for (auto& pin : pinsOf(filter.get())) {
                if (!matches(pin.get(), PINDIR_OUTPUT, nullptr, nullptr)) continue;
                if (FAILED(hr = renderDefault(pin.get()))) return hr;
            }
            return S_OK;
        }
        if (kind.major == MEDIATYPE_Video && kind.sub == MEDIASUBTYPE_dvsd) {
            if (FAILED(
                    hr = addAndConnect(output, createDvVideoDecoder, u"DV Video Decoder", filter)))
                return hr;
            Ref<IPin> next = firstPin(filter.get(), PINDIR_OUTPUT, nullptr, nullptr);
            // The decoder's output is rendered again by its own first kind, which ends in the
            // renderer for that kind.
            return next ? renderDefault(next.get()) : VFW_E_CANNOT_RENDER;
        }
        if (kind.major == MEDIATYPE_Video)
            return addAndConnect(output, createVideoRenderer, u"Video Renderer", filter);
        if (kind.major == MEDIATYPE_Audio)
            return addAndConnect(output, createAudioRenderer, u"Audio Renderer", filter);
        // A stream that is neither interleaved, video nor audio has no default filter.
        return VFW_E_CANNOT_RENDER;
    }

    // Null until SetFiltergraph; every method that builds in the graph returns E_UNEXPECTED
    // without it.
    Ref<IGraphBuilder> graph_;
};

}  // namespace

HRESULT createCaptureGraphBuilder(REFIID riid, void** object) {
    return com::createAs<CaptureGraphBuilder>(riid, object);
}

}  // namespace tavrel::dshow
