/*
 * Keeps the process-wide settings of the DirectShow layer in win::process(). The camera provider
 * and the failure report each sit behind their own mutex; the test disk has none. It also picks
 * the clock that streaming uses and ties the end of the session to stopping every graph.
 */
#include <mutex>

#include "dshow/dshow_platform.h"
#include "dshow/graph_registry.h"
#include "win/desktop.h"
#include "win/process.h"
#include "win/session.h"

namespace tavrel::dshow {

using win::process;

void setCameraProvider(std::shared_ptr<devices::CameraProvider> provider) {
    std::lock_guard lock(process().cameraProviderMutex);
    process().cameraProvider = std::move(provider);
}

std::shared_ptr<devices::CameraProvider> cameraProvider() {
    std::lock_guard lock(process().cameraProviderMutex);
    return process().cameraProvider;
}

void setTestDisk(TestDisk disk) {
    process().testDisk = std::move(disk);
}

const TestDisk& testDisk() {
    return process().testDisk;
}

Clock& streamingClock() {
    // Uses the installed desktop's clock when there is one; otherwise a monotonic clock owned by
    // this function, made on first use.
    if (win::Desktop* desktop = win::Desktop::installed()) return desktop->clock();
    static MonotonicClock own;
    return own;
}

void setFailureReport(FailureReport report) {
    std::lock_guard lock(process().failureReportMutex);
    process().failureReport = std::move(report);
}

void reportFailure(const std::string& text) {
    std::lock_guard lock(process().failureReportMutex);
    // Without a report set, failures are dropped.
    if (process().failureReport) process().failureReport(text);
}

void addSessionEndHandler() {
    win::addSessionEndHandler([] { stopAllGraphs(); });
}

}  // namespace tavrel::dshow
