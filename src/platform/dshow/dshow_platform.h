#pragma once
// What main and the tests set up around the DirectShow classes: the camera provider the device
// enumerator lists, the clock the streams run on, and the stopping of graphs at session end.

#include <cstdint>
#include <memory>

#include "devices/camera_provider.h"
#include "system/clock.h"

namespace tavrel::dshow {

// The provider whose DV devices the system device enumerator lists. Null: no device at all.
void setCameraProvider(std::shared_ptr<devices::CameraProvider> provider);
std::shared_ptr<devices::CameraProvider> cameraProvider();

// The clock of the installed desktop, or a monotonic clock of our own when there is none. On a
// virtual clock the filters do their work on the thread that delivers the frames, so that a test
// that advances time finds every frame handled when advance() returns.
Clock& streamingClock();

// Stops every running filter graph, so that the files being written are finished. Main thread.
void stopAllGraphs();

// Registers stopAllGraphs to run when the user's session ends. Main calls it once.
void addSessionEndHandler();

}  // namespace tavrel::dshow
