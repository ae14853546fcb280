#pragma once
// The DirectShow subset the program is written against: the filter graph manager, the capture
// graph builder, the system device enumerator and the DV filters, provided on Linux by this
// platform over the DV parts. Counts and modes are 32-bit, as the program expects.

#include <objbase.h>

// ---- Types ----

using REFERENCE_TIME = LONGLONG;  // 100-nanosecond units
using OAHWND = LONG_PTR;
using OAEVENT = LONG_PTR;
using OAFilterState = LONG;
constexpr LONG OATRUE = -1;
constexpr LONG OAFALSE = 0;

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct IBaseFilter;
struct IFilterGraph;

constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

struct PIN_INFO {
    IBaseFilter* pFilter;  // AddRef'ed: the caller releases it
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph;  // AddRef'ed when not null: the caller releases it
};

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

// ---- Identifiers ----

inline constexpr CLSID CLSID_FilterGraph = TAVREL_GUID(0x101);
inline constexpr CLSID CLSID_CaptureGraphBuilder2 = TAVREL_GUID(0x102);
inline constexpr CLSID CLSID_SystemDeviceEnum = TAVREL_GUID(0x103);
inline constexpr CLSID CLSID_DVSplitter = TAVREL_GUID(0x104);
inline constexpr CLSID CLSID_DVVideoCodec = TAVREL_GUID(0x105);
inline constexpr CLSID CLSID_AviDest = TAVREL_GUID(0x106);
inline constexpr CLSID CLSID_FileWriter = TAVREL_GUID(0x107);
inline constexpr CLSID CLSID_VideoRenderer = TAVREL_GUID(0x108);
inline constexpr CLSID CLSID_AudioRender = TAVREL_GUID(0x109);
inline constexpr CLSID CLSID_DVDecPropertiesPage = TAVREL_GUID(0x10a);
inline constexpr CLSID CLSID_DVCaptureFilter = TAVREL_GUID(0x10b);

inline constexpr CLSID CLSID_VideoInputDeviceCategory = TAVREL_GUID(0x121);
inline constexpr CLSID CLSID_AudioInputDeviceCategory = TAVREL_GUID(0x122);

inline constexpr GUID PIN_CATEGORY_CAPTURE = TAVREL_GUID(0x131);
inline constexpr GUID PIN_CATEGORY_PREVIEW = TAVREL_GUID(0x132);

inline constexpr GUID MEDIATYPE_Video = TAVREL_GUID(0x141);
inline constexpr GUID MEDIATYPE_Audio = TAVREL_GUID(0x142);
inline constexpr GUID MEDIATYPE_Interleaved = TAVREL_GUID(0x143);
inline constexpr GUID MEDIATYPE_Stream = TAVREL_GUID(0x144);
inline constexpr GUID MEDIASUBTYPE_dvsd = TAVREL_GUID(0x151);
inline constexpr GUID MEDIASUBTYPE_PCM = TAVREL_GUID(0x152);
inline constexpr GUID MEDIASUBTYPE_RGB32 = TAVREL_GUID(0x153);
inline constexpr GUID MEDIASUBTYPE_Avi = TAVREL_GUID(0x154);

// ---- Results ----

constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0x80040200);
constexpr HRESULT VFW_E_NEED_OWNER = static_cast<HRESULT>(0x80040201);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
constexpr HRESULT VFW_E_INVALID_DIRECTION = static_cast<HRESULT>(0x80040208);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = static_cast<HRESULT>(0x8004020F);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004022E);
constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = static_cast<HRESULT>(0x80040258);

// ---- Events ----

constexpr LONG EC_COMPLETE = 0x01;
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;
constexpr LONG EC_STREAM_CONTROL_STOPPED = 0x1A;
constexpr LONG EC_DEVICE_LOST = 0x1F;
// As EC_ERRORABORT, with the reason in words: param1 the HRESULT, param2 a BSTR that
// FreeEventParams frees.
constexpr LONG EC_ERRORABORTEX = 0x45;
// This platform's own: the recording goes on in another file (param2: a BSTR saying which and
// why, freed by FreeEventParams).
constexpr LONG EC_OUTPUT_CONTINUED = 0x8101;

// ---- External devices ----

