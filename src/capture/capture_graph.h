#pragma once
// The one object that owns the DirectShow filter graph.

#include <windows.h>

constexpr int DEVMODE_CAMERA = 0;
constexpr int DEVMODE_VCR = 1;
constexpr int DEVMODE_UNKNOWN = 2;
constexpr int DEVMODE_MC = 3;

constexpr int GRAPH_PREVIEW = 0;
constexpr int GRAPH_DV_TO_FILE = 1;

class CCaptureGraph {
  public:
    CCaptureGraph();
    ~CCaptureGraph();

    HRESULT DestroyGraph();
    HRESULT StopGraph();
};
