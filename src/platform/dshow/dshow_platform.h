#pragma once
// What main and the tests set up around the DirectShow classes: the camera provider the device
// enumerator lists, the clock the streams run on, and the stopping of graphs at session end.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/camera_provider.h"
#include "media/avi/avi_file.h"
#include "system/clock.h"

namespace tavrel::dshow {

// The provider whose DV devices the system device enumerator lists. Null: no device at all.
void setCameraProvider(std::shared_ptr<devices::CameraProvider> provider);
std::shared_ptr<devices::CameraProvider> cameraProvider();

// The clock of the installed desktop, or a monotonic clock of our own when there is none. On a
// virtual clock the filters do their work on the thread that delivers the frames, so that a test
// that advances time finds every frame handled when advance() returns.
Clock& streamingClock();

// Tests: every file the AVI Mux makes passes through `disk` (a slow or stalled disk put in
// front of the real file), and the mux writes on a thread of its own even on a virtual clock,
// as it does in real runs, so that a held-up write holds up nothing but the file. Empty: off.
using TestDisk = std::function<std::unique_ptr<media::AviFile>(std::unique_ptr<media::AviFile>)>;
void setTestDisk(TestDisk disk);
const TestDisk& testDisk();

// Every recording that cannot be written reports why here as well as through its graph's
// events: the last writes, made as the graph stops, fail when no window reads the graph's events
// any more (the camera gone, the session ended). Runs on the writing thread; empty: nowhere.
using FailureReport = std::function<void(const std::string& text)>;
void setFailureReport(FailureReport report);
void reportFailure(const std::string& text);

// Frames the DV Video Decoders have decoded since the start: a preview nobody sees decodes none.
std::uint64_t framesDecoded();

// Stops every running filter graph, so that the files being written are finished. Main thread.
void stopAllGraphs();

// Registers stopAllGraphs to run when the user's session ends. Main calls it once.
void addSessionEndHandler();

}  // namespace tavrel::dshow
