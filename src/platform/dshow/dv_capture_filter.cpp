// The DV capture filter: one device of the camera provider as a source of interleaved DV, with
// a capture and a preview output, the device's type, transport and time code, and its frame
// counters. Frames arrive on the device's delivery thread and go straight down both outputs, as
// one copy of each frame that both share.

#include <algorithm>
#include <mutex>
#include <set>

#include "media/dv/dv_frame.h"
#include "dshow/capture_filter.h"
#include "dshow/classes.h"
#include "dshow/filter_base.h"
#include "dshow/mapped_bytes.h"
#include "dshow/recycling_pool.h"
#include "win/device_notify.h"
#include "win/process.h"

namespace tavrel::dshow {
namespace {

const MediaKind kInterleavedDv{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd};

LONG deviceTypeCode(devices::DeviceType type) {
    switch (type) {
        case devices::DeviceType::Camera:
            return ED_DEVTYPE_CAMERA;
        case devices::DeviceType::Vcr:
            return ED_DEVTYPE_VCR;
        case devices::DeviceType::MediaController:
            return ED_DEVTYPE_UNKNOWN;
        case devices::DeviceType::Unknown:
            break;
    }
    return 0;
}

DWORD bcd(int value) {
    return static_cast<DWORD>((value / 10) << 4 | (value % 10));
}

void checkBoundDevicesPresent();

class DvCaptureFilter final : public Filter<IAMExtDevice, IAMExtTransport, IAMTimecodeReader>,
                              public devices::FrameSink,
                              public FrameCounters {
  public:
    DvCaptureFilter()
        : Filter(CLSID_DVCaptureFilter),
          capture_(addPin(u"Capture", PINDIR_OUTPUT, {kInterleavedDv}, &PIN_CATEGORY_CAPTURE)),
          preview_(addPin(u"Preview", PINDIR_OUTPUT, {kInterleavedDv}, &PIN_CATEGORY_PREVIEW)),
          input_(addPin(u"Input", PINDIR_INPUT, {})) {
        capture_.reportCounters(this);
        input_.reportCounters(this);
        static const bool observing = [] {
            win::addDeviceChangeObserver(checkBoundDevicesPresent);
            return true;
        }();
        (void)observing;
        std::lock_guard lock(win::process().captureFiltersMutex);
        win::process().captureFilters.insert(this);
    }

    ~DvCaptureFilter() override {
        {
            std::lock_guard lock(win::process().captureFiltersMutex);
            win::process().captureFilters.erase(this);
        }
        stream_.reset();
    }

    // Main thread, after the device tree changed.
    void checkPresent() {
        if (!provider_ || lost_) return;
        const auto present = provider_->devices();
        const bool here = std::any_of(present.begin(), present.end(),
                                      [&](const auto& device) { return device.id == device_.id; });
        if (!here) onDeviceLost();
    }

    void bind(std::shared_ptr<devices::CameraProvider> provider, devices::DeviceInfo device) {
        provider_ = std::move(provider);
        device_ = std::move(device);
    }

    // ---- Streaming ----

    HRESULT starting() override {
        if (!provider_) return VFW_E_NO_CAPTURE_HARDWARE;
        refused_ = 0;
        bytes_ = 0;
        index_ = 0;
        finished_ = {};
        auto stream = provider_->open(device_.id, *this);
        if (!stream) return VFW_E_NO_CAPTURE_HARDWARE;
        stream_ = std::move(stream).value();
        return S_OK;
    }

    void stopping() override {
        if (!stream_) return;
        finished_ = stream_->counters();
        // Waits for a frame on its way down to arrive.
        stream_.reset();
    }

    void onFrame(std::span<const std::uint8_t> frame, Clock::TimePoint time) override {
        // The one copy of the frame: the device's buffer is only lent for this call, and what
        // either branch keeps (the file's queue, the decoder's) is this, shared.
        std::shared_ptr<MappedBytes> copy = frames_->take();
        copy->assign(frame);
        Sample sample;
        sample.data = copy->bytes();
        sample.owner = std::move(copy);
        sample.time = time;
        sample.index = index_++;
        if (capture_.deliver(sample) == Delivery::Refused) ++refused_;
        preview_.deliver(sample);
        bytes_ += frame.size();
        if (auto info = media::parseFrame(frame); info && info->timecode) {
            std::lock_guard lock(timecodeMutex_);
            timecode_ = info->timecode;
        }
    }

    void onDeviceLost() override {
        if (lost_.exchange(true)) return;
        // The event names this filter; FreeEventParams drops the reference.
        identity()->AddRef();
        notify(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(identity()), 0);
    }

    // ---- FrameCounters ----

    LONG dropped() const override {
        const auto counters = current();
        return static_cast<LONG>(counters.dropped + refused_);
    }
    LONG notDropped() const override {
        const auto counters = current();
        return static_cast<LONG>(counters.delivered -
                                 std::min<std::uint64_t>(refused_, counters.delivered));
    }
    LONG averageFrameSize() const override {
        const auto counters = current();
        return counters.delivered ? static_cast<LONG>(bytes_ / counters.delivered) : 0;
    }

    // ---- IAMExtDevice ----

    HRESULT GetCapability(LONG capability, LONG* value, double* doubleValue) override {
        if (capability != ED_DEVCAP_DEVICE_TYPE) return E_NOTIMPL;
        if (!value) return E_POINTER;
        if (!provider_) return E_FAIL;
        *value = deviceTypeCode(device_.type);
        if (doubleValue) *doubleValue = 0;
        return S_OK;
    }
    HRESULT get_ExternalDeviceID(LPOLESTR* id) override {
        if (!id) return E_POINTER;
        const std::u16string text(device_.id.begin(), device_.id.end());
        *id = com::taskString(text.c_str());
        return S_OK;
    }

    // ---- IAMExtTransport ----

    HRESULT get_Mode(LONG* mode) override { return com::copyOut(mode, ED_MODE_STOP); }
    HRESULT put_Mode(LONG) override { return E_NOTIMPL; }

    // ---- IAMTimecodeReader ----

    HRESULT GetTimecode(TIMECODE_SAMPLE* sample) override {
        if (!sample) return E_POINTER;
        std::lock_guard lock(timecodeMutex_);
        if (!timecode_) return E_FAIL;
        *sample = {};
        sample->timecode.dwFrames = bcd(timecode_->hours) << 24 | bcd(timecode_->minutes) << 16 |
                                    bcd(timecode_->seconds) << 8 | bcd(timecode_->frames);
        return S_OK;
    }

  private:
    devices::StreamCounters current() const { return stream_ ? stream_->counters() : finished_; }

    Pin& capture_;
    Pin& preview_;
    Pin& input_;
    // Enough spare frames for the few in flight at a time; a queue that grew while the disk was
    // slow gives the rest back to the system.
    std::shared_ptr<RecyclingPool<MappedBytes>> frames_ = RecyclingPool<MappedBytes>::create(4);
    std::shared_ptr<devices::CameraProvider> provider_;
    devices::DeviceInfo device_{};
    std::unique_ptr<devices::CameraStream> stream_;  // main thread
    devices::StreamCounters finished_{};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::int64_t index_ = 0;  // delivery thread
    std::mutex timecodeMutex_;
    std::optional<media::DvTimecode> timecode_;
    std::atomic<bool> lost_{false};  // reported once, from whichever side sees it first
};

void checkBoundDevicesPresent() {
    std::vector<IBaseFilter*> filters;
    {
        std::lock_guard lock(win::process().captureFiltersMutex);
        filters.assign(win::process().captureFilters.begin(), win::process().captureFilters.end());
    }
    for (IBaseFilter* filter : filters) static_cast<DvCaptureFilter*>(filter)->checkPresent();
}

}  // namespace

bool bindCaptureDevice(IBaseFilter* filter, std::shared_ptr<devices::CameraProvider> provider,
                       const devices::DeviceInfo& device) {
    auto* own = dynamic_cast<DvCaptureFilter*>(filter);
    if (!own) return false;
    own->bind(std::move(provider), device);
    return true;
}

HRESULT createDvCaptureFilter(REFIID riid, void** object) {
    return com::createAs<DvCaptureFilter>(riid, object);
}

}  // namespace tavrel::dshow
