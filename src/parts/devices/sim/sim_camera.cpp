#include "devices/sim/sim_camera.h"

#include "devices/poll_loop.h"
#include "devices/provider_core.h"
#include "devices/built_in_pattern.h"
#include "media/dv/dv_stream_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>

namespace tavrel::devices {

using media::DvSystem;

// The frames the camera loops over, shared by its streams: the pattern's, held in memory, or a
// file's, read as they play (a file may be larger than the memory there is for it).
struct SimulatedCamera::Source {
    DvSystem system;
    std::vector<std::uint8_t> frames;  // the pattern's
    bool pattern;  // pattern frames get the time code and recording date of their moment
    std::filesystem::path file;
    std::vector<std::uint64_t> offsets;  // where each of the file's frames starts
    std::size_t count() const {
        return pattern ? frames.size() / media::frameSize(system) : offsets.size();
    }
};

namespace {

constexpr const char* kDeviceId = "sim0";

using Source = SimulatedCamera::Source;

// The pattern is the same for every camera of a system, so a process makes it once.
Result<std::shared_ptr<const Source>> patternSource(DvSystem system) {
    static std::mutex mutex;
    static std::map<DvSystem, std::shared_ptr<const Source>> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(system); it != made.end()) return it->second;
    auto frames = builtInTestPattern(system);
    if (!frames) return frames.error();
    auto source =
        std::make_shared<const Source>(Source{system, std::move(frames).value(), true, {}, {}});
    made.emplace(system, source);
    return source;
}

Result<std::shared_ptr<const Source>> fileSource(const std::filesystem::path& path) {
    auto reader = media::DvStreamReader::open(path);
    if (!reader) return reader.error();
    Source source{DvSystem::Ntsc, {}, false, path, {}};
    for (;;) {
        auto frame = (*reader)->next();
        if (!frame) return frame.error();
        if (frame->empty()) break;
        // One system per source: a file that changes system plays its first part.
        if (media::detectSystem(*frame).value() != *(*reader)->system()) continue;
        source.offsets.push_back((*reader)->position() - frame->size());
    }
    if (source.offsets.empty()) return Error{path.string() + ": no DV frames"};
    source.system = *(*reader)->system();
    return std::make_shared<const Source>(std::move(source));
}

// Frame n of a stream that started at `start` is due at start + n frame periods, computed
// exactly so that hours of frames do not drift.
Clock::TimePoint frameDue(DvSystem system, Clock::TimePoint start, std::int64_t n) {
    const media::DvRational r = media::frameRate(system);
    const __int128 ns = static_cast<__int128>(n) * r.den * 1'000'000'000 / r.num;
    return start + Clock::Duration(static_cast<std::int64_t>(ns));
}

std::int64_t frameAt(DvSystem system, Clock::TimePoint start, Clock::TimePoint t) {
    const media::DvRational r = media::frameRate(system);
    const __int128 ns = (t - start).count();
    return static_cast<std::int64_t>(ns * r.num / (static_cast<__int128>(r.den) * 1'000'000'000));
}

// One open stream, paced by a PollLoop: a step at each frame's time delivers the frame due.
class StreamState : public std::enable_shared_from_this<StreamState> {
  public:
    // How often a VirtualClock run would look at a stream that had no frame due; frames come
    // at their own times in between.
    static constexpr Clock::Duration kVirtualTick = std::chrono::seconds(1);
    // What a receiver keeps of a busy moment: a second, as the IEEE 1394 provider's ring does.
    static constexpr Clock::Duration kReceiveBuffer = std::chrono::seconds(1);

    StreamState(Clock& clock, FrameSink& sink, std::shared_ptr<const Source> source)
        : clock_(clock),
          sink_(sink),
          source_(std::move(source)),
          buffer_(media::frameSize(source_->system)) {
        if (!source_->pattern) file_ = ::open(source_->file.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~StreamState() {
        if (file_ >= 0) ::close(file_);
    }
    StreamState(const StreamState&) = delete;
    StreamState& operator=(const StreamState&) = delete;

    void start() {
        start_ = clock_.now();
        wallStart_ = clock_.wallTime();
        // The loop holds the stream only through its step, which it drops when it stops.
        loop_ = std::make_unique<PollLoop>(clock_, kVirtualTick,
                                           [self = shared_from_this()] { return self->step(); });
        loop_->start();
    }

    // Stops delivery; waits for a call in progress unless it is the caller's own.
    void stop() { loop_->stop(); }

    // The device went away: the receiver hears it on the delivery thread.
    void lose() {
        lost_ = true;
        loop_->runNow();
    }

    StreamCounters counters() const { return {delivered_.load(), dropped_.load()}; }

  private:
    // Frames whose time passed while the receiver was busy wait for it, as a device's
    // isochronous packets wait in the receive buffer, and come one after another once it is
    // back; what has waited longer than the buffer holds is lost.
    PollLoop::Wait step() {
        if (lost_) {
            sink_.onDeviceLost();
            loop_->stop();
            return {};
        }
        const Clock::TimePoint now = clock_.now();
        if (now >= frameDue(source_->system, start_, next_)) {
            const std::int64_t current = frameAt(source_->system, start_, now);
            const std::int64_t oldestKept = current - frameAt(source_->system, Clock::TimePoint{},
                                                              Clock::TimePoint{kReceiveBuffer});
            if (oldestKept > next_) {
                dropped_ += static_cast<std::uint64_t>(oldestKept - next_);
                next_ = oldestKept;
            }
            deliver(next_++);
        }
        return {{}, frameDue(source_->system, start_, next_)};
    }

    void deliver(std::int64_t n) {
        const DvSystem system = source_->system;
        const std::size_t size = media::frameSize(system);
        const std::size_t index =
            static_cast<std::size_t>(n % static_cast<std::int64_t>(source_->count()));
        std::span<const std::uint8_t> frame;
        if (!source_->pattern) {
            // A file changed or cut short since it was looked through gives a lost frame.
            if (!readFileFrame(source_->offsets[index])) {
                ++dropped_;
                return;
            }
            frame = buffer_;
        } else {
            frame = std::span(&source_->frames[index * size], size);
        }
        if (source_->pattern) {
            std::copy(frame.begin(), frame.end(), buffer_.begin());
            const media::DvTimecode zero{0, 0, 0, 0, system == DvSystem::Ntsc};
            media::writeTimecode(buffer_, media::advanceTimecode(system, zero, n));
            const media::DvRational r = media::frameRate(system);
            const std::time_t wall = static_cast<std::time_t>(wallStart_ + n * r.den / r.num);
            std::tm tm{};
            localtime_r(&wall, &tm);
            media::writeRecordingDateTime(buffer_, media::fromTm(tm));
            frame = buffer_;
        }
        sink_.onFrame(frame, clock_.now());
        ++delivered_;
    }

    bool readFileFrame(std::uint64_t offset) {
        std::size_t got = 0;
        while (file_ >= 0 && got < buffer_.size()) {
            const ssize_t n = ::pread(file_, buffer_.data() + got, buffer_.size() - got,
                                      static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return got == buffer_.size() && media::checkFrame(buffer_).ok();
    }

    Clock& clock_;
    FrameSink& sink_;
    std::shared_ptr<const Source> source_;
    std::vector<std::uint8_t> buffer_;  // the frame of the moment, reused
    int file_ = -1;                     // the file's frames are read from here

    std::atomic<bool> lost_{false};
    Clock::TimePoint start_{};
    std::int64_t wallStart_ = 0;
    std::int64_t next_ = 0;
    std::unique_ptr<PollLoop> loop_;
    std::atomic<std::uint64_t> delivered_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace

struct SimulatedCamera::Shared {
    Shared(Clock& clock, SimCameraOptions o, std::shared_ptr<const Source> s)
        : options(std::move(o)), source(std::move(s)), core(ProviderCore::create(clock)) {}

    // Runs on the clock's alarm thread.
    void applyPower(bool on) {
        std::vector<std::shared_ptr<StreamState>> lostStreams;
        {
            std::lock_guard lock(mutex);
            if (powered == on) return;
            powered = on;
            if (!on) lostStreams.swap(streams);
        }
        for (auto& stream : lostStreams) stream->lose();
        core->tellListener();
    }

    // Switches the power at `when`, if the camera is still there then.
    void powerAt(Clock::TimePoint when, bool on, const std::shared_ptr<Shared>& self) {
        core->at(when, [weak = std::weak_ptr(self), on] {
            if (const auto shared = weak.lock()) shared->applyPower(on);
        });
    }

    const SimCameraOptions options;
    const std::shared_ptr<const Source> source;
    const std::shared_ptr<ProviderCore> core;
    mutable std::mutex mutex;
    bool powered = false;
    std::vector<std::shared_ptr<StreamState>> streams;
};

namespace {

class SimStream final : public CameraStream {
  public:
    SimStream(std::shared_ptr<SimulatedCamera::Shared> shared, std::shared_ptr<StreamState> state)
        : shared_(std::move(shared)), state_(std::move(state)) {}
    ~SimStream() override {
        {
            std::lock_guard lock(shared_->mutex);
            std::erase(shared_->streams, state_);
        }
        state_->stop();
    }
    StreamCounters counters() const override { return state_->counters(); }

  private:
    std::shared_ptr<SimulatedCamera::Shared> shared_;
    std::shared_ptr<StreamState> state_;
};

}  // namespace

Result<std::unique_ptr<SimulatedCamera>> SimulatedCamera::create(const SimCameraOptions& options,
                                                                 Clock& clock) {
    auto source = options.file.empty() ? patternSource(options.system) : fileSource(options.file);
    if (!source) return source.error();
    auto shared = std::make_shared<Shared>(clock, options, std::move(source).value());
    const Clock::TimePoint origin = clock.now();
    if (options.schedule.empty()) {
        shared->powered = !options.startOff;
    } else {
        auto at = [&](double seconds) {
            return origin + std::chrono::duration_cast<Clock::Duration>(
                                std::chrono::duration<double>(seconds));
        };
        for (const auto& interval : options.schedule) {
            if (interval.from <= 0)
                shared->powered = true;
            else
                shared->powerAt(at(interval.from), true, shared);
            if (std::isfinite(interval.to)) shared->powerAt(at(interval.to), false, shared);
        }
    }
    return std::unique_ptr<SimulatedCamera>(new SimulatedCamera(std::move(shared)));
}

SimulatedCamera::SimulatedCamera(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

SimulatedCamera::~SimulatedCamera() {
    shared_->core->end();
}

std::vector<DeviceInfo> SimulatedCamera::devices() const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->powered) return {};
    const auto& options = shared_->options;
    const std::string what = options.file.empty() ? "test pattern" : options.file.string();
    return {
        DeviceInfo{kDeviceId, kDvFriendlyName, options.type, shared_->source->system,
                   std::string("simulated ") + deviceTypeName(options.type) + " (" + what + ")"}};
}

void SimulatedCamera::setChangeListener(std::function<void()> listener) {
    shared_->core->setListener(std::move(listener));
}

Result<std::unique_ptr<CameraStream>> SimulatedCamera::open(const std::string& id,
                                                            FrameSink& sink) {
    auto state = std::make_shared<StreamState>(shared_->core->clock(), sink, shared_->source);
    {
        // Started under the lock, so that a loss of power finds it running.
        std::lock_guard lock(shared_->mutex);
        if (id != kDeviceId || !shared_->powered) return Error{"no DV device \"" + id + "\""};
        state->start();
        shared_->streams.push_back(state);
    }
    return std::unique_ptr<CameraStream>(new SimStream(shared_, std::move(state)));
}

void SimulatedCamera::setPowered(bool on) {
    shared_->powerAt(shared_->core->clock().now(), on, shared_);
}

bool SimulatedCamera::powered() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->powered;
}

}  // namespace tavrel::devices
