/*
 * Wraps one DirectShow filter graph around the DV capture device. InitGraph creates the graph and
 * capture builder, finds the device by friendly name and adds its filter, takes the device's
 * control interfaces and reads its type. The Make methods render preview and AVI recording paths
 * from that filter, nukefilters strips what lies downstream, and StartGraph and StopGraph drive
 * IMediaControl. SyncDecoderResolution keeps m_nDecodeResolution in step with the decoder, and
 * GetDecodeSize turns it into pixels. A hold-count map and a pending set let DeleteCaptureGraph
 * put a delete off while a modal loop still uses the object.
 */
#include "capture/capture_graph.h"

#include <map>
#include <set>

namespace {

const char kDvDeviceName[] = "Microsoft DV Camera and VCR";

template <typename T>
void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = NULL;
    }
}

}  // namespace

// Every interface starts NULL, so ReleaseInterfaces may run at any stage. Mode, standard and
// resolution hold these values until read from the device or decoder; m_nGraphType gets its value
// only from a Make method.
CCaptureGraph::CCaptureGraph()
    : m_pFilterGraph(NULL),
      m_pCaptureBuilder(NULL),
      m_pMediaControl(NULL),
      m_pMediaEvent(NULL),
      m_pCaptureFilter(NULL),
      m_pVideoWindow(NULL),
      m_pDroppedFrames(NULL),
      m_pExtDevice(NULL),
      m_pExtTransport(NULL),
      m_pTimecodeReader(NULL),
      m_nDeviceMode(DEVMODE_VCR),
      m_nVideoStandard(DVENCODERVIDEOFORMAT_NTSC),
      m_nDecodeResolution(DVRESOLUTION_HALF) {}

// ---- Device binding ----

HRESULT CCaptureGraph::InitGraph() {
    // Each step stops at the first result that is not exactly S_OK, so a success code such as
    // S_FALSE also ends it. Interfaces already taken stay held until ReleaseInterfaces.
    HRESULT hr = CreateFilterGraph();
    if (hr != S_OK) return hr;
    hr = AddCaptureDevice();
    if (hr != S_OK) return hr;
    // The transport, device and timecode interfaces all come from the device filter itself, so
    // AddCaptureDevice must run first.
    hr = m_pCaptureFilter->QueryInterface(IID_IAMExtTransport,
                                          reinterpret_cast<void**>(&m_pExtTransport));
    if (hr != S_OK) return hr;
    hr =
        m_pCaptureFilter->QueryInterface(IID_IAMExtDevice, reinterpret_cast<void**>(&m_pExtDevice));
    if (hr != S_OK) return hr;
    hr = m_pCaptureFilter->QueryInterface(IID_IAMTimecodeReader,
                                          reinterpret_cast<void**>(&m_pTimecodeReader));
    if (hr != S_OK) return hr;
    return GetDeviceMode(&m_nDeviceMode);
}

HRESULT CCaptureGraph::CreateFilterGraph() {
    // The order matters: the capture builder is tied to the graph before the event, control and
    // video-window interfaces are taken from it, and AddCaptureDevice later adds the device filter
    // to this graph.
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                         IID_IGraphBuilder, reinterpret_cast<void**>(&m_pFilterGraph));
    if (hr != S_OK) return hr;
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, NULL,
                          CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_ICaptureGraphBuilder2,
                          reinterpret_cast<void**>(&m_pCaptureBuilder));
    if (hr != S_OK) return hr;
    hr = m_pCaptureBuilder->SetFiltergraph(m_pFilterGraph);
    if (hr != S_OK) return hr;
    hr =
        m_pFilterGraph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_pMediaEvent));
    if (hr != S_OK) return hr;
    hr = m_pFilterGraph->QueryInterface(IID_IMediaControl,
                                        reinterpret_cast<void**>(&m_pMediaControl));
    if (hr != S_OK) return hr;
    return m_pFilterGraph->QueryInterface(IID_IVideoWindow,
                                          reinterpret_cast<void**>(&m_pVideoWindow));
}

HRESULT CCaptureGraph::AddCaptureDevice() {
    return EnumerateCaptureDevices(TRUE);
}

HRESULT CCaptureGraph::ProbeCaptureDevice() {
    // Only reports whether a device of that name is listed and adds nothing. It still overwrites
    // m_szDeviceName with the last name read.
    return EnumerateCaptureDevices(FALSE);
}

