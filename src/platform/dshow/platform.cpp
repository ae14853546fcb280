#include <mutex>

#include "dshow/dshow_platform.h"
#include "dshow/graph_registry.h"
#include "win/desktop.h"
#include "win/session.h"

namespace tavrel::dshow {
namespace {

std::mutex g_providerMutex;
std::shared_ptr<devices::CameraProvider> g_provider;
TestDisk g_testDisk;  // set while no graph runs
std::mutex g_reportMutex;
FailureReport g_failureReport;

}  // namespace

void setCameraProvider(std::shared_ptr<devices::CameraProvider> provider) {
    std::lock_guard lock(g_providerMutex);
    g_provider = std::move(provider);
}

std::shared_ptr<devices::CameraProvider> cameraProvider() {
    std::lock_guard lock(g_providerMutex);
    return g_provider;
}

void setTestDisk(TestDisk disk) {
    g_testDisk = std::move(disk);
}

const TestDisk& testDisk() {
    return g_testDisk;
}

Clock& streamingClock() {
    if (win::Desktop* desktop = win::Desktop::installed()) return desktop->clock();
    static MonotonicClock own;
    return own;
}

void setFailureReport(FailureReport report) {
    std::lock_guard lock(g_reportMutex);
    g_failureReport = std::move(report);
}

void reportFailure(const std::string& text) {
    std::lock_guard lock(g_reportMutex);
    if (g_failureReport) g_failureReport(text);
}

void addSessionEndHandler() {
    win::addSessionEndHandler([] { stopAllGraphs(); });
}

}  // namespace tavrel::dshow