constexpr LONG ED_DEVCAP_DEVICE_TYPE = 4103;
constexpr LONG ED_DEVTYPE_VCR = 4104;
constexpr LONG ED_DEVTYPE_CAMERA = 4996;
constexpr LONG ED_DEVTYPE_UNKNOWN = 4999;
constexpr LONG ED_MODE_STOP = 0x6;  // transport mode reported while nothing moves the tape

// ---- DV ----

constexpr int DVRESOLUTION_FULL = 1000;
constexpr int DVRESOLUTION_HALF = 1001;
constexpr int DVRESOLUTION_QUARTER = 1002;
constexpr int DVRESOLUTION_DC = 1003;
constexpr int DVENCODERVIDEOFORMAT_NTSC = 2000;
constexpr int DVENCODERVIDEOFORMAT_PAL = 2001;

enum InterleavingMode {
    INTERLEAVE_NONE = 0,
    INTERLEAVE_CAPTURE = 1,
    INTERLEAVE_FULL = 2,
    INTERLEAVE_NONE_BUFFERED = 3,
};

struct TIMECODE {
    WORD wFrameRate;
    WORD wFrameFract;
    DWORD dwFrames;  // binary-coded: 0xHHMMSSFF
};
struct TIMECODE_SAMPLE {
    LONGLONG qwTick;
    TIMECODE timecode;
    DWORD dwUser;
    DWORD dwFlags;
};

// ---- Interfaces ----

TAVREL_INTERFACE(IPersist, IUnknown, 0x201)
TAVREL_INTERFACE(IMediaFilter, IPersist, 0x202)
TAVREL_INTERFACE(IBaseFilter, IMediaFilter, 0x203)
TAVREL_INTERFACE(IPin, IUnknown, 0x204)
TAVREL_INTERFACE(IEnumPins, IUnknown, 0x205)
TAVREL_INTERFACE(IEnumFilters, IUnknown, 0x206)
TAVREL_INTERFACE(IFilterGraph, IUnknown, 0x207)
TAVREL_INTERFACE(IGraphBuilder, IFilterGraph, 0x208)
TAVREL_INTERFACE(IMediaControl, IUnknown, 0x209)
TAVREL_INTERFACE(IMediaEvent, IUnknown, 0x20a)
TAVREL_INTERFACE(IMediaEventEx, IMediaEvent, 0x20b)
TAVREL_INTERFACE(IVideoWindow, IUnknown, 0x20c)
TAVREL_INTERFACE(ICaptureGraphBuilder2, IUnknown, 0x20d)
TAVREL_INTERFACE(ICreateDevEnum, IUnknown, 0x20e)
TAVREL_INTERFACE(IFileSinkFilter, IUnknown, 0x20f)
TAVREL_INTERFACE(IConfigAviMux, IUnknown, 0x210)
TAVREL_INTERFACE(IConfigInterleaving, IUnknown, 0x211)
TAVREL_INTERFACE(IAMExtDevice, IUnknown, 0x212)
TAVREL_INTERFACE(IAMExtTransport, IUnknown, 0x213)
TAVREL_INTERFACE(IAMTimecodeReader, IUnknown, 0x214)
TAVREL_INTERFACE(IAMDroppedFrames, IUnknown, 0x215)
TAVREL_INTERFACE(IIPDVDec, IUnknown, 0x216)
TAVREL_INTERFACE(IMediaEventSink, IUnknown, 0x217)

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
};

struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The graph calls this as it adds (graph, name) and removes (null, null) the filter. The
    // filter keeps no reference on the graph.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
};

struct IPin : IUnknown {
    // On an output pin: connects to `receivePin`, an input pin of another filter of the graph.
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // Breaks this pin's side of the connection only; S_FALSE when it was not connected.
    virtual HRESULT Disconnect() = 0;
    // VFW_E_NOT_CONNECTED, and a null peer, when not connected.
    virtual HRESULT ConnectedTo(IPin** peer) = 0;
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* direction) = 0;
    virtual HRESULT QueryId(LPWSTR* id) = 0;
};

struct IEnumPins : IUnknown {
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** copy) = 0;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** copy) = 0;
};

struct IFilterGraph : IUnknown {
    // A name already in the graph is made unique and VFW_S_DUPLICATE_NAME returned.
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    // Breaks the filter's connections first.
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    virtual HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    virtual HRESULT Connect(IPin* output, IPin* input) = 0;
    virtual HRESULT Render(IPin* output) = 0;
};

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* state) = 0;
};