// Walks the video capture devices to the first one named kDvDeviceName; binds and adds it when
// `bBind` is set.
HRESULT CCaptureGraph::EnumerateCaptureDevices(BOOL bBind) {
    ICreateDevEnum* pDevEnum = NULL;
    IEnumMoniker* pClassEnum = NULL;
    IMoniker* pMoniker = NULL;
    IPropertyBag* pBag = NULL;

    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, NULL, CLSCTX_INPROC_SERVER,
                                  IID_ICreateDevEnum, reinterpret_cast<void**>(&pDevEnum));
    if (hr == S_OK) {
        hr = pDevEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &pClassEnum, 0);
        if (SUCCEEDED(hr) && pClassEnum != NULL) {
            hr = pClassEnum->Reset();
            ULONG cFetched = 0;
            // After a device of another name the result is E_FAIL, and the walk goes on.
            while (hr == S_OK || (hr == E_FAIL && pMoniker == NULL)) {
                if (FAILED(pClassEnum->Next(1, &pMoniker, &cFetched)) || pMoniker == NULL) break;
                hr = pMoniker->BindToStorage(NULL, NULL, IID_IPropertyBag,
                                             reinterpret_cast<void**>(&pBag));
                if (hr != S_OK) break;
                VARIANT var;
                var.vt = VT_BSTR;
                hr = pBag->Read(u"FriendlyName", &var, NULL);
                if (hr != S_OK) break;
                // The name is emptied first, so a failed conversion never matches. Conversion uses
                // the ANSI code page and is bounded by the MAX_PATH-byte buffer.
                m_szDeviceName[0] = '\0';
                WideCharToMultiByte(CP_ACP, 0, var.bstrVal, -1, m_szDeviceName,
                                    sizeof(m_szDeviceName), NULL, NULL);
                VariantClear(&var);

                // The match is exact and case-sensitive. When binding, the filter enters the graph
                // under the name "Filter". Either way the walk ends here, and the moniker and bag
                // are released below.
                if (lstrcmpA(m_szDeviceName, kDvDeviceName) == 0) {
                    if (bBind) {
                        hr = pMoniker->BindToObject(NULL, NULL, IID_IBaseFilter,
                                                    reinterpret_cast<void**>(&m_pCaptureFilter));
                        if (hr == S_OK) hr = m_pFilterGraph->AddFilter(m_pCaptureFilter, u"Filter");
                    } else {
                        hr = S_OK;
                    }
                    break;
                }
                // If the list runs out after this, E_FAIL is what the caller gets, meaning no
                // device of that name.
                hr = E_FAIL;
                SafeRelease(pBag);
                SafeRelease(pMoniker);
            }
        }
    }

    // One exit for every path: it releases whatever the walk still holds.
    SafeRelease(pBag);
    SafeRelease(pMoniker);
    SafeRelease(pClassEnum);
    SafeRelease(pDevEnum);
    return hr;
}

// Type 0 maps to unknown, and ED_DEVTYPE_UNKNOWN maps to DEVMODE_MC. Any other type leaves *pnMode
// as it was, yet still returns S_OK.
HRESULT CCaptureGraph::GetDeviceMode(int* pnMode) {
    LONG lDeviceType = 0;
    HRESULT hr = m_pExtDevice->GetCapability(ED_DEVCAP_DEVICE_TYPE, &lDeviceType, NULL);
    if (hr != S_OK) return hr;
    switch (lDeviceType) {
        case 0:
            *pnMode = DEVMODE_UNKNOWN;
            break;
        case ED_DEVTYPE_VCR:
            *pnMode = DEVMODE_VCR;
            break;
        case ED_DEVTYPE_CAMERA:
            *pnMode = DEVMODE_CAMERA;
            break;
        case ED_DEVTYPE_UNKNOWN:
            *pnMode = DEVMODE_MC;
            break;
        default:
            break;
    }
    return S_OK;
}

// Each pointer is released and nulled, so a second call finds them all NULL and does nothing.
void CCaptureGraph::ReleaseInterfaces() {
    SafeRelease(m_pFilterGraph);
    SafeRelease(m_pCaptureBuilder);
    SafeRelease(m_pMediaEvent);
    SafeRelease(m_pMediaControl);
    SafeRelease(m_pCaptureFilter);
    SafeRelease(m_pExtDevice);
    SafeRelease(m_pExtTransport);
    SafeRelease(m_pTimecodeReader);
    SafeRelease(m_pVideoWindow);
    SafeRelease(m_pDroppedFrames);
}

