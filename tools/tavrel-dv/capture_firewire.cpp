// A DV device on the FireWire bus as a capture's source, with its deck when it has one.

#include "capture_input.h"

#include "devices/firewire/avc_deck.h"
#include "devices/firewire/firewire_provider.h"
#include "media/dv/dv_frame.h"

#include <algorithm>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

using namespace tavrel;
using namespace tavrel::devices;

namespace {

// The provider's thread hands frames over here; the capture takes them on its own.
class FirewireInput final : public FrameInput, public FrameSink {
  public:
    // Four seconds of frames may wait for a disk that is slow for a moment.
    static constexpr std::size_t kMostWaiting = 120;

    void onFrame(std::span<const std::uint8_t> frame, Clock::TimePoint at) override {
        std::lock_guard lock(mutex_);
        const std::int64_t unheard = unheardSince(lastArrival_, at, frame.size());
        lastArrival_ = at;
        if (waiting_.size() >= kMostWaiting) {
            ++overflow_;
            unheard_ += unheard;
            return;
        }
        waiting_.push_back(
            {std::vector<std::uint8_t>(frame.begin(), frame.end()), overflow_, unheard_ + unheard});
        overflow_ = 0;
        unheard_ = 0;
        arrived_.notify_one();
    }
    void onDeviceLost() override {
        std::lock_guard lock(mutex_);
        lost_ = true;
        arrived_.notify_one();
    }

    Result<Got> next(std::span<const std::uint8_t>& frame, std::int64_t& lostBefore) override {
        std::int64_t droppedByDevice = 0;
        {
            std::unique_lock lock(mutex_);
            arrived_.wait_for(lock, std::chrono::milliseconds(200),
                              [&] { return !waiting_.empty() || lost_; });
            if (waiting_.empty()) return lost_ ? Got::End : Got::Nothing;
            current_ = std::move(waiting_.front());
            waiting_.pop_front();
        }
        if (stream_) {
            const auto counters = stream_->counters();
            droppedByDevice = static_cast<std::int64_t>(counters.dropped) - deviceDropped_;
            deviceDropped_ = static_cast<std::int64_t>(counters.dropped);
        }
        frame = current_.bytes;
        lostBefore = current_.lostBefore + droppedByDevice;
        dropped_ += lostBefore;
        return Got::Frame;
    }
    void discard() override {
        // The stream's counters are asked outside the lock its delivery thread may be taking.
        if (stream_) deviceDropped_ = static_cast<std::int64_t>(stream_->counters().dropped);
        std::lock_guard lock(mutex_);
        waiting_.clear();
        overflow_ = 0;
        // The silence of a wind is no reception lost.
        lastArrival_.reset();
        unheard_ = 0;
    }
    std::int64_t unheardBefore() const override { return current_.unheard; }
    std::int64_t dropped() const override { return dropped_; }
    std::string endReason() const override { return "the signal ended"; }

    std::unique_ptr<CameraProvider> provider;
    std::unique_ptr<CameraStream> stream_;

    ~FirewireInput() override { stream_.reset(); }

  private:
    struct Waiting {
        std::vector<std::uint8_t> bytes;
        std::int64_t lostBefore = 0;
        std::int64_t unheard = 0;
    };
    // The frames the device may have sent while none arrived: at a bus reset the receiver hears
    // nothing for a moment, and the time code's jump over that moment is a loss, not a new
    // recording. Frames held up by a busy machine arrive late but are not lost: this is only
    // the most that can be gone. A silence longer than the signal time ends the stream anyway.
    static std::int64_t unheardSince(std::optional<Clock::TimePoint> last, Clock::TimePoint at,
                                     std::size_t frameBytes) {
        constexpr Clock::Duration kLongestCounted = std::chrono::seconds(3);
        if (!last || at <= *last) return 0;
        const Clock::Duration silence = std::min(at - *last, kLongestCounted);
        const auto rate = media::frameRate(frameBytes == media::frameSize(media::DvSystem::Pal)
                                               ? media::DvSystem::Pal
                                               : media::DvSystem::Ntsc);
        const auto framePeriod = std::chrono::nanoseconds(1'000'000'000LL * rate.den / rate.num);
        return (silence + framePeriod - std::chrono::nanoseconds(1)) / framePeriod;
    }
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Waiting> waiting_;
    std::int64_t overflow_ = 0;
    std::int64_t unheard_ = 0;  // over frames that found no room
    std::optional<Clock::TimePoint> lastArrival_;
    bool lost_ = false;
    Waiting current_;
    std::int64_t dropped_ = 0, deviceDropped_ = 0;
};

// The provider lists a device once it has heard it send DV, or after half a second of silence (a
// deck with its tape stopped); a burst of resets as a device is switched on takes about as long.
constexpr Clock::Duration kListingWait = std::chrono::milliseconds(1500);

// The devices listed once the provider has had the time to hear them.
std::vector<DeviceInfo> waitForDevices(CameraProvider& provider, Clock& clock) {
    // Shared with the listener, which the provider may be calling as it is taken away.
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
    };
    auto wake = std::make_shared<Wake>();
    provider.setChangeListener([wake] {
        std::lock_guard lock(wake->mutex);
        wake->changed.notify_all();
    });
    const Clock::TimePoint deadline = clock.now() + kListingWait;
    std::vector<DeviceInfo> devices = provider.devices();
    {
        std::unique_lock lock(wake->mutex);
        while (devices.empty() && clock.now() < deadline) {
            clock.waitUntil(lock, wake->changed,
                            std::min(deadline, clock.now() + std::chrono::milliseconds(50)));
            lock.unlock();
            devices = provider.devices();
            lock.lock();
        }
    }
    provider.setChangeListener({});
    return devices;
}

}  // namespace

Result<FirewireCapture> openFirewireCapture(std::optional<std::uint64_t> guid, Clock& clock,
                                            bool windsBack) {
    // The deck is told to play by the capture: it is listed while its tape stands still, and its
    // stream waits through the rewinding for the first frame.
    FirewireOptions options;
    options.guid = guid;
    options.listQuiet = true;
    if (windsBack) options.signalTimeout = Clock::Duration::zero();
    std::unique_ptr<CameraProvider> provider =
        FirewireProvider::create(firewire::makeSystemIeee1394(), clock, {}, options);
    const auto devices = waitForDevices(*provider, clock);
    if (devices.empty())
        return Error{guid ? "that DV device is not on the FireWire bus"
                          : "no DV camcorder or deck on the FireWire bus"};
    const DeviceInfo device = devices.front();
    FirewireCapture capture;
    capture.device = std::string(deviceTypeName(device.type)) + " " + device.id;
    if (device.type != DeviceType::Camera) {
        std::uint64_t id = 0;
        if (std::sscanf(device.id.c_str(), "fw:%" SCNx64, &id) == 1) {
            auto deck = firewire::AvcDeck::open(firewire::makeSystemIeee1394(), id);
            if (deck && (*deck)->hasTransport()) capture.deck = std::move(deck).value();
        }
    }
    auto input = std::make_unique<FirewireInput>();
    input->stream_ = TAVREL_TRY(provider->open(device.id, *input));
    input->provider = std::move(provider);
    capture.input = std::move(input);
    return capture;
}
