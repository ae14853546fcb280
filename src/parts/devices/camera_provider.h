#pragma once

// Cameras behind one interface: which DV devices are present, what they are, and their frames.
// One file per provider; makeCameraProvider() picks one by name.

#include "media/dv/dv_frame.h"
#include "system/clock.h"
#include "system/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::devices {

// What the device's external-device capability reports it to be.
enum class DeviceType { Unknown, Vcr, Camera, MediaController };

const char* deviceTypeName(DeviceType type);

// Every DV device shows under this name, as the system's DV driver lists it.
inline constexpr const char* kDvFriendlyName = "Microsoft DV Camera and VCR";

struct DeviceInfo {
    std::string id;            // stable while the device stays present
    std::string friendlyName;  // kDvFriendlyName
    DeviceType type;
    media::DvSystem system;
    // What tells it apart from the others under that one name, for a person: maker and model,
    // what it is, and the id to choose it by ("Sony DCR-TRV900 (camera, GUID 0080880301234567)").
    std::string description = {};
};

struct StreamCounters {
    std::uint64_t delivered = 0;
    std::uint64_t dropped = 0;  // frames the device sent that the receiver was too slow to take
};

// Receives a stream's frames. Both calls come on the stream's delivery thread: the provider's
// own streaming thread on a real clock, the thread that advances the VirtualClock on a virtual
// one. They never overlap, and none comes after the stream is destroyed.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // `frame` is one whole DV frame, valid only during the call; `time` is the clock's time of
    // its arrival. The frames that come while the receiver is slow wait for it, up to a second
    // of them; the device drops older ones.
    virtual void onFrame(std::span<const std::uint8_t> frame, Clock::TimePoint time) = 0;
    // The device went away while streaming; no frame follows.
    virtual void onDeviceLost() = 0;
};

// An open device delivering frames. Destroying it stops delivery and waits for a call in
// progress to return (unless called from within that call).
class CameraStream {
  public:
    virtual ~CameraStream() = default;
    virtual StreamCounters counters() const = 0;
};

class CameraProvider {
  public:
    virtual ~CameraProvider() = default;

    // The devices present now. Any thread.
    virtual std::vector<DeviceInfo> devices() const = 0;

    // Called after the list of devices changes, on the clock's alarm thread (a real clock's
    // timer thread, or the thread that advances a VirtualClock). Keep it short: post, don't work.
    virtual void setChangeListener(std::function<void()> listener) = 0;

    // Starts delivering the frames of device `id` to `sink` until the stream is destroyed or the
    // device goes away. `sink` must outlive the stream.
    virtual Result<std::unique_ptr<CameraStream>> open(const std::string& id, FrameSink& sink) = 0;
};

// A provider from an option string, as TAVREL_CAMERA takes it ("sim:pal,schedule=0-10"): the
// kinds and how each is spelt are the table of devices/camera_providers.h, and each kind's
// options are described where they are parsed (parseSimCameraOptions, FirewireOptions).
//
// `notice` takes the lines meant for the user (a FireWire device found, nodes the user may not
// open, no FireWire stack, a camcorder sending HDV) so that a front end can show them where the
// user looks; it is called on the provider's own threads. Standard error when empty, except that
// the default provider's "no FireWire stack" is then left unsaid.
using Notice = std::function<void(const std::string& text)>;
Result<std::unique_ptr<CameraProvider>> makeCameraProvider(std::string_view options, Clock& clock,
                                                           Notice notice = {});

// The provider TAVREL_CAMERA names; when it is unset or empty, the IEEE 1394 provider if the
// machine has the FireWire stack, else none.
Result<std::unique_ptr<CameraProvider>> makeDefaultCameraProvider(Clock& clock, Notice notice = {});

}  // namespace tavrel::devices
