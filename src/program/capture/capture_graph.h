#pragma once
// The one object that owns the DirectShow filter graph: binds the DV device, builds the preview
// and recording graphs, tears them down, runs and stops them, reads the frame counters and
// keeps the decoder's picture size.

#include <windows.h>

#include <dshow.h>

constexpr int DEVMODE_CAMERA = 0;
constexpr int DEVMODE_VCR = 1;
constexpr int DEVMODE_UNKNOWN = 2;
constexpr int DEVMODE_MC = 3;

constexpr int GRAPH_PREVIEW = 0;
constexpr int GRAPH_DV_TO_FILE = 1;

// Owners call DestroyGraph and then delete the object: deleting releases nothing by itself.
class CCaptureGraph {
  public:
    CCaptureGraph();

    // Device binding
    HRESULT InitGraph();
    HRESULT CreateFilterGraph();
    HRESULT AddCaptureDevice();
    HRESULT ProbeCaptureDevice();
    HRESULT GetDeviceMode(int* pnMode);
    void ReleaseInterfaces();
    void DestroyGraph();

    // Graph building, teardown and run control
    HRESULT MakePreviewGraph();
    HRESULT MakeDvToFileGraph_Type2(LPCSTR pszFileName);
    HRESULT ConfigureAviMux(IBaseFilter* pMux, int nInterleaveMode);
    HRESULT nukefilters(IBaseFilter* pFilter, int bTearDown);
    HRESULT StartGraph();
    HRESULT StopGraph();
    HRESULT GetDroppedFrames(BOOL* pbUseInputPin, LONG* plDropped, LONG* plNotDropped);

    // Decoder resolution
    HRESULT SyncDecoderResolution(HWND hwndOwner, int bShowPage);
    HRESULT GetDecodeSize(int* pnWidth, int* pnHeight, int bShowPage, HWND hwndOwner);

    IGraphBuilder* m_pFilterGraph;
    ICaptureGraphBuilder2* m_pCaptureBuilder;
    IMediaControl* m_pMediaControl;
    IMediaEventEx* m_pMediaEvent;
    IBaseFilter* m_pCaptureFilter;
    IVideoWindow* m_pVideoWindow;
    IAMDroppedFrames* m_pDroppedFrames;
    IAMExtDevice* m_pExtDevice;
    IAMExtTransport* m_pExtTransport;
    IAMTimecodeReader* m_pTimecodeReader;
    char m_szDeviceName[MAX_PATH];
    int m_nDeviceMode;
    int m_nVideoStandard;
    int m_nDecodeResolution;
    int m_nGraphType;

  private:
    HRESULT EnumerateCaptureDevices(BOOL bBind);
};

// 1 when both pointers denote the same COM object, else 0.
BOOL IsSameObject(IUnknown* pFirst, IUnknown* pSecond);

// Converts `pszText` in code page `uCodePage` into `pwszBuffer` of `nCapacity` wide characters.
LPWSTR AnsiToWide(LPWSTR pwszBuffer, LPCSTR pszText, int nCapacity, UINT uCodePage);

// A modal loop inside a method (the decoder's property frame) lets the device-lost handling run
// meanwhile, and that handling replaces the graph object. While a hold is alive, deleting the
// object through DeleteCaptureGraph waits until the hold ends.
class CCaptureGraphHold {
  public:
    explicit CCaptureGraphHold(CCaptureGraph* pGraph);
    ~CCaptureGraphHold();
    CCaptureGraphHold(const CCaptureGraphHold&) = delete;
    CCaptureGraphHold& operator=(const CCaptureGraphHold&) = delete;

  private:
    CCaptureGraph* m_pGraph;
};

// Deletes the object now, or when the last hold on it ends. Call DestroyGraph first.
void DeleteCaptureGraph(CCaptureGraph* pGraph);