void CCaptureGraph::DestroyGraph() {
    if (m_pVideoWindow) {
        // Hidden and detached from the main window before anything goes.
        m_pVideoWindow->put_Visible(OAFALSE);
        m_pVideoWindow->put_Owner(0);
    }
    ReleaseInterfaces();
}

// ---- Graph building, teardown and run control ----

HRESULT CCaptureGraph::MakePreviewGraph() {
    // The graph type is recorded before rendering, so a failed render still sets it. The builder
    // chooses the filters after the device's preview pin.
    m_nGraphType = GRAPH_PREVIEW;
    return m_pCaptureBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved,
                                           m_pCaptureFilter, NULL, NULL);
}

// Builds device capture pin → DV splitter → AVI mux → file, with a separate preview branch from
// the device. Each step runs only while every earlier one returned S_OK.
HRESULT CCaptureGraph::MakeDvToFileGraph_Type2(LPCSTR pszFileName) {
    IBaseFilter* pSplitter = NULL;
    IBaseFilter* pMux = NULL;
    IFileSinkFilter* pSink = NULL;

    m_nGraphType = GRAPH_DV_TO_FILE;
    HRESULT hr = CoCreateInstance(CLSID_DVSplitter, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&pSplitter));
    if (hr == S_OK) hr = m_pFilterGraph->AddFilter(pSplitter, u"DV Splitter");
    if (hr == S_OK) {
        // The length counts the terminating zero, and each ANSI byte yields at most one wide
        // character. For example, "a.avi" needs 6.
        const int nLength = lstrlenA(pszFileName) + 1;
        WCHAR* pwszFileName = new WCHAR[nLength];
        AnsiToWide(pwszFileName, pszFileName, nLength, CP_ACP);
        hr = m_pCaptureBuilder->SetOutputFileName(&MEDIASUBTYPE_Avi, pwszFileName, &pMux, &pSink);
        delete[] pwszFileName;
    }
    // Interleaving is off and the compatibility index is on.
    if (hr == S_OK) hr = ConfigureAviMux(pMux, INTERLEAVE_NONE);
    if (hr == S_OK)
        hr = m_pCaptureBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved,
                                             m_pCaptureFilter, pSplitter, pMux);
    // With no category or type given, this connects the splitter's still-unconnected output into
    // the same mux.
    if (hr == S_OK) hr = m_pCaptureBuilder->RenderStream(NULL, NULL, pSplitter, NULL, pMux);
    if (hr == S_OK)
        hr = m_pCaptureBuilder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Interleaved,
                                             m_pCaptureFilter, NULL, NULL);

    // The filters stay in the graph, which holds its own references.
    SafeRelease(pSink);
    SafeRelease(pMux);
    SafeRelease(pSplitter);
    return hr;
}

// pMux must be non-null. Both configuration interfaces come from the mux, and the int is cast
// straight to InterleavingMode.
HRESULT CCaptureGraph::ConfigureAviMux(IBaseFilter* pMux, int nInterleaveMode) {
    IConfigAviMux* pConfigMux = NULL;
    IConfigInterleaving* pInterleaving = NULL;

    HRESULT hr = pMux->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(&pConfigMux));
    if (hr == S_OK) hr = pConfigMux->SetOutputCompatibilityIndex(TRUE);
    if (hr == S_OK)
        hr =
            pMux->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void**>(&pInterleaving));
    if (hr == S_OK) hr = pInterleaving->put_Mode(static_cast<InterleavingMode>(nInterleaveMode));

    SafeRelease(pInterleaving);
    SafeRelease(pConfigMux);
    return hr;
}

