/*
 * Constructs the capture graph; the destructor runs DestroyGraph first.
 */
#include "capture/capture_graph.h"

CCaptureGraph::CCaptureGraph() = default;

CCaptureGraph::~CCaptureGraph() {
    DestroyGraph();
}

HRESULT CCaptureGraph::DestroyGraph() {
    return S_OK;
}

HRESULT CCaptureGraph::StopGraph() {
    return S_OK;
}