struct IMediaEvent : IUnknown {
    virtual HRESULT GetEventHandle(OAEVENT* handle) = 0;
    // E_ABORT when no event comes within the timeout (0: do not wait).
    virtual HRESULT GetEvent(LONG* eventCode, LONG_PTR* param1, LONG_PTR* param2,
                             LONG msTimeout) = 0;
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* eventCode) = 0;
    virtual HRESULT CancelDefaultHandling(LONG eventCode) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG eventCode) = 0;
    // Frees what the event's parameters hold (EC_DEVICE_LOST: a reference on the filter).
    virtual HRESULT FreeEventParams(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : IMediaEvent {
    // Posts `message` (wParam 0, lParam `instance`) to `hwnd` from whatever thread raises an
    // event. A null window stops the posting.
    virtual HRESULT SetNotifyWindow(OAHWND hwnd, LONG message, LONG_PTR instance) = 0;
    virtual HRESULT SetNotifyFlags(LONG flags) = 0;
    virtual HRESULT GetNotifyFlags(LONG* flags) = 0;
};

// What filters raise events through: the graph's side of IMediaEventEx. Any thread.
struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IVideoWindow : IUnknown {
    virtual HRESULT put_Caption(BSTR caption) = 0;
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    virtual HRESULT get_WindowStyle(LONG* style) = 0;
    virtual HRESULT put_Visible(LONG visible) = 0;
    virtual HRESULT get_Visible(LONG* visible) = 0;
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT get_Owner(OAHWND* owner) = 0;
    virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
};

struct IFileSinkFilter : IUnknown {
    virtual HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
    virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
    virtual HRESULT SetOutputFileName(const GUID* type, LPCOLESTR fileName, IBaseFilter** mux,
                                      IFileSinkFilter** sink) = 0;
    virtual HRESULT FindInterface(const GUID* category, const GUID* type, IBaseFilter* filter,
                                  REFIID riid, void** object) = 0;
    virtual HRESULT RenderStream(const GUID* category, const GUID* type, IUnknown* source,
                                 IBaseFilter* intermediate, IBaseFilter* sink) = 0;
    virtual HRESULT FindPin(IUnknown* source, PIN_DIRECTION direction, const GUID* category,
                            const GUID* type, BOOL unconnected, int index, IPin** pin) = 0;
};

struct ICreateDevEnum : IUnknown {
    // S_FALSE and a null enumerator when the category has no device.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** monikers,
                                          DWORD flags) = 0;
};

struct IConfigAviMux : IUnknown {
    virtual HRESULT SetMasterStream(LONG stream) = 0;
    virtual HRESULT GetMasterStream(LONG* stream) = 0;
    virtual HRESULT SetOutputCompatibilityIndex(BOOL oldIndex) = 0;
    virtual HRESULT GetOutputCompatibilityIndex(BOOL* oldIndex) = 0;
};

struct IConfigInterleaving : IUnknown {
    virtual HRESULT put_Mode(InterleavingMode mode) = 0;
    virtual HRESULT get_Mode(InterleavingMode* mode) = 0;
};

struct IAMExtDevice : IUnknown {
    virtual HRESULT GetCapability(LONG capability, LONG* value, double* doubleValue) = 0;
    virtual HRESULT get_ExternalDeviceID(LPOLESTR* id) = 0;
};

struct IAMExtTransport : IUnknown {
    virtual HRESULT get_Mode(LONG* mode) = 0;
    virtual HRESULT put_Mode(LONG mode) = 0;
};

struct IAMTimecodeReader : IUnknown {
    // The time code of the newest frame; E_FAIL before any frame came.
    virtual HRESULT GetTimecode(TIMECODE_SAMPLE* sample) = 0;
};

struct IAMDroppedFrames : IUnknown {
    // Frames lost since the graph last started: the device's, and those a full queue refused.
    virtual HRESULT GetNumDropped(LONG* dropped) = 0;
    virtual HRESULT GetNumNotDropped(LONG* notDropped) = 0;
    virtual HRESULT GetAverageFrameSize(LONG* averageSize) = 0;
};

struct IIPDVDec : IUnknown {
    virtual HRESULT get_IPDisplay(int* displayPixels) = 0;
    // One of the DVRESOLUTION_ values; E_INVALIDARG otherwise.
    virtual HRESULT put_IPDisplay(int displayPixels) = 0;
};