// Tears down everything downstream of pFilter, most downstream first. pFilter itself, and the
// device filter wherever it is met, stay.
HRESULT CCaptureGraph::nukefilters(IBaseFilter* pFilter, int bTearDown) {
    // The recursion ends at a NULL filter. The E_FAIL returned there is ignored by the recursive
    // caller.
    if (pFilter == NULL) return E_FAIL;

    IEnumPins* pEnum = NULL;
    HRESULT hr = pFilter->EnumPins(&pEnum);
    if (hr == S_OK) hr = pEnum->Reset();
    if (hr != S_OK) {
        SafeRelease(pEnum);
        return hr;
    }

    IPin* pPin = NULL;
    ULONG cFetched = 0;
    // Every pin of the filter is visited, and unconnected pins are skipped.
    while (SUCCEEDED(pEnum->Next(1, &pPin, &cFetched)) && pPin != NULL) {
        IPin* pPeer = NULL;
        if (FAILED(pPin->ConnectedTo(&pPeer)) || pPeer == NULL) {
            SafeRelease(pPeer);
            SafeRelease(pPin);
            continue;
        }
        PIN_INFO info;
        info.pFilter = NULL;
        hr = pPeer->QueryPinInfo(&info);
        // Only peers that are input pins are followed, which means pFilter's own outputs. The
        // recursion comes before both disconnects, so removal starts at the far end. With
        // bTearDown 0 nothing changes and no recursion happens.
        if (hr == S_OK && info.dir == PINDIR_INPUT && bTearDown) {
            nukefilters(info.pFilter, bTearDown);
            hr = m_pFilterGraph->Disconnect(pPeer);
            if (hr == S_OK) hr = m_pFilterGraph->Disconnect(pPin);
            if (hr == S_OK && info.pFilter != m_pCaptureFilter)
                hr = m_pFilterGraph->RemoveFilter(info.pFilter);
        }
        // QueryPinInfo added a reference to the peer's filter, and this releases it. Any error
        // also ends the whole walk.
        SafeRelease(info.pFilter);
        SafeRelease(pPeer);
        SafeRelease(pPin);
        if (hr != S_OK) {
            SafeRelease(pEnum);
            return hr;
        }
    }
    SafeRelease(pEnum);
    return S_OK;
}

HRESULT CCaptureGraph::StartGraph() {
    // A failed Run is followed by Stop, but the Run's result is what is returned.
    const HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) m_pMediaControl->Stop();
    return hr;
}

HRESULT CCaptureGraph::StopGraph() {
    return m_pMediaControl->Stop();
}

HRESULT CCaptureGraph::GetDroppedFrames(BOOL* pbUseInputPin, LONG* plDropped, LONG* plNotDropped) {
    // Drops the counter interface from the last call. A DV-to-file graph always uses the capture
    // path, and the 0 is written back to the caller too.
    SafeRelease(m_pDroppedFrames);
    if (m_nGraphType == GRAPH_DV_TO_FILE) *pbUseInputPin = 0;

    IPin* pPin = NULL;
    HRESULT hr;
    // Uses the device filter's first input pin. If it is not found, FindPin's result is returned
    // and m_pDroppedFrames stays NULL.
    if (*pbUseInputPin) {
        hr =
            m_pCaptureBuilder->FindPin(m_pCaptureFilter, PINDIR_INPUT, NULL, NULL, FALSE, 0, &pPin);
        if (FAILED(hr) || pPin == NULL) {
            SafeRelease(pPin);
            return hr;
        }
        hr =
            pPin->QueryInterface(IID_IAMDroppedFrames, reinterpret_cast<void**>(&m_pDroppedFrames));
    } else {
        hr = m_pCaptureBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Interleaved,
                                              m_pCaptureFilter, IID_IAMDroppedFrames,
                                              reinterpret_cast<void**>(&m_pDroppedFrames));
    }
    // The counts are read only when the interface was found, and m_pDroppedFrames stays held until
    // the next call or ReleaseInterfaces.
    if (hr == S_OK) hr = m_pDroppedFrames->GetNumDropped(plDropped);
    if (hr == S_OK) hr = m_pDroppedFrames->GetNumNotDropped(plNotDropped);

    SafeRelease(pPin);
    return hr;
}

// ---- Decoder resolution ----

HRESULT CCaptureGraph::SyncDecoderResolution(HWND hwndOwner, int bShowPage) {
    IBaseFilter* pDecoder = NULL;
    ISpecifyPropertyPages* pPages = NULL;
    IIPDVDec* pDvDec = NULL;

    // The decoder is looked up by its name in the graph, so this works only after a render has
    // added it.
    HRESULT hr = m_pFilterGraph->FindFilterByName(u"DV Video Decoder", &pDecoder);
    if (hr == S_OK)
        hr = pDecoder->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pPages));
    FILTER_INFO info;
    // QueryFilterInfo adds a reference to pGraph. Releasing it here and below is harmless, because
    // the first release nulls it.
    info.pGraph = NULL;
    if (hr == S_OK) hr = pDecoder->QueryFilterInfo(&info);
    if (hr == S_OK) {
        // With bShowPage, the property frame is modal and returns after the user closes it; the
        // decoder's resolution is then read back. Without it, the stored resolution is written to
        // the decoder.
        if (bShowPage) {
            CAUUID caGUID;
            if (SUCCEEDED(pPages->GetPages(&caGUID))) {
                IUnknown* pUnknown = pDecoder;
                OleCreatePropertyFrame(hwndOwner, 0, 0, info.achName, 1, &pUnknown, caGUID.cElems,
                                       caGUID.pElems, 0, 0, NULL);
                CoTaskMemFree(caGUID.pElems);
            }
        }
        SafeRelease(info.pGraph);
        hr = pDecoder->QueryInterface(IID_IIPDVDec, reinterpret_cast<void**>(&pDvDec));
    }
    if (hr == S_OK) {
        if (bShowPage)
            hr = pDvDec->get_IPDisplay(&m_nDecodeResolution);
        else
            hr = pDvDec->put_IPDisplay(m_nDecodeResolution);
    }

    SafeRelease(info.pGraph);
    SafeRelease(pDecoder);
    SafeRelease(pDvDec);
    SafeRelease(pPages);
    return hr;
}

