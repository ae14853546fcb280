/*
 * Turns a DirectShow filter graph into plain strings a test can compare: the names of its filters,
 * and one "Filter.Pin -> Filter.Pin" line per connection found by walking downstream from a
 * filter. Every interface pointer that an enumerator or info query hands out is either adopted
 * into a `Ref` or released before the helper returns. `create` and `bindFirstDevice` ignore the
 * result codes of the final COM call, so a failure shows up only as an empty `Ref`.
 */
#pragma once
// Reading a graph the way a test wants to see it.

#include <dshow.h>

#include <string>
#include <vector>

#include "com/com_object.h"

namespace tavrel::testing {

using com::Ref;

// Keeps the low byte of each wide character, so only ASCII names come through unchanged; for
// example, L"DV" gives "DV".
inline std::string narrow(const WCHAR* text) {
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

inline std::string filterName(IBaseFilter* filter) {
    FILTER_INFO info{};
    // On failure the name is "?", so the list of names keeps one entry per filter.
    if (FAILED(filter->QueryFilterInfo(&info))) return "?";
    // QueryFilterInfo adds a reference to the graph in pGraph; without this release, the graph
    // would be kept alive by every name that is read.
    if (info.pGraph) info.pGraph->Release();
    return narrow(info.achName);
}

// The names of the graph's filters, in the order they were added.
inline std::vector<std::string> filterNames(IFilterGraph* graph) {
    std::vector<std::string> names;
    Ref<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(filters.put()))) return names;
    IBaseFilter* filter = nullptr;
    // Next hands over one reference per filter, which is released once the filter's name is taken.
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        names.push_back(filterName(filter));
        filter->Release();
    }
    return names;
}

inline std::vector<Ref<IPin>> pinsOf(IBaseFilter* filter) {
    std::vector<Ref<IPin>> pins;
    Ref<IEnumPins> pinEnum;
    if (FAILED(filter->EnumPins(pinEnum.put()))) return pins;
    IPin* pin = nullptr;
    while (pinEnum->Next(1, &pin, nullptr) == S_OK) pins.push_back(Ref<IPin>::adopt(pin));
    return pins;
}

// "Filter.Capture -> DV Splitter.Input" for every connection leaving the filter, and onwards.
inline void connectionsFrom(IBaseFilter* filter, std::vector<std::string>& out) {
    for (auto& pin : pinsOf(filter)) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        // Only output pins are followed, so each connection is listed once, from its upstream
        // side.
        if (direction != PINDIR_OUTPUT) continue;
        Ref<IPin> peer;
        // An unconnected pin makes ConnectedTo fail and is skipped.
        if (FAILED(pin->ConnectedTo(peer.put()))) continue;
        PIN_INFO from{}, to{};
        pin->QueryPinInfo(&from);
        peer->QueryPinInfo(&to);
        out.push_back(filterName(from.pFilter) + "." + narrow(from.achName) + " -> " +
                      filterName(to.pFilter) + "." + narrow(to.achName));
        // QueryPinInfo adds a reference to each pFilter: the peer's is adopted into `next`, and
        // this filter's own is released.
        Ref<IBaseFilter> next = Ref<IBaseFilter>::adopt(to.pFilter);
        from.pFilter->Release();
        // Depth-first: all connections downstream of this pin are listed before the filter's next
        // pin.
        connectionsFrom(next.get(), out);
    }
}

template <typename I>
Ref<I> create(REFCLSID clsid) {
    Ref<I> made;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, com::InterfaceTraits<I>::iid,
                     reinterpret_cast<void**>(made.put()));
    return made;
}

template <typename I>
Ref<I> queryRef(IUnknown* from) {
    return Ref<I>::adopt(com::query<I>(from));
}

// The first device's capture filter, bound through the system device enumerator.
inline Ref<IBaseFilter> bindFirstDevice() {
    auto devEnum = create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
    Ref<IEnumMoniker> monikers;
    if (!devEnum ||
        devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK)
        return nullptr;
    Ref<IMoniker> moniker;
    // Only the first device in the category is taken.
    if (monikers->Next(1, moniker.put(), nullptr) != S_OK) return nullptr;
    Ref<IBaseFilter> filter;
    moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                          reinterpret_cast<void**>(filter.put()));
    return filter;
}

}  // namespace tavrel::testing
