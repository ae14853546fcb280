#pragma once
// What the platform keeps once per process. Win32, COM and DirectShow have no object to hang
// this state on: their functions take no desktop, no apartment and no graph, and threads of
// their own (streaming, the clock's alarm, the device watch) reach it as well. All the
// platform's state beyond its objects is here, each with the reason it is process-wide; the rest
// lives in the Desktop, the COM objects and the filter graphs. Outside stay only tables made once
// and never changed, and the clocks that stand in for the desktop's before one is installed.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devices/camera_provider.h"
#include "dshow.h"
#include "media/avi/avi_file.h"
#include "resources.h"
#include "system/ini_file.h"
#include "windows.h"

namespace tavrel::win {

class Desktop;

struct Process {
    // The desktop of the process, which every Win32 function of a window or a message acts on.
    // Streaming threads and the clock's alarm thread read it to post.
    std::atomic<Desktop*> desktop = nullptr;

    // The registered resource sets, one instance handle each: a module is loaded once per
    // process, and its handle is good on any desktop.
    std::vector<const ModuleResources*> modules;
    // The module whose one dialog template is the property frame being made. Frames are made
    // one at a time on the main thread and the template is read only while the dialog is
    // created, so one module serves every frame, nested ones included.
    ModuleResources propertyFrameModule;

    // The settings file as last parsed: the program reads its settings one key at a time, and
    // the file is parsed once for as long as it is the same file with the same size and
    // modification time. Any thread may read a setting.
    struct ParsedProfile {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        std::shared_ptr<const IniFile> file;
    };
    std::mutex parsedProfileMutex;
    ParsedProfile parsedProfile;

    // Settings that could not be saved, told once each however many settings fail, and who
    // hears of them. Main sets the listener before the program runs.
    std::mutex profileProblemMutex;
    std::function<void(const std::string&)> profileProblemListener;
    std::set<std::string> profileProblemsTold;

    // Registered once per process (by main, or a test's first program) and run whatever
    // desktop is installed when the session ends or a device comes or goes.
    std::vector<std::function<void()>> sessionEndHandlers;
    std::vector<std::function<void()>> deviceChangeObservers;

    // COM's class table, from which CoCreateInstance makes objects on any thread, and the count
    // of objects alive, which tests read to find a leak.
    struct GuidLess {
        bool operator()(const GUID& a, const GUID& b) const {
            return std::memcmp(&a, &b, sizeof(GUID)) < 0;
        }
    };
    using ComFactory = std::function<HRESULT(REFIID riid, void** object)>;  // com::Factory
    std::mutex comClassesMutex;
    std::map<GUID, ComFactory, GuidLess> comClasses;
    std::atomic<std::int64_t> comObjectsAlive{0};

    // What DirectShow is plugged into: the devices the system enumerator lists, the disk the AVI
    // Mux writes through in tests, and where a failed recording is reported. Set by main or a
    // test while no graph runs; read by graphs on their own threads.
    std::mutex cameraProviderMutex;
    std::shared_ptr<devices::CameraProvider> cameraProvider;
    // dshow::TestDisk and dshow::FailureReport: this folder is below DirectShow's.
    std::function<std::unique_ptr<media::AviFile>(std::unique_ptr<media::AviFile>)> testDisk;
    std::mutex failureReportMutex;
    std::function<void(const std::string& text)> failureReport;

    // Every running graph, stopped together when the session ends, and every DV capture filter,
    // told when the device tree changes so that a device that goes away while its graph is
    // stopped is reported as lost all the same, as the system's DV driver does. Neither event
    // belongs to a graph.
    std::mutex graphsMutex;
    std::set<IMediaControl*> graphs;
    std::mutex captureFiltersMutex;
    std::set<IBaseFilter*> captureFilters;  // DV capture filters alone
    // Frames decoded by every DV Video Decoder since the start.
    std::atomic<std::uint64_t> framesDecoded{0};
};

// Never destroyed: filters and graphs may still go away after main has returned.
Process& process();

}  // namespace tavrel::win
