#pragma once
// Factories of this platform's DirectShow classes, one per file that defines the class.

#include <dshow.h>

namespace tavrel::dshow {

HRESULT createFilterGraph(REFIID riid, void** object);
HRESULT createCaptureGraphBuilder(REFIID riid, void** object);
HRESULT createSystemDeviceEnum(REFIID riid, void** object);
HRESULT createDvCaptureFilter(REFIID riid, void** object);
HRESULT createDvSplitter(REFIID riid, void** object);
HRESULT createDvVideoDecoder(REFIID riid, void** object);
HRESULT createDvDecoderPage(REFIID riid, void** object);
HRESULT createAviMux(REFIID riid, void** object);
HRESULT createFileWriter(REFIID riid, void** object);
HRESULT createVideoRenderer(REFIID riid, void** object);
HRESULT createAudioRenderer(REFIID riid, void** object);

}  // namespace tavrel::dshow
