/*
 * Maps a class ID to the factory of this platform's DirectShow class with that ID, through a fixed
 * table searched in order; an unknown ID gives a null factory.
 */
#include "dshow/classes.h"

#include "com/com_object.h"

namespace tavrel::com {

Factory builtinClass(REFCLSID clsid) {
    using Create = HRESULT (*)(REFIID, void**);
    struct Entry {
        const CLSID& clsid;
        Create create;
    };
    static const Entry table[] = {
        {CLSID_FilterGraph, dshow::createFilterGraph},
        {CLSID_CaptureGraphBuilder2, dshow::createCaptureGraphBuilder},
        {CLSID_SystemDeviceEnum, dshow::createSystemDeviceEnum},
        {CLSID_DVCaptureFilter, dshow::createDvCaptureFilter},
        {CLSID_DVSplitter, dshow::createDvSplitter},
        {CLSID_DVVideoCodec, dshow::createDvVideoDecoder},
        {CLSID_DVDecPropertiesPage, dshow::createDvDecoderPage},
        {CLSID_AviDest, dshow::createAviMux},
        {CLSID_FileWriter, dshow::createFileWriter},
        {CLSID_VideoRenderer, dshow::createVideoRenderer},
        {CLSID_AudioRender, dshow::createAudioRenderer},
    };
    // A linear search over the eleven entries; the first entry whose ID equals `clsid` wins.
    for (const Entry& entry : table)
        if (entry.clsid == clsid) return entry.create;
    return nullptr;
}

}  // namespace tavrel::com