HRESULT CCaptureGraph::GetDecodeSize(int* pnWidth, int* pnHeight, int bShowPage, HWND hwndOwner) {
    const HRESULT hr = SyncDecoderResolution(hwndOwner, bShowPage);
    if (hr != S_OK) return hr;

    const bool bNtsc = m_nVideoStandard == DVENCODERVIDEOFORMAT_NTSC;
    // The width follows the resolution, but the height is set only for NTSC; otherwise *pnHeight
    // keeps its value. An unknown resolution leaves both as they were, still with S_OK. For
    // example, quarter resolution on NTSC gives 180×120.
    switch (m_nDecodeResolution) {
        case DVRESOLUTION_FULL:
            *pnWidth = 720;
            if (bNtsc) *pnHeight = 480;
            break;
        case DVRESOLUTION_HALF:
            *pnWidth = 360;
            if (bNtsc) *pnHeight = 240;
            break;
        case DVRESOLUTION_QUARTER:
            *pnWidth = 180;
            if (bNtsc) *pnHeight = 120;
            break;
        case DVRESOLUTION_DC:
            *pnWidth = 88;
            if (bNtsc) *pnHeight = 60;
            break;
        default:
            break;
    }
    return S_OK;
}

// ---- Free functions ----

BOOL IsSameObject(IUnknown* pFirst, IUnknown* pSecond) {
    // Equal pointers match at once. Otherwise both must be non-null, and COM identity is compared
    // through their IUnknown pointers.
    if (pFirst == pSecond) return TRUE;
    IUnknown* pUnk1 = NULL;
    IUnknown* pUnk2 = NULL;
    pFirst->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk1));
    pSecond->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk2));
    const BOOL bSame = pUnk1 == pUnk2 ? TRUE : FALSE;
    if (pUnk1) pUnk1->Release();
    if (pUnk2) pUnk2->Release();
    return bSame;
}

LPWSTR AnsiToWide(LPWSTR pwszBuffer, LPCSTR pszText, int nCapacity, UINT uCodePage) {
    // Empty first, so a failed conversion leaves an empty string. The -1 makes the conversion
    // include the terminator, and nCapacity counts wide characters.
    pwszBuffer[0] = 0;
    MultiByteToWideChar(uCodePage, 0, pszText, -1, pwszBuffer, nCapacity);
    return pwszBuffer;
}

// ---- Holding an object across a modal loop ----

namespace {

// A function-local static is built on first use. It maps each held object to its count of live
// holds.
std::map<CCaptureGraph*, int>& Holds() {
    static std::map<CCaptureGraph*, int> holds;
    return holds;
}

std::set<CCaptureGraph*>& PendingDeletes() {
    static std::set<CCaptureGraph*> pending;
    return pending;
}

}  // namespace

CCaptureGraphHold::CCaptureGraphHold(CCaptureGraph* pGraph) : m_pGraph(pGraph) {
    // operator[] inserts 0 for a new object, so the first hold makes the count 1.
    ++Holds()[m_pGraph];
}

CCaptureGraphHold::~CCaptureGraphHold() {
    auto it = Holds().find(m_pGraph);
    // Only the last hold removes the entry. It then deletes the object only if a delete was asked
    // for meanwhile.
    if (--it->second > 0) return;
    Holds().erase(it);
    if (PendingDeletes().erase(m_pGraph)) delete m_pGraph;
}

void DeleteCaptureGraph(CCaptureGraph* pGraph) {
    if (pGraph == NULL) return;
    // While a hold is alive, the object is only marked, and the last hold's destructor deletes it.
    if (Holds().count(pGraph)) {
        PendingDeletes().insert(pGraph);
        return;
    }
    delete pGraph;
}
